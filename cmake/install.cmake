# What `cmake --install BUILD --prefix P` puts under P, for native builds with
# the host: pcxtool in bin/; the filter, the stand-in kernel and the host
# library in lib/; the public headers under include/pcxfilter/, in the source
# tree's folders, so that their own includes resolve there too; a CMake package
# and a pkg-config file, both found relative to where they lie, so the prefix
# given at install time is the one they describe; pcxtool's manual page and
# bash completion; the licence and notices under share/doc/pcxfilter/. The
# destinations are fixed rather than GNUInstallDirs' (which may say lib64 or
# lib/<triplet>) because pcxtool looks for the filter in ../lib beside itself.
include(CMakePackageConfigHelpers)

# pcxtool loads the filter itself (host/base/filter_library.cpp); the RPATH serves
# the kernel it links, installed (../lib) or copied beside it.
set_target_properties(pcxtool PROPERTIES INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN")
install(TARGETS pcxtool RUNTIME DESTINATION bin)
# The filter and the kernel as libX.so.1.0.0, libX.so.1 (the SONAME, which
# programs and hosts load) and the namelink libX.so (for -lX).
install(TARGETS pcxfilter qorvcore pcxhost pcxhost_base EXPORT pcxfilter-targets
  LIBRARY DESTINATION lib ARCHIVE DESTINATION lib)

install(FILES filter/filter.h DESTINATION include/pcxfilter/filter)
install(FILES interface/flt_records.h interface/flt_result.h interface/kernel.h
  DESTINATION include/pcxfilter/interface)
install(FILES kernel/kernel_bitmap.h kernel/kernel_memory.h DESTINATION include/pcxfilter/kernel)
foreach(layer io base layout image filter inspect edit)
  file(GLOB PCX_HOST_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/${layer}/*.h)
  install(FILES ${PCX_HOST_HEADERS} DESTINATION include/pcxfilter/host/${layer})
endforeach()

set(PCX_PACKAGE_DIR lib/cmake/pcxfilter)
install(EXPORT pcxfilter-targets NAMESPACE pcxfilter:: DESTINATION ${PCX_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pcxfilter-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES cmake/pcxfilter-config.cmake ${CMAKE_BINARY_DIR}/pcxfilter-config-version.cmake
  DESTINATION ${PCX_PACKAGE_DIR})
configure_file(cmake/pcxfilter.pc.in ${CMAKE_BINARY_DIR}/pcxfilter.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pcxfilter.pc DESTINATION lib/pkgconfig)

# The manual page, written from the help at build time (host/CMakeLists.txt),
# and the bash completion.
install(FILES ${PCXTOOL_MANUAL} DESTINATION share/man/man1)
install(FILES host/tool/pcxtool.bash-completion DESTINATION share/bash-completion/completions RENAME pcxtool)

# The project's licence and the notices of the libraries compiled into what is
# installed (CLI11 and nlohmann/json into pcxtool, pybind11 into the Python
# module), as Debian ships them with their headers.
set(PCX_DOC_DIR share/doc/pcxfilter)
set(PCX_NOTICES "CLI11 libcli11-dev" "nlohmann-json nlohmann-json3-dev")
if(PCX_BUILD_PYTHON)
  list(APPEND PCX_NOTICES "pybind11 pybind11-dev")
endif()
install(FILES LICENSE DESTINATION ${PCX_DOC_DIR})
foreach(entry IN LISTS PCX_NOTICES)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 package)
  set(notice /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${notice})
    message(FATAL_ERROR "${notice} is missing: ${name}'s notice ships with Debian's package ${package}")
  endif()
  install(FILES ${notice} DESTINATION ${PCX_DOC_DIR} RENAME ${name}.copyright)
endforeach()

# cpack (in the build folder) makes a Debian package, installed under /usr,
# and a tarball of the same files relative to its top folder.
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME pcxfilter)
set(CPACK_PACKAGE_VENDOR "The pcxfilter developers")
set(CPACK_PACKAGE_CONTACT "The pcxfilter developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PCX and DCX files: the pcxtool command, the filter and its host library")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, which dpkg-shlibdeps finds in the staging folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
if(PCX_BUILD_PYTHON)
  # The Python module runs on Debian's interpreter with its Pillow and NumPy.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-pil, python3-numpy")
endif()
include(CPack)

if(PCX_BUILD_TESTS)
  # Installs this build into a folder of its own and uses it from outside the
  # build tree; a consumer is built with this build's compiler and flags, as
  # the static host library needs (the sanitizers' runtime on native).
  add_test(NAME installed COMMAND ${CMAKE_SOURCE_DIR}/host/tests/install/check ${CMAKE_BINARY_DIR}
    ${PROJECT_VERSION} ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER} "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}"
    ${CMAKE_SOURCE_DIR}/host/samples ${CMAKE_SOURCE_DIR}/README.md)
  # The Debian package and the tarball, made by cpack and used from where they
  # were unpacked.
  add_test(NAME package COMMAND ${CMAKE_SOURCE_DIR}/host/tests/package_check ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
    ${CMAKE_CPACK_COMMAND} ${CMAKE_SOURCE_DIR}/host/samples)
  set_tests_properties(package PROPERTIES TIMEOUT 300)
endif()
