"""What a player shows, through the package: codec facts (frame rate, language, handler name,
Dolby Vision, HDR, PCM), display facts, text cues and captions.

References: ffprobe's views of the test media (tests/data/**/*.streamfacts and
python/tests/data/streams.txt), ffprobe's display matrices and ffmpeg's SRT (tests/data/display/),
ffmpeg's cc_data (python/tests/data/*.cc, made by make_views.sh there), the C header itself for
the structures' layout, and small files built here after the boxes' definitions.
"""
import os
import pathlib
import shutil
import struct
import subprocess
from fractions import Fraction

import pytest

import nqmp4

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
DATA = pathlib.Path(os.environ.get("NQMP4_TEST_DATA", REPO / "tests" / "data"))
VIEWS = HERE / "data"
# The other projects' real files, where the build says they are (tests skip without them).
SHARED = pathlib.Path(os.environ.get("NQMP4_SHARED_MEDIA") or REPO.parent / "shared" / "media")


def needs(function):
    return pytest.mark.skipif(not nqmp4.library_has(function), reason=f"the library lacks {function}")


# ---- The structures follow the header ---------------------------------------------------------------

LAYOUT_PROGRAM = r"""
#include <stddef.h>
#include <stdio.h>
#include "nqmp4core.h"
#define F(s, f) printf("%s %s %zu %zu\n", #s, #f, offsetof(s, f), sizeof(((s*)0)->f));
#define S(s) printf("%s - 0 %zu\n", #s, sizeof(s));
int main(void) {
  S(Mp4CodecInfo) S(Mp4Display) S(Mp4TextCue)
  %FIELDS%
  return 0;
}
"""


def test_the_ctypes_structures_are_the_headers(tmp_path):
    """Every field's offset and size and each record's size as the C compiler lays out
    api/nqmp4core.h; a field missed or mistyped shifts all that follow."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    header = REPO / "api" / "nqmp4core.h"
    if not compiler or not header.exists():
        pytest.skip("needs a C compiler and the source tree's api/nqmp4core.h")
    from nqmp4 import _lib
    structs = {"Mp4CodecInfo": _lib.Mp4CodecInfo, "Mp4Display": _lib.Mp4Display, "Mp4TextCue": _lib.Mp4TextCue}
    fields = "\n  ".join(f"F({name}, {f})" for name, s in structs.items() for f, _ in s._fields_)
    source = tmp_path / "layout.c"
    source.write_text(LAYOUT_PROGRAM.replace("%FIELDS%", fields))
    program = tmp_path / "layout"
    subprocess.run([compiler, "-I", str(REPO / "api"), "-o", str(program), str(source)], check=True)
    rows = subprocess.run([str(program)], check=True, capture_output=True, text=True).stdout.split("\n")
    compared = 0
    for row in filter(None, rows):
        name, field, offset, size = row.split()
        s = structs[name]
        if field == "-":
            assert __import__("ctypes").sizeof(s) == int(size), name
        else:
            got = getattr(s, field)
            assert (got.offset, got.size) == (int(offset), int(size)), f"{name}.{field}"
        compared += 1
    assert compared == 3 + sum(len(s._fields_) for s in structs.values())


# ---- Codec facts against ffprobe ----------------------------------------------------------------------

def read_streamfacts(path):
    """An F.streamfacts view: per track id a dict of ffprobe's keys."""
    tracks, current = {}, None
    # Lines end at "\n" only: a counted handler name may begin with a vertical tab.
    for line in path.read_text(encoding="utf-8").split("\n"):
        if line.startswith("[track "):
            current = tracks.setdefault(int(line[7:-1]), {})
        elif "=" in line and current is not None:
            k, v = line.split("=", 1)
            current[k] = v
    return tracks


def boxes(data, start=0, end=None):
    """(type, payload start, payload end) of the boxes in data[start:end]."""
    end = len(data) if end is None else end
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", data[start + 8:start + 16])[0], 16
        elif size == 0:
            size = end - start
        if size < head or start + size > end:
            return
        yield kind, start + head, start + size
        start += size


