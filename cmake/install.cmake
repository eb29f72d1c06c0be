# Installs what a host needs: the shared library, its one header, a pkg-config
# file, a CMake package exporting the imported target uqavcache::uqavcache,
# and the licence.
# Both descriptions locate the prefix relative to themselves, so an installed
# tree can be moved (and `cmake --install --prefix` works after configuring).
include(CMakePackageConfigHelpers)

set(UQ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/uqavcache)
set(UQ_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS uqavcache EXPORT uqavcacheTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT uqavcacheTargets
  NAMESPACE uqavcache::
  FILE uqavcacheTargets.cmake
  DESTINATION ${UQ_INSTALL_CMAKEDIR})

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/uqavcacheConfig.cmake.in [=[
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/uqavcacheTargets.cmake")
check_required_components(uqavcache)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/uqavcacheConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/uqavcacheConfig.cmake
  INSTALL_DESTINATION ${UQ_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/uqavcacheConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uqavcacheConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/uqavcacheConfigVersion.cmake
        DESTINATION ${UQ_INSTALL_CMAKEDIR})

# The prefix as seen from the pkg-config folder, e.g. "../.." for lib/pkgconfig.
file(RELATIVE_PATH UQ_PC_TO_PREFIX /${UQ_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" UQ_PC_TO_PREFIX "${UQ_PC_TO_PREFIX}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/uqavcache.pc CONTENT [=[
prefix=${pcfiledir}/@UQ_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: uqavcache
Description: Scan-result cache and black/white rule engine for a virus scanner
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} -luqavcache
]=] @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/uqavcache.pc DESTINATION ${UQ_INSTALL_PKGCONFIGDIR})

# The licence, with the documentation (share/doc/uqavcache).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
