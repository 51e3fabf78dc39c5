"""Read MP4, MOV, M4A and 3GP files with the nqmp4core demultiplexer.

    import nqmp4
    with nqmp4.open("movie.mp4") as f:
        for track in f.tracks:
            for s in track.samples():
                print(s.pts, s.time, s.size, s.sync)

Times follow PyAV: a track's ``time_base`` is ``Fraction(1, timescale)``;
``Sample.pts``, ``dts`` and ``duration`` and ``Track.duration`` are integers
in it; ``Sample.time``, ``Track.duration_seconds`` and ``File.duration`` are
seconds.

Everything goes through the library's C interface (libnqmp4core) with
ctypes. Handles belong to the File: closing it (or leaving the ``with``
block) closes every track, and any later use raises :class:`Error`.
"""

import ctypes as _ctypes
import enum as _enum
import errno as _errno
import os as _os
import re as _re
import sys as _sys
import typing as _t
import warnings as _warnings
from dataclasses import dataclass as _dataclass, field as _field
from fractions import Fraction as _Fraction

from . import _lib
from ._crypto import Protection, Pssh, SampleCrypto, SYSTEMS as DRM_SYSTEMS
from ._crypto import file_pssh as _file_pssh, sample_crypto as _sample_crypto, track_protection as _track_protection
from ._stream import OpenFlag, Stream, StreamSample, StreamTrack
from ._lib import MP4_ERROR as _MP4_ERROR, MP4_NO_MORE_SAMPLES as _MP4_NO_MORE_SAMPLES, MP4_OK as _MP4_OK

__all__ = ["open", "File", "Track", "Sample", "CodecInfo", "Edit", "Tag", "Chapter", "Error", "library_has",
           "DolbyVision", "MasteringDisplay", "ContentLight", "Pcm", "Display", "Cue",
           "MediaType", "TagType", "SampleFlag", "PieceFlag", "SeekMode", "Status", "PcmFormat", "Projection",
           "StereoMode",
           "TAG_TEXT", "TAG_INTEGER", "TAG_JPEG", "TAG_PNG", "TAG_BINARY", "__version__"]
__all__ += ["Stream", "StreamSample", "StreamTrack", "OpenFlag", "Protection", "Pssh", "SampleCrypto", "DRM_SYSTEMS"]
__version__ = "0.1.0"

_Name = _t.Union[str, bytes, "_os.PathLike[str]"]


# ---- Enumerations of the C interface's codes ------------------------------------------------------

class Status(_enum.IntEnum):
    """The library's Mp4Status values."""

    OK = 6
    ERROR = 9
    END_OF_FILE = 47
    NO_MOVIE = 87
    NO_MORE_SAMPLES = 88
    NETWORK_ERROR = 100
    HTTP_ERROR = 101
    TIMEOUT = 102
    TLS_ERROR = 103
    NEED_MORE_DATA = 104


class MediaType(_enum.IntEnum):
    """A track's media type code (MEDIA_TYPE_*), from its handler type."""

    OTHER = 0
    AUDIO = 1
    VIDEO = 2
    HINT = 3
    OBJECT_DESCRIPTOR = 4
    CLOCK_REFERENCE = 5
    SCENE_DESCRIPTION = 6
    MPEG7 = 7
    OBJECT_CONTENT_INFO = 8
    IPMP = 9
    MPEGJ = 10
    SUBPICTURE = 11
    SUBTITLE = 12
    TIMECODE = 13
    TEXT = 14

    @property
    def label(self) -> str:
        """The short name ``Track.type`` gives ("video", "audio", "od", ...)."""
        return _MEDIA_LABELS[self]


_MEDIA_LABELS = {
    MediaType.OTHER: "other", MediaType.AUDIO: "audio", MediaType.VIDEO: "video", MediaType.HINT: "hint",
    MediaType.OBJECT_DESCRIPTOR: "od", MediaType.CLOCK_REFERENCE: "clock", MediaType.SCENE_DESCRIPTION: "scene",
    MediaType.MPEG7: "mpeg7", MediaType.OBJECT_CONTENT_INFO: "oci", MediaType.IPMP: "ipmp",
    MediaType.MPEGJ: "mpegj", MediaType.SUBPICTURE: "subpicture", MediaType.SUBTITLE: "subtitle",
    MediaType.TIMECODE: "timecode", MediaType.TEXT: "text",
}


class TagType(_enum.IntEnum):
    """The value type of a metadata item (MP4_TAG_*)."""

    TEXT = 1
    INTEGER = 2
    JPEG = 3
    PNG = 4
    BINARY = 5


# The names of earlier releases.
TAG_TEXT, TAG_INTEGER, TAG_JPEG, TAG_PNG, TAG_BINARY = (TagType.TEXT, TagType.INTEGER, TagType.JPEG, TagType.PNG,
                                                         TagType.BINARY)


class SampleFlag(_enum.IntFlag):
    """Facts of a sample (MP4_INFO_*): ``Sample.flags``."""

    SYNC = 1
    DISCARD = 2


class PieceFlag(_enum.IntFlag):
    """Bits of a delivered piece of a sample (MP4_SAMPLE_*)."""

    FIRST_PIECE = 1
    LAST_PIECE = 2
    START = 8


class SeekMode(_enum.IntEnum):
    """How ``Track.seek`` chooses the sample (MP4_SEEK_*)."""

    BEFORE = 0   # the sync sample presented at or before the time
    AFTER = 1    # the first sync sample presented at or after it
    NEAREST = 2  # whichever of the two is nearer (the earlier on a tie)
    EXACT = 3    # the sample whose presentation interval holds the time, sync or not


