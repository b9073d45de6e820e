# Installing: telmox, kalvorin, ARJ.EXE, SCAN.EXE and SCAN.EXE's bundled
# signatures go into ONE directory, PREFIX/lib/telmox, which is TELMOX's
# home (TELMOX.INI and TELMOX.LOG live beside the program file). The rules
# are made at the end of this directory's configuration, when every
# program's target exists.
set(TELMOX_HOME_DIR lib/telmox CACHE STRING "install directory of the programs, below the prefix")

function(telmox_install_rules)
  foreach(target telmox kalvorin arj_adapter scan_exe)
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${TELMOX_HOME_DIR})
    endif()
  endforeach()
  if(TARGET scan_exe AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/signatures)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/signatures/
            DESTINATION ${TELMOX_HOME_DIR}/signatures)
  endif()
endfunction()
cmake_language(DEFER CALL telmox_install_rules)
