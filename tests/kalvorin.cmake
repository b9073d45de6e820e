# KALVORIN's black-box tests run the built program and, for the round trip,
# TELMOX with the fake tool.
if(TARGET kalvorin_test)
  add_dependencies(kalvorin_test kalvorin telmox fake_tool)
endif()
