"""Read MP4, MOV, M4A and 3GP files with the nqmp4core demultiplexer.

    import nqmp4
    with nqmp4.open("movie.mp4") as f:
        for track in f.tracks:
            for s in track.samples():
                print(s.pts, s.size, s.sync)

Everything goes through the library's C interface (libnqmp4core) with
ctypes. Handles belong to the File: closing it (or leaving the ``with``
block) closes every track, and any later use raises :class:`Error`.
"""
from __future__ import annotations

import ctypes
import os
import sys
from dataclasses import dataclass, field
from typing import Iterator, List, Optional, Union

from . import _lib
from ._lib import MP4_ERROR, MP4_NO_MORE_SAMPLES, MP4_OK

__all__ = ["open", "File", "Track", "Sample", "CodecInfo", "Edit", "Tag", "Chapter", "Error", "library_has",
           "TAG_TEXT", "TAG_INTEGER", "TAG_JPEG", "TAG_PNG", "TAG_BINARY"]
__version__ = "0.1.0"

_MEDIA_TYPES = {
    0: "other", 1: "audio", 2: "video", 3: "hint", 4: "od", 5: "clock", 6: "scene", 7: "mpeg7",
    8: "oci", 9: "ipmp", 10: "mpegj", 11: "subpicture", 12: "subtitle", 13: "timecode", 14: "text",
}


class Error(Exception):
    """A failure of the library: `status` is its Mp4Status value, `message` says what failed."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(f"{message} (status {status})")
        self.status = status
        self.message = message


def _check(status: int, what: str) -> None:
    if status != MP4_OK:
        raise Error(status, f"{what}: {_lib.status_string(status)}")


def library_has(function: str) -> bool:
    """True when the loaded libnqmp4core exports the C function `function`."""
    return _lib.has(function)


@dataclass(frozen=True)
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


@dataclass(frozen=True)
class Edit:
    """One entry of a track's edit list."""

    segment_duration: float  # seconds (movie time scale)
    media_time: int          # media time scale; -1 for an empty edit
    media_rate: float


@dataclass(frozen=True)
class Sample:
    """One sample in decoding order. Times are in the track's time scale."""

    index: int
    dts: int
    cts: int
    pts: int                 # presentation time after the edit list (may be negative)
    seconds: float           # pts in seconds
    duration: int
    size: int
    position: int            # file offset of the sample's bytes
    sync: Optional[bool]     # random access point (None when the library cannot say)
    discard: bool            # decoded but not presented (outside the edit list)
    data: Optional[bytes] = field(default=None, repr=False)


TAG_TEXT, TAG_INTEGER, TAG_JPEG, TAG_PNG, TAG_BINARY = 1, 2, 3, 4, 5


@dataclass(frozen=True)
class Tag:
    """A metadata item ("title", "artist", "cover", ... or the item's own code).

    `value` is a str for text, an int for integers, else the bytes (cover art:
    see `mime`).
    """

    key: str
    type: int                # TAG_TEXT, TAG_INTEGER, TAG_JPEG, TAG_PNG, TAG_BINARY
    data: bytes = field(repr=False)

    @property
    def value(self) -> Union[str, int, bytes]:
        if self.type == TAG_TEXT:
            return self.data.decode("utf-8", "replace")
        if self.type == TAG_INTEGER and len(self.data) == 8:
            return int.from_bytes(self.data, sys.byteorder, signed=True)
        return self.data

    @property
    def mime(self) -> Optional[str]:
        """"image/jpeg" or "image/png" for pictures, else None."""
        return {TAG_JPEG: "image/jpeg", TAG_PNG: "image/png"}.get(self.type)


@dataclass(frozen=True)
class Chapter:
    """A chapter: start and end in seconds, and its title."""

    start: float
    end: Optional[float]
    title: str


def _fourcc(code: int) -> str:
    return bytes([(code >> s) & 0xFF for s in (24, 16, 8, 0)]).decode("latin-1") if code else ""


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "replace")