class PcmFormat(_enum.IntEnum):
    """The sample format of uncompressed audio (MP4_PCM_*): ``Pcm.format``."""

    NONE = 0
    INT = 1
    FLOAT = 2


class Projection(_enum.IntEnum):
    """A video track's spherical projection ("sv3d"/"proj"): ``Display.projection``."""

    NONE = 0
    EQUIRECTANGULAR = 1
    CUBEMAP = 2
    MESH = 3


class StereoMode(_enum.IntEnum):
    """How a video track's pictures hold the two eyes' views ("st3d", "vexu"): ``Display.stereo``."""

    MONO = 0
    TOP_BOTTOM = 1
    LEFT_RIGHT = 2
    TWO_VIEWS = 3  # each eye a view of its own (MV-HEVC)


def _names(value) -> str:
    """An enumeration value by name ("VIDEO", "SYNC|DISCARD"); a flag of no bits as "0"."""
    if isinstance(value, _enum.Flag):
        names = [m.name for m in type(value) if m.value and (value & m) == m]
        return "|".join(names) if names else "0"
    return value.name if isinstance(value, _enum.Enum) else str(value)


def _enum_or_int(kind, code: int):
    try:
        return kind(code)
    except ValueError:
        return code


# ---- Errors -----------------------------------------------------------------------------------------

class Error(OSError):
    """A failure of the library.

    `status` is its Mp4Status value, `message` says what failed ("movie.mp4: no such
    file"). Where a system error code fits, `errno` holds it (ENOENT, EISDIR, EACCES,
    ECONNREFUSED, ETIMEDOUT) and the exception is also the matching built-in class
    (FileNotFoundError, IsADirectoryError, PermissionError, ConnectionRefusedError,
    TimeoutError); otherwise `errno` is None. `filename` is the file or address (with
    any user name and password masked).
    """

    def __init__(self, status: int, message: str, errno: _t.Optional[int] = None,
                 filename: _t.Optional[str] = None) -> None:
        if errno is None:
            super().__init__(message)
        else:
            super().__init__(errno, message)
        self.status = _enum_or_int(Status, status)
        self.message = message
        if filename is not None:
            self.filename = filename

    def __str__(self) -> str:
        return f"{self.message} (status {int(self.status)})"

    def __reduce__(self):
        return (_error_class(self.errno), (int(self.status), self.message, self.errno, self.filename))


def _error_class(errno: _t.Optional[int]) -> type:
    return _ERROR_CLASSES.get(errno, Error) if errno is not None else Error


class _FileNotFound(Error, FileNotFoundError):
    pass


class _IsADirectory(Error, IsADirectoryError):
    pass


class _PermissionDenied(Error, PermissionError):
    pass


class _ConnectionRefused(Error, ConnectionRefusedError):
    pass


class _TimedOut(Error, TimeoutError):
    pass


_ERROR_CLASSES = {_errno.ENOENT: _FileNotFound, _errno.EISDIR: _IsADirectory, _errno.EACCES: _PermissionDenied,
                  _errno.ECONNREFUSED: _ConnectionRefused, _errno.ETIMEDOUT: _TimedOut}

# The library's sentences begin with fixed words (nqmp4_describe_error).
_ERRNO_OF_WORDS = (("no such file", _errno.ENOENT), ("is a directory", _errno.EISDIR),
                   ("permission denied", _errno.EACCES), ("connection refused", _errno.ECONNREFUSED))


def _errno_of(status: int, words: str) -> _t.Optional[int]:
    if status == _lib.MP4_TIMEOUT:
        return _errno.ETIMEDOUT
    for start, code in _ERRNO_OF_WORDS:
        if words.startswith(start):
            return code
    return None


_CREDENTIALS = _re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@]*@")


def _shown(name: str) -> str:
    """`name` fit to be shown: an address's user name and password masked."""
    return _CREDENTIALS.sub(r"\1***@", name)


def _failure(status: int, name: _t.Optional[str], what: _t.Optional[str] = None) -> Error:
    """The Error of a failure of `name` with `status`: call right after the failing call,
    the library's words being those of the calling thread's latest failure."""
    words = _lib.describe_error(_os.fsencode(name) if name is not None else None, status)
    shown = _shown(name) if name is not None else None
    message = ": ".join(part for part in (shown, what, words) if part)
    code = _errno_of(status, words)
    return _error_class(code)(status, message, code, shown)


def _check(status: int, what: str, name: _t.Optional[str] = None) -> None:
    if status != _MP4_OK:
        raise _failure(status, name, what)


def library_has(function: str) -> bool:
    """True when the loaded libnqmp4core exports the C function `function`."""
    return _lib.has(function)


# ---- Values -----------------------------------------------------------------------------------------

def _blob_repr(data: bytes) -> str:
    return f"<{len(data)} bytes>"


@_dataclass(frozen=True)
class DolbyVision:
    """The Dolby Vision configuration of a video entry ("dvcC", "dvvC", "dvwC")."""

    version: _t.Tuple[int, int]       # (major, minor)
    profile: int
    level: int
    rpu_present: bool
    el_present: bool                  # an enhancement layer
    bl_present: bool                  # a base layer
    bl_signal_compatibility_id: int
    codecs: str                       # "dvh1.08.02" (CodecInfo.codecs stays the base layer's)

    def __repr__(self) -> str:
        layers = "".join(name for name, on in (("RPU", self.rpu_present), ("+EL", self.el_present),
                                               ("+BL", self.bl_present)) if on).lstrip("+")
        return (f"DolbyVision(codecs={self.codecs!r} profile={self.profile} level={self.level} "
                f"version={self.version[0]}.{self.version[1]} layers={layers or '-'} "
                f"bl_signal_compatibility_id={self.bl_signal_compatibility_id})")


