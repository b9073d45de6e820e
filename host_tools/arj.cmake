# ARJ.EXE: the archiver adapter over the host's arj.
add_executable(arj_adapter ${CMAKE_CURRENT_LIST_DIR}/arj/arj_adapter.cc)
target_link_libraries(arj_adapter dosplatform)
set_target_properties(arj_adapter PROPERTIES OUTPUT_NAME ARJ.EXE)
