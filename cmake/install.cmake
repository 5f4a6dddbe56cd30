# What `cmake --install BUILD --prefix P` puts under P, for native builds with
# the host: pcxtool in bin/; the filter, the stand-in kernel and the host
# library in the libdir; the public headers under include/pcxfilter/, in the
# source tree's folders, so that their own includes resolve there too; a CMake
# package and a pkg-config file for the prefix given at install time;
# pcxtool's manual page and bash completion; the licence and notices under
# share/doc/pcxfilter/.
#
# The folders are GNUInstallDirs', so -DCMAKE_INSTALL_LIBDIR=... (what
# debhelper passes) is followed; the libdir's default on Debian is the
# multiarch folder (CMakeLists.txt). The packages (cmake/package.cmake) are
# laid out from this install.
#
# Each rule belongs to the component of the Debian package that ships it:
#   kernel  libqorvcore1       the kernel's runtime library
#   filter  libpcxfilter1      the filter's runtime library
#   dev     libpcxfilter-dev   headers, .so links, archives, .pc, CMake package
#   tool    pcxtool            the tool, its manual page and completion
#   python  python3-pcxfilter  the Python package (python/CMakeLists.txt)
#   notices                    share/doc/pcxfilter/ of a plain install
# Rules marked EXCLUDE_FROM_ALL serve the packages (their Debian documents)
# or the wheel (python/CMakeLists.txt) and are left out of a plain install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
foreach(dir BINDIR LIBDIR INCLUDEDIR DATADIR MANDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} is ${CMAKE_INSTALL_${dir}}: give it relative to the prefix, "
      "which the CMake package and the tarball are laid out from")
  endif()
endforeach()

