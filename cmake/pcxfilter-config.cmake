# find_package(pcxfilter CONFIG) gives:
#   pcxfilter::pcxhost    the host library (static), with the kernel, Leptonica and giflib;
#                         headers as <pcxfilter/host/operations/filter_host.h>
#   pcxfilter::qorvcore   the stand-in kernel: services and host bitmaps
#                         (<pcxfilter/interface/kernel.h>, <pcxfilter/kernel/kernel_bitmap.h>)
#   pcxfilter::pcxfilter  the filter, which hosts load at run time rather than
#                         link: its file is $<TARGET_FILE:pcxfilter::pcxfilter>
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::LEPTONICA)
  pkg_check_modules(LEPTONICA QUIET IMPORTED_TARGET lept)
  if(NOT LEPTONICA_FOUND)
    set(pcxfilter_FOUND FALSE)
    set(pcxfilter_NOT_FOUND_MESSAGE "pcxfilter's host library needs Leptonica (pkg-config module lept)")
    return()
  endif()
endif()
find_dependency(GIF)
include(${CMAKE_CURRENT_LIST_DIR}/pcxfilter-targets.cmake)
