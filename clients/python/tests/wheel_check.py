"""The wheel as a host gets it: built by scripts/package-python (no
network), installed into a fresh virtual environment, and used from a fresh
folder holding only README.md and the tests of a host written from it —
with no path, no QAVEX_KEYS_SIM and no build folder on PATH, so the client
must find the executables the wheel carries. Then the package installed by
pip straight from a checkout, with the machine's setuptools.

    wheel_check.py SIMULATOR [HELPER]

SIMULATOR (and on macOS HELPER, the real qavex-keys) are the executables to
pack, as built already; the check builds nothing else."""

from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
REPOSITORY = os.path.dirname(os.path.dirname(PACKAGE_ROOT))

INSTALLED_CHECK = '''
import os, sys, sysconfig
import qavex_keys
from qavex_keys import key_name
from qavex_keys.testing import find_simulator
site = sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"]
where = os.path.dirname(qavex_keys.__file__)
assert any(where.startswith(s) for s in site), f"qavex_keys comes from {where}, not the environment"
assert "QAVEX_KEYS_SIM" not in os.environ
simulator = find_simulator()
assert simulator == os.path.join(where, "bin", "qavex-keys-sim"), simulator
assert os.path.isfile(os.path.join(where, "py.typed"))
assert key_name(63) == "Fn"
print("installed:", where)
'''


PLAIN_CHECK = '''
import os, sys
import qavex_keys
from qavex_keys import KEY_CODES, parse_line, Ready
where = os.path.dirname(qavex_keys.__file__)
assert where.startswith(sys.prefix), f"qavex_keys comes from {where}, not the environment"
assert not os.path.exists(os.path.join(where, "bin")), "a checkout's package carries no executables"
assert os.path.isfile(os.path.join(where, "py.typed")) and KEY_CODES["Globe"] == 179
assert parse_line('{"t":"ready"}') == Ready()
print("installed from the checkout:", where)
'''


def run(command: list, **options: object) -> None:
    print("$", " ".join(arg if len(arg) < 80 else arg.strip().splitlines()[0] + " …" for arg in command), flush=True)
    # Bounded: a step that hangs fails in minutes with its output, not at the test's time-out.
    subprocess.run(command, check=True, timeout=300, **options)  # type: ignore[call-overload]


def main() -> None:
    simulator = os.path.abspath(sys.argv[1])
    helper = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    scratch = tempfile.mkdtemp(prefix="qavex-keys-wheel-")
    try:
        dist = os.path.join(scratch, "dist")
        package = [os.path.join(REPOSITORY, "scripts", "package-python"), "--simulator", simulator, "--out", dist]
        if helper:
            package += ["--helper", helper]
        run(package, env=dict(os.environ, PYTHON=sys.executable, BUILD_ROOT=os.path.join(scratch, "build")))
        wheels = glob.glob(os.path.join(dist, "*.whl"))
        assert len(wheels) == 1, wheels

        venv = os.path.join(scratch, "venv")
        run([sys.executable, "-m", "venv", venv])
        python = os.path.join(venv, "bin", "python")
        run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check", "-q",
             wheels[0]])

        host = os.path.join(scratch, "host")
        os.mkdir(host)
        shutil.copy(os.path.join(PACKAGE_ROOT, "README.md"), host)
        for name in ("test_readme_host.py", "manual_clock.py"):
            shutil.copy(os.path.join(HERE, name), host)
        shutil.copy(os.path.join(REPOSITORY, "docs", "protocol.schema.json"), host)
        env = {key: value for key, value in os.environ.items()
               if key not in ("QAVEX_KEYS_SIM", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
        env["PATH"] = "/usr/bin:/bin"
        run([python, "-c", INSTALLED_CHECK], cwd=host, env=env)
        run([python, "-m", "unittest", "-v", "test_readme_host"], cwd=host, env=env)

        # pip install clients/python, from a checkout (a copy of it: the build
        # leaves its folders behind), with the machine's setuptools.
        checkout = os.path.join(scratch, "checkout")
        shutil.copytree(PACKAGE_ROOT, checkout, ignore=shutil.ignore_patterns(
            "build", "dist", "*.egg-info", "__pycache__", "bin", "tests", ".mypy_cache"))
        plain = os.path.join(scratch, "plain")
        run([sys.executable, "-m", "venv", "--system-site-packages", plain])
        plain_python = os.path.join(plain, "bin", "python")
        run([plain_python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
             "--disable-pip-version-check", "-q", checkout])
        run([plain_python, "-c", PLAIN_CHECK], cwd=host, env=env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
