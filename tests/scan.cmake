# The scanner adapter's own tests run the built SCAN.EXE; the end-to-end
# test runs telmox with both real adapters.
if(TARGET scan_adapter_test)
  add_dependencies(scan_adapter_test scan_exe)
endif()
if(TARGET e2e_test)
  add_dependencies(e2e_test telmox arj_adapter scan_exe)
endif()
# The second unpacker's tests: SCAN.EXE alone, and TELMOX with both real
# adapters (in the TELMOX world, which needs the platform and the fakes).
if(TARGET scan_unpack_test)
  add_dependencies(scan_unpack_test telmox arj_adapter scan_exe fake_tool)
  target_link_libraries(scan_unpack_test dosplatform)
endif()

# SCAN.EXE ended by an end signal in the middle of a scan.
if(TARGET scan_end_signal_test AND TARGET scan_exe)
  add_dependencies(scan_end_signal_test scan_exe)
endif()

# SCAN.EXE over clamd: telmox and the adapters, with the hostile corpus.
if(TARGET scan_clamd_test)
  target_link_libraries(scan_clamd_test hostile_corpus)
  foreach(dep telmox arj_adapter scan_exe scan_probe arj_spy)
    if(TARGET ${dep})
      add_dependencies(scan_clamd_test ${dep})
    endif()
  endforeach()
endif()
