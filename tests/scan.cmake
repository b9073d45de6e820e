# The scanner adapter's own tests run the built SCAN.EXE; the end-to-end
# test runs telmox with both real adapters.
if(TARGET scan_adapter_test)
  add_dependencies(scan_adapter_test scan_exe)
endif()
if(TARGET e2e_test)
  add_dependencies(e2e_test telmox arj_adapter scan_exe)
endif()
