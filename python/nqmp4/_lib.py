"""ctypes declarations of the library's C interface (api/nqmp4core.h).

Functions that a given build of the library may not export yet (codec
information, sample facts, edit lists, open options, tags) are bound only when
the shared library has them; the public module asks ``has(name)``.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
from ctypes import POINTER, Structure, c_char, c_char_p, c_int32, c_int64, c_uint8, c_uint32, c_uint64, c_void_p
from typing import Optional

MP4_OK = 6
MP4_ERROR = 9
MP4_END_OF_FILE = 47
MP4_NO_MOVIE = 87
MP4_NO_MORE_SAMPLES = 88
MP4_NETWORK_ERROR = 100
MP4_HTTP_ERROR = 101
MP4_TIMEOUT = 102
MP4_TLS_ERROR = 103
MP4_NEED_MORE_DATA = 104

MP4_SAMPLE_FIRST_PIECE = 1
MP4_SAMPLE_LAST_PIECE = 2
MP4_SAMPLE_START = 8

MP4_INFO_SYNC = 1
MP4_INFO_DISCARD = 2

MP4_OPEN_PLAYER = 0x0F

MP4_STREAM_NEW_INIT = 0x100
MP4_CRYPTO_ENCRYPTED = 1

# The shared library's name as the dynamic linker knows it (its major version).
SONAME = "libnqmp4core.so.0"


class Mp4CoreSample(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("buffer", c_void_p),
        ("dts_low", c_uint32),
        ("dts_high", c_uint32),
        ("cts_low", c_uint32),
        ("cts_high", c_uint32),
        ("flags", c_uint32),
    ]


class Mp4CodecInfo(Structure):
    # The header's fields in order; `size` tells the library where to stop.
    _fields_ = [
        ("size", c_uint32),
        ("entry_type", c_char * 5),
        ("format", c_char * 5),
        ("codecs", c_char * 64),
        ("width", c_uint32),
        ("height", c_uint32),
        ("sample_rate", c_uint32),
        ("channels", c_uint32),
        ("bits_per_sample", c_uint32),
        ("config", POINTER(c_uint8)),
        ("config_size", c_uint32),
        ("annexb", POINTER(c_uint8)),
        ("annexb_size", c_uint32),
        ("nal_length_size", c_uint32),
        ("scheme", c_char * 5),
        # Filled when `size` covers them; the order and types are the header's.
        ("profile", c_uint32),
        ("level", c_uint32),
        ("tier", c_uint32),
        ("bit_depth", c_uint32),
        ("object_type", c_uint32),
        ("colour_type", c_char * 5),
        ("colour_primaries", c_uint32),
        ("transfer_characteristics", c_uint32),
        ("matrix_coefficients", c_uint32),
        ("full_range", c_uint32),
        ("pixel_aspect_h", c_uint32),
        ("pixel_aspect_v", c_uint32),
        ("buffer_size", c_uint32),
        ("max_bitrate", c_uint32),
        ("avg_bitrate", c_uint32),
        ("dv_version_major", c_uint32),
        ("dv_version_minor", c_uint32),
        ("dv_profile", c_uint32),
        ("dv_level", c_uint32),
        ("dv_rpu_present", c_uint32),
        ("dv_el_present", c_uint32),
        ("dv_bl_present", c_uint32),
        ("dv_bl_signal_compatibility_id", c_uint32),
        ("dv_codecs", c_char * 32),
        ("has_mdcv", c_uint32),
        ("mdcv_primary_x", c_uint32 * 3),
        ("mdcv_primary_y", c_uint32 * 3),
        ("mdcv_white_x", c_uint32),
        ("mdcv_white_y", c_uint32),
        ("mdcv_max_luminance", c_uint32),
        ("mdcv_min_luminance", c_uint32),
        ("has_clli", c_uint32),
        ("max_cll", c_uint32),
        ("max_fall", c_uint32),
        ("frame_rate_num", c_uint32),
        ("frame_rate_den", c_uint32),
        ("language", c_char * 8),
        ("handler_name", c_char * 64),
        ("pcm_format", c_uint32),
        ("pcm_sample_size", c_uint32),
        ("pcm_little_endian", c_uint32),
        ("es_stream_type", c_uint32),
    ]


MP4_PCM_NONE = 0
MP4_PCM_INT = 1
MP4_PCM_FLOAT = 2


class Mp4Display(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("matrix", c_int32 * 9),
        ("rotation", c_int32),
        ("flip", c_uint32),
        ("projection", c_uint32),
        ("stereo", c_uint32),
        ("ambisonic_order", c_uint32),
        ("ambisonic_channels", c_uint32),
    ]


class Mp4TextCue(Structure):
    # Strings as addresses: each has its size (text may hold zero bytes).
    _fields_ = [
        ("size", c_uint32),
        ("start", c_int64),
        ("end", c_int64),
        ("text", c_void_p),
        ("text_size", c_uint32),
        ("settings", c_void_p),
        ("settings_size", c_uint32),
        ("id", c_void_p),
        ("id_size", c_uint32),
    ]


class Mp4SampleInfo(Structure):
    _fields_ = [
        ("dts", c_uint64),
        ("cts", c_uint64),
        ("pts", c_int64),
        ("position", c_uint64),
        ("size", c_uint32),
        ("duration", c_uint32),
        ("flags", c_uint32),
    ]


class Mp4Edit(Structure):
    _fields_ = [("segment_duration", c_uint64), ("media_time", c_int64), ("media_rate", c_int32)]


class Mp4OpenOptions(Structure):
    _fields_ = [("size", c_uint32), ("flags", c_uint32)]


class Mp4MovieInfo(Structure):
    # The leading fields; `size` tells the library where to stop.
    _fields_ = [("size", c_uint32), ("timescale", c_uint32), ("duration", c_uint64)]


class Mp4HttpOptions(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("connect_timeout_ms", c_uint32),
        ("stall_timeout_ms", c_uint32),
        ("retries", c_uint32),
        ("ca_file", c_char_p),
        ("ca_path", c_char_p),
    ]


class Mp4Tag(Structure):
    _fields_ = [("key", c_char_p), ("type", c_uint32), ("data", POINTER(c_uint8)), ("size", c_uint32)]


class Mp4StreamSample(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("track_id", c_uint32),
        ("dts", c_uint64),
        ("cts", c_uint64),
        ("pts", c_int64),
        ("duration", c_uint32),
        ("sample_size", c_uint32),
        ("flags", c_uint32),
        ("segment", c_uint64),
    ]


class Mp4Protection(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("scheme", c_char * 5),
        ("scheme_version", c_uint32),
        ("original_format", c_char * 5),
        ("default_is_protected", c_uint8),
        ("default_iv_size", c_uint8),
        ("default_kid", c_uint8 * 16),
        ("default_crypt_byte_block", c_uint8),
        ("default_skip_byte_block", c_uint8),
        ("default_constant_iv_size", c_uint8),
        ("default_constant_iv", c_uint8 * 16),
    ]


class Mp4Pssh(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("system_id", c_uint8 * 16),
        ("kid_count", c_uint32),
        ("kids", POINTER(c_uint8)),
        ("data_size", c_uint32),
        ("data", POINTER(c_uint8)),
        ("box_size", c_uint32),
        ("box", POINTER(c_uint8)),
    ]


class Mp4SampleCrypto(Structure):
    _fields_ = [
        ("size", c_uint32),
        ("flags", c_uint32),
        ("kid", c_uint8 * 16),
        ("iv_size", c_uint8),
        ("iv", c_uint8 * 16),
        ("crypt_byte_block", c_uint8),
        ("skip_byte_block", c_uint8),
        ("subsample_count", c_uint32),
        ("subsamples", POINTER(c_uint32)),
    ]


_FILE = c_void_p
_TRACK = c_void_p
_STREAM = c_void_p

# name: (restype, argtypes)
_SIGNATURES = {
    "nqmp4_status_string": (c_char_p, [c_uint32]),
    "nqmp4corefile_open": (c_uint32, [c_char_p, c_uint32, POINTER(_FILE)]),
    "nqmp4corefile_close": (None, [_FILE]),
    "nqmp4corefile_count_tracks_of_type": (c_uint32, [_FILE, c_uint32]),
    "nqmp4corefile_get_trackid_by_index_and_type": (c_uint32, [_FILE, c_int32, c_uint32, POINTER(c_uint32)]),
    "nqmp4corefile_get_chapter_by_index": (
        c_uint32, [_FILE, c_int32, POINTER(c_uint64), c_char_p, c_uint32]),
    "nqmp4coretrack_open": (_TRACK, [_FILE, c_uint32]),
    "nqmp4coretrack_close": (None, [_TRACK]),
    "nqmp4coretrack_get_next_sample": (c_uint32, [_TRACK, POINTER(Mp4CoreSample), c_uint32]),
    "nqmp4coretrack_seekto_sample": (c_uint32, [_TRACK, c_uint32]),
    "nqmp4coretrack_seekto_CTS": (c_uint32, [_TRACK, c_uint64, POINTER(c_uint64)]),
    "nqmp4coretrack_is_random_seekable": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_sample_count": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_next_sample_size": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_next_sample_position_in_file": (c_uint32, [_TRACK, POINTER(c_uint64)]),
    "nqmp4coretrack_get_media_type": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_trackid": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_timescale": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_duration": (c_uint64, [_TRACK]),
    "nqmp4coretrack_get_sample_type": (c_uint32, [_TRACK]),
    # Present in newer builds only.
    "nqmp4coretrack_get_codec_info": (c_uint32, [_TRACK, POINTER(Mp4CodecInfo)]),
    "nqmp4coretrack_get_sample_info": (c_uint32, [_TRACK, c_uint32, POINTER(Mp4SampleInfo)]),
    "nqmp4coretrack_get_edit_count": (c_uint32, [_TRACK]),
    "nqmp4coretrack_get_edit": (c_uint32, [_TRACK, c_uint32, POINTER(Mp4Edit)]),
    "nqmp4corefile_get_movie_timescale": (c_uint32, [_FILE]),
    "nqmp4corefile_open_with_options": (c_uint32, [c_char_p, POINTER(Mp4OpenOptions), POINTER(_FILE)]),
    "nqmp4corefile_get_tag_count": (c_uint32, [_FILE]),
    "nqmp4corefile_get_tag": (c_uint32, [_FILE, c_uint32, POINTER(Mp4Tag)]),
    "nqmp4corefile_get_chapter_count": (c_uint32, [_FILE]),
    "nqmp4corefile_get_chapter": (
        c_uint32, [_FILE, c_uint32, POINTER(c_uint64), POINTER(c_uint64), c_char_p, c_uint32]),
    "nqmp4corefile_get_movie_info": (c_uint32, [_FILE, POINTER(Mp4MovieInfo)]),
    "nqmp4coretrack_seek_to_time": (c_uint32, [_TRACK, c_int64, c_uint32, POINTER(c_uint32)]),
    "nqmp4_describe_error": (c_uint32, [c_char_p, c_uint32, c_char_p, c_uint32]),
    "nqmp4_last_network_error": (c_char_p, []),
    "nqmp4_get_http_options": (c_uint32, [POINTER(Mp4HttpOptions)]),
    "nqmp4_set_http_options": (c_uint32, [POINTER(Mp4HttpOptions)]),
    "nqmp4coretrack_get_display": (c_uint32, [_TRACK, POINTER(Mp4Display)]),
    "nqmp4coretrack_get_cues": (c_uint32, [_TRACK, c_uint32, POINTER(Mp4TextCue), c_uint32, POINTER(c_uint32)]),
    "nqmp4coretrack_get_captions": (c_uint32, [_TRACK, c_uint32, POINTER(c_uint8), c_uint32, POINTER(c_uint32)]),
}

# The stream interface and the encryption facts.
_SIGNATURES.update({
    "nqmp4_stream_open": (c_uint32, [POINTER(Mp4OpenOptions), POINTER(_STREAM)]),
    "nqmp4_stream_close": (None, [_STREAM]),
    "nqmp4_stream_set_limit": (c_uint32, [_STREAM, c_uint64]),
    "nqmp4_stream_append": (c_uint32, [_STREAM, c_char_p, ctypes.c_size_t]),
    "nqmp4_stream_end": (c_uint32, [_STREAM]),
    "nqmp4_stream_reset": (c_uint32, [_STREAM]),
    "nqmp4_stream_evict_before": (c_uint32, [_STREAM, c_uint32, c_uint64]),
    "nqmp4_stream_get_track_count": (c_uint32, [_STREAM]),
    "nqmp4_stream_get_track": (
        c_uint32, [_STREAM, c_uint32, POINTER(c_uint32), POINTER(c_uint32), POINTER(c_uint32)]),
    "nqmp4_stream_get_codec_info": (c_uint32, [_STREAM, c_uint32, POINTER(Mp4CodecInfo)]),
    "nqmp4_stream_next_sample": (c_uint32, [_STREAM, POINTER(Mp4StreamSample), c_void_p, c_uint32]),
    "nqmp4coretrack_get_protection": (c_uint32, [_TRACK, POINTER(Mp4Protection)]),
    "nqmp4corefile_get_pssh_count": (c_uint32, [_FILE]),
    "nqmp4corefile_get_pssh": (c_uint32, [_FILE, c_uint32, POINTER(Mp4Pssh)]),
    "nqmp4coretrack_get_sample_crypto": (c_uint32, [_TRACK, c_uint32, POINTER(Mp4SampleCrypto)]),
})


def _installed_paths() -> list:
    """Where an install put the library: recorded beside the package by the CMake install
    or the wheel build (``_paths.py``), then the prefix the package itself lies in
    (``<prefix>/lib/pythonX.Y/site-packages/nqmp4`` next to ``<prefix>/lib``)."""
    names = []
    try:
        from . import _paths  # type: ignore[attr-defined]

        names.append(_paths.LIBRARY)
    except ImportError:
        pass
    here = os.path.dirname(os.path.abspath(__file__))
    parts = here.split(os.sep)
    for i in range(len(parts) - 1, 0, -1):
        if parts[i].startswith("python3") and parts[i - 1].startswith("lib"):
            libdir = os.sep.join(parts[:i])
            names.append(os.path.join(libdir, SONAME))
            break
    return names


def _candidates() -> list:
    # An explicit choice wins (the tests point at the build's library this way, also where
    # another one is installed); then the install's own record, then the dynamic linker's.
    names = []
    env = os.environ.get("NQMP4_LIBRARY")
    if env:
        names.append(env)
    names.extend(n for n in _installed_paths() if os.path.exists(n))
    found = ctypes.util.find_library("nqmp4core")
    if found:
        names.append(found)
    names.append(SONAME)
    return names


def _load() -> ctypes.CDLL:
    errors = []
    for name in _candidates():
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            errors.append(str(e))
    raise ImportError("nqmp4: cannot load libnqmp4core (install it, or name it in NQMP4_LIBRARY): "
                      + "; ".join(errors))


lib = _load()
for _name, (_res, _args) in _SIGNATURES.items():
    if hasattr(lib, _name):
        _fn = getattr(lib, _name)
        _fn.restype = _res
        _fn.argtypes = _args


def has(name: str) -> bool:
    """True when the loaded library exports the C function `name`."""
    return hasattr(lib, name)


def status_string(status: int) -> str:
    text: Optional[bytes] = lib.nqmp4_status_string(status)
    return text.decode("utf-8", "replace") if text else "unknown status"


def describe_error(name: Optional[bytes], status: int) -> str:
    """The library's words for a failure of `name` with `status` (call it right after)."""
    if not has("nqmp4_describe_error"):
        return status_string(status)
    words = ctypes.create_string_buffer(256)
    if lib.nqmp4_describe_error(name, status, words, len(words)) != MP4_OK:
        return status_string(status)
    return words.value.decode("utf-8", "replace")
