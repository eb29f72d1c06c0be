# Carries cache files from one Windows width to the other: the saving build's
# test_component saves a fixed set of verdicts through its DLL and copies the
# two cache files into FOLDER; the loading build's copies them into its own
# application-data folder and checks every verdict through its DLL
# (tests/component/win32/cache_files_across_widths_win32_test.cpp). Each
# program runs under its own build's wine-run, in that build's Wine prefix.
# Prints "cross-width test skipped:" and succeeds when the saving build has no such program.
# Usage: cmake -DSAVE_BUILD=... -DLOAD_BUILD=... -DFOLDER=... -P cache_files_across_widths.cmake
cmake_minimum_required(VERSION 3.25)
foreach(build IN ITEMS SAVE_BUILD LOAD_BUILD)
  set(program ${${build}}/tests/test_component.exe)
  if(NOT EXISTS ${program} OR NOT EXISTS ${${build}}/wine-run)
    message("cross-width test skipped: ${program} or its wine-run is missing (build both widths)")
    return()
  endif()
endforeach()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
# Wine's drive Z: is the root of the file system.
string(REPLACE "/" "\\" windowsFolder "Z:${FOLDER}")
set(ENV{UQ_CACHE_FILE_TRANSFER} "${windowsFolder}")

foreach(step IN ITEMS Save Load)
  string(TOUPPER ${step} upper)
  set(build ${${upper}_BUILD})
  execute_process(
    COMMAND ${build}/wine-run ${build}/tests/test_component.exe --gtest_filter=CrossWidthCacheFiles.${step}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  message("${build}: CrossWidthCacheFiles.${step}\n${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CrossWidthCacheFiles.${step} failed in ${build}")
  endif()
  if(output MATCHES "\\[  SKIPPED \\]")
    message(FATAL_ERROR "CrossWidthCacheFiles.${step} skipped in ${build}: the transfer folder did not reach it")
  endif()
endforeach()
