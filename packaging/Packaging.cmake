# Installing one of the two builds, and the Debian package; on Windows,
# the zip.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/Windows.cmake)
  return()
endif()

include(GNUInstallDirs)

option(KORVELAN_INSTALL_KRVL286
       "Install the x86-64-v3 build (KRVL286) instead of the baseline one" OFF)
set(KORVELAN_MAINTAINER "korvelan developers <korvelan@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

if(KORVELAN_INSTALL_KRVL286)
  set(korvelan_installed krvl286)
else()
  set(korvelan_installed krvl86)
endif()
install(TARGETS ${korvelan_installed} korvelan_preview
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The C runtime's start files bring a compiler banner (.comment) that a
# shipped program does not need.
if(CMAKE_OBJCOPY)
  foreach(program korvelan korvelan-preview)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
      COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

# The man pages and the changelog go compressed, as Debian wants them; all
# name the project's version. korvelan-preview's says how it writes to a
# terminal and how a closed pipe ends it, here and on Windows
# (Windows.cmake).
set(KORVELAN_PREVIEW_CONSOLE [=[.PP
It writes UTF\-8 text, which a terminal in a UTF\-8 locale shows as such.]=])
set(KORVELAN_PREVIEW_PIPE_END
    "as it ends any program that writes to it: by SIGPIPE (status 141 in a shell)")
set(KORVELAN_PREVIEW_EXAMPLE [=[.RS
.nf
cd /srv/bbs/files && korvelan\-preview PCBFILES.LST | less
.fi
.RE]=])
set(korvelan_mans)
foreach(page korvelan korvelan-preview)
  configure_file(${PROJECT_SOURCE_DIR}/${page}.1.in ${PROJECT_BINARY_DIR}/${page}.1
                 @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${page}.1.gz
    COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/${page}.1 > ${PROJECT_BINARY_DIR}/${page}.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/${page}.1
    VERBATIM)
  list(APPEND korvelan_mans ${PROJECT_BINARY_DIR}/${page}.1.gz)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in
               ${PROJECT_BINARY_DIR}/changelog @ONLY)
set(korvelan_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${korvelan_changelog}
  COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/changelog > ${korvelan_changelog}
  DEPENDS ${PROJECT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(korvelan_docs ALL DEPENDS ${korvelan_mans} ${korvelan_changelog})

# korvelan(1)'s crontab line names the program by its full path: the copy
# installed names the path that this installation gives it (in the Debian
# package, /usr/bin/korvelan), as the service below does. It is made, and
# compressed, as it is installed.
set(korvelan_installed_man ${PROJECT_BINARY_DIR}/installed/korvelan.1)
install(CODE "file(READ \"${PROJECT_BINARY_DIR}/korvelan.1\" page)
  string(REPLACE \"$(/usr/local/bin/korvelan \"
    \"$(\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvelan \" page \"\${page}\")
  file(WRITE \"${korvelan_installed_man}\" \"\${page}\")
  execute_process(COMMAND gzip -9 -n -f \"${korvelan_installed_man}\"
                  RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR \"gzip failed on ${korvelan_installed_man}\")
  endif()")
install(FILES ${korvelan_installed_man}.gz ${PROJECT_BINARY_DIR}/korvelan-preview.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${korvelan_changelog}
              ${CMAKE_CURRENT_LIST_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd units, ready to copy, as examples. The service names the
# program by its full path, /usr/local/bin/korvelan in the source; the copy
# installed names the path that this installation gives it (in the Debian
# package, /usr/bin/korvelan).
set(korvelan_service ${PROJECT_BINARY_DIR}/examples/korvelan.service)
install(CODE "file(READ \"${PROJECT_SOURCE_DIR}/examples/korvelan.service\" unit)
  string(REPLACE \"/usr/local/bin/korvelan\"
    \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/korvelan\" unit \"\${unit}\")
  file(WRITE \"${korvelan_service}\" \"\${unit}\")")
install(FILES ${korvelan_service} ${PROJECT_SOURCE_DIR}/examples/korvelan.timer
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVELAN_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "strip targeted lines from a bulletin board's file list")
# CPack puts the summary in front of this.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "korvelan removes from a board's file list (PCBFILES.LST, FILES.BBS) every
line that holds any of up to 20 target strings listed in korvelan.cfg, and
rewrites the list in place, byte for byte in DOS text format (CR LF line
breaks, Ctrl-Z end of file). The list is replaced in one step after the new
copy is synced, so that a crash or a full disk never leaves it torn.
korvelan-preview shows what a run would remove, and changes nothing.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVELAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(CMAKE_CROSSCOMPILING)
  # CPack would name the build machine's architecture; the package is for
  # the target's, which dpkg-architecture names from the compiler's triple.
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    find_program(KORVELAN_DPKG_ARCHITECTURE dpkg-architecture)
    if(KORVELAN_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
      execute_process(
        COMMAND ${KORVELAN_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE}
                -q DEB_HOST_ARCH
        OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
      message(STATUS "korvelan: no Debian architecture known for "
                     "${CMAKE_LIBRARY_ARCHITECTURE} (dpkg-dev): give "
                     "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=... to package")
    endif()
  endif()
  # dpkg-shlibdeps finds only libraries that dpkg knows for the target's
  # architecture; Debian's cross libraries (libc6-arm64-cross and the like,
  # under /usr/<triple>) are amd64 packages to it, and it fails. So the
  # Depends is given here: the newest symbol versions the program needs are
  # GLIBC_2.34 and CXXABI_1.3.9 (GCC 5), as on amd64, where dpkg-shlibdeps
  # finds this very line. packaging/check-package.sh fails when the program
  # comes to need more.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 5)")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
