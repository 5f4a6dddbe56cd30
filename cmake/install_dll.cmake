# What `cmake --install` puts under the prefix for the win32 build, the files
# a host vendor takes: the filter DLL and its export table at the top, the
# headers of its binary interface under include/pcxfilter/ (in the source
# tree's folders, so that their own includes resolve), and the licence. The
# DLL has no notices besides it: it is built from this project's code alone.
# cpack (in the build folder) makes a ZIP archive of them.
install(FILES $<TARGET_FILE:pcxfilter> filter/pcxfilter.def LICENSE DESTINATION .)
install(FILES filter/filter.h DESTINATION include/pcxfilter/filter)
install(FILES interface/flt_records.h interface/flt_result.h interface/kernel.h
  DESTINATION include/pcxfilter/interface)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME pcxfilter)
set(CPACK_PACKAGE_VENDOR ${PCX_VENDOR})
set(CPACK_SYSTEM_NAME win32)
include(CPack)

if(PCX_BUILD_TESTS)
  add_test(NAME dll_package COMMAND ${CMAKE_SOURCE_DIR}/tests/dll_package_check ${CMAKE_BINARY_DIR}
    ${PROJECT_VERSION} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND})
endif()
