#!/usr/bin/env python3
"""Sample tables and stream facts of an MP4/MOV file, as seen by ffprobe.

    media_tables.py FILE            writes FILE.txt and FILE.facts beside FILE
    media_tables.py --check FILE    compares FILE.txt with a fresh run, exit 1 on a difference

FILE.txt lists, per track, a header line
    track id=<tkhd id> type=<video|audio|subtitle|data> timescale=<mdhd timescale> samples=<N>
and one line per sample in decoding order: "<dts> <cts> <size> <pos> <K|->", in raw table times
(ffprobe runs with -ignore_editlist 1, so no edit list is applied).

The rows come from ffprobe's packets. A small independent box walker (below) reads the same tables
straight from "stts"/"ctts"/"stsz"/"stsc"/"stco"/"stss"; every track that ffprobe shows must agree
with it row for row, otherwise the script fails. ffprobe hides QuickTime chapter text tracks (it
turns them into chapters); their rows come from the box walker, checked against ffprobe's chapter
start times, and FILE.facts says so with rows_from=boxes.

Movie fragments: the walker also reads "mvex"/"trex" and every "moof" ("tfhd", "tfdt", "trun"), so a
fragmented file's rows are the "moov" samples followed by the fragment samples, and FILE.facts starts
with fragments=<number of moof boxes>. --moov-only writes the rows of the "moov" samples alone (the
view of a reader that ignores fragments) and checks nothing against ffprobe. --signed-ctts reads
version-0 "ctts" offsets of 2^31 and above as negative, as ffprobe does (FILE.facts then starts with
signed_ctts=1).
"""
import json
import struct
import subprocess
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"dinf", b"edts", b"udta"}


def boxes(data, start, end):
    """Yields (type, payload_start, box_end) for the boxes between start and end."""
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            return
        yield kind, pos + header, pos + size
        pos += size


def child(data, start, end, kind):
    for k, s, e in boxes(data, start, end):
        if k == kind:
            return s, e
    return None


def path(data, start, end, *kinds):
    span = (start, end)
    for kind in kinds:
        span = child(data, span[0], span[1], kind)
        if span is None:
            return None
    return span


def u32(data, pos):
    return struct.unpack(">I", data[pos:pos + 4])[0]


def handler_type(kind):
    return {b"vide": "video", b"soun": "audio", b"text": "subtitle", b"sbtl": "subtitle",
            b"subt": "subtitle"}.get(kind, "data")


SIGNED_CTTS = False


def walk_tracks(data):
    """The raw sample tables of every track in the top-level moov, read from the boxes."""
    moov = child(data, 0, len(data), b"moov")
    if moov is None:
        return []
    tracks = []
    for kind, ts, te in boxes(data, moov[0], moov[1]):
        if kind != b"trak":
            continue
        tkhd = child(data, ts, te, b"tkhd")
        version = data[tkhd[0]]
        track_id = u32(data, tkhd[0] + (20 if version == 1 else 12))
        mdhd = path(data, ts, te, b"mdia", b"mdhd")
        version = data[mdhd[0]]
        timescale = u32(data, mdhd[0] + (20 if version == 1 else 12))
        hdlr = path(data, ts, te, b"mdia", b"hdlr")
        htype = data[hdlr[0] + 8:hdlr[0] + 12]
        stbl = path(data, ts, te, b"mdia", b"minf", b"stbl")
        tables = {k: (s, e) for k, s, e in boxes(data, stbl[0], stbl[1])}

        def entries(k, width):
            s, _ = tables[k]
            n = u32(data, s + 4)
            return [struct.unpack(">" + "I" * width, data[s + 8 + i * 4 * width:s + 8 + (i + 1) * 4 * width])
                    for i in range(n)]

        s, _ = tables[b"stsz"]
        fixed, count = u32(data, s + 4), u32(data, s + 8)
        sizes = [fixed] * count if fixed else [u32(data, s + 12 + 4 * i) for i in range(count)]
        dts = []
        t = 0
        for n, delta in entries(b"stts", 2):
            for _ in range(n):
                dts.append(t)
                t += delta
        offsets = [0] * count
        if b"ctts" in tables:
            cs, _ = tables[b"ctts"]
            signed = data[cs] == 1 or SIGNED_CTTS
            i = 0
            for n, off in entries(b"ctts", 2):
                if signed and off >= 1 << 31:
                    off -= 1 << 32
                for _ in range(n):
                    if i < count:
                        offsets[i] = off
                    i += 1
        if b"co64" in tables:
            cs, _ = tables[b"co64"]
            chunks = [struct.unpack(">Q", data[cs + 8 + 8 * i:cs + 16 + 8 * i])[0] for i in range(u32(data, cs + 4))]
        else:
            chunks = [e[0] for e in entries(b"stco", 1)]
        stsc = entries(b"stsc", 3)
        positions = []
        for ci, chunk_pos in enumerate(chunks):
            per_chunk = 0
            for first, n, _desc in stsc:
                if first - 1 <= ci:
                    per_chunk = n
            p = chunk_pos
            for _ in range(per_chunk):
                if len(positions) == count:
                    break
                positions.append(p)
                p += sizes[len(positions) - 1]
        sync = None
        if b"stss" in tables:
            sync = {e[0] - 1 for e in entries(b"stss", 1)}
        rows = [(dts[i], dts[i] + offsets[i], sizes[i], positions[i], sync is None or i in sync)
                for i in range(count)]
        tracks.append({"id": track_id, "type": handler_type(htype), "timescale": timescale,
                       "rows": rows, "end": t})
    return tracks


