# Sourced by the scripts that build and test: one build job and one test at a
# time per processor, unless the caller sets CMAKE_BUILD_PARALLEL_LEVEL or
# CTEST_PARALLEL_LEVEL (on a machine shared with other builds, fewer).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
