# Hostile archives: the corpus writer, the scanner probe and the arj spy
# that the hostile-archive tests and the mutation run use.

add_library(hostile_corpus STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/hostile/arj_writer.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/hostile/corpus.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/hostile/rig.cc)
target_include_directories(hostile_corpus PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(hostile_corpus PUBLIC harness)

foreach(helper scan_probe arj_spy)
  add_executable(${helper} ${CMAKE_CURRENT_SOURCE_DIR}/hostile/${helper}.cc)
  set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
endforeach()

# The black-box test over the corpus runs telmox with the real adapters.
if(TARGET hostile_test)
  target_link_libraries(hostile_test hostile_corpus)
  foreach(dep telmox arj_adapter scan_exe fake_tool scan_probe arj_spy)
    if(TARGET ${dep})
      add_dependencies(hostile_test ${dep})
    endif()
  endforeach()
endif()

# The mutation run: damaged archives through telmox with the real adapters.
# ctest runs a short pass; tests/hostile/mutate_run runs the long one.
add_executable(mutate_run ${CMAKE_CURRENT_SOURCE_DIR}/hostile/mutate_run.cc)
set_target_properties(mutate_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
target_link_libraries(mutate_run hostile_corpus harness GTest::gtest_main)
foreach(dep telmox arj_adapter scan_exe scan_probe arj_spy)
  if(TARGET ${dep})
    add_dependencies(mutate_run ${dep})
  endif()
endforeach()
add_test(NAME hostile_mutation_short COMMAND mutate_run)
set_tests_properties(hostile_mutation_short PROPERTIES
  ENVIRONMENT "HOSTILE_MUTATIONS=50" TIMEOUT 600)

# The unit tests of the archiver adapter's header reader use the writer.
if(TARGET unit_tests)
  target_link_libraries(unit_tests hostile_corpus)
endif()
