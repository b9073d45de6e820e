# The archiver adapter's black-box tests run the built ARJ.EXE; the install
# test installs every program and runs the installed telmox.
if(TARGET arj_adapter_test)
  add_dependencies(arj_adapter_test arj_adapter)
endif()
if(TARGET install_test)
  foreach(program arj_adapter scan_exe telmox kalvorin)
    if(TARGET ${program})
      add_dependencies(install_test ${program})
    endif()
  endforeach()
endif()