def mdhd_languages(data):
    """Per track id the 16-bit language word of its media header, read from the boxes."""
    words = {}
    for kind, s, e in boxes(data):
        if kind != b"moov":
            continue
        for trak, ts, te in boxes(data, s, e):
            if trak != b"trak":
                continue
            inner = {k: (a, b) for k, a, b in boxes(data, ts, te)}
            tkhd = inner[b"tkhd"][0]
            track_id = struct.unpack(">I", data[tkhd + (20 if data[tkhd] == 1 else 12):][:4])[0]
            mdia = inner[b"mdia"]
            for k, a, _ in boxes(data, *mdia):
                if k == b"mdhd":
                    words[track_id] = struct.unpack(">H", data[a + (32 if data[a] == 1 else 20):][:2])[0]
    return words


def expected_language(ffprobe_language, word):
    # ffprobe turns a Macintosh language code (below 0x400, as QuickTime files hold) into
    # letters; the package gives "" for one, as the library does.
    return "" if word is not None and word < 0x400 else ffprobe_language


def expected_handler(name):
    # ffprobe keeps the count byte of a QuickTime counted name found in an ISO file.
    if name and ord(name[0]) == len(name.encode("utf-8")) - 1:
        return name[1:]
    return name


STREAMFACTS = sorted((DATA / "facts").glob("*.streamfacts"))
SHARED_FACTS = sorted((DATA / "shared").glob("*.streamfacts"))


def media_of(view):
    if view.parent.name == "shared":
        return SHARED / view.name[:-len(".streamfacts")]
    return view.parent / view.name[:-len(".streamfacts")]


@needs("nqmp4coretrack_get_codec_info")
@pytest.mark.parametrize("view", STREAMFACTS + SHARED_FACTS, ids=lambda p: f"{p.parent.name}/{p.stem}")
def test_language_handler_name_and_frame_rate_equal_ffprobe(view):
    media = media_of(view)
    if not media.exists():
        pytest.skip(f"{media} absent")
    words = mdhd_languages(media.read_bytes())
    with nqmp4.open(str(media)) as f:
        for track_id, want in read_streamfacts(view).items():
            codec = f.track(track_id).codec
            assert codec.language == expected_language(want["language"], words.get(track_id)), track_id
            assert codec.handler_name == expected_handler(want["handler_name"]), track_id
            # mean_rate: packets x time base / their decoding span, as the library defines the rate.
            rate = want["mean_rate"]
            assert codec.frame_rate == (None if rate == "0/0" else Fraction(rate)), track_id
            assert codec.frame_rate is None or isinstance(codec.frame_rate, Fraction)


def read_streams_view():
    """streams.txt: per file name, per track id, ffprobe's stream fields and tags."""
    files = {}
    for line in filter(None, (VIEWS / "streams.txt").read_text(encoding="utf-8").split("\n")):
        name, *fields = line.split("\t")
        row = dict(x.split("=", 1) for x in fields)
        files.setdefault(name, {})[int(row["track_id"])] = row
    return files


STREAMS = read_streams_view()


@needs("nqmp4coretrack_get_codec_info")
@pytest.mark.parametrize("name", sorted(STREAMS))
def test_tags_and_r_frame_rate_equal_ffprobe(name):
    path = DATA / name
    words = mdhd_languages(path.read_bytes())
    compared = 0
    with nqmp4.open(str(path)) as f:
        opened = {t.id: t for t in f.tracks}
        for track_id, want in STREAMS[name].items():
            if track_id not in opened:
                continue
            track = opened[track_id]
            codec = track.codec
            if "language" in want:  # ffprobe leaves out the unspecified code 0x7FFF
                assert codec.language == expected_language(want["language"], words.get(track_id)), track_id
            assert codec.handler_name == expected_handler(want.get("handler_name", "")), track_id
            # A constant rate (ffprobe's guess and its mean agree) over at least two frames (also of
            # fragments, which ffprobe does not count).
            if (want["type"] == "video" and want["r_frame_rate"] == want["avg_frame_rate"] != "0/0"
                    and track.sample_count >= 2):
                assert codec.frame_rate == Fraction(want["r_frame_rate"]), track_id
                compared += 1
            elif want["type"] != "video":
                assert codec.frame_rate is None, track_id
    assert compared or not any(w["type"] == "video" and w["avg_frame_rate"] != "0/0"
                               for w in STREAMS[name].values())


