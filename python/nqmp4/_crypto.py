"""Common Encryption facts: a track's protection, the file's "pssh" boxes and each
sample's key ID, IV, pattern and subsample map, as a decryptor needs them.

Nothing here decrypts: the facts come from the library as stored in the file.
"""
from __future__ import annotations

import ctypes
import typing as t
import uuid
from dataclasses import dataclass

from . import _lib

if t.TYPE_CHECKING:  # pragma: no cover
    from . import Error, File, Track

# DRM systems by their system ID (the registry of the DASH Industry Forum).
SYSTEMS: t.Dict[uuid.UUID, str] = {
    uuid.UUID("edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"): "Widevine",
    uuid.UUID("9a04f079-9840-4286-ab92-e65be0885f95"): "PlayReady",
    uuid.UUID("94ce86fb-07ff-4f43-adb8-93d2fa968ca2"): "FairPlay",
    uuid.UUID("1077efec-c0b2-4d02-ace3-3c1e52e2fb4b"): "ClearKey",
    uuid.UUID("5e629af5-38da-4063-8977-97ffbd9902d4"): "Marlin",
}


def _text(raw: bytes) -> str:
    return raw.decode("latin-1")


@dataclass(frozen=True)
class Protection:
    """What a protected track's first sample entry says ("sinf"), as stored.

    `scheme` is "cenc", "cbcs", "cens", "cbc1" or "piff"; `original_format` the coded
    format ("avc1", "mp4a", ...). The rest are the track's encryption defaults ("tenc"):
    `protected` whether samples are encrypted by default, `kid` the default key ID,
    `iv_size` the per-sample IV size (0: the constant IV), `pattern` (crypt, skip)
    blocks, `constant_iv` (b"" when none). All zero (kid 0) when the entry has no
    "tenc"; `kid` is None when its "tenc" is cut short.
    """

    scheme: str
    scheme_version: int
    original_format: str
    protected: bool
    kid: t.Optional[uuid.UUID]
    iv_size: int
    pattern: t.Tuple[int, int]
    constant_iv: bytes


@dataclass(frozen=True, repr=False)
class Pssh:
    """A "pssh" box: the DRM system it is for and that system's data.

    `system` names the known systems ("Widevine", "PlayReady", "FairPlay", "ClearKey",
    "Marlin"), else None; `kids` are the key IDs of a version 1 box; `box` is the whole
    box, as a license request wants it.
    """

    system_id: uuid.UUID
    kids: t.Tuple[uuid.UUID, ...]
    data: bytes
    box: bytes

    @property
    def system(self) -> t.Optional[str]:
        return SYSTEMS.get(self.system_id)

    def __repr__(self) -> str:
        who = self.system or str(self.system_id)
        return f"Pssh({who} kids={len(self.kids)} data=<{len(self.data)} bytes> box=<{len(self.box)} bytes>)"


@dataclass(frozen=True, repr=False)
class SampleCrypto:
    """How one encrypted sample is to be decrypted.

    `iv` is its IV (or the constant one), `pattern` (crypt, skip) blocks, `subsamples`
    (clear bytes, protected bytes) pairs in order; empty when the whole sample is
    protected.
    """

    kid: uuid.UUID
    iv: bytes
    pattern: t.Tuple[int, int]
    subsamples: t.Tuple[t.Tuple[int, int], ...]

    def __repr__(self) -> str:
        return (f"SampleCrypto(kid={self.kid} iv={self.iv.hex()} pattern={self.pattern[0]}:{self.pattern[1]} "
                f"subsamples={len(self.subsamples)})")


def _bytes(array, size: int) -> bytes:
    return bytes(array[:size])


def track_protection(track: "Track") -> t.Optional[Protection]:
    """The protection of the track's first sample entry; None for a clear one."""
    cached = track.__dict__.get("_protection", False)
    if cached is not False:
        return cached
    found = None
    if _lib.has("nqmp4coretrack_get_protection"):
        p = _lib.Mp4Protection()
        p.size = ctypes.sizeof(p)
        status = _lib.lib.nqmp4coretrack_get_protection(track._live(), ctypes.byref(p))
        if status in (_lib.MP4_OK, _lib.MP4_END_OF_FILE):
            whole = status == _lib.MP4_OK
            found = Protection(
                scheme=_text(p.scheme), scheme_version=p.scheme_version, original_format=_text(p.original_format),
                protected=bool(p.default_is_protected),
                kid=uuid.UUID(bytes=bytes(p.default_kid)) if whole else None, iv_size=p.default_iv_size,
                pattern=(p.default_crypt_byte_block, p.default_skip_byte_block),
                constant_iv=_bytes(p.default_constant_iv, min(p.default_constant_iv_size, 16)))
    track.__dict__["_protection"] = found
    return found


def file_pssh(file: "File") -> t.List[Pssh]:
    """The file's "pssh" boxes in file order: the movie's, then those of the fragments read so far."""
    from . import _check

    handle = file._live()
    if not _lib.has("nqmp4corefile_get_pssh_count"):
        return []
    boxes = []
    for index in range(_lib.lib.nqmp4corefile_get_pssh_count(handle)):
        p = _lib.Mp4Pssh()
        p.size = ctypes.sizeof(p)
        status = _lib.lib.nqmp4corefile_get_pssh(handle, index, ctypes.byref(p))
        if status != _lib.MP4_END_OF_FILE:  # a box whose counts run past it still has its bytes
            _check(status, f"pssh {index}", file.name)
        kids = ctypes.string_at(p.kids, 16 * p.kid_count) if p.kids and p.kid_count else b""
        boxes.append(Pssh(
            system_id=uuid.UUID(bytes=bytes(p.system_id)),
            kids=tuple(uuid.UUID(bytes=kids[i:i + 16]) for i in range(0, len(kids), 16)),
            data=ctypes.string_at(p.data, p.data_size) if p.data and p.data_size else b"",
            box=ctypes.string_at(p.box, p.box_size) if p.box and p.box_size else b""))
    return boxes


def sample_crypto(track: "Track", handle: int, index: int) -> t.Union[SampleCrypto, "Error", None]:
    """The encryption of sample `index`: None when it is clear (or the library cannot say), the
    Error when its entry cannot be read (raised by Sample.crypto, so that the sample's other
    facts stay readable)."""
    if not _lib.has("nqmp4coretrack_get_sample_crypto"):
        return None
    c = _lib.Mp4SampleCrypto()
    c.size = ctypes.sizeof(c)
    status = _lib.lib.nqmp4coretrack_get_sample_crypto(handle, index, ctypes.byref(c))
    if status != _lib.MP4_OK:
        if track_protection(track) is None:
            return None  # a clear first entry: nothing to report about
        from . import _failure

        return _failure(status, track._file.name, f"track {track.id} sample {index} encryption")
    if not c.flags & _lib.MP4_CRYPTO_ENCRYPTED:
        return None
    pairs: t.Tuple[t.Tuple[int, int], ...] = ()
    if c.subsample_count and c.subsamples:
        flat = c.subsamples[:2 * c.subsample_count]
        pairs = tuple(zip(flat[0::2], flat[1::2]))
    return SampleCrypto(kid=uuid.UUID(bytes=bytes(c.kid)), iv=_bytes(c.iv, min(c.iv_size, 16)),
                        pattern=(c.crypt_byte_block, c.skip_byte_block), subsamples=pairs)
