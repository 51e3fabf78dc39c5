"""nqmp4.Stream against ffprobe's packets of the same segments read as one file
(tests/data/stream/*.packets, made by scripts/make_stream_media.sh), and against
the init segments' own boxes read here."""
import dataclasses
import os
import pathlib
import random
import struct
import zlib
from fractions import Fraction

import pytest

import nqmp4

HERE = pathlib.Path(__file__).resolve().parent
DATA = pathlib.Path(os.environ.get("NQMP4_TEST_DATA", HERE.parent.parent / "tests" / "data"))
STREAM = DATA / "stream"

# label, files in stream order, packets, whether ffprobe's pts are the stream's (for negative
# composition offsets ffprobe puts back the delay they took out: one shift per track).
PRESENTATIONS = [
    ("dash", ["stream/dash/init-0.mp4"] + [f"stream/dash/seg-0-{n}.m4s" for n in range(1, 5)],
     "stream/dash_0.packets", True),
    ("hls", ["stream/hls/init.mp4"] + [f"stream/hls/seg{n}.m4s" for n in range(4)], "stream/hls.packets", True),
    ("cmaf", ["stream/cmaf.mp4"], "stream/cmaf.packets", False),
    ("progressive", ["h264_aac_chapters.mp4"], "stream/progressive.packets", True),
]


def read_packets(name):
    """ffprobe's packets: (track_id, pts, dts, duration, key, size, adler32) per line."""
    rows = []
    for line in (DATA / name).read_text().split("\n"):
        if line.strip():
            tid, pts, dts, duration, key, size, adler = line.split()
            rows.append((int(tid), int(pts), int(dts), int(duration), key == "K", int(size), int(adler, 16)))
    return rows


def feed(stream, data, sizes):
    """Appends `data` cut into pieces of `sizes` (repeated), taking what is complete after each."""
    taken, at, k = [], 0, 0
    while at < len(data):
        n = sizes[k % len(sizes)]
        k += 1
        stream.append(data[at:at + n])
        at += n
        taken.extend(stream)
        assert stream.next_sample() is None  # the iteration stopped because nothing is complete
    return taken


def expect_packets(taken, packets, pts_exact=True):
    """Each track's samples against ffprobe's packets in the same place: size, key flag, bytes,
    duration (but the last, and where ffprobe gives none), pts, and dts moved by one shift per
    track (ffprobe moves them by the edit list). Samples past ffprobe's are discarded ones."""
    for tid in dict.fromkeys(p[0] for p in packets):
        want = [p for p in packets if p[0] == tid]
        got = [s for s in taken if s.track_id == tid]
        assert len(got) >= len(want), f"track {tid}"
        assert all(s.discard for s in got[len(want):]), f"track {tid}: extra samples not discarded"
        shift = got[0].dts - want[0][2]
        pts_shift = 0 if pts_exact else got[0].pts - want[0][1]
        for i, (s, (_, pts, dts, duration, key, size, adler)) in enumerate(zip(got, want)):
            where = f"track {tid} sample {i}"
            assert (s.pts - pts, s.dts - dts, s.size, len(s.data), s.sync, zlib.adler32(s.data)) == \
                   (pts_shift, shift, size, size, key, adler), where
            if duration and i + 1 < len(want):
                assert s.duration == duration, where


def segments_of(files):
    return [(DATA / f).read_bytes() for f in files]


