# Checks the DLL's binary interface from its PE tables (objdump -p):
# exactly CreateObject and DestroyObject exported, and only system DLLs
# imported, so that a host needs nothing beside the DLL.
# Usage: cmake -DOBJDUMP=... -DDLL=... -P check_dll_interface.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")

set(exports "")
set(imports "")
set(inNameTable FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(inNameTable TRUE)
  elseif(inNameTable AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] ([^ \t]+)")
    list(APPEND exports ${CMAKE_MATCH_1})
  elseif(inNameTable)
    set(inNameTable FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: ([^ \t]+)")
    string(TOLOWER "${CMAKE_MATCH_1}" name)
    list(APPEND imports ${name})
  endif()
endforeach()

list(SORT exports)
if(NOT exports STREQUAL "CreateObject;DestroyObject")
  message(FATAL_ERROR "exports are '${exports}', expected exactly CreateObject;DestroyObject")
endif()

# The system DLLs the library and its static runtime import. Shell32, Ole32
# and Advapi32 are looked up at run time from the system folder only, so a
# direct import of them (resolved through the loader's search) is refused too.
set(allowed kernel32.dll msvcrt.dll)
if(NOT imports)
  message(FATAL_ERROR "no imports found in the objdump output")
endif()
foreach(name IN LISTS imports)
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "imports ${name}: only ${allowed} may be imported")
  endif()
endforeach()
message(STATUS "exports: ${exports}; imports: ${imports}")