UNSPECIFIED_LANGUAGE = sorted(name for name, tracks in STREAMS.items()
                              if 0x7FFF in mdhd_languages((DATA / name).read_bytes()).values())


@needs("nqmp4coretrack_get_codec_info")
@pytest.mark.parametrize("name", UNSPECIFIED_LANGUAGE)
def test_the_unspecified_language_is_empty(name):
    # 0x7FFF packs three 5-bit values of 31, no letters: ffprobe shows no language for it.
    words = mdhd_languages((DATA / name).read_bytes())
    with nqmp4.open(str(DATA / name)) as f:
        for track_id, want in STREAMS[name].items():
            if words.get(track_id) == 0x7FFF:
                assert "language" not in want
                assert f.track(track_id).codec.language == ""


# Dolby Vision codecs names of backward-compatible entries, as players give them.
DV_NAMES = {"hvc1": "dvh1", "hev1": "dvhe", "avc1": "dva1", "avc3": "dvav", "av01": "dav1"}


@needs("nqmp4coretrack_get_codec_info")
def test_dolby_vision_equals_ffprobe():
    media = SHARED / "dolbyVision-hdr.MOV"
    if not media.exists():
        pytest.skip(f"{media} absent")
    facts = read_streamfacts(DATA / "shared" / "dolbyVision-hdr.MOV.streamfacts")
    seen = 0
    with nqmp4.open(str(media)) as f:
        for track_id, want in facts.items():
            dv = f.track(track_id).codec.dolby_vision
            if "dv_profile" not in want:
                assert dv is None, track_id
                continue
            profile, level = int(want["dv_profile"]), int(want["dv_level"])
            assert dv.version == (int(want["dv_version_major"]), int(want["dv_version_minor"]))
            assert (dv.profile, dv.level) == (profile, level)
            assert (dv.rpu_present, dv.el_present, dv.bl_present) == tuple(
                want[k] == "1" for k in ("rpu_present_flag", "el_present_flag", "bl_present_flag"))
            assert dv.bl_signal_compatibility_id == int(want["dv_bl_signal_compatibility_id"])
            assert dv.codecs == f"{DV_NAMES[want['codec_tag_string']]}.{profile:02d}.{level:02d}"
            codec = f.track(track_id).codec
            assert codec.codecs.startswith(want["codec_tag_string"] + ".")  # the base layer's
            assert f"dolby_vision=DolbyVision(codecs={dv.codecs!r} profile={profile}" in repr(codec)
            seen += 1
    assert seen == 1


@needs("nqmp4coretrack_get_codec_info")
@pytest.mark.parametrize("view", STREAMFACTS, ids=lambda p: p.stem)
def test_pcm_equals_ffprobes_codec_name(view):
    with nqmp4.open(str(media_of(view))) as f:
        for track_id, want in read_streamfacts(view).items():
            pcm = f.track(track_id).codec.pcm
            name = want.get("codec_name", "")
            if not name.startswith("pcm_"):
                assert pcm is None, track_id
                continue
            # pcm_s24le: signed 24-bit little-endian; pcm_f32be: 32-bit float big-endian; pcm_u8.
            kind, rest = name[4], name[5:]
            bits = int(rest.rstrip("lbe"))
            assert pcm.format == (nqmp4.PcmFormat.FLOAT if kind == "f" else nqmp4.PcmFormat.INT)
            assert isinstance(pcm.format, nqmp4.PcmFormat)
            assert pcm.sample_size == bits == int(want["bits_per_sample"])
            if bits > 8:
                assert pcm.little_endian == rest.endswith("le")
                assert f"{bits} bits {'little' if rest.endswith('le') else 'big'}-endian" in repr(pcm)


