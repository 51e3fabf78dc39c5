"""Tests of the nqmp4 package against the C tool and the test media's ffprobe views.

NQMP4_LIBRARY names the shared library under test, NQMP4_TOOL the `nqmp4` tool
of the same build and NQMP4_TEST_DATA the folder of test media (CTest sets them).
"""
import errno
import json
import os
import pathlib
import socket
import struct
import subprocess
import threading
import warnings
from fractions import Fraction

import pytest

import nqmp4

HERE = pathlib.Path(__file__).resolve().parent
DATA = pathlib.Path(os.environ.get("NQMP4_TEST_DATA", HERE.parent.parent / "tests" / "data"))
TOOL = os.environ.get("NQMP4_TOOL", "")
MEDIA = sorted(p for p in DATA.iterdir() if p.suffix in (".mp4", ".mov", ".m4a", ".3gp"))


def tool(*args):
    if not TOOL or not os.path.exists(TOOL):
        pytest.skip("NQMP4_TOOL not set: the C tool is needed for the comparison")
    out = subprocess.run([TOOL, "--json", *args], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def facts(path):
    """The ffprobe view of a test file (F.facts): the file's lines and one dict per track."""
    head, tracks, current = {}, [], None
    for line in (path.parent / (path.name + ".facts")).read_text().splitlines():
        if line.startswith("[track"):
            current = {}
            tracks.append(current)
        elif "=" in line:
            k, v = line.split("=", 1)
            (current if current is not None else head)[k] = v
    return head, tracks


@pytest.mark.parametrize("path", MEDIA, ids=[p.name for p in MEDIA])
def test_every_sample_equals_the_tool(path):
    info = tool("info", str(path))
    with nqmp4.open(str(path)) as f:
        opened = [t["id"] for t in info["tracks"] if t.get("opened", True) and t["samples"] > 0]
        assert [t.id for t in f.tracks if t.sample_count > 0] == opened
        raw = path.read_bytes()
        for track in f.tracks:
            if track.sample_count == 0:
                continue
            rows = tool("samples", "--track", str(track.id), str(path))["samples"]
            samples = list(track.samples(data=True))
            assert len(samples) == len(rows) == track.sample_count
            for s, row in zip(samples, rows):
                got = {"index": s.index, "dts": s.dts, "cts": s.cts, "size": s.size, "pos": s.position}
                want = {k: row[k] for k in got}
                for k in ("pts", "duration", "sync", "discard"):
                    if k in row:  # the tool of a library with sample facts
                        got[k] = getattr(s, k)
                        want[k] = row[k]
                assert got == want, f"track {track.id} sample {s.index}"
                # The bytes delivered through the track handle are the file's bytes there.
                assert s.data == raw[s.position:s.position + s.size]


@pytest.mark.parametrize("path", MEDIA, ids=[p.name for p in MEDIA])
def test_tracks_equal_ffprobe(path):
    if not (path.parent / (path.name + ".facts")).exists():
        pytest.skip("no ffprobe facts beside this file")
    _, tracks = facts(path)
    with nqmp4.open(str(path)) as f:
        by_id = {t.id: t for t in f.tracks}
        for want in tracks:
            track = by_id[int(want["track_id"])]
            assert track.timescale == int(want["timescale"])
            assert track.sample_count == int(want["nb_packets"])
            if "total_size" in want:
                assert sum(s.size for s in track.samples()) == int(want["total_size"])
            if "sync_samples" in want and track.codec is not None:
                assert sum(1 for s in track.samples() if s.sync) == int(want["sync_samples"])
            if track.codec is not None and "extradata" in want and want.get("codec_name") in ("h264", "aac"):
                assert track.codec.config.hex() == want["extradata"]


def test_chapters_equal_ffprobe():
    path = DATA / "h264_aac_chapters.mp4"
    head, _ = facts(path)
    with nqmp4.open(str(path)) as f:
        chapters = f.chapters
    assert len(chapters) == int(head["chapters"])
    for i, c in enumerate(chapters):
        assert round(c.start * 1000) == int(head[f"chapter.{i}.start_ms"])
        assert c.title == head[f"chapter.{i}.title"]
        if i + 1 < len(chapters):
            assert c.end == chapters[i + 1].start


def window_start(track):
    """Where the edit list's first edit with media begins on the presentation timeline (the empty
    edits before it), in the track's time scale; None without such an edit."""
    empty = 0.0
    for edit in track.edits:
        if edit.media_time != -1:
            return round(empty * track.timescale)
        empty += edit.segment_duration
    return None


def seek_reference(samples, t, mode, start=None):
    """The sample a seek to presentation time `t` (time-scale units) reaches, by brute force over
    every sample's facts as nqmp4coretrack_seek_to_time promises: a time before the edit list's
    window (`start`) is taken at its start; candidates are the sync samples
    (every sample for "exact", also for a track without sync samples), the kept ones when any is
    kept; "before" and "exact" take the latest presented at or before t (else the earliest),
    "after" the earliest at or after t (else the latest), "nearest" the nearer of the two, the
    earlier on a tie."""
    if start is not None:
        t = max(t, start)
    candidates = [s for s in samples if mode == "exact" or s.sync] or samples
    candidates = [s for s in candidates if not s.discard] or candidates
    at = [s for s in candidates if s.pts <= t]
    after = [s for s in candidates if s.pts >= t]
    at = max(at, key=lambda s: s.pts) if at else None
    after = min(after, key=lambda s: s.pts) if after else None
    lowest = min(candidates, key=lambda s: s.pts)
    highest = max(candidates, key=lambda s: s.pts)
    if mode == "after":
        return after or highest
    if mode == "nearest":
        if at and after:
            return at if t - at.pts <= after.pts - t else after
        return at or after
    return at or lowest


def seek_times(samples):
    """Presentation times (time-scale units) on, just before and just after every sample, and far
    outside the track."""
    times = {s.pts + d for s in samples for d in (-1, 0, 1)}
    lo, hi = min(s.pts for s in samples), max(s.pts for s in samples)
    return sorted(times | {lo - 100000, hi + 100000, 0})


@pytest.mark.parametrize("path", MEDIA, ids=[p.name for p in MEDIA])
def test_seek_starts_at_the_sync_sample_at_or_before(path):
    raw = path.read_bytes()
    with nqmp4.open(str(path)) as f:
        for track in f.tracks:
            samples = list(track.samples())
            syncs = [s for s in samples if s.sync]
            if not syncs or samples[0].sync is None:
                continue
            end = max(s.time for s in samples)
            for seconds in (0.0, end / 3, end / 2, end, end + 10):
                reached = track.seek(seconds)
                want = seek_reference(samples, round(Fraction(seconds) * track.timescale), "before",
                                      window_start(track))
                assert reached.pts == want.pts
                first = next(track.samples(data=True))
                assert first.index == reached.index and first.sync
                assert first.data == raw[first.position:first.position + first.size]


@pytest.mark.skipif(not nqmp4.library_has("nqmp4coretrack_seek_to_time"), reason="the library cannot seek by time")
@pytest.mark.parametrize("path", MEDIA, ids=[p.name for p in MEDIA])
def test_each_seek_mode_reaches_the_reference_sample(path):
    with nqmp4.open(str(path)) as f:
        for track in f.tracks:
            samples = list(track.samples())
            if not samples:
                continue
            for mode in ("before", "after", "nearest", "exact"):
                for t in seek_times(samples):
                    reached = track.seek(Fraction(t, track.timescale), mode)
                    want = seek_reference(samples, t, mode, window_start(track))
                    assert (reached.pts, reached.discard) == (want.pts, want.discard), \
                        f"track {track.id} mode {mode} time {t}"
                    assert samples[reached.index] == reached
                    # samples() goes on from the sample reached.
                    assert next(track.samples()).index == reached.index
            # The enumeration names the same modes.
            t = samples[len(samples) // 2].pts + 1
            assert track.seek(Fraction(t, track.timescale), nqmp4.SeekMode.AFTER) == \
                track.seek(Fraction(t, track.timescale), "after")


SEEK_FILES = [DATA / n for n in ("h264_aac_chapters.mp4", "hevc_aac.mp4", "vp9_opus51.mp4",
                                  "frag_negative_cts.mp4", "ac3.mp4") if (DATA / n).exists()]


@pytest.mark.skipif(not nqmp4.library_has("nqmp4coretrack_seek_to_time"), reason="the library cannot seek by time")
@pytest.mark.parametrize("path", SEEK_FILES, ids=[p.name for p in SEEK_FILES])
def test_the_tool_and_the_package_reach_the_same_sample(path):
    # Times that are whole in both programs' arithmetic (halves of a second, exact in binary).
    with nqmp4.open(str(path)) as f:
        for track in f.tracks:
            if track.sample_count == 0:
                continue
            for mode in ("before", "after", "nearest", "exact"):
                for seconds in (0.0, 0.5, 1.0, 1.5):
                    reached = track.seek(seconds, mode)
                    row = tool("seek", str(path), "--track", str(track.id), "--time", str(seconds), "--mode", mode)
                    assert row["reached"]["index"] == reached.index, (track.id, mode, seconds)
                    assert row["reached"]["pts"] == reached.pts, (track.id, mode, seconds)


def test_seek_refuses_an_unknown_mode_and_keeps_its_place():
    with nqmp4.open(str(DATA / "h264_aac_chapters.mp4")) as f:
        video = f.tracks[0]
        reached = video.seek(1.0, "after")
        for mode in ("closest", "BEFORE", "", None, 7, True):
            with pytest.raises(ValueError):
                video.seek(0.5, mode)
        assert next(video.samples()).index == reached.index


def test_open_errors_carry_status_and_message(tmp_path):
    text = tmp_path / "text.mp4"
    text.write_bytes(b"this is not a movie at all, just words" * 4)
    good = (DATA / "h264_aac_chapters.mp4").read_bytes()
    cut = tmp_path / "cut.mp4"
    moov = good.find(b"moov")
    cut.write_bytes(good[:moov + 100])
    cases = [
        (tmp_path / "missing.mp4", 9),  # MP4_ERROR
        (tmp_path, None),               # a directory: some failure status
        (text, None),
        (cut, None),
    ]
    for name, status in cases:
        with pytest.raises(nqmp4.Error) as e:
            nqmp4.open(str(name), strict=True)
        if status is not None:
            assert e.value.status == status
        assert e.value.status != 6
        assert str(name) in e.value.message and f"status {e.value.status}" in str(e.value)


def _box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def _full(kind, version, payload, flags=0):
    return _box(kind, struct.pack(">I", version << 24 | flags) + payload)


def _movie_with_duration(version, duration):
    """One AAC track of three samples whose movie and media headers (of `version`) hold
    `duration` at time scale 1000."""
    times = (struct.pack(">QQIQ", 0, 0, 1000, duration) if version == 1
             else struct.pack(">IIII", 0, 0, 1000, duration))
    matrix = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    mvhd = _full(b"mvhd", version, times + struct.pack(">IH", 0x10000, 0x100) + bytes(10) + matrix
                 + bytes(24) + struct.pack(">I", 2))
    tkhd = _full(b"tkhd", 0, struct.pack(">IIIII", 0, 0, 1, 0, 0) + bytes(8) + struct.pack(">HHHH", 0, 0, 0x100, 0)
                 + matrix + struct.pack(">II", 0, 0), flags=7)
    mdhd = _full(b"mdhd", version, times + struct.pack(">HH", 0x55C4, 0))
    hdlr = _full(b"hdlr", 0, struct.pack(">I", 0) + b"soun" + bytes(12) + b"sound\0")
    # AAC LC, 44100 Hz, stereo: an ES descriptor around the AudioSpecificConfig 12 10.
    config = bytes([0x40, 0x15]) + bytes(11) + bytes([0x05, 0x02, 0x12, 0x10])
    es = bytes([0x00, 0x01, 0x00, 0x04, len(config)]) + config
    esds = _full(b"esds", 0, bytes([0x03, len(es)]) + es)
    mp4a = _box(b"mp4a", bytes(6) + struct.pack(">HHHIHHHHI", 1, 0, 0, 0, 2, 16, 0, 0, 44100 << 16) + esds)
    stsd = _full(b"stsd", 0, struct.pack(">I", 1) + mp4a)
    stts = _full(b"stts", 0, struct.pack(">III", 1, 3, 23))
    stsc = _full(b"stsc", 0, struct.pack(">IIII", 1, 1, 3, 1))
    stsz = _full(b"stsz", 0, struct.pack(">IIIII", 0, 3, 10, 11, 12))
    ftyp = _box(b"ftyp", b"isom" + struct.pack(">I", 0) + b"isom")

    def moov(chunk_offset):
        stco = _full(b"stco", 0, struct.pack(">II", 1, chunk_offset))
        stbl = _box(b"stbl", stsd + stts + stsc + stsz + stco)
        dinf = _box(b"dinf", _full(b"dref", 0, struct.pack(">I", 1) + _full(b"url ", 0, b"", flags=1)))
        minf = _box(b"minf", _full(b"smhd", 0, bytes(4)) + dinf + stbl)
        return _box(b"moov", mvhd + _box(b"trak", tkhd + _box(b"mdia", mdhd + hdlr + minf)))

    head = ftyp + moov(0)
    return ftyp + moov(len(head) + 8) + _box(b"mdat", bytes(33))


@pytest.mark.parametrize("version,duration,seconds", [
    (0, 0xFFFFFFFF, None),
    (1, 0xFFFFFFFFFFFFFFFF, None),
    (0, 0xFFFFFFFE, 0xFFFFFFFE / 1000),
    (1, 0x100000005, 0x100000005 / 1000),
], ids=["v0_all_ones", "v1_all_ones", "v0_one_less", "v1_beyond_32_bits"])
def test_duration_of_all_ones_is_none(tmp_path, version, duration, seconds):
    path = tmp_path / "movie.mp4"
    path.write_bytes(_movie_with_duration(version, duration))
    with nqmp4.open(str(path)) as f:
        track = f.tracks[0]
        assert track.media_duration == duration
        assert track.duration == (None if seconds is None else duration)
        assert track.duration_seconds == seconds
        assert [s.size for s in track.samples()] == [10, 11, 12]


def test_closed_twice_and_use_after_close():
    f = nqmp4.open(str(DATA / "h264_aac_chapters.mp4"))
    track = f.tracks[0]
    running = track.samples(data=True)
    assert next(running).index == 0
    f.close()
    f.close()  # closing again does nothing
    assert f.closed
    with pytest.raises(nqmp4.Error):
        next(running)
    with pytest.raises(nqmp4.Error):
        list(track.samples())
    with pytest.raises(nqmp4.Error):
        track.seek(0.5)
    with pytest.raises(nqmp4.Error):
        f.tracks
    with pytest.raises(nqmp4.Error):
        f.chapters


def test_with_block_closes_and_iterations_are_independent():
    with nqmp4.open(str(DATA / "h264_aac_chapters.mp4")) as f:
        video = f.tracks[0]
        a, b = video.samples(data=True), video.samples(data=True)
        pairs = [(next(a), next(b)) for _ in range(3)]
        assert all(x == y for x, y in pairs)
    assert f.closed


def ffprobe_view(path):
    """ffprobe's -show_format -show_chapters view beside a file (F.ffprobe): format tags and chapters."""
    view = path.parent / (path.name + ".ffprobe")
    tags, chapters, section, current = {}, [], None, None
    for line in view.read_text().splitlines():
        if line in ("[FORMAT]", "[CHAPTER]"):
            section = line
            current = {}
            if section == "[CHAPTER]":
                chapters.append(current)
        elif line.startswith("[/"):
            section = None
        elif section == "[FORMAT]" and line.startswith("TAG:"):
            k, v = line[4:].split("=", 1)
            tags[k] = v
        elif section == "[CHAPTER]" and "=" in line:
            k, v = line.split("=", 1)
            current[k] = v
    return tags, chapters


TAGGED = sorted(p for p in MEDIA if (p.parent / (p.name + ".ffprobe")).exists())


@pytest.mark.skipif(not nqmp4.library_has("nqmp4corefile_get_tag_count"), reason="the library has no tag functions")
@pytest.mark.parametrize("path", TAGGED, ids=[p.name for p in TAGGED])
def test_tags_chapters_and_cover_equal_ffprobe(path):
    want_tags, want_chapters = ffprobe_view(path)
    with nqmp4.open(str(path)) as f:
        tags = {t.key: t for t in f.tags}
        chapters = f.chapters
    compared = 0
    for key in ("title", "artist", "album", "album_artist", "genre", "date", "comment", "composer", "copyright",
                "track", "disc"):
        if key in want_tags:
            assert key in tags and tags[key].value == want_tags[key], key
            compared += 1
    cover = path.parent / (path.name + ".cover")
    if cover.exists():
        assert tags["cover"].mime in ("image/jpeg", "image/png")
        assert tags["cover"].data == cover.read_bytes()
        compared += 1
    assert len(chapters) == len(want_chapters)
    for c, w in zip(chapters, want_chapters):
        assert round(c.start * 1000) == round(float(w["start_time"]) * 1000)
        assert round(c.end * 1000) == round(float(w["end_time"]) * 1000)
        assert c.title == w.get("TAG:title", "")
    assert compared or chapters


class _RangeHandler(__import__("http.server").server.BaseHTTPRequestHandler):
    """Serves DATA's files with byte ranges, as the library's HTTP source asks for them."""

    def _send(self, body_wanted):
        path = DATA / self.path.lstrip("/")
        if not path.is_file():
            self.send_error(404)
            return
        data = path.read_bytes()
        start, end = 0, len(data) - 1
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            first, _, last = rng[6:].partition("-")
            start = int(first) if first else 0
            end = min(int(last), len(data) - 1) if last else len(data) - 1
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        if body_wanted:
            self.wfile.write(data[start:end + 1])

    def do_GET(self):
        self._send(True)

    def do_HEAD(self):
        self._send(False)

    def log_message(self, *args):
        pass


@pytest.fixture
def http_base():
    import http.server
    import threading

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _RangeHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    server.server_close()


def test_open_over_http_gives_the_local_samples(http_base):
    name = "h264_aac_chapters.mp4"
    with nqmp4.open(str(DATA / name)) as local, nqmp4.open(http_base + name) as remote:
        assert [t.id for t in remote.tracks] == [t.id for t in local.tracks]
        for a, b in zip(local.tracks, remote.tracks):
            assert list(b.samples(data=True)) == list(a.samples(data=True))
    with pytest.raises(nqmp4.Error) as e:
        nqmp4.open(http_base + "missing.mp4")
    assert e.value.status == 101  # MP4_HTTP_ERROR


# ---- Errors as OSError ------------------------------------------------------------------------------

@pytest.fixture
def refused_url():
    """An address on loopback whose port refuses connections: bound, never listening."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    yield f"http://127.0.0.1:{s.getsockname()[1]}/a.mp4"
    s.close()


@pytest.fixture
def silent_url():
    """A server that accepts connections and never answers."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    yield f"http://127.0.0.1:{s.getsockname()[1]}/a.mp4"
    s.close()


@pytest.fixture
def http_timeouts():
    """Short timeouts and no retries for the opens of a test; the defaults again after it."""
    options = nqmp4._lib.Mp4HttpOptions()
    options.size = ctypes_sizeof(options)
    options.connect_timeout_ms, options.stall_timeout_ms, options.retries = 2000, 300, 0
    assert nqmp4._lib.lib.nqmp4_set_http_options(options) == 6
    yield
    assert nqmp4._lib.lib.nqmp4_set_http_options(None) == 6


def ctypes_sizeof(value):
    import ctypes

    return ctypes.sizeof(value)


def _raised(name):
    with pytest.raises(nqmp4.Error) as e:
        nqmp4.open(name)
    return e.value


def test_open_failures_are_os_errors_with_errno(tmp_path, refused_url, http_base):
    unreadable = tmp_path / "unreadable.mp4"
    unreadable.write_bytes(b"bytes")
    unreadable.chmod(0)
    cases = [
        (str(tmp_path / "missing.mp4"), FileNotFoundError, errno.ENOENT, 9, "no such file"),
        (str(tmp_path), IsADirectoryError, errno.EISDIR, 9, "is a directory"),
        (refused_url, ConnectionRefusedError, errno.ECONNREFUSED, 100, "connection refused"),
        (http_base + "missing.mp4", None, None, 101, "HTTP 404"),
    ]
    if not os.access(unreadable, os.R_OK):  # permissions do not bind the superuser
        cases.append((str(unreadable), PermissionError, errno.EACCES, 9, "permission denied"))
    for name, builtin, code, status, words in cases:
        e = _raised(name)
        assert isinstance(e, OSError)
        if builtin is not None:
            assert isinstance(e, builtin), name
        assert e.errno == code, name
        assert e.status == status, name
        assert e.strerror == e.message if code is not None else e.strerror is None
        assert e.message.startswith(f"{name}: {words}"), e.message
        assert e.filename == name
        assert str(e) == f"{e.message} (status {status})"
    unreadable.chmod(0o600)


def test_a_stalled_server_is_a_timeout(silent_url, http_timeouts):
    e = _raised(silent_url)
    assert isinstance(e, TimeoutError)
    assert (e.errno, e.status) == (errno.ETIMEDOUT, 102)


def test_credentials_in_an_address_are_never_shown(http_base):
    secret = http_base.replace("http://", "http://someone:s3cr3t@") + "missing.mp4"
    e = _raised(secret)
    assert e.status == 101 and "HTTP 404" in e.message
    for text in (str(e), repr(e), e.message, e.filename):
        assert "s3cr3t" not in text and "someone" not in text
    assert e.filename == http_base.replace("http://", "http://***@") + "missing.mp4"
    with nqmp4.open(http_base.replace("http://", "http://someone:s3cr3t@") + "h264_aac_chapters.mp4") as f:
        assert "s3cr3t" not in repr(f)


def test_errors_pickle_as_they_were():
    import pickle

    e = _raised("/nonexistent/nqmp4/missing.mp4")
    again = pickle.loads(pickle.dumps(e))
    assert type(again) is type(e) and isinstance(again, FileNotFoundError)
    assert (again.errno, again.status, again.message, again.filename) == (e.errno, e.status, e.message, e.filename)


# ---- Units, enumerations, reprs ---------------------------------------------------------------------

def ffprobe_packets(path):
    """The .packets view beside a file: per track identifier its time base and packets by position."""
    streams, current = {}, None
    for line in (path.parent / (path.name + ".packets")).read_text().splitlines():
        if line.startswith("stream "):
            fields = dict(x.split("=", 1) for x in line.split()[1:])
            current = {"time_base": Fraction(fields["time_base"]), "packets": {}}
            streams[int(fields["track_id"])] = current
        elif line.strip() and current is not None:
            pts, dts, duration, flags, pos = line.split()
            if pos != "N/A":
                current["packets"][int(pos)] = (pts, duration, flags)
    return streams


def movie_header_duration(data):
    """Seconds of the movie header ("mvhd") read from the bytes, None for 0 or all ones."""
    at = data.find(b"mvhd")
    version = data[at + 4]
    if version == 1:
        timescale, duration = struct.unpack(">IQ", data[at + 24:at + 36])
        unknown = 0xFFFFFFFFFFFFFFFF
    else:
        timescale, duration = struct.unpack(">II", data[at + 16:at + 24])
        unknown = 0xFFFFFFFF
    return None if duration in (0, unknown) or timescale == 0 else duration / timescale


PACKETED = sorted(p for p in MEDIA if (p.parent / (p.name + ".packets")).exists())


@pytest.mark.parametrize("path", PACKETED, ids=[p.name for p in PACKETED])
def test_times_are_in_the_time_base_ffprobe_gives(path):
    streams = ffprobe_packets(path)
    compared = 0
    with nqmp4.open(str(path)) as f:
        data = path.read_bytes()
        want = movie_header_duration(data)
        if want is not None and b"mvex" not in data:  # fragments may last beyond the header's duration
            assert f.duration == pytest.approx(want, abs=1e-9)
        for track in f.tracks:
            if track.id not in streams:
                continue
            stream = streams[track.id]
            assert track.time_base == stream["time_base"]
            assert isinstance(track.duration, int)
            assert track.duration_seconds == pytest.approx(float(track.duration * track.time_base))
            for s in track.samples():
                assert s.time_base == track.time_base
                assert s.time == pytest.approx(float(s.pts * track.time_base), abs=1e-12)
                row = stream["packets"].get(s.position)
                if row and row[1] != "N/A":
                    assert s.duration == int(row[1]), f"track {track.id} sample {s.index}"
                    assert s.sync == (row[2][0] == "K")
                    compared += 1
                assert s.flags == ((nqmp4.SampleFlag.SYNC if s.sync else 0)
                                   | (nqmp4.SampleFlag.DISCARD if s.discard else 0))
    assert compared


def test_seconds_is_a_deprecated_name_of_time():
    with nqmp4.open(str(DATA / "h264_aac_chapters.mp4")) as f:
        s = list(f.tracks[1].samples())[3]
    with pytest.deprecated_call():
        assert s.seconds == s.time
    assert s.time == pytest.approx(s.pts / 44100)


def test_codes_are_enumerations_and_reprs_show_values():
    path = DATA / "h264_aac_chapters.mp4"
    _, tracks = facts(path)
    with nqmp4.open(str(path)) as f:
        for track, want in zip(f.tracks, tracks):
            # ffprobe's codec types; its "subtitle" covers the text and subtitle handlers.
            kinds = {"video": {nqmp4.MediaType.VIDEO}, "audio": {nqmp4.MediaType.AUDIO},
                     "subtitle": {nqmp4.MediaType.TEXT, nqmp4.MediaType.SUBTITLE}}[want["type"]]
            assert track.media_type in kinds and isinstance(track.media_type, nqmp4.MediaType)
            assert track.type == track.media_type.label
            assert f"time_base={track.time_base}" in repr(track)
            assert want.get("codec_name", "") == "" or track.codec.codecs in repr(track)
        video, audio = f.tracks[0], f.tracks[1]
        assert "codecs='avc1." in repr(video.codec) and "width=160 height=120" in repr(video.codec)
        assert "sample_rate=44100 channels=2" in repr(audio.codec)
        first = next(audio.samples())
        assert first.flags == nqmp4.SampleFlag.SYNC | nqmp4.SampleFlag.DISCARD  # AAC priming before the edit
        assert f"pts={first.pts}" in repr(first) and "flags=SYNC|DISCARD" in repr(first)
        tags = {t.key: t for t in f.tags}
    title = tags["title"]
    assert title.type is nqmp4.TagType.TEXT and title.type == nqmp4.TAG_TEXT == 1
    assert repr(title) == f"Tag(key='title' type=TEXT value={title.value!r})"
    cover = nqmp4.Tag("cover", nqmp4.TagType.PNG, b"\x89PNG....")
    assert repr(cover) == "Tag(key='cover' type=PNG value=<8 bytes image/png>)"
    assert nqmp4.PieceFlag.LAST_PIECE == 2 and nqmp4.SeekMode.EXACT == 3 and nqmp4.Status.NO_MOVIE == 87


def test_the_module_exports_its_names_only():
    assert set(nqmp4.__all__) <= set(dir(nqmp4))
    public = {n for n in dir(nqmp4) if not n.startswith("_")}
    assert public == set(nqmp4.__all__) - {"__version__"}
    for module in ("os", "sys", "ctypes", "enum", "errno", "re", "warnings", "annotations"):
        assert not hasattr(nqmp4, module), module
    assert (pathlib.Path(nqmp4.__file__).parent / "py.typed").exists()