# pcxtool loads the filter itself (host/base/filter_library.cpp), beside the
# kernel it links; the RPATH finds the kernel installed (the libdir seen from
# bin/, so the tarball and a moved prefix work) or copied beside it.
file(RELATIVE_PATH PCX_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(pcxtool PROPERTIES INSTALL_RPATH "$ORIGIN/${PCX_BIN_TO_LIB};$ORIGIN")
install(TARGETS pcxtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
# The filter and the kernel as libX.so.1.0.0 and libX.so.1 (the SONAME, which
# programs and hosts load) in their runtime packages, the namelink libX.so
# (for -lX) in the development one.
foreach(library kernel:qorvcore filter:pcxfilter)
  string(REPLACE ":" ";" parts ${library})
  list(GET parts 0 component)
  list(GET parts 1 target)
  install(TARGETS ${target} EXPORT pcxfilter-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT dev)
endforeach()
install(TARGETS pcxhost pcxhost_base EXPORT pcxfilter-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

set(PCX_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/pcxfilter)
install(FILES filter/filter.h DESTINATION ${PCX_INCLUDE_DIR}/filter COMPONENT dev)
install(FILES interface/flt_records.h interface/flt_result.h interface/kernel.h
  DESTINATION ${PCX_INCLUDE_DIR}/interface COMPONENT dev)
install(FILES kernel/kernel_bitmap.h kernel/kernel_memory.h DESTINATION ${PCX_INCLUDE_DIR}/kernel COMPONENT dev)
foreach(layer io base layout image operations inspect edit)
  file(GLOB PCX_HOST_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/${layer}/*.h)
  # Leptonica's declarations under the host's names are for the library's own
  # sources; no installed header includes them.
  list(FILTER PCX_HOST_HEADERS EXCLUDE REGEX "/image/leptonica\\.h$")
  install(FILES ${PCX_HOST_HEADERS} DESTINATION ${PCX_INCLUDE_DIR}/host/${layer} COMPONENT dev)
endforeach()

# The CMake package finds the prefix from where it lies (the exported targets
# count the folders up from it).
set(PCX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pcxfilter)
install(EXPORT pcxfilter-targets NAMESPACE pcxfilter:: DESTINATION ${PCX_PACKAGE_DIR} COMPONENT dev)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/pcxfilter-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES cmake/pcxfilter-config.cmake ${CMAKE_BINARY_DIR}/pcxfilter-config-version.cmake
  DESTINATION ${PCX_PACKAGE_DIR} COMPONENT dev)
# The pkg-config file names the prefix given at install time (the one CPack
# installs the Debian packages under is /usr), in plain normalised paths as the
# system's own modules do; a consumer of another prefix adds its own RPATH.
# Only the tarball, unpacked wherever its user likes, says where it lies
# relative to the file itself.
# It is written straight into the install (not through the build folder), so
# that installs run side by side each write their own.
set(PCX_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH PCX_PC_TO_PREFIX /${PCX_PC_DIR} /)
string(REGEX REPLACE "/$" "" PCX_PC_TO_PREFIX ${PCX_PC_TO_PREFIX})
install(CODE "set(PCX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  if(PCX_PC_PREFIX MATCHES \"/_CPack_Packages/\")
    set(PCX_PC_PREFIX \"\\\${pcfiledir}/${PCX_PC_TO_PREFIX}\")
  endif()
  set(PCX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PCX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PCX_PC_DIR}/pcxfilter.pc\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/pcxfilter.pc.in\" \"\${pc}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${pc}\")"
  COMPONENT dev)

# The manual page, written from the help at build time (host/CMakeLists.txt)
# and compressed as man pages are installed, and the bash completion, written
# from it too, where bash-completion looks under the prefix.
set(PCXTOOL_MANUAL_GZ ${CMAKE_BINARY_DIR}/pcxtool.1.gz)
add_custom_command(OUTPUT ${PCXTOOL_MANUAL_GZ} COMMAND gzip -9nc ${PCXTOOL_MANUAL} > ${PCXTOOL_MANUAL_GZ}
  DEPENDS ${PCXTOOL_MANUAL} VERBATIM)
add_custom_target(pcxtool_manual_gz ALL DEPENDS ${PCXTOOL_MANUAL_GZ})
# The page is made in host/, whose rule a file dependency from here does not reach.
add_dependencies(pcxtool_manual_gz pcxtool_manual)
install(FILES ${PCXTOOL_MANUAL_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
install(FILES ${PCXTOOL_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME pcxtool COMPONENT tool)

# The project's licence and the notices of the libraries compiled into what is
# installed (CLI11 and nlohmann/json into pcxtool, pybind11 into the Python
# module), as Debian ships them with their headers: together under
# share/doc/pcxfilter/ in a plain install, and with each package that compiles
# them in (cmake/package.cmake).
set(PCX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/pcxfilter)
set(PCX_NOTICES "CLI11 libcli11-dev tool" "nlohmann-json nlohmann-json3-dev tool")
if(PCX_BUILD_PYTHON)
  list(APPEND PCX_NOTICES "pybind11 pybind11-dev python")
endif()
install(FILES LICENSE DESTINATION ${PCX_DOC_DIR} COMPONENT notices)
foreach(entry IN LISTS PCX_NOTICES)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 package)
  set(notice /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${notice})
    message(FATAL_ERROR "${notice} is missing: ${name}'s notice ships with Debian's package ${package}")
  endif()
  install(FILES ${notice} DESTINATION ${PCX_DOC_DIR} RENAME ${name}.copyright COMPONENT notices)
endforeach()

if(PCX_BUILD_TESTS)
  # Installs this build into a folder of its own and uses it from outside the
  # build tree; a consumer is built with this build's compiler and flags, as
  # the static host library needs (the sanitizers' runtime on native).
  add_test(NAME installed COMMAND ${CMAKE_SOURCE_DIR}/host/tests/install/check ${CMAKE_BINARY_DIR}
    ${PROJECT_VERSION} ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER} "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}"
    ${CMAKE_SOURCE_DIR}/host/samples ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_INSTALL_LIBDIR})
endif()
