# SCAN.EXE: the virus scanner adapter over the libclamav engine.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCLAMAV REQUIRED IMPORTED_TARGET libclamav)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

add_executable(scan_exe
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_main.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_engine.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/scan_text.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/second_unpacker.cc)
set_target_properties(scan_exe PROPERTIES OUTPUT_NAME SCAN.EXE)
target_link_libraries(scan_exe dosplatform PkgConfig::LIBCLAMAV PkgConfig::LIBARCHIVE)

# The bundled test signatures live beside the program: bin/signatures.
file(GLOB SCAN_SIGNATURES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/signatures/*)
set(SCAN_SIGNATURE_COPIES)
foreach(sig ${SCAN_SIGNATURES})
  get_filename_component(sig_name ${sig} NAME)
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/signatures/${sig_name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${sig} ${copy}
    DEPENDS ${sig}
    COMMENT "Bundling signature file ${sig_name}")
  list(APPEND SCAN_SIGNATURE_COPIES ${copy})
endforeach()
add_custom_target(scan_signatures ALL DEPENDS ${SCAN_SIGNATURE_COPIES})
add_dependencies(scan_exe scan_signatures)
