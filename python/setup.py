# Builds the kyn package with the library compiled into its module: no network, no CMake, only setuptools
# and pybind11 (`pip install --no-build-isolation ./python` from the source tree).
import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def rel(path):
    return os.path.relpath(path, here)


library_sources = sorted(glob.glob(os.path.join(root, "src", "**", "*.cpp"), recursive=True))
binding_sources = sorted(glob.glob(os.path.join(here, "src", "*.cpp")))

ParallelCompile("KYN_BUILD_JOBS", default=os.cpu_count() or 1).install()

module = Pybind11Extension(
    "kyn._kyn",
    [rel(p) for p in binding_sources + library_sources],
    include_dirs=[rel(os.path.join(root, "include")), rel(os.path.join(root, "src"))],
    define_macros=[("KYN_BUILDING_LIBRARY", None), ("PYBIND11_DISABLE_NEW_STYLE_INIT_WARNING", None)],
    cxx_std=17,
    extra_compile_args=["-O2", "-ffp-contract=off", "-fno-fast-math"],
    # Only the module's entry is exported: the library inside stays private to the module.
    extra_link_args=["-Wl,--version-script=" + os.path.join(here, "src", "module.map")],
)

setup(
    name="kyn",
    version="0.1.0",
    description="KYN rigid-body dynamics with collision detection",
    packages=["kyn"],
    ext_modules=[module],
    cmdclass={"build_ext": build_ext},
    install_requires=["numpy"],
    python_requires=">=3.8",
    zip_safe=False,
)
