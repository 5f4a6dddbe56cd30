# What `cmake --install` puts under the prefix for the win32 build, the files
# a host vendor takes: the filter DLL and its export table at the top, with
# kernelcheck.exe, the hosts' README.txt and the licence; the headers of its
# binary interface under include/pcxfilter/ (in the source tree's folders, so
# that their own includes resolve). The DLL has no notices besides it: it is
# built from this project's code alone. cpack (in the build folder) makes a
# ZIP archive of them.

# README.txt's tables, each from its one home: the exports from the export
# table, the services from the kernel's table, the codes from the table of
# result codes.
function(pcx_pad text width variable)
  string(LENGTH "${text}" length)
  set(padding "")
  if(length LESS width)
    math(EXPR missing "${width} - ${length}")
    string(REPEAT " " ${missing} padding)
  endif()
  set(${variable} "${text}${padding}" PARENT_SCOPE)
endfunction()
function(pcx_readme_rows variable header unit)
  file(READ ${header} text)
  string(REGEX MATCHALL "X\\([A-Za-z_]+, [0-9]+, [0-9]+\\)" entries "${text}")
  set(rows "")
  foreach(entry IN LISTS entries)
    string(REGEX MATCH "X\\(([A-Za-z_]+), ([0-9]+), ([0-9]+)\\)" matched "${entry}")
    pcx_pad("  ${CMAKE_MATCH_1}" 24 name)
    pcx_pad("ordinal ${CMAKE_MATCH_2}" 14 ordinal)
    string(APPEND rows "${name}${ordinal}${CMAKE_MATCH_3} bytes of ${unit}\n")
  endforeach()
  string(REGEX REPLACE "\n$" "" rows "${rows}")
  set(${variable} "${rows}" PARENT_SCOPE)
endfunction()
pcx_readme_rows(PCX_README_EXPORTS ${CMAKE_BINARY_DIR}/generated/filter_exports.h arguments)
pcx_readme_rows(PCX_README_SERVICES ${CMAKE_BINARY_DIR}/generated/kernel_services.h arguments)
file(READ interface/flt_result.h result_text)
string(REGEX MATCHALL "X\\(FLT_ERR_[A-Z_]+, -?[0-9]+, \"[^\"]*\"\\)" result_entries "${result_text}")
set(PCX_README_RESULTS "")
foreach(entry IN LISTS result_entries)
  string(REGEX MATCH "X\\((FLT_[A-Z_]+), (-?[0-9]+), \"([^\"]*)\"\\)" matched "${entry}")
  pcx_pad("  ${CMAKE_MATCH_1}" 26 name)
  pcx_pad("${CMAKE_MATCH_2}" 6 value)
  string(APPEND PCX_README_RESULTS "${name}${value}${CMAKE_MATCH_3}\n")
endforeach()
string(REGEX REPLACE "\n$" "" PCX_README_RESULTS "${PCX_README_RESULTS}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS interface/flt_result.h filter/README.txt.in)
configure_file(filter/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)

install(FILES $<TARGET_FILE:pcxfilter> filter/pcxfilter.def LICENSE ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
install(PROGRAMS $<TARGET_FILE:kernelcheck> DESTINATION .)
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
