# cpack (in the build folder) makes the Debian packages, split as Debian ships
# a library, and a tarball of the whole install relative to its top folder:
#   libqorvcore1       the kernel, libqorvcore.so.1 (named after its SONAME)
#   libpcxfilter1      the filter, libpcxfilter.so.1, which finds the kernel beside it
#   libpcxfilter-dev   headers, .so links, the host library's archives, .pc, CMake package
#   pcxtool            the tool, its manual page and completion
#   python3-pcxfilter  the Python package, over the runtime libraries (release builds)
# The components are cmake/install.cmake's; each package also gets its
# Debian documents (copyright, changelog.Debian.gz) under /usr/share/doc/<package>/.
set(PCX_DEB_COMPONENTS kernel filter dev tool)
if(PCX_BUILD_PYTHON)
  list(APPEND PCX_DEB_COMPONENTS python)
endif()

set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME pcxfilter)
set(CPACK_PACKAGE_VENDOR "The pcxfilter developers")
set(CPACK_PACKAGE_CONTACT "pcxfilter developers <pcxfilter@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Binaries stripped (their debug symbols are not packaged).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE pcxfilter)
# The first Debian revision of the release, so a package built from a changed
# tree can be told apart by a higher one.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(PCX_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The project's own libraries, which dpkg-shlibdeps finds in the build; the
# packages that ship them are named by the components' dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(PCX_DEB_SUMMARY_kernel "stand-in imaging kernel of the PCX and DCX filter")
set(PCX_DEB_TEXT_kernel "The kernel services (files, memory, palettes, bitmaps) that the pcxfilter
filter calls and that its hosts use to make bitmaps and memory files. It
stands in for a host application's imaging kernel.")
set(PCX_DEB_SUMMARY_filter "PCX and DCX image file filter")
set(PCX_DEB_TEXT_filter "The filter reads and writes the PCX raster format and its multi-page
container DCX through four exports (info, load, save and delete), over the
services of the imaging kernel beside it. Hosts load it at run time.")
set(PCX_DEB_SUMMARY_dev "PCX and DCX image file filter - development files")
set(PCX_DEB_TEXT_dev "Headers of the filter's exports and records, of the kernel's services and
of the host library, the host library itself (static), the links to the
shared libraries, a pkg-config module (pcxfilter) and a CMake package
(find_package(pcxfilter)) for programs that drive the filter.")
set(PCX_DEB_SUMMARY_tool "command for PCX and DCX image files")
set(PCX_DEB_TEXT_tool "pcxtool shows, checks, extracts, saves, deletes and compacts the pages of
PCX images and DCX documents through the pcxfilter filter, to and from PNG,
JPEG, TIFF, BMP and PNM (and from GIF and WebP, to PDF and contact sheets).
It keeps pages it does not change as their bytes and never leaves a
half-written file.")
set(PCX_DEB_SUMMARY_python "PCX and DCX image files for Python 3")
set(PCX_DEB_TEXT_python "The pcxfilter module reads and writes PCX images and DCX documents through
the pcxfilter filter, with a Pillow plugin for both formats and archive
conversion on Dask (pcxfilter.batch, with python3-dask).")

set(CPACK_DEBIAN_KERNEL_PACKAGE_NAME libqorvcore${PCX_SOVERSION})
set(CPACK_DEBIAN_FILTER_PACKAGE_NAME libpcxfilter${PCX_SOVERSION})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpcxfilter-dev)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME pcxtool)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pcxfilter)
set(CPACK_DEBIAN_KERNEL_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILTER_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The runtime libraries may be installed for several architectures at once.
set(CPACK_DEBIAN_KERNEL_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_FILTER_PACKAGE_MULTIARCH same)
set(CPACK_COMPONENT_FILTER_DEPENDS kernel)
# The host library's Leptonica (pkg-config's Requires: lept) and giflib, which
# the .pc file and the CMake package name.
set(CPACK_COMPONENT_DEV_DEPENDS kernel filter)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libleptonica-dev, libgif-dev")
# pcxtool and the module load the filter at run time, which no link records.
set(CPACK_COMPONENT_TOOL_DEPENDS kernel filter)
set(CPACK_COMPONENT_PYTHON_DEPENDS kernel filter)
# shlibs files, so that packages built against the libraries depend on them.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PYTHON_PACKAGE_GENERATE_SHLIBS OFF)  # an extension module, no SONAME

# Every package's Debian documents: the copyright in the machine-readable
# format, from LICENSE, and the changelog, compressed.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE PCX_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" matched "${PCX_LICENSE}")
set(PCX_COPYRIGHT ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*All rights reserved\\.\n\n" "" PCX_LICENSE_TEXT "${PCX_LICENSE}")
string(REGEX REPLACE "\n+$" "" PCX_LICENSE_TEXT "${PCX_LICENSE_TEXT}")
string(REGEX REPLACE "\n\n" "\n.\n" PCX_LICENSE_TEXT "${PCX_LICENSE_TEXT}")
string(REPLACE "\n" "\n " PCX_LICENSE_TEXT " ${PCX_LICENSE_TEXT}")
set(PCX_DEB_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(cmake/debian/copyright.in ${PCX_DEB_DIR}/copyright @ONLY)
# The entry's date is the build's (SOURCE_DATE_EPOCH when it is set).
string(TIMESTAMP PCX_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(cmake/debian/changelog.in ${PCX_DEB_DIR}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${PCX_DEB_DIR}/changelog.Debian.gz
  COMMAND gzip -9nc ${PCX_DEB_DIR}/changelog.Debian > ${PCX_DEB_DIR}/changelog.Debian.gz
  DEPENDS ${PCX_DEB_DIR}/changelog.Debian VERBATIM)
add_custom_target(pcx_debian_changelog ALL DEPENDS ${PCX_DEB_DIR}/changelog.Debian.gz)
foreach(component IN LISTS PCX_DEB_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${PCX_DEB_SUMMARY_${component}}\n${PCX_DEB_TEXT_${component}}")
  install(FILES ${PCX_DEB_DIR}/copyright ${PCX_DEB_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The notices of the libraries compiled into the tool and the module go with them.
foreach(entry IN LISTS PCX_NOTICES)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 package)
  list(GET parts 2 component)
  string(TOUPPER ${component} upper)
  install(FILES /usr/share/doc/${package}/copyright DESTINATION
    ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} RENAME ${name}.copyright
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The runtime libraries' loader cache is remade by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_KERNEL_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_FILTER_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(PCX_BUILD_PYTHON)
  # The module is built for one interpreter's ABI (its file says
  # cpython-3XY), so the package needs that Python 3 release and no other.
  set(Python_EXECUTABLE ${PCX_PYTHON})
  find_package(Python 3 REQUIRED COMPONENTS Interpreter)
  set(PCX_PYTHON_ABI ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  math(EXPR next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${PCX_PYTHON_ABI}), python3 (<< ${Python_VERSION_MAJOR}.${next_minor}), python3-pil, python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
  # Bytecode compiled at install and removed at removal by Debian's own tools.
  set(PCX_PYTHON_PACKAGE ${CPACK_DEBIAN_PYTHON_PACKAGE_NAME})
  foreach(script postinst prerm)
    configure_file(cmake/debian/${script}.python ${PCX_DEB_DIR}/python/${script} @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PCX_DEB_DIR}/python/postinst ${PCX_DEB_DIR}/python/prerm)

  # The distribution's metadata (.dist-info, from pyproject.toml as pip writes
  # it), so that importlib.metadata knows the installed package.
  set(dist_info ${CMAKE_BINARY_DIR}/python-dist-info/pcxfilter-${PROJECT_VERSION}.dist-info)
  add_custom_command(OUTPUT ${dist_info}/METADATA
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/python-dist-info
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/python-dist-info
    COMMAND ${PCX_PYTHON} -W ignore setup.py -q dist_info --output-dir ${CMAKE_BINARY_DIR}/python-dist-info
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DEPENDS pyproject.toml setup.py VERSION VERBATIM)
  add_custom_target(pcxfilter_dist_info ALL DEPENDS ${dist_info}/METADATA)
  # Its copy of the licence is left out: the packages' copyright has it.
  install(DIRECTORY ${dist_info} DESTINATION ${PCX_PYTHON_INSTALL_DIR} COMPONENT python PATTERN LICENSE EXCLUDE)
endif()

# The archive generators take the whole install; the Debian one packages
# the components above (the shared notices of a plain install are in each
# package's own documents instead), then leaves out the ldconfig calls CPack
# writes into the libraries' maintainer scripts, which the trigger replaces.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-project.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT "if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(CPACK_COMPONENTS_ALL ${PCX_DEB_COMPONENTS})
  set(CPACK_POST_BUILD_SCRIPTS \"${CMAKE_SOURCE_DIR}/cmake/deb_triggers_only.cmake\")
endif()
")
include(CPack)

if(PCX_BUILD_TESTS AND PCX_BUILD_PYTHON)
  # The packages as a person gets them: made by cpack, installed into a
  # scratch copy of this system and removed again, linted.
  add_test(NAME package COMMAND ${CMAKE_SOURCE_DIR}/host/tests/package_check ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}
    ${PCX_DEB_VERSION} ${CMAKE_CPACK_COMMAND} ${CMAKE_SOURCE_DIR}/host/samples ${CMAKE_INSTALL_LIBDIR}
    ${CMAKE_SOURCE_DIR}/host/tests/install/consumer ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides)
  set_tests_properties(package PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
