# The download for Windows: a zip with both programs and korvelan-preview,
# the README, the licence, the manuals as HTML (mandoc -T html), and what
# Windows users
# read first and run from Task Scheduler: README-Windows.txt and
# korvelan-run.bat, both with CR LF line breaks as stored. Every text file
# in it has CR LF line breaks: the README and the licence, LF in the
# sources, go as README.txt and LICENSE.txt with CR LF, and the manual
# with CR LF too (packaging/crlf.cmake), so that Notepad shows their lines.
#   (cd build-windows && cpack -G ZIP)

install(TARGETS krvl86 RUNTIME DESTINATION krvl86)
install(TARGETS krvl286 RUNTIME DESTINATION krvl286)
install(TARGETS korvelan_preview RUNTIME DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/windows/README-Windows.txt
              ${CMAKE_CURRENT_LIST_DIR}/windows/korvelan-run.bat
        DESTINATION .)

# korvelan_crlf(SOURCE NAME): SOURCE with CR LF line breaks, in the zip as
# NAME.
set(korvelan_zip_texts ${PROJECT_BINARY_DIR}/zip-texts)
function(korvelan_crlf source name)
  add_custom_command(
    OUTPUT ${korvelan_zip_texts}/${name}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${korvelan_zip_texts}/${name}
            -P ${PROJECT_SOURCE_DIR}/packaging/crlf.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/crlf.cmake
    VERBATIM)
  install(FILES ${korvelan_zip_texts}/${name} DESTINATION .)
endfunction()
korvelan_crlf(${PROJECT_SOURCE_DIR}/README.md README.txt)
korvelan_crlf(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
set(korvelan_zip_text_files ${korvelan_zip_texts}/README.txt
                            ${korvelan_zip_texts}/LICENSE.txt)

# korvelan-preview's manual in Windows terms (see Packaging.cmake).
set(KORVELAN_PREVIEW_CONSOLE [=[.PP
On a console it writes through the console's Unicode output, so that these
characters show as such whatever its code page
.RB ( chcp );
into a file or a pipe it writes UTF\-8.]=])
set(KORVELAN_PREVIEW_PIPE_END "with status 0")
set(KORVELAN_PREVIEW_EXAMPLE [=[In a Command Prompt, in the folder that holds the list and
.BR korvelan.cfg :
.RS
.nf
cd /d C:\eBBS\eFILES
korvelan\-preview.exe PCBFILES.LST | more
.fi
.RE
.PP
Through a pipe it writes UTF\-8, which
.B more
shows in the console's code page:
.B chcp 65001
first lets the characters show as such, and
.B chcp 437
sets the code page back.]=])
find_program(KORVELAN_MANDOC mandoc)
foreach(page korvelan korvelan-preview)
  configure_file(${PROJECT_SOURCE_DIR}/${page}.1.in ${PROJECT_BINARY_DIR}/${page}.1
                 @ONLY)
  if(KORVELAN_MANDOC)
    set(html ${PROJECT_BINARY_DIR}/${page}.html)
    add_custom_command(
      OUTPUT ${html}
      COMMAND ${KORVELAN_MANDOC} -T html ${PROJECT_BINARY_DIR}/${page}.1 > ${html}
      DEPENDS ${PROJECT_BINARY_DIR}/${page}.1
      VERBATIM)
    korvelan_crlf(${html} ${page}.html)
    list(APPEND korvelan_zip_text_files ${korvelan_zip_texts}/${page}.html)
  endif()
endforeach()
if(NOT KORVELAN_MANDOC)
  message(STATUS "korvelan: mandoc not found (Debian: mandoc): the zip has "
                 "no manual")
endif()

add_custom_target(korvelan_zip_texts ALL DEPENDS ${korvelan_zip_text_files})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvelan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korvelan-${PROJECT_VERSION}-windows-x86_64)
# No folder of its own inside: Explorer's Extract All puts the files in the
# folder it is given (by default a new one named after the zip), so that
# README-Windows.txt's paths, C:\korvelan\krvl86\korvelan.exe and the like,
# are true when that folder is C:\korvelan.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
