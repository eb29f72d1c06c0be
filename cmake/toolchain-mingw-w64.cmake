# The part of the MinGW-w64 toolchain files that both Windows widths share.
# A width's own file (toolchain-i686-w64-mingw32.cmake,
# toolchain-x86_64-w64-mingw32.cmake) sets CMAKE_SYSTEM_PROCESSOR and
# UQ_MINGW_TRIPLE, then includes this one. The posix thread-model compilers
# are the ones whose C++ runtime has std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${UQ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UQ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UQ_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${UQ_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump for the target")

# Libraries and headers of the target only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${UQ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
