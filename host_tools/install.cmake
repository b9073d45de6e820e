# Installing: telmox, kalvorin, ARJ.EXE, SCAN.EXE and SCAN.EXE's bundled
# signatures go into ONE directory, PREFIX/lib/telmox, which is TELMOX's
# home (TELMOX.INI and TELMOX.LOG live beside the program file). Read after
# every program's target is made (host_tools/CMakeLists.txt).
set(TELMOX_HOME_DIR lib/telmox CACHE STRING "install directory of the programs, below the prefix")

install(TARGETS telmox kalvorin arj_adapter scan_exe RUNTIME DESTINATION ${TELMOX_HOME_DIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/signatures/ DESTINATION ${TELMOX_HOME_DIR}/signatures)
