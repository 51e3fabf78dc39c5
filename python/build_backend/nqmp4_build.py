"""The package's own build backend (PEP 517): writes the wheel with the standard library alone.

The package is pure Python, so nothing needs setuptools or wheel: ``pip install ./python``
works with any python3 that has pip, also without a package index. The wheel records where
the shared library lies (``nqmp4/_paths.py``) when the build can tell: the ``libdir`` config
setting, else ``NQMP4_LIBDIR``, else what ``pkg-config nqmp4core`` says.
"""
from __future__ import annotations

import ast
import base64
import hashlib
import io
import os
import pathlib
import re
import subprocess
import tarfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = "nqmp4"
SONAME = "libnqmp4core.so.0"
_ZIP_TIME = (2026, 1, 1, 0, 0, 0)


# ---- pyproject.toml ---------------------------------------------------------------------------------

def parse_toml(text: str) -> dict:
    """The subset of TOML that pyproject.toml uses here (tables, strings, arrays, inline tables),
    for interpreters older than tomllib."""
    document: dict = {}
    table = document
    pending = ""
    for raw in text.splitlines():
        line = raw.split(" #", 1)[0].strip()
        if not pending and (not line or line.startswith("#")):
            continue
        if not pending and line.startswith("["):
            table = document
            for part in line.strip("[]").split("."):
                table = table.setdefault(part.strip(), {})
            continue
        pending = (pending + " " + line) if pending else line
        if pending.count("[") > pending.count("]") or pending.count("{") > pending.count("}"):
            continue
        key, _, value = pending.partition("=")
        table[key.strip().strip('"')] = _toml_value(value.strip())
        pending = ""
    return document


def _toml_value(text: str):
    # Inline tables' keys become quoted, booleans Python's; the rest is a Python literal already.
    text = re.sub(r'([{,]\s*)([A-Za-z_][\w-]*)\s*=', r'\1"\2":', text)
    text = re.sub(r'\btrue\b', "True", re.sub(r'\bfalse\b', "False", text))
    return ast.literal_eval(text)


def project() -> dict:
    text = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    try:
        import tomllib
    except ImportError:
        return parse_toml(text)["project"]
    return tomllib.loads(text)["project"]


def _license_file():
    for place in (ROOT / "LICENSE", ROOT.parent / "LICENSE"):
        if place.is_file():
            return place
    return None


def metadata(meta: dict) -> str:
    lines = ["Metadata-Version: 2.1", f"Name: {meta['name']}", f"Version: {meta['version']}",
             f"Summary: {meta.get('description', '')}"]
    for author in meta.get("authors", []):
        lines.append(f"Author: {author['name']}")
    if "license" in meta:
        lines.append(f"License: {meta['license']['text']}")
    for classifier in meta.get("classifiers", []):
        lines.append(f"Classifier: {classifier}")
    if "requires-python" in meta:
        lines.append(f"Requires-Python: {meta['requires-python']}")
    for label, url in meta.get("urls", {}).items():
        lines.append(f"Project-URL: {label}, {url}")
    readme = meta.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        body = "\n" + (ROOT / readme).read_text(encoding="utf-8")
    return "\n".join(lines) + "\n" + body


# ---- Where the library lies -------------------------------------------------------------------------

def library_dir(config_settings) -> str | None:
    settings = config_settings or {}
    libdir = settings.get("libdir") or os.environ.get("NQMP4_LIBDIR")
    if not libdir:
        try:
            libdir = subprocess.run(["pkg-config", "--variable=libdir", "nqmp4core"], capture_output=True,
                                    text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            return None
    libdir = os.path.abspath(libdir)
    return libdir if os.path.exists(os.path.join(libdir, SONAME)) else None


def paths_module(libdir: str) -> bytes:
    return ("# Written by the wheel build: where the library lay.\n"
            f"LIBDIR = {libdir!r}\nLIBRARY = LIBDIR + '/{SONAME}'\n").encode()


# ---- Wheels and source archives ---------------------------------------------------------------------

def _package_files() -> dict:
    files = {}
    for path in sorted((ROOT / PACKAGE).rglob("*")):
        if path.is_dir() or "__pycache__" in path.parts or path.name == "_paths.py" or path.suffix == ".pyc":
            continue
        files[path.relative_to(ROOT).as_posix()] = path.read_bytes()
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, files: dict, meta: dict) -> str:
    name, version = meta["name"], meta["version"]
    dist_info = f"{name}-{version}.dist-info"
    files = dict(files)
    files[f"{dist_info}/METADATA"] = metadata(meta).encode()
    files[f"{dist_info}/WHEEL"] = (b"Wheel-Version: 1.0\nGenerator: nqmp4_build\nRoot-Is-Purelib: true\n"
                                   b"Tag: py3-none-any\n")
    license_file = _license_file()
    if license_file:
        files[f"{dist_info}/LICENSE"] = license_file.read_bytes()
    record = [_record_line(n, d) for n, d in files.items()] + [f"{dist_info}/RECORD,,"]
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
    wheel = f"{name}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(directory, wheel), "w", zipfile.ZIP_DEFLATED) as z:
        for arcname, data in files.items():
            info = zipfile.ZipInfo(arcname, _ZIP_TIME)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return wheel


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = _package_files()
    libdir = library_dir(config_settings)
    if libdir:
        files[f"{PACKAGE}/_paths.py"] = paths_module(libdir)
    return _write_wheel(wheel_directory, files, project())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The sources themselves go on the path; the library is found as from the sources.
    return _write_wheel(wheel_directory, {f"_{PACKAGE}_editable.pth": (str(ROOT) + "\n").encode()}, project())


def build_sdist(sdist_directory, config_settings=None):
    meta = project()
    base = f"{meta['name']}-{meta['version']}"
    members = {"pyproject.toml": (ROOT / "pyproject.toml").read_bytes(),
               "README.md": (ROOT / "README.md").read_bytes(),
               "PKG-INFO": metadata(meta).encode(),
               "build_backend/nqmp4_build.py": pathlib.Path(__file__).read_bytes()}
    license_file = _license_file()
    if license_file:
        members["LICENSE"] = license_file.read_bytes()
    members.update(_package_files())
    archive = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, archive), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name, data in members.items():
            info = tarfile.TarInfo(f"{base}/{name}")
            info.size = len(data)
            info.mtime = int(time.mktime(_ZIP_TIME + (0, 0, -1)))
            info.mode = 0o644
            tar.addfile(info, io.BytesIO(data))
    return archive