@pytest.mark.parametrize("label,files,packets,pts_exact", PRESENTATIONS, ids=[p[0] for p in PRESENTATIONS])
@pytest.mark.parametrize("cuts", ["whole segments", "random cuts", "byte by byte"])
def test_fed_any_way_every_sample_equals_ffprobe(label, files, packets, pts_exact, cuts):
    segments = segments_of(files)
    rng = random.Random(7)
    with nqmp4.Stream() as stream:
        if cuts == "whole segments":
            taken, by_segment = [], []
            for data in segments:
                now = feed(stream, data, [len(data)])
                by_segment.append(now)
                taken += now
            if len(files) > 1:
                # Whole segments: what an append makes complete is that media segment's samples.
                assert by_segment[0] == []
                for k, now in enumerate(by_segment[1:]):
                    assert now and {s.segment for s in now} == {k}, f"segment {k}"
            else:
                assert [s.segment for s in taken] == sorted(s.segment for s in taken)
        else:
            sizes = [rng.randint(1, 3000) for _ in range(200)] if cuts == "random cuts" else [1]
            taken = feed(stream, b"".join(segments), sizes)
        stream.end()
        taken += list(stream)
        assert stream.next_sample() is None
    expect_packets(taken, read_packets(packets), pts_exact)
    assert not any(s.new_init for s in taken)


# ---- The init segment read here ---------------------------------------------------------------

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def boxes(data, start=0, end=None):
    """(type, payload start, box end) of each box in data[start:end], into the containers."""
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, at)
        head = 8
        if size == 1:
            size, head = struct.unpack_from(">Q", data, at + 8)[0], 16
        elif size == 0:
            size = end - at
        if size < head or at + size > end:
            return
        yield kind, at + head, at + size
        if kind in CONTAINERS:
            yield from boxes(data, at + head, at + size)
        at += size


def init_tracks(data):
    """track id -> (handler type, media time scale, avcC payload or None), in "moov" order."""
    tracks, current = {}, None
    for kind, body, end in boxes(data):
        if kind == b"tkhd":
            version = data[body]
            current = struct.unpack_from(">I", data, body + (20 if version == 1 else 12))[0]
            tracks[current] = [None, None, None]
        elif kind == b"mdhd":
            version = data[body]
            tracks[current][1] = struct.unpack_from(">I", data, body + (20 if version == 1 else 12))[0]
        elif kind == b"hdlr":
            tracks[current][0] = data[body + 8:body + 12]
        elif kind == b"stsd":
            at = data.find(b"avcC", body, end)
            if at > 0:
                size = struct.unpack_from(">I", data, at - 4)[0]
                tracks[current][2] = data[at + 4:at - 4 + size]
    return tracks


HANDLERS = {b"vide": nqmp4.MediaType.VIDEO, b"soun": nqmp4.MediaType.AUDIO}


@pytest.mark.parametrize("init", ["stream/hls/init.mp4", "stream/dash/init-0.mp4", "stream/cmaf.mp4"])
def test_tracks_are_the_init_segments(init):
    data = (DATA / init).read_bytes()
    want = init_tracks(data)
    with nqmp4.Stream() as stream:
        assert stream.tracks == []
        # Up to the end of the "moov": the tracks are known before any media segment.
        moov_end = next(end for kind, _, end in boxes(data) if kind == b"moov")
        stream.append(data[:moov_end])
        tracks = stream.tracks
        assert [t.id for t in tracks] == list(want)
        for t in tracks:
            handler, timescale, avcc = want[t.id]
            assert t.media_type == HANDLERS[handler]
            assert t.timescale == timescale and t.time_base == Fraction(1, timescale)
            if avcc is not None:
                assert t.codec.config == avcc
        with nqmp4.open(str(DATA / init)) as f:  # the same init segment read as a file
            if all(t.sample_count == 0 for t in f.tracks):  # (facts of its samples aside)
                assert [t.codec for t in tracks] == [f.track(t.id).codec for t in tracks]
        stream.append(data[moov_end:])
        by_id = {t.id: t for t in tracks}
        for s in stream:
            assert s.time_base == by_id[s.track_id].time_base
            assert s.time == pytest.approx(s.pts / by_id[s.track_id].timescale)


def from_key(packets, nth, before):
    """The packets from the `nth` key frame (from 0) on, or those before it."""
    out, keys = [], -1
    for p in packets:
        keys += p[4]
        if (keys >= nth) != before:
            out.append(p)
    return out