def trex_defaults(data):
    moov = child(data, 0, len(data), b"moov")
    out = {}
    mvex = moov and child(data, moov[0], moov[1], b"mvex")
    if mvex:
        for kind, s, _e in boxes(data, mvex[0], mvex[1]):
            if kind == b"trex":
                tid, desc, dur, size, flags = struct.unpack(">5I", data[s + 4:s + 24])
                out[tid] = (desc, dur, size, flags)
    return out


def walk_fragments(data, tracks):
    """Appends the samples of every moof to the tracks' rows; returns the number of moof boxes."""
    by_id = {t["id"]: t for t in tracks}
    trex = trex_defaults(data)
    moofs = 0
    for kind, ms, me in boxes(data, 0, len(data)):
        if kind != b"moof":
            continue
        moofs += 1
        moof_start = ms - 8
        prev_end = moof_start
        for tkind, ts, te in boxes(data, ms, me):
            if tkind != b"traf":
                continue
            hs, _ = child(data, ts, te, b"tfhd")
            flags = u32(data, hs) & 0xFFFFFF
            tid = u32(data, hs + 4)
            p = hs + 8
            desc, dur, size, sflags = trex.get(tid, (1, 0, 0, 0))
            base = None
            if flags & 0x1:
                base = struct.unpack(">Q", data[p:p + 8])[0]; p += 8
            if flags & 0x2:
                desc = u32(data, p); p += 4
            if flags & 0x8:
                dur = u32(data, p); p += 4
            if flags & 0x10:
                size = u32(data, p); p += 4
            if flags & 0x20:
                sflags = u32(data, p); p += 4
            if base is None:
                base = moof_start if flags & 0x20000 else prev_end
            tr = by_id[tid]
            tfdt = child(data, ts, te, b"tfdt")
            if tfdt:
                v = data[tfdt[0]]
                tr["end"] = struct.unpack(">Q", data[tfdt[0] + 4:tfdt[0] + 12])[0] if v == 1 else u32(data, tfdt[0] + 4)
            pos = base
            for rkind, rs, _re in boxes(data, ts, te):
                if rkind != b"trun":
                    continue
                version = data[rs]
                rflags = u32(data, rs) & 0xFFFFFF
                n = u32(data, rs + 4)
                q = rs + 8
                if rflags & 0x1:
                    pos = base + struct.unpack(">i", data[q:q + 4])[0]; q += 4
                first = None
                if rflags & 0x4:
                    first = u32(data, q); q += 4
                for i in range(n):
                    d, z, f, c = dur, size, sflags, 0
                    if i == 0 and first is not None:
                        f = first
                    if rflags & 0x100:
                        d = u32(data, q); q += 4
                    if rflags & 0x200:
                        z = u32(data, q); q += 4
                    if rflags & 0x400:
                        f = u32(data, q); q += 4
                    if rflags & 0x800:
                        c = u32(data, q); q += 4
                        if version == 1 and c >= 1 << 31:
                            c -= 1 << 32
                    tr["rows"].append((tr["end"], tr["end"] + c, z, pos, not (f & 0x10000)))
                    tr["end"] += d
                    pos += z
            prev_end = pos
    return moofs