def _chromaticity(x: _Fraction, y: _Fraction) -> str:
    return f"({float(x):.5g}, {float(y):.5g})"


@_dataclass(frozen=True)
class MasteringDisplay:
    """The mastering display's colour volume ("mdcv"), exact: chromaticities as CIE 1931 x, y
    (stored in units of 0.00002), luminance in cd/m2 (stored in units of 0.0001)."""

    primaries: _t.Tuple[_t.Tuple[_Fraction, _Fraction], ...]  # three (x, y) pairs, in the box's order
    white_point: _t.Tuple[_Fraction, _Fraction]
    max_luminance: _Fraction
    min_luminance: _Fraction

    def __repr__(self) -> str:
        primaries = " ".join(_chromaticity(x, y) for x, y in self.primaries)
        return (f"MasteringDisplay(primaries={primaries} white_point={_chromaticity(*self.white_point)} "
                f"luminance={float(self.min_luminance):.6g}..{float(self.max_luminance):.6g} cd/m2)")


@_dataclass(frozen=True)
class ContentLight:
    """Content light levels ("clli"), cd/m2: the brightest pixel and the brightest frame's mean."""

    max_cll: int
    max_fall: int


@_dataclass(frozen=True)
class Pcm:
    """Uncompressed audio samples: their format, size in bits and byte order."""

    format: PcmFormat
    sample_size: int
    little_endian: bool

    def __repr__(self) -> str:
        order = "little" if self.little_endian else "big"
        return f"Pcm({_names(self.format)} {self.sample_size} bits {order}-endian)"


@_dataclass(frozen=True, repr=False)
class CodecInfo:
    """The decoder configuration of a track's first sample entry."""

    entry_type: str          # the sample entry's type ("avc1", "encv", ...)
    format: str              # the coded format (the original one of a protected entry)
    codecs: str              # RFC 6381 codecs string, "" when unknown
    width: int
    height: int
    sample_rate: int
    channels: int
    bits_per_sample: int
    config: bytes            # the configuration record as stored
    annexb: bytes            # AVC/HEVC parameter sets behind start codes
    nal_length_size: int
    scheme: str              # protection scheme, "" when not protected
    # Facts of newer libraries (their defaults where the loaded one lacks them).
    frame_rate: _t.Optional[_Fraction] = None    # video: mean frames per second; None for fewer than 2 samples
    language: str = ""       # "und", "eng", or the "elng" tag ("en-US"); "" for a Macintosh language code
    handler_name: str = ""   # the track's handler name ("VideoHandler", "Core Media Video")
    dolby_vision: _t.Optional[DolbyVision] = None
    mastering_display: _t.Optional[MasteringDisplay] = None  # HDR "mdcv"
    content_light: _t.Optional[ContentLight] = None          # HDR "clli"
    pcm: _t.Optional[Pcm] = None                              # uncompressed audio

    def __repr__(self) -> str:
        parts = [f"entry_type={self.entry_type!r}", f"codecs={self.codecs!r}"]
        if self.format != self.entry_type:
            parts.append(f"format={self.format!r}")
        if self.width or self.height:
            parts.append(f"width={self.width} height={self.height}")
        if self.sample_rate or self.channels:
            parts.append(f"sample_rate={self.sample_rate} channels={self.channels}")
        if self.bits_per_sample:
            parts.append(f"bits_per_sample={self.bits_per_sample}")
        if self.nal_length_size:
            parts.append(f"nal_length_size={self.nal_length_size}")
        if self.scheme:
            parts.append(f"scheme={self.scheme!r}")
        if self.frame_rate is not None:
            parts.append(f"frame_rate={self.frame_rate}")
        if self.language:
            parts.append(f"language={self.language!r}")
        if self.handler_name:
            parts.append(f"handler_name={self.handler_name!r}")
        for name in ("pcm", "dolby_vision", "mastering_display", "content_light"):
            value = getattr(self, name)
            if value is not None:
                parts.append(f"{name}={value!r}")
        parts.append(f"config={_blob_repr(self.config)}")
        if self.annexb:
            parts.append(f"annexb={_blob_repr(self.annexb)}")
        return f"CodecInfo({' '.join(parts)})"


@_dataclass(frozen=True)
class Display:
    """How a track's pictures are shown, and an audio track's spatial (ambisonic) sound.

    `rotation` is the clockwise turn in degrees (0, 90, 180, 270) that shows the picture
    upright, after mirroring it horizontally when `flip` is set; both are 0 for a matrix
    that is no quarter turn (then apply `matrix` whole: the track header's nine values as
    stored, a, b, u, c, d, v, x, y, w in 16.16 fixed point but u, v, w in 2.30).
    """

    matrix: _t.Tuple[int, ...]
    rotation: int
    flip: bool
    projection: Projection
    stereo: StereoMode
    ambisonic_order: int     # 0 without spatial audio
    ambisonic_channels: int

    def __repr__(self) -> str:
        parts = [f"rotation={self.rotation}", f"flip={self.flip}", f"projection={_names(self.projection)}",
                 f"stereo={_names(self.stereo)}"]
        if self.ambisonic_order or self.ambisonic_channels:
            parts.append(f"ambisonic_order={self.ambisonic_order} ambisonic_channels={self.ambisonic_channels}")
        parts.append(f"matrix={self.matrix}")
        return f"Display({' '.join(parts)})"


