"""The extension module is built by CMake, not by setuptools: build_ext
configures an optimised build with the Python package (build/pip, or the
already configured build folder that PCX_BUILD_DIR names), builds it, installs
it into a staging folder and takes the package's binary files from there (the
module, the filter and the kernel, with their installed RUNPATHs) and, into
pcxfilter/licenses/, the licence and the notices of the libraries compiled in."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
# Binaries of the package besides the module, by their SONAMEs, copied beside it.
LIBRARIES = ("libpcxfilter.so.1", "libqorvcore.so.1")


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("PCX_BUILD_DIR") or os.path.join(ROOT, "build", "pip")
        if not os.environ.get("PCX_BUILD_DIR"):
            subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                                   "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DPCX_BUILD_HOST=ON",
                                   "-DPCX_BUILD_PYTHON=ON", "-DPCX_BUILD_TESTS=OFF", "-DPCX_PYTHON=" + sys.executable])
        # One build job per processor, unless the caller sets CMAKE_BUILD_PARALLEL_LEVEL.
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        # The whole build, since the install below takes everything it makes (the tool, its manual
        # page, the packages' metadata), not the module alone.
        subprocess.check_call(["cmake", "--build", build, "-j", jobs])
        staging = os.path.join(self.build_temp, "staging")
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", build, "--prefix", staging])
        # The filter and the kernel beside the module, which a plain install keeps in its libdir only.
        subprocess.check_call(["cmake", "--install", build, "--prefix", staging, "--component", "python_bundle"])
        (package,) = glob.glob(os.path.join(staging, "lib", "python3*", "*-packages", "pcxfilter"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        (module,) = glob.glob(os.path.join(package, "_pcxfilter*.so"))
        shutil.copy(module, target)
        for library in LIBRARIES:
            shutil.copy(os.path.join(package, library), os.path.dirname(target))
        # The licence and the notices of the libraries compiled in, as the install has them.
        notices = os.path.join(os.path.dirname(target), "licenses")
        shutil.rmtree(notices, ignore_errors=True)
        shutil.copytree(os.path.join(staging, "share", "doc", "pcxfilter"), notices)


setup(ext_modules=[Extension("pcxfilter._pcxfilter", sources=[])], cmdclass={"build_ext": CMakeBuild})
