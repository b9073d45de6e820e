# KALVORIN's black-box tests run the built program.
if(TARGET kalvorin_test)
  add_dependencies(kalvorin_test kalvorin)
endif()