@_dataclass(frozen=True, repr=False)
class Cue:
    """A timed text cue of sample `index` of a text track.

    `start` and `end` are integers in the track's `time_base` (the sample's presentation
    interval, after the edit list); `start_time` and `end_time` are seconds. `text` is the
    cue's text (WebVTT payload, a TTML document for "stpp"); `settings` and `id` the WebVTT
    cue settings and identifier, "" for other kinds.
    """

    index: int
    start: int
    end: int
    text: str
    settings: str = ""
    id: str = ""
    time_base: _t.Optional[_Fraction] = None

    @property
    def start_time(self) -> float:
        return float(self.start * self.time_base) if self.time_base else 0.0

    @property
    def end_time(self) -> float:
        return float(self.end * self.time_base) if self.time_base else 0.0

    def __repr__(self) -> str:
        parts = [f"index={self.index}", f"start={self.start}", f"end={self.end}",
                 f"time={self.start_time:.6g}-{self.end_time:.6g}", f"text={self.text!r}"]
        if self.settings:
            parts.append(f"settings={self.settings!r}")
        if self.id:
            parts.append(f"id={self.id!r}")
        return f"Cue({' '.join(parts)})"


@_dataclass(frozen=True)
class Edit:
    """One entry of a track's edit list."""

    segment_duration: float  # seconds (movie time scale)
    media_time: int          # media time scale; -1 for an empty edit
    media_rate: float


@_dataclass(frozen=True, repr=False)
class Sample:
    """One sample in decoding order.

    `dts`, `pts` and `duration` are integers in the track's `time_base`; `time` is the
    presentation time in seconds. `cts` is the composition time as stored (before the
    edit list); `pts` the presentation time after it (may be negative).
    """

    index: int
    dts: int
    cts: int
    pts: int
    time: float              # pts in seconds
    duration: int            # decoding duration
    size: int
    position: int            # file offset of the sample's bytes
    sync: _t.Optional[bool]  # random access point (None when the library cannot say)
    discard: bool            # decoded but not presented (outside the edit list)
    time_base: _t.Optional[_Fraction] = None
    data: _t.Optional[bytes] = None
    _crypto: _t.Union[SampleCrypto, "Error", None] = _field(default=None, repr=False)

    @property
    def crypto(self) -> _t.Optional[SampleCrypto]:
        """How the sample is encrypted (key ID, IV, pattern, subsample map); None when it is
        clear. Error when the library cannot read the sample's encryption entry."""
        if isinstance(self._crypto, Exception):
            raise self._crypto
        return self._crypto

    @property
    def flags(self) -> SampleFlag:
        return (SampleFlag.SYNC if self.sync else SampleFlag(0)) | (SampleFlag.DISCARD if self.discard else 0)

    @property
    def seconds(self) -> float:
        """Deprecated name of `time`."""
        _warnings.warn("Sample.seconds is Sample.time", DeprecationWarning, stacklevel=2)
        return self.time

    def __repr__(self) -> str:
        data = "" if self.data is None else f" data={_blob_repr(self.data)}"
        data += " encrypted" if self._crypto else ""
        return (f"Sample(index={self.index} pts={self.pts} dts={self.dts} duration={self.duration} "
                f"time={self.time:.6g} size={self.size} position={self.position} flags={_names(self.flags)}{data})")


@_dataclass(frozen=True, repr=False)
class Tag:
    """A metadata item ("title", "artist", "cover", ... or the item's own code).

    `value` is a str for text, an int for integers, else the bytes (cover art:
    see `mime`).
    """

    key: str
    type: TagType
    data: bytes

    @property
    def value(self) -> _t.Union[str, int, bytes]:
        if self.type == TagType.TEXT:
            return self.data.decode("utf-8", "replace")
        if self.type == TagType.INTEGER and len(self.data) == 8:
            return int.from_bytes(self.data, _sys.byteorder, signed=True)
        return self.data

    @property
    def mime(self) -> _t.Optional[str]:
        """"image/jpeg" or "image/png" for pictures, else None."""
        return {TagType.JPEG: "image/jpeg", TagType.PNG: "image/png"}.get(self.type)

    def __repr__(self) -> str:
        value = self.value
        shown = f"<{len(value)} bytes{' ' + self.mime if self.mime else ''}>" if isinstance(value, bytes) else repr(value)
        return f"Tag(key={self.key!r} type={_names(self.type)} value={shown})"


@_dataclass(frozen=True)
class Chapter:
    """A chapter: start and end in seconds, and its title."""

    start: float
    end: _t.Optional[float]
    title: str


def _fourcc(code: int) -> str:
    return bytes([(code >> s) & 0xFF for s in (24, 16, 8, 0)]).decode("latin-1") if code else ""


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


_SEEK_MODES = {"before": SeekMode.BEFORE, "after": SeekMode.AFTER, "nearest": SeekMode.NEAREST,
               "exact": SeekMode.EXACT}
_INT64 = (-(1 << 63), (1 << 63) - 1)


def _codec_from(info) -> CodecInfo:
    """CodecInfo of a filled Mp4CodecInfo (a track's, or a stream track's)."""
    def blob(ptr, size: int) -> bytes:
        return _ctypes.string_at(ptr, size) if ptr and size else b""

    return CodecInfo(
        entry_type=_text(info.entry_type), format=_text(info.format), codecs=_text(info.codecs),
        width=info.width, height=info.height, sample_rate=info.sample_rate, channels=info.channels,
        bits_per_sample=info.bits_per_sample, config=blob(info.config, info.config_size),
        annexb=blob(info.annexb, info.annexb_size), nal_length_size=info.nal_length_size,
        scheme=_text(info.scheme),
        frame_rate=_Fraction(info.frame_rate_num, info.frame_rate_den) if info.frame_rate_den else None,
        language=_text(info.language), handler_name=_text(info.handler_name),
        dolby_vision=_dolby_vision(info), mastering_display=_mastering_display(info),
        content_light=ContentLight(info.max_cll, info.max_fall) if info.has_clli else None,
        pcm=(Pcm(_enum_or_int(PcmFormat, info.pcm_format), info.pcm_sample_size, bool(info.pcm_little_endian))
             if info.pcm_format != _lib.MP4_PCM_NONE else None))


