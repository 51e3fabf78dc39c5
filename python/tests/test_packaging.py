"""The package as pip builds and installs it: the in-tree backend's wheel (metadata, license,
the record of its files, where the library lies) and an import of it that finds the library
without NQMP4_LIBRARY."""
import base64
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import zipfile

import pytest

import nqmp4

PYTHON_DIR = pathlib.Path(__file__).resolve().parent.parent
REPO = PYTHON_DIR.parent
sys.path.insert(0, str(PYTHON_DIR / "build_backend"))
import nqmp4_build  # noqa: E402

LIBRARY = os.environ.get("NQMP4_LIBRARY", "")


def cmake_version():
    text = (REPO / "CMakeLists.txt").read_text()
    return re.search(r"project\(nqmp4core VERSION ([0-9.]+)", text).group(1)


def test_the_versions_are_the_librarys():
    assert nqmp4_build.project()["version"] == cmake_version() == nqmp4.__version__


def test_the_fallback_toml_reader_reads_pyproject_as_tomllib_does():
    tomllib = pytest.importorskip("tomllib")
    text = (PYTHON_DIR / "pyproject.toml").read_text()
    assert nqmp4_build.parse_toml(text) == tomllib.loads(text)


def built_wheel(tmp_path, libdir):
    name = nqmp4_build.build_wheel(str(tmp_path), {"libdir": libdir})
    return zipfile.ZipFile(tmp_path / name)


def test_the_wheel_names_the_license_and_records_every_file(tmp_path):
    wheel = built_wheel(tmp_path, "/nonexistent/lib")
    names = set(wheel.namelist())
    dist = f"nqmp4-{cmake_version()}.dist-info"
    assert {"nqmp4/__init__.py", "nqmp4/_lib.py", "nqmp4/py.typed", f"{dist}/METADATA", f"{dist}/WHEEL",
            f"{dist}/RECORD", f"{dist}/LICENSE"} <= names
    assert "nqmp4/_paths.py" not in names  # no library there: nothing recorded
    assert wheel.read(f"{dist}/LICENSE") == (REPO / "LICENSE").read_bytes()
    fields = [line.split(": ", 1) for line in wheel.read(f"{dist}/METADATA").decode().split("\n\n")[0].splitlines()]
    assert ["License", "MIT"] in fields
    assert ["Classifier", "License :: OSI Approved :: MIT License"] in fields
    assert ["Version", cmake_version()] in fields
    assert "MIT License" in (REPO / "LICENSE").read_text() and "the nqmp4core developers" in (REPO / "LICENSE").read_text()
    # RECORD: every other file with its SHA-256 (URL-safe base64, no padding) and size.
    rows = [line.split(",") for line in wheel.read(f"{dist}/RECORD").decode().splitlines()]
    recorded = {path: (digest, size) for path, digest, size in rows}
    assert set(recorded) == names
    for path in names - {f"{dist}/RECORD"}:
        data = wheel.read(path)
        want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
        assert recorded[path] == (want, str(len(data))), path


@pytest.mark.skipif(not LIBRARY, reason="NQMP4_LIBRARY names no library to record")
def test_the_installed_wheel_finds_the_library_without_the_environment(tmp_path):
    libdir = tmp_path / "prefix" / "lib"
    libdir.mkdir(parents=True)
    (libdir / nqmp4_build.SONAME).symlink_to(os.path.realpath(LIBRARY))
    wheel = built_wheel(tmp_path, str(libdir))
    site = tmp_path / "site"
    wheel.extractall(site)
    env = {k: v for k, v in os.environ.items() if k not in ("NQMP4_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    out = subprocess.run([sys.executable, "-c", "import nqmp4, sys; print(nqmp4.__file__); print(nqmp4._lib.lib._name)"],
                         cwd=tmp_path, env=env, capture_output=True, text=True, check=True).stdout.splitlines()
    assert out == [str(site / "nqmp4" / "__init__.py"), str(libdir / nqmp4_build.SONAME)]