# ---- Display facts against ffprobe's display matrix ----------------------------------------------------

def read_displaymatrix(path):
    matrix, rotation = [], 0
    for line in path.read_text().splitlines():
        if line.startswith("rotation="):
            rotation = int(line[9:])
        elif line[:8].isdigit() and line[8:9] == ":":
            matrix += [int(v) for v in line[9:].split()]
    return matrix, rotation


ROTATED = [(DATA / f"rotate_{r}.mp4", DATA / "display" / f"rotate_{r}.mp4.displaymatrix") for r in (90, 180, 270)]
ROTATED.append((SHARED / "video_rotation_90.mp4", DATA / "display" / "video_rotation_90.mp4.displaymatrix"))


@needs("nqmp4coretrack_get_display")
@pytest.mark.parametrize("media,view", ROTATED, ids=[m.name for m, _ in ROTATED])
def test_rotation_is_ffprobes_negated_and_the_matrix_as_stored(media, view):
    if not media.exists():
        pytest.skip(f"{media} absent")
    matrix, rotation = read_displaymatrix(view)
    assert len(matrix) == 9
    with nqmp4.open(str(media)) as f:
        video = next(t for t in f.tracks if t.media_type == nqmp4.MediaType.VIDEO)
        d = video.display
    assert d.matrix == tuple(matrix)
    assert d.rotation == -rotation % 360 and d.rotation != 0
    assert d.flip is False
    assert d.projection is nqmp4.Projection.NONE and d.stereo is nqmp4.StereoMode.MONO
    assert (d.ambisonic_order, d.ambisonic_channels) == (0, 0)
    assert f"rotation={d.rotation} flip=False projection=NONE stereo=MONO" in repr(d)


# ---- Text cues against ffmpeg's SRT ---------------------------------------------------------------------

def read_srt(path):
    """(start ms, end ms, text) of each cue; ffmpeg ends the lines inside a cue with CR LF."""
    cues = []
    lines = iter(path.read_text(encoding="utf-8").replace("\r\n", "\n").split("\n"))

    def ms(t):
        h, m, rest = t.split(":")
        s, milli = rest.split(",")
        return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(milli)

    for line in lines:
        if " --> " in line:
            start, end = line.split(" --> ")
            text = []
            for body in lines:
                if not body:
                    break
                text.append(body)
            cues.append((ms(start), ms(end), "\n".join(text)))
    return cues


@needs("nqmp4coretrack_get_cues")
@pytest.mark.parametrize("name", ["text_cues.mp4", "mov_text.mp4"])
def test_cues_equal_ffmpegs_srt(name):
    want = read_srt(DATA / "display" / f"{name}.srt")
    assert want
    with nqmp4.open(str(DATA / name)) as f:
        text = next(t for t in f.tracks if t.codec.entry_type == "tx3g")
        cues = list(text.cues())
        # The same cues sample by sample, the empty samples between them holding none.
        assert [c for i in range(text.sample_count) for c in text.cues_of(i)] == cues
        samples = {s.index: s for s in text.samples()}
    assert [(round(c.start_time * 1000), round(c.end_time * 1000), c.text) for c in cues] == want
    for c in cues:
        assert c.time_base == text.time_base
        assert c.start == samples[c.index].pts and c.end == c.start + samples[c.index].duration
        assert c.start_time == float(c.start * text.time_base)
        assert (c.settings, c.id) == ("", "")
    assert repr(cues[0]).startswith(f"Cue(index={cues[0].index} start={cues[0].start} end={cues[0].end} ")
    assert f"text={cues[0].text!r}" in repr(cues[0])


@needs("nqmp4coretrack_get_cues")
def test_cues_of_refuses_what_is_not_a_text_sample():
    with nqmp4.open(str(DATA / "mov_text.mp4")) as f:
        audio, text = f.track(1), f.track(2)
        with pytest.raises(nqmp4.Error) as e:
            audio.cues_of(0)
        assert "track 1 sample 0 cues" in e.value.message and e.value.status == nqmp4.Status.ERROR
        with pytest.raises(IndexError):
            text.cues_of(text.sample_count)
        with pytest.raises(IndexError):
            text.cues_of(-1)
        cues = text.cues()
    with pytest.raises(nqmp4.Error):
        next(cues)  # the file closed