# ---- Tracks and files -------------------------------------------------------------------------------

class Track:
    """A track of an open File. Obtain it from ``File.tracks``."""

    def __init__(self, file: "File", handle: int) -> None:
        self._file = file
        self._handle = handle
        L = _lib.lib
        self.id: int = L.nqmp4coretrack_get_trackid(handle)
        self.media_type: _t.Union[MediaType, int] = _enum_or_int(MediaType, L.nqmp4coretrack_get_media_type(handle))
        self.type: str = self.media_type.label if isinstance(self.media_type, MediaType) else "other"
        self.sample_entry: str = _fourcc(L.nqmp4coretrack_get_sample_type(handle))
        self.timescale: int = L.nqmp4coretrack_get_timescale(handle)
        self.media_duration: int = L.nqmp4coretrack_get_duration(handle)
        self.sample_count: int = L.nqmp4coretrack_get_sample_count(handle)
        self._start = 0
        self.codec: _t.Optional[CodecInfo] = self._codec_info()
        self.edits: _t.List[Edit] = self._edit_list()
        self.display: _t.Optional[Display] = self._display()

    def __repr__(self) -> str:
        codecs = self.codec.codecs if self.codec and self.codec.codecs else self.sample_entry
        seconds = self.duration_seconds
        duration = f"{seconds:.6g}s" if seconds is not None else "unknown"
        return (f"<nqmp4.Track id={self.id} {self.type} {codecs!r} {self.sample_count} samples "
                f"time_base={self.time_base} duration={duration}>")

    @property
    def time_base(self) -> _t.Optional[_Fraction]:
        """The unit of the track's times: ``Fraction(1, timescale)``; None for a time scale of 0."""
        return _Fraction(1, self.timescale) if self.timescale else None

    @property
    def duration(self) -> _t.Optional[int]:
        """Duration of the media in `time_base` units (the media header's); None where the
        header says it is unknown (all ones: 0xFFFFFFFF in a 32-bit header, all 64 bits in a
        version 1 header; ``media_duration`` keeps the raw value)."""
        if self.media_duration in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF):
            return None
        return self.media_duration

    @property
    def duration_seconds(self) -> _t.Optional[float]:
        """`duration` in seconds (None when unknown, 0.0 for a time scale of 0)."""
        duration = self.duration
        if duration is None:
            return None
        return duration / self.timescale if self.timescale else 0.0

    def _live(self) -> int:
        if self._file.closed:
            raise Error(_MP4_ERROR, "the file is closed")
        return self._handle

    def _codec_info(self) -> _t.Optional[CodecInfo]:
        if not _lib.has("nqmp4coretrack_get_codec_info"):
            return None
        info = _lib.Mp4CodecInfo()
        info.size = _ctypes.sizeof(info)
        if _lib.lib.nqmp4coretrack_get_codec_info(self._handle, _ctypes.byref(info)) != _MP4_OK:
            return None
        return _codec_from(info)

    def _display(self) -> _t.Optional[Display]:
        if not _lib.has("nqmp4coretrack_get_display"):
            return None
        d = _lib.Mp4Display()
        d.size = _ctypes.sizeof(d)
        # A damaged display box leaves its own fields 0 and the rest filled: those are kept.
        if _lib.lib.nqmp4coretrack_get_display(self._handle, _ctypes.byref(d)) == _MP4_ERROR:
            return None  # no track header
        return Display(matrix=tuple(d.matrix), rotation=d.rotation, flip=bool(d.flip),
                       projection=_enum_or_int(Projection, d.projection), stereo=_enum_or_int(StereoMode, d.stereo),
                       ambisonic_order=d.ambisonic_order, ambisonic_channels=d.ambisonic_channels)

    def _edit_list(self) -> _t.List[Edit]:
        if not _lib.has("nqmp4coretrack_get_edit_count"):
            return []
        movie_scale = 0
        if _lib.has("nqmp4corefile_get_movie_timescale"):
            movie_scale = _lib.lib.nqmp4corefile_get_movie_timescale(self._file._handle)
        edits = []
        for i in range(_lib.lib.nqmp4coretrack_get_edit_count(self._handle)):
            e = _lib.Mp4Edit()
            _check(_lib.lib.nqmp4coretrack_get_edit(self._handle, i, _ctypes.byref(e)), "edit list", self._file.name)
            seconds = e.segment_duration / movie_scale if movie_scale else float(e.segment_duration)
            edits.append(Edit(seconds, e.media_time, e.media_rate / 65536.0))
        return edits

    def _sample_index(self, index: int) -> int:
        if not isinstance(index, int) or isinstance(index, bool):
            raise TypeError(f"sample index must be an int, not {type(index).__name__}")
        if not 0 <= index < self.sample_count:
            raise IndexError(f"track {self.id} has no sample {index} ({self.sample_count} samples)")
        return index

    def _sample_failure(self, status: int, index: int, what: str, cause: str) -> Error:
        # The library's status alone says why here (its error words cover opening).
        if status == _lib.MP4_END_OF_FILE:
            cause = "the sample's boxes run past its end"
        name = _shown(self._file.name)
        return Error(status, f"{name}: track {self.id} sample {index} {what}: {cause}", None, name)

    def _needs(self, function: str, what: str) -> None:
        if not _lib.has(function):
            raise Error(_MP4_ERROR, f"{what}: the loaded libnqmp4core lacks {function}")

    def cues_of(self, index: int) -> _t.List[Cue]:
        """The text cues of sample `index` of a text track ("tx3g", "wvtt", "stpp", QuickTime
        "text", "sbtt", "stxt"); an empty sample has none. IndexError for an index outside
        the track; Error for a track of another kind or a sample that cannot be read."""
        index = self._sample_index(index)
        self._needs("nqmp4coretrack_get_cues", "cues")
        handle = self._live()
        count = _ctypes.c_uint32()
        status = _lib.lib.nqmp4coretrack_get_cues(handle, index, None, 0, _ctypes.byref(count))
        if status == _MP4_OK and count.value:
            records = (_lib.Mp4TextCue * count.value)()
            records[0].size = _ctypes.sizeof(_lib.Mp4TextCue)
            status = _lib.lib.nqmp4coretrack_get_cues(handle, index, records, count.value, _ctypes.byref(count))
        if status != _MP4_OK:
            raise self._sample_failure(status, index, "cues", "not a text track, or the sample cannot be read")
        if count.value == 0:
            return []

        # The strings live until the next call on this handle: copied here.
        def string(ptr, size: int) -> str:
            return _text(_ctypes.string_at(ptr, size)) if ptr and size else ""

        base = self.time_base
        return [Cue(index=index, start=c.start, end=c.end, text=string(c.text, c.text_size),
                    settings=string(c.settings, c.settings_size), id=string(c.id, c.id_size), time_base=base)
                for c in records[:min(count.value, len(records))]]

    def cues(self) -> _t.Iterator[Cue]:
        """Every cue of a text track, sample by sample in decoding order from the first
        (seek() does not move it). Error as for cues_of()."""
        for index in range(self.sample_count):
            yield from self.cues_of(index)

    def captions(self, index: int) -> bytes:
        """The CEA-608/708 cc_data of sample `index`: its triples (a cc_valid/cc_type byte,
        then two data bytes) as stored, 3 bytes each, b"" for none. From the A/53 SEI
        messages of an H.264 or HEVC video sample, or the sample of a "c608" or "c708"
        track; video of another format has none. A sample cut short inside a message gives
        the triples before the cut. IndexError for an index outside the track; Error for a
        track that is neither video nor captions, or a sample that cannot be read."""
        index = self._sample_index(index)
        self._needs("nqmp4coretrack_get_captions", "captions")
        handle = self._live()
        count = _ctypes.c_uint32()
        capacity = 32  # one SEI message holds at most 31 triples
        while True:
            buf = (_ctypes.c_uint8 * (3 * capacity))()
            status = _lib.lib.nqmp4coretrack_get_captions(handle, index, buf, capacity, _ctypes.byref(count))
            if status not in (_MP4_OK, _lib.MP4_END_OF_FILE):
                raise self._sample_failure(status, index, "captions",
                                           "neither video nor captions, or the sample cannot be read")
            if count.value <= capacity:
                return bytes(buf[:3 * count.value])
            capacity = count.value

    def _seconds(self, units: int) -> float:
        return units / self.timescale if self.timescale else 0.0

    def _info(self, handle: int, index: int, reader: _t.Optional["_Reader"]) -> Sample:
        """The facts of sample `index`; `reader` delivers its bytes when given."""
        info = _lib.Mp4SampleInfo()
        _check(_lib.lib.nqmp4coretrack_get_sample_info(handle, index, _ctypes.byref(info)),
               f"track {self.id} sample {index}", self._file.name)
        data = reader.read(index) if reader else None
        return Sample(index=index, dts=info.dts, cts=info.cts, pts=info.pts, time=self._seconds(info.pts),
                      duration=info.duration, size=info.size, position=info.position,
                      sync=bool(info.flags & _lib.MP4_INFO_SYNC), discard=bool(info.flags & _lib.MP4_INFO_DISCARD),
                      time_base=self.time_base, data=data, _crypto=_sample_crypto(self, handle, index))

    def samples(self, data: bool = False) -> _t.Iterator[Sample]:
        """Every sample in decoding order, from the one the last seek() reached (the first without).

        With data=True each Sample carries its bytes in `data`. Iterating after the
        file is closed raises Error.
        """
        self._live()
        start = self._start
        if _lib.has("nqmp4coretrack_get_sample_info"):
            reader = _Reader(self, start) if data else None
            try:
                for index in range(start, self.sample_count):
                    yield self._info(self._live(), index, reader)
            finally:
                if reader:
                    reader.close()
        else:
            yield from self._samples_by_reading(start, data)

    def _samples_by_reading(self, start: int, data: bool) -> _t.Iterator[Sample]:
        # Libraries without sample facts: walk a handle of our own; no edit list, no sync flag.
        reader = _Reader(self, start)
        seekable = bool(_lib.lib.nqmp4coretrack_is_random_seekable(self._handle))
        try:
            for index in range(start, self.sample_count):
                self._live()
                pos = _ctypes.c_uint64()
                _lib.lib.nqmp4coretrack_get_next_sample_position_in_file(reader.handle, _ctypes.byref(pos))
                piece, payload = reader.next()
                dts = (piece.dts_high << 32) | piece.dts_low
                cts = (piece.cts_high << 32) | piece.cts_low
                yield Sample(index=index, dts=dts, cts=cts, pts=cts, time=self._seconds(cts), duration=0,
                             size=len(payload), position=pos.value, sync=True if seekable else None,
                             discard=False, time_base=self.time_base, data=payload if data else None)
        finally:
            reader.close()

    def seek(self, seconds: _t.Union[float, int, _Fraction], mode: _t.Union[str, SeekMode] = "before") -> Sample:
        """Chooses the sample where samples() starts by presentation time, and returns it.

        `mode`: "before" (the default) the sync sample presented at or before `seconds`
        (the first sync sample when none is), "after" the first one at or after it (the
        last when none is), "nearest" the nearer of the two (the earlier on a tie),
        "exact" the sample whose presentation interval holds `seconds`, sync or not.
        The library answers from its tables (nqmp4coretrack_seek_to_time). ValueError
        for an unknown mode; Error for a track without samples.
        """
        if isinstance(mode, str):
            chosen = _SEEK_MODES.get(mode)
        elif isinstance(mode, int) and not isinstance(mode, bool):
            chosen = _enum_or_int(SeekMode, mode)
        else:
            chosen = None
        if not isinstance(chosen, SeekMode):
            raise ValueError(f"unknown seek mode {mode!r} (one of {', '.join(_SEEK_MODES)})")
        handle = self._live()
        if not _lib.has("nqmp4coretrack_seek_to_time"):
            raise Error(_MP4_ERROR, "seek: the loaded libnqmp4core cannot seek by time "
                                    "(it lacks nqmp4coretrack_seek_to_time)")
        units = round(_Fraction(seconds) * self.timescale)
        units = min(max(units, _INT64[0]), _INT64[1])
        index = _ctypes.c_uint32()
        status = _lib.lib.nqmp4coretrack_seek_to_time(handle, units, int(chosen), _ctypes.byref(index))
        if status == _MP4_NO_MORE_SAMPLES:
            raise Error(status, f"seek: track {self.id} has no samples")
        _check(status, f"track {self.id} seek", self._file.name)
        self._start = index.value
        return self._info(handle, index.value, None)


