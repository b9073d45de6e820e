# The scanner adapter's own tests run the built SCAN.EXE.
if(TARGET scan_adapter_test)
  add_dependencies(scan_adapter_test scan_exe)
endif()
