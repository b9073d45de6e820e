# The black-box tests of TELMOX run the built program with the fake tools;
# they look up DOS forms of host paths through the platform.
foreach(t telmox_outcomes_test telmox_log_test telmox_run_test telmox_timing_test
          telmox_footprint_test)
  if(TARGET ${t})
    add_dependencies(${t} telmox fake_tool alloc_counter)
    target_link_libraries(${t} dosplatform)
  endif()
endforeach()

# The settings reader's unit tests live in the one unit-test binary.
if(TARGET unit_tests)
  target_link_libraries(unit_tests common)
endif()
