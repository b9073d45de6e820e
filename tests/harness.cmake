# Test helper programs: the fake tool, the allocation counter and the small
# programs that the platform's process tests start.

add_executable(fake_tool ${CMAKE_CURRENT_SOURCE_DIR}/fake_tool/fake_tool.cc)
target_include_directories(fake_tool PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(fake_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})

add_library(alloc_counter SHARED ${CMAKE_CURRENT_SOURCE_DIR}/alloc_counter/alloc_counter.c)
set_target_properties(alloc_counter PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})

if(TARGET unit_tests)
  add_dependencies(unit_tests fake_tool alloc_counter)
endif()

# A program on the platform layer, for tests that need it in its own process;
# the same on the fault-injecting build of the layer.
add_executable(dos_probe ${CMAKE_CURRENT_SOURCE_DIR}/probe/dos_probe.cc)
target_link_libraries(dos_probe dosplatform)
add_executable(dos_probe_faults ${CMAKE_CURRENT_SOURCE_DIR}/probe/dos_probe.cc)
target_link_libraries(dos_probe_faults dosplatform_faults)
set_target_properties(dos_probe dos_probe_faults PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
if(TARGET unit_tests)
  add_dependencies(unit_tests dos_probe dos_probe_faults)
endif()
