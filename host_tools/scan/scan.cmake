# SCAN.EXE: the virus scanner adapter over the libclamav engine, in process
# or in running clamd engines.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBCLAMAV REQUIRED IMPORTED_TARGET libclamav)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# The run-time name of library `name` (the name its development link points
# at, which may be the full version, libarchive.so.13.6.2: the run-time name
# stops at the major one) into `var`; `fallback` when the link is no link.
function(scan_runtime_name var name fallback)
  find_library(SCAN_LIBRARY_${name} NAMES ${name} HINTS ${ARGN} REQUIRED)
  set(soname ${fallback})
  if(IS_SYMLINK ${SCAN_LIBRARY_${name}})
    file(READ_SYMLINK ${SCAN_LIBRARY_${name}} soname)
    get_filename_component(soname ${soname} NAME)
    string(REGEX REPLACE "^(lib.+\\.so\\.[0-9]+).*$" "\\1" soname ${soname})
  endif()
  set(${var} ${soname} PARENT_SCOPE)
endfunction()

# Every source file in this folder belongs to it: a further engine is one
# more file here.
file(GLOB SCAN_EXE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
add_executable(scan_exe ${SCAN_EXE_SOURCES})
set_target_properties(scan_exe PROPERTIES OUTPUT_NAME SCAN.EXE)
# libclamav is opened at run time, only when the in-process engine is used
# (see libclamav_engine.cc): the headers here, the library's run-time name
# (its soname, the name the development link points at) for dlopen. A
# package of SCAN.EXE must name the libraries among its dependencies itself
# (packaging/package.cmake).
target_include_directories(scan_exe PRIVATE ${LIBCLAMAV_INCLUDE_DIRS})
scan_runtime_name(LIBCLAMAV_SONAME clamav libclamav.so.12 ${LIBCLAMAV_LIBRARY_DIRS})
target_compile_definitions(scan_exe PRIVATE LIBCLAMAV_SONAME="${LIBCLAMAV_SONAME}")
# libarchive the same way, opened the first time a container needs the
# second unpacker (second_unpacker.cc); the fuzz target takes the name too.
target_include_directories(scan_exe PRIVATE ${LIBARCHIVE_INCLUDE_DIRS})
scan_runtime_name(LIBARCHIVE_SONAME archive libarchive.so.13 ${LIBARCHIVE_LIBRARY_DIRS})
set(LIBARCHIVE_SONAME ${LIBARCHIVE_SONAME} CACHE INTERNAL "run-time name of libarchive")
target_compile_definitions(scan_exe PRIVATE LIBARCHIVE_SONAME="${LIBARCHIVE_SONAME}")
# The engine that looks into files after clamd starts in a thread of its own.
find_package(Threads REQUIRED)
target_link_libraries(scan_exe dosplatform Threads::Threads ${CMAKE_DL_LIBS})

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
