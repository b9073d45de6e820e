# Fuzz targets of the pieces with rules of their own (tests/fuzz/).
#
# Normal build: each target is linked with a small driver that runs it once
# over its seed corpus (tests/fuzz/corpus/<name>/), as one ctest test each.
# With -DTELMOX_FUZZ=ON (clang; the top CMakeLists then builds everything
# with the sanitizers and coverage instrumentation) each target is a
# libFuzzer program; tests/fuzz/run-fuzzers builds and runs them.
set(FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

if(TELMOX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TELMOX_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
endif()

add_custom_target(fuzzers)

# telmox_fuzz(NAME [SOURCES extra.cc ...] [LIBS lib ...])
function(telmox_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  set(exe fuzz_${name})
  set(corpus ${FUZZ_DIR}/corpus/${name})
  add_executable(${exe} ${FUZZ_DIR}/${name}_fuzz.cc ${FUZZ_DIR}/fuzz_support.cc ${F_SOURCES})
  target_link_libraries(${exe} ${F_LIBS})
  if(TELMOX_FUZZ)
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_test(NAME fuzz_seeds.${name} COMMAND ${exe} -runs=0 ${corpus})
  else()
    target_sources(${exe} PRIVATE ${FUZZ_DIR}/seed_driver.cc)
    add_test(NAME fuzz_seeds.${name} COMMAND ${exe} ${corpus})
  endif()
  add_dependencies(fuzzers ${exe})
endfunction()

telmox_fuzz(keys LIBS dosplatform)
telmox_fuzz(cp437 LIBS dosplatform)
telmox_fuzz(wildcard LIBS dosplatform)
telmox_fuzz(dos_names LIBS dosplatform)
telmox_fuzz(listing LIBS dosplatform)
telmox_fuzz(text_lines LIBS dosplatform)
telmox_fuzz(log_append LIBS dosplatform)
telmox_fuzz(kalvorin_path LIBS dosplatform common)
telmox_fuzz(settings_reader SOURCES ${CMAKE_SOURCE_DIR}/verifier/settings_reader.cc
            LIBS dosplatform common)
telmox_fuzz(report_copy SOURCES ${CMAKE_SOURCE_DIR}/verifier/session_log.cc ${CMAKE_SOURCE_DIR}/verifier/fatal_path.cc
            ${CMAKE_SOURCE_DIR}/verifier/results.cc ${CMAKE_SOURCE_DIR}/verifier/results_json.cc
            ${CMAKE_SOURCE_DIR}/verifier/report_name.cc
            ${CMAKE_SOURCE_DIR}/verifier/summary.cc ${CMAKE_SOURCE_DIR}/verifier/set_up_errors.cc
            LIBS dosplatform common)
telmox_fuzz(results_json SOURCES ${CMAKE_SOURCE_DIR}/verifier/results_json.cc LIBS dosplatform common)
telmox_fuzz(pause_number)
telmox_fuzz(path_split)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FUZZ_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
telmox_fuzz(second_unpacker
  SOURCES ${CMAKE_SOURCE_DIR}/host_tools/scan/second_unpacker.cc ${CMAKE_SOURCE_DIR}/host_tools/scan/text.cc
  LIBS dosplatform ${CMAKE_DL_LIBS})
target_include_directories(fuzz_second_unpacker PRIVATE ${FUZZ_LIBARCHIVE_INCLUDE_DIRS})
target_compile_definitions(fuzz_second_unpacker PRIVATE LIBARCHIVE_SONAME="${LIBARCHIVE_SONAME}")
telmox_fuzz(arj_headers)
telmox_fuzz(containers
  SOURCES ${CMAKE_SOURCE_DIR}/host_tools/scan/containers.cc ${CMAKE_SOURCE_DIR}/host_tools/scan/whole_archive.cc)
