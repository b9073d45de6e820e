# The black-box tests of TELMOX run the built program with the fake tools;
# they look up DOS forms of host paths through the platform.
# Starts a program with SIGCHLD ignored.
add_executable(ignore_sigchld ${CMAKE_CURRENT_SOURCE_DIR}/helpers/ignore_sigchld.cc)
set_target_properties(ignore_sigchld PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})

foreach(t telmox_outcomes_test telmox_log_test telmox_run_test telmox_timing_test
          telmox_footprint_test telmox_command_line_test telmox_results_test
          telmox_swap_test telmox_stop_test)
  if(TARGET ${t})
    add_dependencies(${t} telmox fake_tool alloc_counter ignore_sigchld)
    target_link_libraries(${t} dosplatform)
  endif()
endforeach()

# The settings reader's unit tests live in the one unit-test binary.
if(TARGET unit_tests)
  target_link_libraries(unit_tests common)
endif()

# TELMOX on the platform with the fault hook armed from the environment, for
# the test that makes each host call of a run fail in turn.
file(GLOB TELMOX_FAULT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/verifier/*.cc)
add_executable(telmox_faults ${TELMOX_FAULT_SOURCES} ${CMAKE_SOURCE_DIR}/common/settings_reader.cc)
target_link_libraries(telmox_faults dosplatform_faults)
set_target_properties(telmox_faults PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
# The search's tests also run the fault build (to count host calls) and the
# real SCAN.EXE.
if(TARGET telmox_search_test)
  add_dependencies(telmox_search_test telmox telmox_faults fake_tool alloc_counter)
  if(TARGET scan_exe)
    add_dependencies(telmox_search_test scan_exe)
  endif()
  target_link_libraries(telmox_search_test dosplatform)
endif()
if(TARGET telmox_faults_test)
  add_dependencies(telmox_faults_test telmox_faults fake_tool)
  target_link_libraries(telmox_faults_test dosplatform)
endif()

# The swap test compares sentinel trees as the hostile-archive tests do.
if(TARGET telmox_swap_test)
  target_link_libraries(telmox_swap_test hostile_corpus)
endif()

# The interrupted extraction runs telmox with the real adapters.
if(TARGET interrupted_extraction_test)
  target_link_libraries(interrupted_extraction_test dosplatform)
  foreach(dep telmox arj_adapter scan_exe fake_tool)
    if(TARGET ${dep})
      add_dependencies(interrupted_extraction_test ${dep})
    endif()
  endforeach()
endif()

# Verdicts of telmox with the real adapters over archives written at test time.
if(TARGET real_tools_verdict_test)
  target_link_libraries(real_tools_verdict_test dosplatform hostile_corpus)
  foreach(dep telmox arj_adapter scan_exe fake_tool)
    if(TARGET ${dep})
      add_dependencies(real_tools_verdict_test ${dep})
    endif()
  endforeach()
endif()
