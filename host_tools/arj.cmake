# ARJ.EXE: the archiver adapter over the host's arj.
# Every source file in its folder belongs to it.
file(GLOB ARJ_ADAPTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/arj/*.cc)
add_executable(arj_adapter ${ARJ_ADAPTER_SOURCES})
target_link_libraries(arj_adapter dosplatform)
set_target_properties(arj_adapter PROPERTIES OUTPUT_NAME ARJ.EXE)