def ffprobe(path_name):
    out = subprocess.run(["ffprobe", "-v", "error", "-ignore_editlist", "1", "-show_packets",
                          "-show_streams", "-show_chapters", "-show_data", "-of", "json", path_name],
                         check=True, capture_output=True).stdout
    return json.loads(out)


def hexdump_to_hex(text):
    """ffprobe's -show_data hexdump ("00000000: 0164 000b ...  .d..") to plain hex."""
    out = []
    for line in text.strip().splitlines():
        if ":" not in line:
            continue
        body = line.split(":", 1)[1]
        body = body[:body.find("  ")] if "  " in body else body
        out.append(body.replace(" ", ""))
    return "".join(out)


def probe_tracks(info):
    tracks = {}
    for st in info.get("streams", []):
        track_id = int(st["id"], 16)
        tb = st["time_base"].split("/")
        tracks[st["index"]] = {"id": track_id, "type": st.get("codec_type"), "timescale": int(tb[1]),
                               "rows": [], "stream": st}
    for pk in info.get("packets", []):
        tr = tracks[pk["stream_index"]]
        tr["rows"].append((int(pk["dts"]), int(pk["pts"]), int(pk["size"]), int(pk["pos"]),
                           "K" in pk.get("flags", "")))
    return tracks


def ffprobe_cts_shift(probed, walked):
    """k > 0 when ffprobe's rows are the walked rows with every cts k later, k the largest negative offset."""
    if len(probed) != len(walked) or not walked:
        return 0
    k = -min(c - d for d, c, _z, _p, _s in walked)
    if k <= 0:
        return 0
    moved = [(d, c + k, z, p, y) for d, c, z, p, y in walked]
    return k if moved == probed else 0


def build(path_name, moov_only=False):
    with open(path_name, "rb") as f:
        data = f.read()
    walked = walk_tracks(data)
    moofs = 0 if moov_only else walk_fragments(data, walked)
    info = ffprobe(path_name)
    info["moofs"] = moofs
    if moov_only:
        for tr in walked:
            tr["from"] = "boxes"
        return walked, info, []
    probed = {t["id"]: t for t in probe_tracks(info).values()}
    problems = []
    for tr in walked:
        pt = probed.get(tr["id"])
        if pt is None or (not pt["rows"] and tr["rows"] and info.get("chapters")):
            # ffprobe turns a QuickTime chapter track into chapters and shows none of its packets.
            tr["from"] = "boxes"
            if pt is not None:
                tr["stream"] = pt["stream"]
            continue
        tr["from"] = "ffprobe"
        if pt["timescale"] != tr["timescale"]:
            problems.append("track %d: timescale ffprobe %d boxes %d" % (tr["id"], pt["timescale"],
                                                                           tr["timescale"]))
        shift = ffprobe_cts_shift(pt["rows"], tr["rows"])
        if shift:
            # ffprobe moves every composition time later by the largest negative offset, so that none
            # lies before its decoding time; the rows keep the times the boxes give.
            tr["from"] = "boxes"
            tr["stream"] = pt["stream"]
            tr["cts_shift"] = shift
            continue
        if pt["rows"] != tr["rows"]:
            diff = next((i for i, (a, b) in enumerate(zip(pt["rows"], tr["rows"])) if a != b),
                        min(len(pt["rows"]), len(tr["rows"])))
            problems.append("track %d: rows differ from row %d (ffprobe %d rows, boxes %d)"
                            % (tr["id"], diff, len(pt["rows"]), len(tr["rows"])))
        tr["rows"] = pt["rows"]
        tr["stream"] = pt["stream"]
    for tid in probed:
        if tid not in {t["id"] for t in walked}:
            problems.append("track %d: shown by ffprobe but not found in moov" % tid)
    # A hidden QuickTime chapter track: its sample times must be ffprobe's chapter starts.
    chapters = info.get("chapters", [])
    for tr in walked:
        if tr["from"] == "boxes" and tr["type"] == "subtitle" and chapters:
            starts = [int(round(float(c["start_time"]) * tr["timescale"])) for c in chapters]
            if [r[0] for r in tr["rows"]] != starts:
                problems.append("track %d: chapter sample times %s != ffprobe chapters %s"
                                % (tr["id"], [r[0] for r in tr["rows"]], starts))
    return walked, info, problems