@pytest.mark.parametrize("reset", [False, True], ids=["switch", "switch after a reset"])
def test_a_new_init_switches_representation_on_the_same_timeline(reset):
    high, low = read_packets("stream/dash_0.packets"), read_packets("stream/dash_1.packets")
    init0, init1 = (STREAM / "dash/init-0.mp4").read_bytes(), (STREAM / "dash/init-1.mp4").read_bytes()
    changed = init_tracks(init0)[1][2] != init_tracks(init1)[1][2]
    with nqmp4.Stream() as stream:
        taken = feed(stream, init0, [len(init0)])
        for n in (1, 2):
            taken += feed(stream, (STREAM / f"dash/seg-0-{n}.m4s").read_bytes(), [1 << 20])
        if reset:
            taken += feed(stream, (STREAM / "dash/seg-0-3.m4s").read_bytes()[:200], [200])
            stream.reset()
        before = len(taken)
        taken += feed(stream, init1, [len(init1)])
        for n in (3, 4):
            taken += feed(stream, (STREAM / f"dash/seg-1-{n}.m4s").read_bytes(), [777])
        stream.end()
        taken += list(stream)
    expect_packets(taken, from_key(high, 2, True) + from_key(low, 2, False))
    assert [s.new_init for s in taken] == [changed and i == before for i in range(len(taken))]
    assert taken[before].segment == 2


@pytest.mark.parametrize("cut", [100, -3000], ids=["in the moof", "deep in the mdat"])
def test_a_reset_drops_the_segment_cut_short_and_it_comes_again(cut):
    segs = segments_of(["stream/hls/init.mp4"] + [f"stream/hls/seg{n}.m4s" for n in range(4)])
    with nqmp4.Stream() as stream:
        taken = feed(stream, segs[0], [len(segs[0])]) + feed(stream, segs[1], [len(segs[1])])
        partial = feed(stream, segs[2][:cut], [len(segs[2])])
        assert bool(partial) == (cut < 0)
        stream.reset()
        rest = []
        for data in segs[2:]:
            rest += feed(stream, data, [len(data)])
        stream.end()
        rest += list(stream)
    expect_packets(taken + rest, read_packets("stream/hls.packets"))
    # What was taken of the cut segment is the start of what came again (its "moof" a new one).
    assert [dataclasses.replace(s, segment=0) for s in rest[:len(partial)]] == \
           [dataclasses.replace(s, segment=0) for s in partial]


def test_eviction_drops_a_tracks_samples_before_a_time():
    data = b"".join(segments_of(["stream/hls/init.mp4"] + [f"stream/hls/seg{n}.m4s" for n in range(4)]))
    with nqmp4.Stream() as stream:
        stream.append(data)
        stream.end()
        everything = list(stream)
    video = [s for s in everything if s.track_id == 1]
    cut = video[40].dts
    with nqmp4.Stream() as stream:
        stream.append(data)
        stream.evict_before(1, cut)
        with pytest.raises(nqmp4.Error):
            stream.evict_before(9, 0)  # no such track
        stream.end()
        kept = list(stream)
    assert kept == [s for s in everything if s.track_id != 1 or s.dts >= cut]