def _dolby_vision(info) -> _t.Optional[DolbyVision]:
    if not (info.dv_codecs or info.dv_profile or info.dv_version_major):
        return None
    return DolbyVision(version=(info.dv_version_major, info.dv_version_minor), profile=info.dv_profile,
                       level=info.dv_level, rpu_present=bool(info.dv_rpu_present),
                       el_present=bool(info.dv_el_present), bl_present=bool(info.dv_bl_present),
                       bl_signal_compatibility_id=info.dv_bl_signal_compatibility_id, codecs=_text(info.dv_codecs))


def _mastering_display(info) -> _t.Optional[MasteringDisplay]:
    if not info.has_mdcv:
        return None

    def xy(x: int, y: int) -> _t.Tuple[_Fraction, _Fraction]:
        return _Fraction(x, 50000), _Fraction(y, 50000)

    return MasteringDisplay(primaries=tuple(xy(info.mdcv_primary_x[i], info.mdcv_primary_y[i]) for i in range(3)),
                            white_point=xy(info.mdcv_white_x, info.mdcv_white_y),
                            max_luminance=_Fraction(info.mdcv_max_luminance, 10000),
                            min_luminance=_Fraction(info.mdcv_min_luminance, 10000))


class _Reader:
    """A track handle of its own that delivers samples' bytes from `start` on."""

    def __init__(self, track: Track, start: int) -> None:
        self.track = track
        self.handle = _lib.lib.nqmp4coretrack_open(track._file._handle, track.id)
        if not self.handle:
            raise Error(_MP4_ERROR, f"track {track.id} cannot be opened")
        track._file._readers.add(self)
        self.index = start
        if start < track.sample_count:
            _check(_lib.lib.nqmp4coretrack_seekto_sample(self.handle, start), "seek to sample", track._file.name)

    def next(self):
        size = _lib.lib.nqmp4coretrack_get_next_sample_size(self.handle)
        buf = _ctypes.create_string_buffer(max(size, 1))
        piece = _lib.Mp4CoreSample()
        piece.buffer = _ctypes.cast(buf, _ctypes.c_void_p)
        status = _lib.lib.nqmp4coretrack_get_next_sample(self.handle, _ctypes.byref(piece), max(size, 1))
        # The last sample comes with MP4_OK; a failing lookup of the following one comes with the piece.
        if status != _MP4_OK and not (piece.flags & PieceFlag.LAST_PIECE):
            _check(status, f"track {self.track.id} sample {self.index}", self.track._file.name)
        if not (piece.flags & PieceFlag.LAST_PIECE):
            raise Error(_MP4_ERROR, f"track {self.track.id} sample {self.index}: delivered in pieces")
        self.index += 1
        return piece, buf.raw[:piece.size]

    def read(self, index: int) -> bytes:
        if index != self.index:
            _check(_lib.lib.nqmp4coretrack_seekto_sample(self.handle, index), "seek to sample",
                   self.track._file.name)
            self.index = index
        return self.next()[1]

    def close(self) -> None:
        if self.handle:
            _lib.lib.nqmp4coretrack_close(self.handle)
            self.handle = None
            self.track._file._readers.discard(self)


