# The package test makes the Debian package from the built programs.
if(TARGET package_test)
  foreach(dep telmox kalvorin arj_adapter scan_exe man_pages)
    if(TARGET ${dep})
      add_dependencies(package_test ${dep})
    endif()
  endforeach()
endif()
