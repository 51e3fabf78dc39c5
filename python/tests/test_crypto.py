"""Track.protection, File.pssh and Sample.crypto against the "tenc", "pssh" and "senc"
boxes of the encrypted files, read here by a plain box walker: ffmpeg's "cenc" of a
"moov" file (tests/data/cenc_ctr.mp4, scripts/make_cenc_media.sh) and the shared real
files (skipped where absent)."""
import os
import pathlib
import uuid

import pytest

import nqmp4

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent.parent
DATA = pathlib.Path(os.environ.get("NQMP4_TEST_DATA", REPO / "tests" / "data"))
SHARED = pathlib.Path(os.environ.get("NQMP4_SHARED_MEDIA") or REPO.parent / "shared" / "media")

# The DRM systems' registered IDs.
SYSTEM_NAMES = {
    "edef8ba9-79d6-4ace-a3c8-27dcd51d21ed": "Widevine",
    "9a04f079-9840-4286-ab92-e65be0885f95": "PlayReady",
    "94ce86fb-07ff-4f43-adb8-93d2fa968ca2": "FairPlay",
    "1077efec-c0b2-4d02-ace3-3c1e52e2fb4b": "ClearKey",
    "5e629af5-38da-4063-8977-97ffbd9902d4": "Marlin",
}


# ---- A plain reading of the boxes ------------------------------------------------------------

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"sinf", b"schi", b"moof", b"traf", b"mvex"}
# Where a sample entry's child boxes begin, after its fixed fields.
ENTRY_FIELDS = {b"encv": 78, b"avc1": 78, b"av01": 78, b"hvc1": 78, b"enca": 28, b"mp4a": 28}


class Plain:
    """What the boxes say: per track its sample entries, scheme, format, "tenc" fields and
    "senc" entries (in file order); the "pssh" boxes in file order."""

    def __init__(self, data):
        self.data = data
        self.entries = {}     # track id -> [sample entry type]
        self.scheme = {}      # track id -> (scheme, version)
        self.format = {}
        self.tenc = {}        # track id -> dict
        self.senc = {}        # track id -> [(iv, ((clear, protected), ...))]
        self.description = {}  # track id -> sample description index of the fragments (trex, tfhd)
        self.pssh = []        # (system id, (kids), data, box bytes)
        self.track = None
        self.walk(0, len(data))

    def u(self, at, n):
        return int.from_bytes(self.data[at:at + n], "big")

    def walk(self, at, end):
        d = self.data
        while at + 8 <= end:
            size, kind = self.u(at, 4), d[at + 4:at + 8]
            if size < 8 or at + size > end:
                return
            body, box_end = at + 8, at + size
            if kind in CONTAINERS:
                self.walk(body, box_end)
            elif kind == b"tkhd":
                self.track = self.u(body + (20 if d[body] == 1 else 12), 4)
                self.entries[self.track] = []
            elif kind == b"stsd":
                self.walk(body + 8, box_end)
            elif kind in ENTRY_FIELDS:
                self.entries[self.track].append(kind.decode())
                self.walk(body + ENTRY_FIELDS[kind], box_end)
            elif kind == b"frma":
                self.format[self.track] = d[body:body + 4].decode()
            elif kind == b"schm":
                self.scheme[self.track] = (d[body + 4:body + 8].decode(), self.u(body + 8, 4))
            elif kind == b"tenc":
                self.read_tenc(body)
            elif kind == b"trex":
                self.description[self.u(body + 4, 4)] = self.u(body + 8, 4)
            elif kind == b"tfhd":
                self.track = self.u(body + 4, 4)
                flags, p = self.u(body + 1, 3), body + 8
                if flags & 1:
                    p += 8
                if flags & 2:
                    self.description[self.track] = self.u(p, 4)
            elif kind == b"senc":
                self.read_senc(body)
            elif kind == b"pssh":
                self.read_pssh(at, body, box_end)
            at = box_end

    def read_tenc(self, body):
        d, version = self.data, self.data[body]
        pattern = d[body + 5] if version else 0
        is_protected, iv_size = d[body + 6], d[body + 7]
        kid = uuid.UUID(bytes=bytes(d[body + 8:body + 24]))
        constant = b""
        if is_protected and iv_size == 0:
            constant = bytes(d[body + 25:body + 25 + d[body + 24]])
        self.tenc[self.track] = dict(protected=bool(is_protected), iv_size=iv_size, kid=kid,
                                     pattern=(pattern >> 4, pattern & 15), constant_iv=constant)

    def read_senc(self, body):
        flags, count, p = self.u(body + 1, 3), self.u(body + 4, 4), body + 8
        iv_size = self.tenc[self.track]["iv_size"]
        out = self.senc.setdefault(self.track, [])
        for _ in range(count):
            iv = bytes(self.data[p:p + iv_size])
            p += iv_size
            pairs = []
            if flags & 2:
                n, p = self.u(p, 2), p + 2
                for _ in range(n):
                    pairs.append((self.u(p, 2), self.u(p + 2, 4)))
                    p += 6
            out.append((iv, tuple(pairs)))

    def read_pssh(self, at, body, end):
        d, version = self.data, self.data[body]
        system = uuid.UUID(bytes=bytes(d[body + 4:body + 20]))
        p, kids = body + 20, []
        if version > 0:
            count, p = self.u(p, 4), p + 4
            for _ in range(count):
                kids.append(uuid.UUID(bytes=bytes(d[p:p + 16])))
                p += 16
        size = self.u(p, 4)
        self.pssh.append((system, tuple(kids), bytes(d[p + 4:p + 4 + size]), bytes(d[at:end])))


