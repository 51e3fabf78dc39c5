"""Segments pushed one by one: ``nqmp4.Stream`` over the library's stream interface.

DASH, HLS (fMP4) and CMAF deliver an init segment and then media segments, one
response at a time; a Stream takes those bytes cut anywhere and hands out each
sample as soon as its bytes have arrived.
"""
from __future__ import annotations

import ctypes
import enum
import typing as t
from dataclasses import dataclass
from fractions import Fraction

from . import _lib

if t.TYPE_CHECKING:  # pragma: no cover
    from . import CodecInfo, MediaType, SampleFlag


class OpenFlag(enum.IntFlag):
    """Bits of Mp4OpenOptions (MP4_OPEN_*). A Stream heeds TOLERANT and SIGNED_CTTS."""

    FRAGMENTS = 0x01
    TOLERANT = 0x02
    SIGNED_CTTS = 0x04
    EMPTY_TRACKS = 0x08
    PLAYER = 0x0F


@dataclass(frozen=True)
class StreamTrack:
    """A track of the stream's current init segment."""

    id: int
    media_type: t.Union["MediaType", int]
    timescale: int
    codec: t.Optional["CodecInfo"]

    @property
    def type(self) -> str:
        """The short name ``Track.type`` gives ("video", "audio", ...)."""
        from . import MediaType

        return self.media_type.label if isinstance(self.media_type, MediaType) else "other"

    @property
    def time_base(self) -> t.Optional[Fraction]:
        """``Fraction(1, timescale)``; None for a time scale of 0."""
        return Fraction(1, self.timescale) if self.timescale else None

    def __repr__(self) -> str:
        codecs = self.codec.codecs if self.codec and self.codec.codecs else ""
        return f"<nqmp4.StreamTrack id={self.id} {self.type} {codecs!r} time_base={self.time_base}>"


@dataclass(frozen=True, repr=False)
class StreamSample:
    """One sample taken from a Stream, in stream order.

    `dts`, `cts`, `pts` and `duration` are integers in `time_base` (the track's time
    scale in the init segment current when the sample was taken); `pts` is after the
    init segment's edit list. `segment` counts the media segments ("moof") from 0;
    `new_init` marks a track's first sample after an init segment that changed its
    configuration or added it.
    """

    track_id: int
    dts: int
    cts: int
    pts: int
    duration: int
    size: int
    sync: bool
    discard: bool
    new_init: bool
    segment: int
    time_base: t.Optional[Fraction]
    data: bytes

    @property
    def time(self) -> t.Optional[float]:
        """`pts` in seconds; None without a time base."""
        return float(self.pts * self.time_base) if self.time_base else None

    @property
    def flags(self) -> "SampleFlag":
        from . import SampleFlag

        return (SampleFlag.SYNC if self.sync else SampleFlag(0)) | (SampleFlag.DISCARD if self.discard else 0)

    def __repr__(self) -> str:
        from . import _names

        new = " new_init" if self.new_init else ""
        return (f"StreamSample(track_id={self.track_id} pts={self.pts} dts={self.dts} duration={self.duration} "
                f"size={self.size} segment={self.segment} flags={_names(self.flags)}{new})")


def _codec(info: _lib.Mp4CodecInfo) -> "CodecInfo":
    from . import _codec_from

    return _codec_from(info)


