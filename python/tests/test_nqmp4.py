"""Tests of the nqmp4 package against the C tool and the test media's ffprobe views.

NQMP4_LIBRARY names the shared library under test, NQMP4_TOOL the `nqmp4` tool
of the same build and NQMP4_TEST_DATA the folder of test media (CTest sets them).
"""
import json
import os
import pathlib
import struct
import subprocess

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


@pytest.mark.parametrize("path", MEDIA, ids=[p.name for p in MEDIA])
def test_seek_starts_at_the_sync_sample_at_or_before(path):
    raw = path.read_bytes()
    with nqmp4.open(str(path)) as f:
        for track in f.tracks:
            samples = list(track.samples())
            syncs = [s for s in samples if s.sync]
            if not syncs or samples[0].sync is None:
                continue
            end = max(s.seconds for s in samples)
            for seconds in (0.0, end / 3, end / 2, end, end + 10):
                reached = track.seek(seconds)
                before = [s for s in syncs if s.seconds <= seconds + 1e-9]
                want = max(before, key=lambda s: s.pts) if before else syncs[0]
                assert reached.pts == want.pts
                first = next(track.samples(data=True))
                assert first.index == reached.index and first.sync
                assert first.data == raw[first.position:first.position + first.size]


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
        assert track.duration == seconds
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
