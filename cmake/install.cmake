# What `cmake --install BUILD --prefix P` puts under P, for native builds with
# the host: pcxtool in bin/; the filter, the stand-in kernel and the host
# library in lib/; the public headers under include/pcxfilter/, in the source
# tree's folders, so that their own includes resolve there too; a CMake package
# and a pkg-config file, both found relative to where they lie, so the prefix
# given at install time is the one they describe. The destinations are fixed
# rather than GNUInstallDirs' (which may say lib64 or lib/<triplet>) because
# pcxtool looks for the filter in ../lib beside itself.
include(CMakePackageConfigHelpers)

# pcxtool loads the filter itself (host/filter_library.cpp); the RPATH serves
# the kernel it links, installed (../lib) or copied beside it.
set_target_properties(pcxtool PROPERTIES INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN")
install(TARGETS pcxtool RUNTIME DESTINATION bin)
install(TARGETS pcxfilter qorvcore pcxhost EXPORT pcxfilter-targets
  LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)

install(FILES filter/filter.h DESTINATION include/pcxfilter/filter)
install(FILES interface/flt_records.h interface/flt_result.h interface/kernel.h
  DESTINATION include/pcxfilter/interface)
install(FILES kernel/kernel_bitmap.h DESTINATION include/pcxfilter/kernel)
file(GLOB PCX_HOST_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/*.h)
install(FILES ${PCX_HOST_HEADERS} DESTINATION include/pcxfilter/host)

set(PCX_PACKAGE_DIR lib/cmake/pcxfilter)
install(EXPORT pcxfilter-targets NAMESPACE pcxfilter:: DESTINATION ${PCX_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pcxfilter-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES cmake/pcxfilter-config.cmake ${CMAKE_BINARY_DIR}/pcxfilter-config-version.cmake
  DESTINATION ${PCX_PACKAGE_DIR})
configure_file(cmake/pcxfilter.pc.in ${CMAKE_BINARY_DIR}/pcxfilter.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pcxfilter.pc DESTINATION lib/pkgconfig)

if(PCX_BUILD_TESTS)
  # Installs this build into a folder of its own and uses it from outside the
  # build tree; a consumer is built with this build's compiler and flags, as
  # the static host library needs (the sanitizers' runtime on native).
  add_test(NAME installed COMMAND ${CMAKE_SOURCE_DIR}/host/tests/install/check ${CMAKE_BINARY_DIR}
    ${PROJECT_VERSION} ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER} "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}"
    ${CMAKE_SOURCE_DIR}/host/samples)
endif()
