# The archiver adapter's black-box tests run the built ARJ.EXE.
if(TARGET arj_adapter_test)
  add_dependencies(arj_adapter_test arj_adapter)
endif()