def table_text(tracks):
    lines = []
    for tr in tracks:
        lines.append("track id=%d type=%s timescale=%d samples=%d"
                     % (tr["id"], tr["type"], tr["timescale"], len(tr["rows"])))
        for dts, cts, size, pos, key in tr["rows"]:
            lines.append("%d %d %d %d %s" % (dts, cts, size, pos, "K" if key else "-"))
    return "\n".join(lines) + "\n"


def facts_text(tracks, info):
    lines = ["fragments=%d" % info["moofs"]] if info.get("moofs") else []
    if SIGNED_CTTS:
        lines.insert(0, "signed_ctts=1")
    lines.append("chapters=%d" % len(info.get("chapters", [])))
    for i, ch in enumerate(info.get("chapters", [])):
        lines.append("chapter.%d.start_ms=%d" % (i, int(round(float(ch["start_time"]) * 1000))))
        lines.append("chapter.%d.title=%s" % (i, ch.get("tags", {}).get("title", "")))
    for tr in tracks:
        st = tr.get("stream", {})
        lines.append("")
        lines.append("[track %d]" % tr["id"])
        lines.append("track_id=%d" % tr["id"])
        if st:
            lines.append("index=%d" % st["index"])
        lines.append("rows_from=%s" % tr["from"])
        if tr.get("cts_shift"):
            lines.append("ffprobe_cts_shift=%d" % tr["cts_shift"])
        lines.append("type=%s" % tr["type"])
        for key in ("codec_name", "codec_tag_string", "width", "height", "sample_rate", "channels",
                    "bits_per_sample", "profile", "level", "nal_length_size", "extradata_size"):
            if key in st and st[key] not in ("", None, 0, "unknown"):
                lines.append("%s=%s" % (key, st[key]))
        if st.get("extradata") and hexdump_to_hex(st["extradata"]):
            lines.append("extradata=%s" % hexdump_to_hex(st["extradata"]))
        lines.append("timescale=%d" % tr["timescale"])
        lines.append("nb_packets=%d" % len(tr["rows"]))
        lines.append("sync_samples=%d" % sum(1 for r in tr["rows"] if r[4]))
        lines.append("total_size=%d" % sum(r[2] for r in tr["rows"]))
    return "\n".join(lines) + "\n"


def main(argv):
    check = "--check" in argv
    moov_only = "--moov-only" in argv
    global SIGNED_CTTS
    SIGNED_CTTS = "--signed-ctts" in argv
    names = [a for a in argv if a not in ("--check", "--moov-only", "--signed-ctts")]
    if not names:
        print(__doc__, file=sys.stderr)
        return 2
    status = 0
    for name in names:
        tracks, info, problems = build(name, moov_only)
        for p in problems:
            print("%s: %s" % (name, p), file=sys.stderr)
            status = 1
        text = table_text(tracks)
        if check:
            with open(name + ".txt") as f:
                if f.read() != text:
                    print("%s: %s.txt is out of date" % (name, name), file=sys.stderr)
                    status = 1
            continue
        with open(name + ".txt", "w") as f:
            f.write(text)
        with open(name + ".facts", "w") as f:
            f.write(facts_text(tracks, info))
        print("%s: %s" % (name, ", ".join("track %d %s %d samples (%s)" % (t["id"], t["type"], len(t["rows"]),
                                                                           t["from"]) for t in tracks)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