# ---- Captions against ffmpeg's cc_data -----------------------------------------------------------------

@needs("nqmp4coretrack_get_captions")
def test_captions_equal_ffmpegs_cc_data():
    want = {}
    for line in (VIEWS / "a53_captions.mp4.cc").read_text().splitlines():
        pts, hexes = line.split()
        want[int(pts)] = bytes.fromhex(hexes)
    with nqmp4.open(str(DATA / "a53_captions.mp4")) as f:
        video = f.tracks[0]
        got = {s.pts: video.captions(s.index) for s in video.samples()}
        with pytest.raises(IndexError):
            video.captions(video.sample_count)
    assert got == want and len(got) > 1


@needs("nqmp4coretrack_get_captions")
def test_captions_refuse_a_track_of_neither_kind_and_video_without_sei_has_none():
    with nqmp4.open(str(DATA / "mov_text.mp4")) as f:
        with pytest.raises(nqmp4.Error) as e:
            f.track(1).captions(0)  # audio
        assert "track 1 sample 0 captions" in e.value.message
    with nqmp4.open(str(DATA / "rotate_90.mp4")) as f:
        assert [f.tracks[0].captions(i) for i in range(f.tracks[0].sample_count)] == [b""] * f.tracks[0].sample_count


# ---- Files built after the boxes' definitions ---------------------------------------------------------

def box(kind, *payload):
    body = b"".join(payload)
    return struct.pack(">I", 8 + len(body)) + kind + body


def full(kind, version, *payload, flags=0):
    return box(kind, struct.pack(">I", version << 24 | flags), *payload)


