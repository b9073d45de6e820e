# The file-system services in a process of their own (allocation check).
add_executable(fs_probe ${CMAKE_CURRENT_SOURCE_DIR}/probe/fs_probe.cc)
target_link_libraries(fs_probe dosplatform)
set_target_properties(fs_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
if(TARGET unit_tests)
  add_dependencies(unit_tests fs_probe)
endif()
