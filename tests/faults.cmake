# TELMOX and KALVORIN built a second time from the same sources, on the
# fault-injecting platform layer (dosplatform_faults): telmox_faults and
# kalvorin_faults in build/tests/bin, for the fault-loop tests only; never
# installed. Each takes its sources, include directories and libraries from
# the program's own target, with dosplatform swapped for the fault build.
function(add_fault_variant program)
  if(NOT TARGET ${program})
    return()
  endif()
  get_target_property(sources ${program} SOURCES)
  get_target_property(dir ${program} SOURCE_DIR)
  set(absolute)
  foreach(s IN LISTS sources)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir})
    list(APPEND absolute ${s})
  endforeach()
  get_target_property(libraries ${program} LINK_LIBRARIES)
  list(TRANSFORM libraries REPLACE "^dosplatform$" dosplatform_faults)
  # The fault build of the layer first, so that no member of the plain
  # build is ever linked in beside it.
  list(REMOVE_ITEM libraries dosplatform_faults)
  add_executable(${program}_faults ${absolute})
  target_link_libraries(${program}_faults dosplatform_faults ${libraries})
  get_target_property(includes ${program} INCLUDE_DIRECTORIES)
  if(includes)
    target_include_directories(${program}_faults PRIVATE ${includes})
  endif()
  get_target_property(definitions ${program} COMPILE_DEFINITIONS)
  if(definitions)
    target_compile_definitions(${program}_faults PRIVATE ${definitions})
  endif()
  set_target_properties(${program}_faults PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${TELMOX_TEST_BIN_DIR})
endfunction()

add_fault_variant(telmox)
add_fault_variant(kalvorin)

# The fault loop runs both variants with the fake tools; the lock test runs
# the plain telmox.
if(TARGET fault_loop_test)
  foreach(dep telmox telmox_faults kalvorin_faults fake_tool dos_probe_faults)
    if(TARGET ${dep})
      add_dependencies(fault_loop_test ${dep})
    endif()
  endforeach()
  target_link_libraries(fault_loop_test dosplatform)
endif()