def test_failures_raise_with_the_librarys_words_and_stay_until_a_reset():
    init = (STREAM / "hls/init.mp4").read_bytes()
    seg = (STREAM / "hls/seg0.m4s").read_bytes()
    mdat_at = next(body - 8 for kind, body, _ in boxes(seg) if kind == b"mdat")
    with nqmp4.Stream() as stream:
        # Media before any "moov" cannot be placed.
        with pytest.raises(nqmp4.Error) as e:
            stream.append(seg[mdat_at:])
        assert isinstance(e.value, OSError) and e.value.status == nqmp4.Status.NO_MOVIE
        assert e.value.message.startswith("stream append")
        with pytest.raises(nqmp4.Error) as again:
            stream.append(init)
        assert again.value.status == nqmp4.Status.NO_MOVIE
        stream.reset()
        stream.append(init)
        stream.append(seg[:-10])
        with pytest.raises(nqmp4.Error) as short:
            stream.end()  # the data ends inside the "mdat"
        assert short.value.status == nqmp4.Status.END_OF_FILE
        with pytest.raises(nqmp4.Error):
            stream.append(seg)  # nothing after the end
    assert stream.closed
    with pytest.raises(nqmp4.Error, match="closed"):
        stream.append(init)
    with pytest.raises(nqmp4.Error):
        nqmp4.Stream(options=0x100)
    with pytest.raises(ValueError):
        nqmp4.Stream(limit=0)


def test_a_box_past_the_limit_is_refused():
    init = (STREAM / "hls/init.mp4").read_bytes()
    moov = next((body - 8, end) for kind, body, end in boxes(init) if kind == b"moov")
    with nqmp4.Stream(limit=moov[1] - moov[0] - 1) as stream:
        with pytest.raises(nqmp4.Error) as e:
            stream.append(init)
        assert e.value.status == nqmp4.Status.ERROR
    with nqmp4.Stream(options=nqmp4.OpenFlag.TOLERANT, limit=moov[1] - moov[0]) as stream:
        stream.append(init)
        assert len(stream.tracks) == 2


def test_an_init_that_changes_a_track_or_adds_one_marks_their_first_samples():
    # DASH video, then HLS's init (another decoder configuration, an audio track more) and
    # its segments from the third second on.
    dash, hls = STREAM / "dash", STREAM / "hls"
    first, second = (dash / "init-0.mp4").read_bytes(), (hls / "init.mp4").read_bytes()
    before, after = init_tracks(first), init_tracks(second)
    assert before[1][2] != after[1][2] and 2 not in before
    with nqmp4.Stream() as stream:
        taken = feed(stream, first, [len(first)])
        for n in (1, 2):
            taken += feed(stream, (dash / f"seg-0-{n}.m4s").read_bytes(), [1 << 20])
        switch = len(taken)
        taken += feed(stream, second, [len(second)])
        for n in (2, 3):
            taken += feed(stream, (hls / f"seg{n}.m4s").read_bytes(), [1000])
        stream.end()
        taken += list(stream)
    firsts = {}
    for i, s in enumerate(taken[switch:], switch):
        firsts.setdefault(s.track_id, i)
    assert [i for i, s in enumerate(taken) if s.new_init] == sorted(firsts.values())
    assert set(firsts) == {1, 2}
    for s in taken:
        assert s.time_base == Fraction(1, (after if s.track_id == 2 else before)[s.track_id][1])
    video = [p for p in read_packets("stream/dash_0.packets") if p[0] == 1]
    hls_video = [p for p in read_packets("stream/hls.packets") if p[0] == 1]
    # Each init its own edit list: the decoding times of each part have their own shift.
    expect_packets([s for s in taken[:switch]], from_key(video, 2, True))
    expect_packets([s for s in taken[switch:] if s.track_id == 1], from_key(hls_video, 2, False))


def test_samples_whose_bytes_never_came_fail_after_the_end():
    init, seg = (STREAM / "hls/init.mp4").read_bytes(), (STREAM / "hls/seg0.m4s").read_bytes()
    packets = read_packets("stream/hls.packets")
    with nqmp4.Stream() as stream:
        stream.append(init + seg[:-3000])
        complete = list(stream)
        assert 0 < len(complete) < sum(1 for p in packets if p[0] == 1)
        with pytest.raises(nqmp4.Error) as ended:
            stream.end()
        assert ended.value.status == nqmp4.Status.END_OF_FILE
        with pytest.raises(nqmp4.Error) as missing:
            list(stream)
        assert missing.value.status == nqmp4.Status.END_OF_FILE