# ---- The files ----------------------------------------------------------------------------------

def media(where, name):
    path = where / name
    if not path.exists():
        pytest.skip(f"{path} is absent")
    return path


def ffprobe_sizes(path):
    """ffprobe's packet sizes per track (cenc_ctr.mp4.packet_sizes: "<stream>,<size>,<pos>")."""
    sizes = {}
    for line in (path.parent / (path.name + ".packet_sizes")).read_text().split():
        stream, size = line.split(",")[:2]
        sizes.setdefault(int(stream) + 1, []).append(int(size))
    return sizes


ENCRYPTED = [(DATA, "cenc_ctr.mp4"), (SHARED, "short-cenc.mp4"), (SHARED, "cbcs.mp4"),
             (SHARED, "av1-clearkey-cbcs-video.mp4")]


@pytest.mark.parametrize("where,name", ENCRYPTED, ids=[n for _, n in ENCRYPTED])
def test_protection_and_pssh_are_the_boxes(where, name):
    path = media(where, name)
    plain = Plain(path.read_bytes())
    with nqmp4.open(str(path)) as f:
        for track in f.tracks:
            p = track.protection
            if track.id not in plain.tenc:
                assert p is None, f"track {track.id} is clear"
                continue
            tenc = plain.tenc[track.id]
            assert (p.scheme, p.scheme_version) == plain.scheme[track.id]
            assert p.original_format == plain.format[track.id]
            assert (p.protected, p.iv_size, p.kid, p.pattern, p.constant_iv) == \
                   (tenc["protected"], tenc["iv_size"], tenc["kid"], tenc["pattern"], tenc["constant_iv"])
            assert track.codec is None or track.codec.scheme == p.scheme
        got = [(b.system_id, b.kids, b.data, b.box) for b in f.pssh]
        assert got == plain.pssh
        for b in f.pssh:
            assert b.system == SYSTEM_NAMES.get(str(b.system_id))


@pytest.mark.parametrize("where,name", ENCRYPTED[:3], ids=[n for _, n in ENCRYPTED[:3]])
def test_every_sample_carries_its_senc_entry(where, name):
    path = media(where, name)
    plain = Plain(path.read_bytes())
    probed = ffprobe_sizes(path) if (path.parent / (path.name + ".packet_sizes")).exists() else None
    with nqmp4.open(str(path)) as f:
        checked = 0
        for track in f.tracks:
            samples = list(track.samples())
            if track.id not in plain.senc:
                assert all(s.crypto is None for s in samples), f"track {track.id} is clear"
                continue
            tenc, entries = plain.tenc[track.id], plain.senc[track.id]
            sizes = probed[track.id] if probed else [s.size for s in samples]
            assert len(samples) == len(entries) == len(sizes)
            for s, (iv, pairs), size in zip(samples, entries, sizes):
                where = f"track {track.id} sample {s.index}"
                c = s.crypto
                assert c is not None, where
                assert (c.kid, c.iv, c.pattern, c.subsamples) == \
                       (tenc["kid"], iv or tenc["constant_iv"], tenc["pattern"], pairs), where
                if pairs:  # a map covers its sample whole
                    assert sum(a + b for a, b in pairs) == size, where
                checked += 1
        assert checked > 0


def test_a_clear_entry_of_a_protected_track_gives_clear_samples():
    # The first sample entry is "cbcs"; the fragments name the clear one after it.
    path = media(SHARED, "av1-clearkey-cbcs-video.mp4")
    plain = Plain(path.read_bytes())
    named = plain.entries[1][plain.description[1] - 1]
    assert named != "encv"
    with nqmp4.open(str(path)) as f:
        track = f.track(1)
        assert track.protection.scheme == "cbcs" and track.protection.original_format == "av01"
        samples = list(track.samples())
        assert samples and all(s.crypto is None for s in samples)


def test_a_clear_file_has_no_protection():
    path = media(DATA, "aac_51.mp4")
    with nqmp4.open(str(path)) as f:
        assert f.pssh == []
        for track in f.tracks:
            assert track.protection is None
            assert all(s.crypto is None for s in track.samples())
    with pytest.raises(nqmp4.Error, match="closed"):
        f.pssh


def test_an_entry_that_cannot_be_read_fails_its_sample_alone(tmp_path):
    # cenc_ctr.mp4 with each "saio" pointing past the end of the file.
    path = media(DATA, "cenc_ctr.mp4")
    data = bytearray(path.read_bytes())
    at = data.find(b"saio")
    while at > 0:
        flags = int.from_bytes(data[at + 5:at + 8], "big")
        offset = at + 12 + (8 if flags & 1 else 0)  # after the entry count
        data[offset:offset + 4] = (len(data) + 100).to_bytes(4, "big")
        at = data.find(b"saio", at + 4)
    damaged = tmp_path / "damaged.mp4"
    damaged.write_bytes(bytes(data))
    sizes = ffprobe_sizes(path)
    with nqmp4.open(str(damaged)) as f:
        for track in f.tracks:
            samples = list(track.samples())
            assert [s.size for s in samples] == sizes[track.id]  # the other facts stay
            with pytest.raises(nqmp4.Error) as e:
                samples[0].crypto
            assert e.value.status == nqmp4.Status.END_OF_FILE
            assert f"track {track.id} sample 0" in e.value.message