class Track:
    """A track of an open File. Obtain it from ``File.tracks``."""

    def __init__(self, file: "File", handle: int) -> None:
        self._file = file
        self._handle = handle
        L = _lib.lib
        self.id: int = L.nqmp4coretrack_get_trackid(handle)
        self.media_type: int = L.nqmp4coretrack_get_media_type(handle)
        self.type: str = _MEDIA_TYPES.get(self.media_type, "other")
        self.sample_entry: str = _fourcc(L.nqmp4coretrack_get_sample_type(handle))
        self.timescale: int = L.nqmp4coretrack_get_timescale(handle)
        self.media_duration: int = L.nqmp4coretrack_get_duration(handle)
        self.sample_count: int = L.nqmp4coretrack_get_sample_count(handle)
        self._start = 0
        self.codec: Optional[CodecInfo] = self._codec_info()
        self.edits: List[Edit] = self._edit_list()

    def __repr__(self) -> str:
        codecs = self.codec.codecs if self.codec else self.sample_entry
        return f"<nqmp4.Track id={self.id} {self.type} {codecs!r} {self.sample_count} samples>"

    @property
    def duration(self) -> Optional[float]:
        """Duration of the media in seconds (the media header's); None where the header
        says it is unknown (all ones: 0xFFFFFFFF in a 32-bit header, all 64 bits in a
        version 1 header; ``media_duration`` keeps the raw value)."""
        if self.media_duration in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF):
            return None
        return self.media_duration / self.timescale if self.timescale else 0.0

    def _live(self) -> int:
        if self._file.closed:
            raise Error(MP4_ERROR, "the file is closed")
        return self._handle

    def _codec_info(self) -> Optional[CodecInfo]:
        if not _lib.has("nqmp4coretrack_get_codec_info"):
            return None
        info = _lib.Mp4CodecInfo()
        info.size = ctypes.sizeof(info)
        if _lib.lib.nqmp4coretrack_get_codec_info(self._handle, ctypes.byref(info)) != MP4_OK:
            return None

        def blob(ptr, size: int) -> bytes:
            return ctypes.string_at(ptr, size) if ptr and size else b""

        return CodecInfo(
            entry_type=_text(info.entry_type), format=_text(info.format), codecs=_text(info.codecs),
            width=info.width, height=info.height, sample_rate=info.sample_rate, channels=info.channels,
            bits_per_sample=info.bits_per_sample, config=blob(info.config, info.config_size),
            annexb=blob(info.annexb, info.annexb_size), nal_length_size=info.nal_length_size,
            scheme=_text(info.scheme))

    def _edit_list(self) -> List[Edit]:
        if not _lib.has("nqmp4coretrack_get_edit_count"):
            return []
        movie_scale = 0
        if _lib.has("nqmp4corefile_get_movie_timescale"):
            movie_scale = _lib.lib.nqmp4corefile_get_movie_timescale(self._file._handle)
        edits = []
        for i in range(_lib.lib.nqmp4coretrack_get_edit_count(self._handle)):
            e = _lib.Mp4Edit()
            _check(_lib.lib.nqmp4coretrack_get_edit(self._handle, i, ctypes.byref(e)), "edit list")
            seconds = e.segment_duration / movie_scale if movie_scale else float(e.segment_duration)
            edits.append(Edit(seconds, e.media_time, e.media_rate / 65536.0))
        return edits

    def _info(self, handle: int, index: int, reader: Optional["_Reader"]) -> Sample:
        """The facts of sample `index`; `reader` delivers its bytes when given."""
        info = _lib.Mp4SampleInfo()
        _check(_lib.lib.nqmp4coretrack_get_sample_info(handle, index, ctypes.byref(info)),
               f"track {self.id} sample {index}")
        data = reader.read(index) if reader else None
        return Sample(index=index, dts=info.dts, cts=info.cts, pts=info.pts,
                      seconds=info.pts / self.timescale if self.timescale else 0.0,
                      duration=info.duration, size=info.size, position=info.position,
                      sync=bool(info.flags & _lib.MP4_INFO_SYNC), discard=bool(info.flags & _lib.MP4_INFO_DISCARD),
                      data=data)

    def samples(self, data: bool = False) -> Iterator[Sample]:
        """Every sample in decoding order, from the one the last seek() chose (the first without).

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

    def _samples_by_reading(self, start: int, data: bool) -> Iterator[Sample]:
        # Libraries without sample facts: walk a handle of our own; no edit list, no sync flag.
        reader = _Reader(self, start)
        seekable = bool(_lib.lib.nqmp4coretrack_is_random_seekable(self._handle))
        try:
            for index in range(start, self.sample_count):
                self._live()
                pos = ctypes.c_uint64()
                _lib.lib.nqmp4coretrack_get_next_sample_position_in_file(reader.handle, ctypes.byref(pos))
                piece, payload = reader.next()
                dts = (piece.dts_high << 32) | piece.dts_low
                cts = (piece.cts_high << 32) | piece.cts_low
                yield Sample(index=index, dts=dts, cts=cts, pts=cts,
                             seconds=cts / self.timescale if self.timescale else 0.0, duration=0,
                             size=len(payload), position=pos.value, sync=True if seekable else None,
                             discard=False, data=payload if data else None)
        finally:
            reader.close()

    def seek(self, seconds: float) -> Sample:
        """Chooses the sync sample presented at or before `seconds` (the first one when none is)
        as where samples() starts, and returns it."""
        handle = self._live()
        target = round(seconds * self.timescale)
        if not _lib.has("nqmp4coretrack_get_sample_info"):
            if _lib.lib.nqmp4coretrack_is_random_seekable(handle):
                chosen = None
                for s in self._samples_by_reading(0, False):
                    if chosen is None or s.cts <= target:
                        chosen = s
                if chosen is None:
                    raise Error(MP4_NO_MORE_SAMPLES, f"seek: track {self.id} has no samples")
                self._start = chosen.index
                return chosen
            # Sync samples unknown here: the library's nearest random access point.
            actual = ctypes.c_uint64()
            _check(_lib.lib.nqmp4coretrack_seekto_CTS(handle, max(target, 0), ctypes.byref(actual)), "seek")
            for s in self._samples_by_reading(0, False):
                if s.cts == actual.value:
                    self._start = s.index
                    return s
            raise Error(MP4_ERROR, "seek: the sample reached is not in the track")
        best: Optional[Sample] = None
        first: Optional[Sample] = None
        for index in range(self.sample_count):
            s = self._info(handle, index, None)
            if not s.sync:
                continue
            if first is None:
                first = s
            if s.pts <= target and (best is None or s.pts >= best.pts):
                best = s
        chosen = best or first
        if chosen is None:
            raise Error(MP4_NO_MORE_SAMPLES, f"seek: track {self.id} has no sync sample")
        self._start = chosen.index
        return chosen


class _Reader:
    """A track handle of its own that delivers samples' bytes from `start` on."""

    def __init__(self, track: Track, start: int) -> None:
        self.track = track
        self.handle = _lib.lib.nqmp4coretrack_open(track._file._handle, track.id)
        if not self.handle:
            raise Error(MP4_ERROR, f"track {track.id} cannot be opened")
        track._file._readers.add(self)
        self.index = start
        if start < track.sample_count:
            _check(_lib.lib.nqmp4coretrack_seekto_sample(self.handle, start), "seek to sample")

    def next(self):
        size = _lib.lib.nqmp4coretrack_get_next_sample_size(self.handle)
        buf = ctypes.create_string_buffer(max(size, 1))
        piece = _lib.Mp4CoreSample()
        piece.buffer = ctypes.cast(buf, ctypes.c_void_p)
        status = _lib.lib.nqmp4coretrack_get_next_sample(self.handle, ctypes.byref(piece), max(size, 1))
        # The last sample comes with MP4_OK; a failing lookup of the following one comes with the piece.
        if status != MP4_OK and not (piece.flags & _lib.MP4_SAMPLE_LAST_PIECE):
            _check(status, f"track {self.track.id} sample {self.index}")
        if not (piece.flags & _lib.MP4_SAMPLE_LAST_PIECE):
            raise Error(MP4_ERROR, f"track {self.track.id} sample {self.index}: delivered in pieces")
        self.index += 1
        return piece, buf.raw[:piece.size]

    def read(self, index: int) -> bytes:
        if index != self.index:
            _check(_lib.lib.nqmp4coretrack_seekto_sample(self.handle, index), "seek to sample")
            self.index = index
        return self.next()[1]

    def close(self) -> None:
        if self.handle:
            _lib.lib.nqmp4coretrack_close(self.handle)
            self.handle = None
            self.track._file._readers.discard(self)


