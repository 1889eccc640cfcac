"""A wheel that carries the helper's executables (qavex_keys/bin, filled by
scripts/package-python) is a platform wheel: tagged py3-none-PLATFORM, where
PLATFORM is QAVEX_KEYS_WHEEL_PLATFORM (macosx_12_0_universal2 for the
universal macOS build) or this machine's. Without them the wheel is pure."""

import os

from setuptools import setup
from setuptools.dist import Distribution

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1: the wheel package has it
    from wheel.bdist_wheel import bdist_wheel

BIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qavex_keys", "bin")


class PlatformDistribution(Distribution):
    """Code tied to a platform, as a distribution with extensions is."""

    def has_ext_modules(self) -> bool:
        return True


class PlatformWheel(bdist_wheel):  # type: ignore[misc,valid-type]
    def finalize_options(self) -> None:
        platform = os.environ.get("QAVEX_KEYS_WHEEL_PLATFORM")
        if platform:
            self.plat_name = platform
        super().finalize_options()

    def get_tag(self):  # type: ignore[no-untyped-def]
        # No Python code in it is tied to an interpreter: only the platform counts.
        return ("py3", "none", super().get_tag()[2])


carries_executables = os.path.isdir(BIN) and any(name.startswith("qavex-keys") for name in os.listdir(BIN))
if carries_executables:
    setup(distclass=PlatformDistribution, cmdclass={"bdist_wheel": PlatformWheel})
else:
    setup()
