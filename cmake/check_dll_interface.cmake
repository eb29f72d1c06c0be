# Checks the DLL's binary interface from its PE tables (objdump -p): the
# PE format of its width, exactly CreateObject and DestroyObject exported,
# and only system DLLs imported, so that a host needs nothing beside the DLL.
# Usage: cmake -DOBJDUMP=... -DDLL=... -DPE_FORMAT=pei-i386|pei-x86-64 -P check_dll_interface.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()
string(REPLACE "\n" ";" lines "${dump}")

# pei-i386 is PE32 (optional header magic 010b), pei-x86-64 is PE32+ (020b).
if(PE_FORMAT STREQUAL "pei-x86-64")
  set(magic "020b")
elseif(PE_FORMAT STREQUAL "pei-i386")
  set(magic "010b")
else()
  message(FATAL_ERROR "PE_FORMAT must be pei-i386 or pei-x86-64, not '${PE_FORMAT}'")
endif()
if(NOT dump MATCHES "file format ${PE_FORMAT}\n")
  message(FATAL_ERROR "${DLL} is not of the file format ${PE_FORMAT}")
endif()
if(NOT dump MATCHES "\nMagic[ \t]+${magic}")
  message(FATAL_ERROR "${DLL}'s optional header magic is not ${magic}")
endif()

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
message(STATUS "${PE_FORMAT}; exports: ${exports}; imports: ${imports}")
