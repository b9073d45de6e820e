# TELMOX and KALVORIN built a second time from the same sources, on the
# fault-injecting platform layer (dosplatform_faults): telmox_faults and
# kalvorin_faults in build/tests/bin, for the fault-loop tests only; never
# installed. Each takes its sources from the program's own target, and the
# sources of the common library with them, so that nothing of the plain
# platform build is linked in beside the fault build.
function(add_fault_variant program)
  if(NOT TARGET ${program} OR TARGET ${program}_faults)
    return()
  endif()
  set(sources)
  foreach(t ${program} common)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(list ${t} SOURCES)
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(s IN LISTS list)
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir})
      list(APPEND sources ${s})
    endforeach()
  endforeach()
  get_target_property(libraries ${program} LINK_LIBRARIES)
  list(REMOVE_ITEM libraries dosplatform common)
  add_executable(${program}_faults ${sources})
  target_link_libraries(${program}_faults dosplatform_faults ${libraries})
  set_target_properties(${program}_faults PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
endfunction()

# The fault loop runs both variants with the fake tools; its other tests
# run the plain telmox. Done once every other test file has been read, so
# that a variant another one defines already is taken as it is.
function(add_fault_loop)
  add_fault_variant(telmox)
  add_fault_variant(kalvorin)
  if(TARGET fault_loop_test)
    foreach(dep telmox telmox_faults kalvorin_faults fake_tool)
      if(TARGET ${dep})
        add_dependencies(fault_loop_test ${dep})
      endif()
    endforeach()
    target_link_libraries(fault_loop_test dosplatform)
    # The loops' own directories, made here so that they are there before
    # either loop starts (see Slots in fault_loop.h).
    set(loop_dir ${CMAKE_BINARY_DIR}/tests/fault-loop)
    file(MAKE_DIRECTORY ${loop_dir}/telmox ${loop_dir}/kalvorin)
    target_compile_definitions(fault_loop_test PRIVATE FAULT_LOOP_DIR="${loop_dir}")
  endif()
endfunction()
cmake_language(DEFER CALL add_fault_loop)

# Runs of the plain telmox sharing one home directory.
if(TARGET log_lock_test)
  add_dependencies(log_lock_test telmox fake_tool)
  target_link_libraries(log_lock_test dosplatform)
endif()