IDENTITY = (0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


def visual_entry(kind, width, height, *children):
    return box(kind, bytes(6), struct.pack(">HHH", 1, 0, 0), bytes(12), struct.pack(">HHII", width, height,
               0x480000, 0x480000), bytes(4), struct.pack(">H", 1), bytes(32), struct.pack(">Hh", 24, -1), *children)


def audio_entry(kind, channels, rate, *children):
    return box(kind, bytes(6), struct.pack(">H", 1), bytes(8), struct.pack(">HHHHI", channels, 16, 0, 0, rate << 16),
               *children)


def movie(tracks):
    """A movie of `tracks`: dicts of handler, entry (the sample entry's bytes), samples (their
    bytes), durations, and optionally matrix, timescale. Each track's samples form one chunk."""
    mdat_body = b"".join(b"".join(t["samples"]) for t in tracks)
    mvhd = full(b"mvhd", 0, struct.pack(">IIII", 0, 0, 1000, 0), struct.pack(">IH", 0x10000, 0x100), bytes(10),
                struct.pack(">9i", *IDENTITY), bytes(24), struct.pack(">I", len(tracks) + 1))

    def moov(first_offset):
        traks, offset = [], first_offset
        for n, t in enumerate(tracks, 1):
            timescale = t.get("timescale", 1000)
            count = len(t["samples"])
            tkhd = full(b"tkhd", 0, struct.pack(">IIIII", 0, 0, n, 0, sum(t["durations"])), bytes(8),
                        struct.pack(">HHHH", 0, 0, 0x100, 0), struct.pack(">9i", *t.get("matrix", IDENTITY)),
                        struct.pack(">II", 0, 0), flags=3)
            mdhd = full(b"mdhd", 0, struct.pack(">IIII", 0, 0, timescale, sum(t["durations"])),
                        struct.pack(">HH", 0x55C4, 0))
            hdlr = full(b"hdlr", 0, bytes(4), t["handler"], bytes(12), b"fixture\0")
            stts = full(b"stts", 0, struct.pack(">I", count),
                        b"".join(struct.pack(">II", 1, d) for d in t["durations"]))
            stbl = box(b"stbl", full(b"stsd", 0, struct.pack(">I", 1), t["entry"]), stts,
                       full(b"stsc", 0, struct.pack(">IIII", 1, 1, count, 1)),
                       full(b"stsz", 0, struct.pack(">II", 0, count), b"".join(struct.pack(">I", len(s))
                                                                              for s in t["samples"])),
                       full(b"stco", 0, struct.pack(">II", 1, offset)))
            dinf = box(b"dinf", full(b"dref", 0, struct.pack(">I", 1), full(b"url ", 0, flags=1)))
            header = {b"vide": full(b"vmhd", 0, bytes(8), flags=1), b"soun": full(b"smhd", 0, bytes(4))}
            minf = box(b"minf", header.get(t["handler"], full(b"nmhd", 0)), dinf, stbl)
            traks.append(box(b"trak", tkhd, box(b"mdia", mdhd, hdlr, minf)))
            offset += sum(len(s) for s in t["samples"])
        return box(b"moov", mvhd, *traks)

    ftyp = box(b"ftyp", b"isom", struct.pack(">I", 0), b"isom")
    head = len(ftyp) + len(moov(0)) + 8
    return ftyp + moov(head) + box(b"mdat", mdat_body)


def write(tmp_path, tracks):
    path = tmp_path / "fixture.mp4"
    path.write_bytes(movie(tracks))
    return str(path)


# BT.2020 primaries (G, B, R, in units of 0.00002), D65, 1000 and 0.005 cd/m2 (units of 0.0001).
MDCV_XY = (8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450)


@needs("nqmp4coretrack_get_display")
def test_hdr_spherical_stereo_and_spatial_audio_of_the_entries(tmp_path):
    mirrored_quarter = (0, -0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000)  # x -> -y, y -> -x: a turn and a mirror
    video = visual_entry(
        b"hvc1", 64, 48,
        box(b"mdcv", struct.pack(">8HII", *MDCV_XY, 10000000, 50)),
        box(b"clli", struct.pack(">HH", 1000, 400)),
        full(b"st3d", 0, bytes([2])),  # left-right
        box(b"sv3d", full(b"svhd", 0, b"test\0"),
            box(b"proj", full(b"prhd", 0, bytes(12)), full(b"equi", 0, bytes(16)))))
    # First-order ambisonics: 4 channels, mapped in order.
    sa3d = box(b"SA3D", struct.pack(">BBIBBI", 0, 0, 1, 0, 0, 4), struct.pack(">4I", 0, 1, 2, 3))
    audio = audio_entry(b"lpcm", 4, 48000, sa3d)
    path = write(tmp_path, [
        {"handler": b"vide", "entry": video, "samples": [b"\0" * 8] * 3, "durations": [40, 40, 40],
         "matrix": mirrored_quarter},
        {"handler": b"soun", "entry": audio, "samples": [b"\0" * 16], "durations": [10]},
    ])
    with nqmp4.open(path) as f:
        v, a = f.track(1), f.track(2)
    hdr = v.codec.mastering_display
    x = [Fraction(n, 50000) for n in MDCV_XY]
    assert hdr.primaries == ((x[0], x[1]), (x[2], x[3]), (x[4], x[5])) and hdr.white_point == (x[6], x[7])
    assert (hdr.max_luminance, hdr.min_luminance) == (1000, Fraction(5, 1000))
    assert v.codec.content_light == nqmp4.ContentLight(max_cll=1000, max_fall=400)
    assert v.codec.frame_rate == 25  # 3 frames over 120 ms
    assert v.display.projection is nqmp4.Projection.EQUIRECTANGULAR
    assert v.display.stereo is nqmp4.StereoMode.LEFT_RIGHT
    # Mirrored first, (x, y) -> (-x, y); then a quarter turn clockwise, (x, y) -> (-y, x): together
    # (x, y) -> (-y, -x), the stored matrix.
    assert (v.display.rotation, v.display.flip) == (90, True)
    assert v.display.matrix == mirrored_quarter
    assert (v.display.ambisonic_order, v.display.ambisonic_channels) == (0, 0)
    assert (a.display.ambisonic_order, a.display.ambisonic_channels) == (1, 4)
    assert a.display.projection is nqmp4.Projection.NONE
    assert a.codec.mastering_display is None and a.codec.content_light is None and a.codec.frame_rate is None
    assert a.codec.dolby_vision is None and v.codec.dolby_vision is None
    shown = repr(v.codec)
    assert "mastering_display=MasteringDisplay(primaries=(0.17, 0.797) (0.131, 0.046) (0.708, 0.292) " \
           "white_point=(0.3127, 0.329) luminance=0.005..1000 cd/m2)" in shown
    assert "content_light=ContentLight(max_cll=1000, max_fall=400)" in shown and "frame_rate=25" in shown
    assert "ambisonic_order=1 ambisonic_channels=4" in repr(a.display)


def vttc(payload, settings=b"", ident=b""):
    return box(b"vttc", box(b"iden", ident) if ident else b"", box(b"sttg", settings) if settings else b"",
               box(b"payl", payload))


@needs("nqmp4coretrack_get_cues")
def test_webvtt_cues_carry_their_settings_and_id(tmp_path):
    entry = box(b"wvtt", bytes(6), struct.pack(">H", 1), box(b"vttC", b"WEBVTT"))
    samples = [vttc(b"Hello", b"line:0 align:start", b"greeting") + vttc("Zweite Zeile äö".encode()),
               box(b"vtte"),
               vttc(b"Last")]
    path = write(tmp_path, [{"handler": b"text", "entry": entry, "samples": samples,
                             "durations": [1500, 500, 2000]}])
    with nqmp4.open(path) as f:
        cues = list(f.track(1).cues())
        assert f.track(1).cues_of(1) == []
    # Every cue spans its sample; the empty stretch holds none.
    assert [(c.index, c.start, c.end, c.text, c.settings, c.id) for c in cues] == [
        (0, 0, 1500, "Hello", "line:0 align:start", "greeting"),
        (0, 0, 1500, "Zweite Zeile äö", "", ""),
        (2, 2000, 4000, "Last", "", ""),
    ]
    assert (cues[2].start_time, cues[2].end_time) == (2.0, 4.0)
    assert "settings='line:0 align:start' id='greeting'" in repr(cues[0])


def c608_sample(field1, field2=b"", cut=False):
    """A "c608" sample: "cdat" with the field 1 byte pairs, "cdt2" with field 2's; `cut` makes
    the "cdt2" box claim more bytes than the sample holds."""
    second = box(b"cdt2", field2) if field2 else b""
    if cut:
        second = struct.pack(">I", 8 + len(field2) + 10) + b"cdt2" + field2
    return box(b"cdat", field1) + second


@needs("nqmp4coretrack_get_captions")
def test_caption_track_samples_as_triples_also_beyond_one_message(tmp_path):
    many = bytes(range(0x20, 0x20 + 2 * 40))  # 40 pairs: more than one SEI message could hold
    entry = box(b"c608", bytes(6), struct.pack(">H", 1))
    samples = [c608_sample(b"\x14\x20", b"\x15\x2c"), c608_sample(many),
               c608_sample(b"\x94\xae", b"\x01\x02", cut=True)]
    path = write(tmp_path, [{"handler": b"clcp", "entry": entry, "samples": samples, "durations": [1001] * 3,
                             "timescale": 30000}])
    with nqmp4.open(path) as f:
        track = f.track(1)
        got = [track.captions(i) for i in range(3)]
    # Field 1 pairs become FC triples, field 2 pairs FD triples (valid, cc_type 0 and 1).
    assert got[0] == b"\xfc\x14\x20\xfd\x15\x2c"
    assert got[1] == b"".join(b"\xfc" + many[i:i + 2] for i in range(0, len(many), 2))
    # A box running past the sample ends the walk; the triples before it are kept.
    assert got[2] == b"\xfc\x94\xae"