class Stream:
    """A demultiplexer fed bytes: init and media segments, pieces of them, or a
    progressive file whose "moov" comes first.

        with nqmp4.Stream() as s:
            for chunk in chunks:
                s.append(chunk)
                for sample in s:      # the samples complete now
                    ...
            s.end()
            rest = list(s)

    `options`: OpenFlag bits (TOLERANT, SIGNED_CTTS) applied to every "moov" and
    "moof"; `limit`: the largest box held whole, in bytes (the library's default,
    64 MiB, when None). Failures raise Error with the library's words; a failed
    append stays failed until reset().
    """

    def __init__(self, options: t.Optional[int] = None, limit: t.Optional[int] = None) -> None:
        from . import Error

        self._handle: t.Optional[int] = None
        self._buffer = ctypes.create_string_buffer(1)
        self._bases: t.Optional[t.Dict[int, t.Optional[Fraction]]] = None  # by track, until the next append
        if not _lib.has("nqmp4_stream_open"):
            raise Error(_lib.MP4_ERROR, "the loaded libnqmp4core has no stream interface "
                                        "(it lacks nqmp4_stream_open)")
        handle = ctypes.c_void_p()
        if options is None:
            status = _lib.lib.nqmp4_stream_open(None, ctypes.byref(handle))
        else:
            opts = _lib.Mp4OpenOptions(ctypes.sizeof(_lib.Mp4OpenOptions), int(options))
            status = _lib.lib.nqmp4_stream_open(ctypes.byref(opts), ctypes.byref(handle))
        self._check(status, "stream open")
        self._handle = handle.value
        if limit is not None:
            try:
                self.set_limit(limit)
            except BaseException:
                self.close()
                raise

    @staticmethod
    def _check(status: int, what: str) -> None:
        from . import _check

        _check(status, what)

    def _live(self) -> int:
        if self._handle is None:
            from . import Error

            raise Error(_lib.MP4_ERROR, "the stream is closed")
        return self._handle

    def __enter__(self) -> "Stream":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        if self._handle is None:
            return "<nqmp4.Stream closed>"
        return f"<nqmp4.Stream {_lib.lib.nqmp4_stream_get_track_count(self._handle)} tracks>"

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Releases everything the stream holds. Closing a closed stream does nothing."""
        if self._handle is not None:
            _lib.lib.nqmp4_stream_close(self._handle)
            self._handle = None

    def set_limit(self, limit: int) -> None:
        """The largest box ("ftyp", "moov", "moof") held whole, from the next box on."""
        if not 0 < limit < 1 << 64:
            raise ValueError(f"limit {limit} is not a positive 64-bit size")
        self._check(_lib.lib.nqmp4_stream_set_limit(self._live(), limit), "stream limit")

    def append(self, data: t.Union[bytes, bytearray, memoryview]) -> None:
        """Takes the next bytes in stream order, cut anywhere."""
        raw = data if isinstance(data, bytes) else bytes(data)
        self._bases = None
        self._check(_lib.lib.nqmp4_stream_append(self._live(), raw, len(raw)), "stream append")

    def end(self) -> None:
        """No more bytes come. Error (END_OF_FILE) when the data stopped inside a box or a
        "moof" had no "mdat"; the samples complete can still be taken."""
        self._check(_lib.lib.nqmp4_stream_end(self._live()), "stream end")

    def reset(self) -> None:
        """Forgets partial data (a seek, a discontinuity, a switch of representation): the
        next append starts at a box boundary. Complete samples stay to be taken; the
        tracks stay until a new init segment replaces them."""
        self._bases = None
        self._check(_lib.lib.nqmp4_stream_reset(self._live()), "stream reset")

    def evict_before(self, track_id: int, dts: int) -> None:
        """Drops the samples of `track_id` decoded before `dts` (its time base) from what the
        stream holds, with the bytes only they needed."""
        self._check(_lib.lib.nqmp4_stream_evict_before(self._live(), track_id, min(max(dts, 0), (1 << 64) - 1)),
                    f"stream evict track {track_id}")

    @property
    def tracks(self) -> t.List[StreamTrack]:
        """The tracks of the current init segment, in "moov" order (empty before one)."""
        from . import MediaType, _enum_or_int

        handle = self._live()
        tracks = []
        for index in range(_lib.lib.nqmp4_stream_get_track_count(handle)):
            tid, code, scale = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
            self._check(_lib.lib.nqmp4_stream_get_track(handle, index, ctypes.byref(tid), ctypes.byref(code),
                                                        ctypes.byref(scale)), f"stream track {index}")
            info = _lib.Mp4CodecInfo()
            info.size = ctypes.sizeof(info)
            ok = _lib.lib.nqmp4_stream_get_codec_info(handle, tid.value, ctypes.byref(info)) == _lib.MP4_OK
            tracks.append(StreamTrack(tid.value, _enum_or_int(MediaType, code.value), scale.value,
                                      _codec(info) if ok else None))
        return tracks

    def _time_bases(self) -> t.Dict[int, t.Optional[Fraction]]:
        if self._bases is not None:
            return self._bases
        handle = self._live()
        bases: t.Dict[int, t.Optional[Fraction]] = {}
        for index in range(_lib.lib.nqmp4_stream_get_track_count(handle)):
            tid, scale = ctypes.c_uint32(), ctypes.c_uint32()
            if _lib.lib.nqmp4_stream_get_track(handle, index, ctypes.byref(tid), None,
                                               ctypes.byref(scale)) == _lib.MP4_OK:
                bases[tid.value] = Fraction(1, scale.value) if scale.value else None
        self._bases = bases
        return bases

    def next_sample(self) -> t.Optional[StreamSample]:
        """The next sample, consumed; None while its bytes have not all arrived or, after
        end(), when none is left. Error (END_OF_FILE) after end() for a sample whose bytes
        never came."""
        handle = self._live()
        record = _lib.Mp4StreamSample()
        record.size = ctypes.sizeof(record)
        status = _lib.lib.nqmp4_stream_next_sample(handle, ctypes.byref(record), self._buffer, len(self._buffer))
        if status == _lib.MP4_ERROR and record.sample_size > len(self._buffer):
            # The record is filled and nothing consumed: again with room for the bytes.
            self._buffer = ctypes.create_string_buffer(record.sample_size)
            status = _lib.lib.nqmp4_stream_next_sample(handle, ctypes.byref(record), self._buffer,
                                                       len(self._buffer))
        if status in (_lib.MP4_NEED_MORE_DATA, _lib.MP4_NO_MORE_SAMPLES):
            return None
        self._check(status, "stream sample")
        flags = record.flags
        return StreamSample(
            track_id=record.track_id, dts=record.dts, cts=record.cts, pts=record.pts, duration=record.duration,
            size=record.sample_size, sync=bool(flags & _lib.MP4_INFO_SYNC),
            discard=bool(flags & _lib.MP4_INFO_DISCARD), new_init=bool(flags & _lib.MP4_STREAM_NEW_INIT),
            segment=record.segment, time_base=self._time_bases().get(record.track_id),
            data=self._buffer.raw[:record.sample_size])

    def __iter__(self) -> t.Iterator[StreamSample]:
        """The samples available now, each consumed as it is yielded."""
        while True:
            sample = self.next_sample()
            if sample is None:
                return
            yield sample
