# The Windows version resource (VERSIONINFO) of the project's binaries, made
# from the project's version by the MinGW resource compiler (windres) of the
# target's width. Included at file scope by cmake/win32.cmake: a language
# cannot be enabled inside a function.
enable_language(RC)

# A Windows file version has four 16-bit parts: the project's three, then 0.
set(UQ_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(UQ_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(UQ_RC_COPYRIGHT "Copyright (C) the uqavcache authors. Licensed under the Apache License, Version 2.0.")

# uq_version_resource(TARGET FILE_NAME name TYPE VFT_DLL|VFT_APP DESCRIPTION text):
# compiles a version resource into TARGET; FILE_NAME is the name it is
# shipped under (the resource's original file name).
function(uq_version_resource target)
  cmake_parse_arguments(ARG "" "FILE_NAME;TYPE;DESCRIPTION" "" ${ARGN})
  set(UQ_RC_FILE_NAME "${ARG_FILE_NAME}")
  get_filename_component(UQ_RC_INTERNAL_NAME "${ARG_FILE_NAME}" NAME_WE)
  set(UQ_RC_FILE_TYPE "${ARG_TYPE}")
  set(UQ_RC_DESCRIPTION "${ARG_DESCRIPTION} (${UQ_WINDOWS_BITS}-bit)")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_resource.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
