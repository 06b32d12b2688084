# The download for Windows: a zip with both programs, the README, the
# licence, the manual as HTML (mandoc -T html), and what Windows users
# read first and run from Task Scheduler: README-Windows.txt and
# korvelan-run.bat, both with CR LF line breaks as stored.
#   (cd build-windows && cpack -G ZIP)

install(TARGETS krvl86 RUNTIME DESTINATION krvl86)
install(TARGETS krvl286 RUNTIME DESTINATION krvl286)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${CMAKE_CURRENT_LIST_DIR}/windows/README-Windows.txt
              ${CMAKE_CURRENT_LIST_DIR}/windows/korvelan-run.bat
        DESTINATION .)

configure_file(${PROJECT_SOURCE_DIR}/korvelan.1.in ${PROJECT_BINARY_DIR}/korvelan.1
               @ONLY)
find_program(KORVELAN_MANDOC mandoc)
if(KORVELAN_MANDOC)
  set(korvelan_html ${PROJECT_BINARY_DIR}/korvelan.html)
  add_custom_command(
    OUTPUT ${korvelan_html}
    COMMAND ${KORVELAN_MANDOC} -T html ${PROJECT_BINARY_DIR}/korvelan.1 > ${korvelan_html}
    DEPENDS ${PROJECT_BINARY_DIR}/korvelan.1
    VERBATIM)
  add_custom_target(korvelan_manual ALL DEPENDS ${korvelan_html})
  install(FILES ${korvelan_html} DESTINATION .)
else()
  message(STATUS "korvelan: mandoc not found (Debian: mandoc): the zip has "
                 "no manual")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvelan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korvelan-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