class File:
    """An open MP4 file. Use ``nqmp4.open``; close it or use it in a ``with`` block."""

    def __init__(self, name: Union[str, bytes, "os.PathLike[str]"], strict: bool = False) -> None:
        self.name = os.fsdecode(name) if not isinstance(name, str) else name
        self._handle: Optional[int] = None
        self._readers: set = set()
        self._tracks: List[Track] = []
        raw = os.fsencode(name)
        handle = ctypes.c_void_p()
        if not strict and _lib.has("nqmp4corefile_open_with_options"):
            options = _lib.Mp4OpenOptions(ctypes.sizeof(_lib.Mp4OpenOptions), _lib.MP4_OPEN_PLAYER)
            status = _lib.lib.nqmp4corefile_open_with_options(raw, ctypes.byref(options), ctypes.byref(handle))
        else:
            status = _lib.lib.nqmp4corefile_open(raw, 0, ctypes.byref(handle))
        _check(status, f"{self.name}: cannot open")
        self._handle = handle.value
        try:
            self._tracks = self._open_tracks()
        except BaseException:
            self.close()
            raise

    def _open_tracks(self) -> List[Track]:
        L = _lib.lib
        ids = set()
        for code in _MEDIA_TYPES:
            for ordinal in range(1, L.nqmp4corefile_count_tracks_of_type(self._handle, code) + 1):
                tid = ctypes.c_uint32()
                if L.nqmp4corefile_get_trackid_by_index_and_type(self._handle, ordinal, code,
                                                                 ctypes.byref(tid)) == MP4_OK:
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
        state = "closed" if self.closed else f"{len(self._tracks)} tracks"
        return f"<nqmp4.File {self.name!r} {state}>"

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
            raise Error(MP4_ERROR, "the file is closed")
        return self._handle

    @property
    def tracks(self) -> List[Track]:
        """The tracks the library opens, by identifier."""
        self._live()
        return list(self._tracks)

    def track(self, id: int) -> Track:
        """The track with identifier `id`."""
        for t in self.tracks:
            if t.id == id:
                return t
        raise Error(MP4_ERROR, f"no track with ID {id}")

    @property
    def tags(self) -> List[Tag]:
        """The file's metadata items (empty when the library has no tag functions)."""
        handle = self._live()
        if not _lib.has("nqmp4corefile_get_tag_count"):
            return []
        tags = []
        for i in range(_lib.lib.nqmp4corefile_get_tag_count(handle)):
            t = _lib.Mp4Tag()
            if _lib.lib.nqmp4corefile_get_tag(handle, i, ctypes.byref(t)) != MP4_OK:
                continue
            data = ctypes.string_at(t.data, t.size) if t.data and t.size else b""
            tags.append(Tag(_text(t.key or b""), t.type, data))
        return tags

    @property
    def chapters(self) -> List[Chapter]:
        """The chapters: the chapter list or, with newer libraries, a QuickTime chapter track."""
        handle = self._live()
        title = ctypes.create_string_buffer(1025)
        chapters = []
        if _lib.has("nqmp4corefile_get_chapter_count"):
            for i in range(_lib.lib.nqmp4corefile_get_chapter_count(handle)):
                start, end = ctypes.c_uint64(), ctypes.c_uint64()
                _check(_lib.lib.nqmp4corefile_get_chapter(handle, i, ctypes.byref(start), ctypes.byref(end),
                                                          title, 1024), f"chapter {i}")
                chapters.append(Chapter(start.value / 1e7, end.value / 1e7, _text(title.value)))
            return chapters
        starts = []
        index = 0
        while True:
            t = ctypes.c_uint64()
            if _lib.lib.nqmp4corefile_get_chapter_by_index(handle, index, ctypes.byref(t), title, 1024) != MP4_OK:
                break
            starts.append((t.value / 1e7, _text(title.value)))
            index += 1
        for i, (start, name) in enumerate(starts):
            chapters.append(Chapter(start, starts[i + 1][0] if i + 1 < len(starts) else None, name))
        return chapters


def open(name: Union[str, bytes, "os.PathLike[str]"], strict: bool = False) -> File:  # noqa: A001
    """Opens a local path or an ``http://`` address.

    By default the file is opened as a player opens it (movie fragments,
    tolerant reading) when the library offers that; ``strict=True`` uses the
    library's plain open. Raises Error when the file cannot be read.
    """
    return File(name, strict)
