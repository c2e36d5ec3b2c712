"""The package installs with pip from Debian's setuptools, and says what to install
when libvev is missing."""
from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import DEMO, HERE


def run_python(python: str, code: str, **env: str) -> subprocess.CompletedProcess:
    return subprocess.run([python, "-c", code], capture_output=True, text=True, env={**os.environ, **env},
                          cwd="/", timeout=120)


def test_pip_installs_the_package_in_a_venv(tmp_path: Path) -> None:
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], capture_output=True,
                          text=True)
    if made.returncode != 0:
        pytest.skip(f"no venv here (Debian package python3-venv): {made.stderr.strip()}")
    # A copy, so that the build's own files stay out of the source tree.
    package = tmp_path / "package"
    shutil.copytree(HERE.parent, package, ignore=shutil.ignore_patterns("tests", "__pycache__", "*.egg-info", "build"))
    python = str(venv / "bin" / "python")
    install = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                              str(package)], capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    env = {"PYTHONPATH": ""}
    if os.environ.get("VEV_LIBRARY"):
        env["VEV_LIBRARY"] = os.path.abspath(os.environ["VEV_LIBRARY"])
    check = run_python(python, "import os, vev\n"
                               "print(os.path.dirname(vev.__file__))\n"
                               f"print(len(vev.open({str(DEMO)!r}).members()))", **env)
    assert check.returncode == 0, check.stderr
    where, count = check.stdout.split()
    assert Path(where).is_relative_to(venv) and (Path(where) / "py.typed").exists()
    assert count == "5"


@pytest.mark.parametrize("library,says", [
    ("/nonexistent/libvev.so.1", "libvev not found (VEV_LIBRARY=/nonexistent/libvev.so.1"),
    ("libm.so.6", "libm.so.6 is not libvev 1: it has no vev_version"),
])
def test_a_missing_library_names_what_to_install(library: str, says: str) -> None:
    run = run_python(sys.executable, "import vev", VEV_LIBRARY=library, PYTHONPATH=str(HERE.parent))
    assert run.returncode != 0
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ") and says in last, last
    assert "Debian package libvev1" in last and "VEV_LIBRARY" in last
