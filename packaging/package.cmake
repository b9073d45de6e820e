# The Debian package: `cmake --build build --target package` (or `cpack -G
# DEB` in the build directory) makes telmox_VERSION_ARCH.deb in the build
# directory. It holds the programs and the signatures in /usr/lib/telmox
# (TELMOX's home), /usr/bin/telmox and /usr/bin/kalvorin as links to them,
# TELMOX.INI as a configuration file in /etc/telmox, the directory of
# TELMOX.LOG, /var/log/telmox, and the log's rotation in
# /etc/logrotate.d/telmox; the home reaches the settings and the log
# through links. The maintainer script (postinst) makes the system group
# telmox and the log, root:telmox 0664, so that the group's members run
# telmox; purging (postrm) removes the log, its rotated copies, its
# directory and the group. The package's own files are the install
# component "deb", which a plain `cmake --install` leaves out.

set(TELMOX_DEB_STAGE ${CMAKE_BINARY_DIR}/deb-stage)
file(MAKE_DIRECTORY ${TELMOX_DEB_STAGE})

# TELMOX.INI as KALVORIN would write it for the installed programs: their
# DOS paths, no memory check, no pause after the information screens.
set(deb_home_dos "C:\\USR\\LIB\\TELMOX")
file(WRITE ${TELMOX_DEB_STAGE}/TELMOX.INI
     "${deb_home_dos}\\SCAN.EXE\r\n${deb_home_dos}\\ARJ.EXE\r\nMEMCHECK:NO\r\n0\r\n")

# Relative links, so that they also hold in an unpacked copy of the package
# (dpkg -x) and in a root given to dpkg --root.
foreach(link
    "bin/telmox|../lib/telmox/telmox"
    "bin/kalvorin|../lib/telmox/kalvorin"
    "lib/telmox/TELMOX.INI|../../../etc/telmox/TELMOX.INI"
    "lib/telmox/TELMOX.LOG|../../../var/log/telmox/TELMOX.LOG")
  string(REPLACE "|" ";" parts "${link}")
  list(GET parts 0 name)
  list(GET parts 1 target)
  get_filename_component(dir ${name} DIRECTORY)
  get_filename_component(base ${name} NAME)
  file(MAKE_DIRECTORY ${TELMOX_DEB_STAGE}/links/${dir})
  file(CREATE_LINK ${target} ${TELMOX_DEB_STAGE}/links/${name} SYMBOLIC)
  install(FILES ${TELMOX_DEB_STAGE}/links/${name} DESTINATION ${dir} COMPONENT deb EXCLUDE_FROM_ALL)
endforeach()

install(FILES ${TELMOX_DEB_STAGE}/TELMOX.INI DESTINATION /etc/telmox COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION /var/log/telmox COMPONENT deb EXCLUDE_FROM_ALL
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/logrotate DESTINATION /etc/logrotate.d RENAME telmox
        COMPONENT deb EXCLUDE_FROM_ALL)

# The manual pages, gzipped as Debian keeps them.
set(deb_man_pages)
foreach(page telmox.1 kalvorin.1)
  set(gz ${TELMOX_DEB_STAGE}/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/${page} > ${gz}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND deb_man_pages ${gz})
  install(FILES ${gz} DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${deb_man_pages})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/telmox COMPONENT deb
        EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telmox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The TELMOX developers <telmox@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "virus check of ARJ archives before they are accepted")
set(CPACK_PACKAGE_DESCRIPTION
    "TELMOX extracts each ARJ archive that matches one specification into a private\n"
    "work directory with ARJ.EXE (an adapter over arj), has SCAN.EXE (an adapter\n"
    "over the ClamAV engine) scan what came out, deletes it again, and appends a\n"
    "session to TELMOX.LOG. KALVORIN writes its settings file, TELMOX.INI.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (the C and C++ runtimes) from
# dpkg-shlibdeps; arj, which ARJ.EXE starts, by name; and the libraries
# SCAN.EXE opens at run time (dlopen, so dpkg-shlibdeps cannot see them):
# the package that holds the library's run-time name, with the version its
# shlibs file asks for.
function(telmox_opened_library_depends out library)
  find_library(${library}_OPENED NAMES ${library})
  set(dep "")
  if(${library}_OPENED AND IS_SYMLINK ${${library}_OPENED})
    file(READ_SYMLINK ${${library}_OPENED} soname)
    get_filename_component(soname ${soname} NAME)
    string(REGEX REPLACE "^(lib.+\\.so\\.[0-9]+).*$" "\\1" soname ${soname})
    get_filename_component(dir ${${library}_OPENED} DIRECTORY)
    execute_process(COMMAND dpkg-query -S ${dir}/${soname} OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "^([^:,]+).*" "\\1" pkg "${owner}")
    if(pkg AND soname MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
      set(dep ${pkg})
      execute_process(COMMAND dpkg-query --control-show ${pkg} shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
      if("\n${shlibs}" MATCHES "\nlib${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ([^\n]+)")
        set(dep "${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
  if(NOT dep)
    message(FATAL_ERROR "no Debian package found for the library ${library} that SCAN.EXE opens")
  endif()
  set(${out} "${dep}" PARENT_SCOPE)
endfunction()
telmox_opened_library_depends(CLAMAV_DEPENDS clamav)
telmox_opened_library_depends(ARCHIVE_DEPENDS archive)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser: the maintainer script makes the group telmox with it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "arj, adduser, ${CLAMAV_DEPENDS}, ${ARCHIVE_DEPENDS}")
# clamav-freshclam brings the signatures of real viruses: SCAN.EXE falls
# back on its two bundled test signatures while /var/lib/clamav is empty.
# The readers SCAN.EXE starts where libarchive cannot decode a container
# (7zz, unar): without them such a container is not examined.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "clamav-freshclam, 7zip, unar")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/conffiles ${CMAKE_CURRENT_LIST_DIR}/postinst
    ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