class File:
    """An open MP4 file. Use ``nqmp4.open``; close it or use it in a ``with`` block."""

    def __init__(self, name: _Name, strict: bool = False) -> None:
        self.name = _os.fsdecode(name) if not isinstance(name, str) else name
        self._handle: _t.Optional[int] = None
        self._readers: set = set()
        self._tracks: _t.List[Track] = []
        self._duration: _t.Optional[float] = None
        raw = _os.fsencode(name)
        handle = _ctypes.c_void_p()
        if not strict and _lib.has("nqmp4corefile_open_with_options"):
            options = _lib.Mp4OpenOptions(_ctypes.sizeof(_lib.Mp4OpenOptions), _lib.MP4_OPEN_PLAYER)
            status = _lib.lib.nqmp4corefile_open_with_options(raw, _ctypes.byref(options), _ctypes.byref(handle))
        else:
            status = _lib.lib.nqmp4corefile_open(raw, 0, _ctypes.byref(handle))
        if status != _MP4_OK:
            raise _failure(status, self.name)
        self._handle = handle.value
        try:
            self._duration = self._movie_duration()
            self._tracks = self._open_tracks()
        except BaseException:
            self.close()
            raise

    def _movie_duration(self) -> _t.Optional[float]:
        if not _lib.has("nqmp4corefile_get_movie_info"):
            return None
        info = _lib.Mp4MovieInfo()
        info.size = _ctypes.sizeof(info)
        if _lib.lib.nqmp4corefile_get_movie_info(self._handle, _ctypes.byref(info)) != _MP4_OK:
            return None
        if info.timescale == 0 or info.duration == 0:  # nothing says it
            return None
        return info.duration / info.timescale

    def _open_tracks(self) -> _t.List[Track]:
        L = _lib.lib
        ids = set()
        for code in MediaType:
            for ordinal in range(1, L.nqmp4corefile_count_tracks_of_type(self._handle, code) + 1):
                tid = _ctypes.c_uint32()
                if L.nqmp4corefile_get_trackid_by_index_and_type(self._handle, ordinal, code,
                                                                 _ctypes.byref(tid)) == _MP4_OK:
                    ids.add(tid.value)
        tracks = []
        for tid in sorted(ids):
            handle = L.nqmp4coretrack_open(self._handle, tid)
            if handle:  # a track the library cannot open (no samples, strict open) is left out
                try:
                    tracks.append(Track(self, handle))
                except BaseException:
                    L.nqmp4coretrack_close(handle)
                    raise
        return tracks

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        if self.closed:
            state = "closed"
        else:
            duration = f"{self._duration:.6g}s" if self._duration is not None else "unknown"
            state = f"{len(self._tracks)} tracks duration={duration}"
        return f"<nqmp4.File {_shown(self.name)!r} {state}>"

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Closes every track and the file. Closing a closed file does nothing."""
        if self._handle is None:
            return
        for reader in list(self._readers):
            reader.close()
        for track in self._tracks:
            if track._handle:
                _lib.lib.nqmp4coretrack_close(track._handle)
                track._handle = 0
        _lib.lib.nqmp4corefile_close(self._handle)
        self._handle = None

    def _live(self) -> int:
        if self._handle is None:
            raise Error(_MP4_ERROR, "the file is closed")
        return self._handle

    @property
    def duration(self) -> _t.Optional[float]:
        """The movie's duration in seconds (the movie header's, else what the fragments or
        the longest track say); None when nothing says it."""
        self._live()
        return self._duration

    @property
    def tracks(self) -> _t.List[Track]:
        """The tracks the library opens, by identifier."""
        self._live()
        return list(self._tracks)

    def track(self, id: int) -> Track:
        """The track with identifier `id`."""
        for t in self.tracks:
            if t.id == id:
                return t
        raise Error(_MP4_ERROR, f"no track with ID {id}")

    @property
    def tags(self) -> _t.List[Tag]:
        """The file's metadata items (empty when the library has no tag functions)."""
        handle = self._live()
        if not _lib.has("nqmp4corefile_get_tag_count"):
            return []
        tags = []
        for i in range(_lib.lib.nqmp4corefile_get_tag_count(handle)):
            t = _lib.Mp4Tag()
            if _lib.lib.nqmp4corefile_get_tag(handle, i, _ctypes.byref(t)) != _MP4_OK:
                continue
            data = _ctypes.string_at(t.data, t.size) if t.data and t.size else b""
            tags.append(Tag(_text(t.key or b""), _enum_or_int(TagType, t.type), data))
        return tags

    @property
    def chapters(self) -> _t.List[Chapter]:
        """The chapters: the chapter list or, with newer libraries, a QuickTime chapter track."""
        handle = self._live()
        title = _ctypes.create_string_buffer(1025)
        chapters = []
        if _lib.has("nqmp4corefile_get_chapter_count"):
            for i in range(_lib.lib.nqmp4corefile_get_chapter_count(handle)):
                start, end = _ctypes.c_uint64(), _ctypes.c_uint64()
                _check(_lib.lib.nqmp4corefile_get_chapter(handle, i, _ctypes.byref(start), _ctypes.byref(end),
                                                          title, 1024), f"chapter {i}", self.name)
                chapters.append(Chapter(start.value / 1e7, end.value / 1e7, _text(title.value)))
            return chapters
        starts = []
        index = 0
        while True:
            t = _ctypes.c_uint64()
            if _lib.lib.nqmp4corefile_get_chapter_by_index(handle, index, _ctypes.byref(t), title, 1024) != _MP4_OK:
                break
            starts.append((t.value / 1e7, _text(title.value)))
            index += 1
        for i, (start, name) in enumerate(starts):
            chapters.append(Chapter(start, starts[i + 1][0] if i + 1 < len(starts) else None, name))
        return chapters


def open(name: _Name, strict: bool = False) -> File:  # noqa: A001
    """Opens a local path or an ``http://`` or ``https://`` address.

    By default the file is opened as a player opens it (movie fragments,
    tolerant reading) when the library offers that; ``strict=True`` uses the
    library's plain open. Raises Error (an OSError) when the file cannot be read.
    """
    return File(name, strict)


# Encryption facts (_crypto.py).
Track.protection = property(_track_protection, doc=_track_protection.__doc__)  # type: ignore[attr-defined]
File.pssh = property(_file_pssh, doc=_file_pssh.__doc__)  # type: ignore[attr-defined]
