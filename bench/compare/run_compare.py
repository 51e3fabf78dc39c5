#!/usr/bin/env python3
"""Runs the nqmp4core / libavformat / GStreamer comparison over a set of files and prints
the tables of figures and ratios, all measured in this one run.

usage: run_compare.py BIN_DIR INPUT...
  INPUT is LABEL=PATH; synthetic labels look like "1M vfr last".
"""
import os
import re
import statistics
import subprocess
import sys

BIN = sys.argv[1]
INPUTS = [a.split("=", 1) for a in sys.argv[2:]]
NQ = os.path.join(BIN, "nq_compare")
AV = os.path.join(BIN, "av_compare")
HAVE_AV = os.path.exists(AV)
GST = os.path.join(BIN, "gst_compare")
HAVE_GST = os.path.exists(GST)


def run(cmd):
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    line = out.strip().splitlines()[-1]
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", line)}


def warm(path):
    # Reads the file once so that every measurement runs from the page cache.
    with open(path, "rb") as f:
        while f.read(1 << 22):
            pass


def reps_for(size):
    if size > 1 << 30:
        return 1
    if size > 100 << 20:
        return 3
    return 5


def open_stats(prog, path, n, mode="open"):
    runs = [run([prog, mode, path]) for _ in range(n)]
    return {
        "ns": statistics.median(r["open_ns"] for r in runs),
        "hwm": statistics.median(r["hwm_kb"] for r in runs),
        "base": statistics.median(r["base_kb"] for r in runs),
    }


def fmt(x, digits=2):
    if x is None:
        return "-"
    if x >= 100:
        return f"{x:.0f}"
    if x >= 10:
        return f"{x:.1f}"
    return f"{x:.{digits}f}"


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


results = []
for label, path in INPUTS:
    try:
        measure = None
        size = os.path.getsize(path)
        warm(path)
        reps = reps_for(size)
        r = {"label": label, "path": path, "size": size}
        # Our open takes well under a millisecond: many runs steady its median.
        r["nq_open"] = open_stats(NQ, path, 21)
        r["av_open"] = open_stats(AV, path, max(reps, 5)) if HAVE_AV else None
        r["nq_read"] = run([NQ, "read", path, str(reps)])
        r["pread"] = run([NQ, "pread", path, str(reps)])
        r["seq"] = run([NQ, "seq", path, str(reps)])
        r["av_read"] = run([AV, "read", path, str(reps)]) if HAVE_AV else None
        r["nq_first"] = open_stats(NQ, path, 21, "first")
        r["av_first"] = open_stats(AV, path, 5, "first") if HAVE_AV else None
        r["gst_first"] = r["gst_read"] = None
        if HAVE_GST:
            try:
                r["gst_first"] = open_stats(GST, path, 5, "first")
                # qtdemux takes microseconds per sample: fewer passes on large files.
                r["gst_read"] = run([GST, "read", path, str(min(reps, 3) if size < (100 << 20) else 1)])
            except subprocess.CalledProcessError as e:
                print(f"  {label}: qtdemux not measured ({e})", file=sys.stderr, flush=True)
                r["gst_first"] = r["gst_read"] = None
        # Every sample's facts in order against the reader's own lookups: the
        # passes alternate on fresh tracks; more of them steady the ratio.
        r["nq_info"] = run([NQ, "info", path, str(9 if size < (100 << 20) else 3)])
        r["nq_seek"] = run([NQ, "seek", path, str(min(reps, 3)), "1000"])
        r["av_seek"] = run([AV, "seek", path, str(min(reps, 3)), "1000"]) if HAVE_AV else None
    except (subprocess.CalledProcessError, OSError) as e:
        print(f"  {label}: not measured ({e})", file=sys.stderr, flush=True)
        continue
    results.append(r)
    print(f"  measured {label} ({size / 1e6:.1f} MB)", file=sys.stderr, flush=True)


def g(r, key, field):
    v = r.get(key)
    return None if v is None else v[field]


def table(title, header, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


rows = []
for r in results:
    nq_ms = r["nq_open"]["ns"] / 1e6
    av_ms = g(r, "av_open", "ns") / 1e6 if HAVE_AV else None
    nq_mb = r["nq_open"]["hwm"] / 1024
    av_mb = g(r, "av_open", "hwm") / 1024 if HAVE_AV else None
    nq_d = (r["nq_open"]["hwm"] - r["nq_open"]["base"]) / 1024
    av_d = (g(r, "av_open", "hwm") - g(r, "av_open", "base")) / 1024 if HAVE_AV else None
    r["open_ratio"] = ratio(av_ms, nq_ms)
    r["rss_ratio"] = ratio(av_mb, nq_mb)
    rows.append([r["label"], f"{r['nq_read']['samples']}", f"{r['size'] / 1e6:.1f}", fmt(nq_ms, 3), fmt(av_ms, 3),
                 fmt(r["open_ratio"], 1), fmt(nq_mb), fmt(av_mb), fmt(r["rss_ratio"], 1), fmt(nq_d, 3),
                 fmt(av_d, 1)])
table("Open (file + every track) and peak RSS after open, each open in a fresh process (medians)",
      ["file", "samples", "MB", "nq ms", "av ms", "av/nq", "nq RSS MB", "av RSS MB", "av/nq",
       "nq +MB", "av +MB"], rows)

rows = []
for r in results:
    nq_ms = r["nq_first"]["ns"] / 1e6
    av_ms = g(r, "av_first", "ns") / 1e6 if HAVE_AV else None
    gst_ms = g(r, "gst_first", "ns") / 1e6 if r["gst_first"] else None
    nq_mb = r["nq_first"]["hwm"] / 1024
    av_mb = g(r, "av_first", "hwm") / 1024 if HAVE_AV else None
    gst_mb = g(r, "gst_first", "hwm") / 1024 if r["gst_first"] else None
    r["first_av_ratio"] = ratio(av_ms, nq_ms)
    r["first_gst_ratio"] = ratio(gst_ms, nq_ms)
    r["first_rss_av_ratio"] = ratio(av_mb, nq_mb)
    r["first_rss_gst_ratio"] = ratio(gst_mb, nq_mb)
    rows.append([r["label"], fmt(nq_ms, 3), fmt(av_ms, 3), fmt(gst_ms, 3), fmt(r["first_av_ratio"], 1),
                 fmt(r["first_gst_ratio"], 1), fmt(nq_mb), fmt(av_mb), fmt(gst_mb), fmt(r["first_rss_av_ratio"], 1),
                 fmt(r["first_rss_gst_ratio"], 1)])
table("Open to the first sample (its bytes in hand) and peak RSS then, each in a fresh process (medians)",
      ["file", "nq ms", "av ms", "gst ms", "av/nq", "gst/nq", "nq RSS MB", "av RSS MB", "gst RSS MB", "av/nq",
       "gst/nq"], rows)

rows = []
for r in results:
    n = r["nq_read"]["samples"]
    nq = r["nq_read"]["read_ns"] / n
    pr = r["pread"]["pread_ns"] / r["pread"]["samples"]
    av = g(r, "av_read", "read_ns") / g(r, "av_read", "samples") if HAVE_AV else None
    seq_ms = r["seq"]["seq_ns"] / 1e6
    same = (r["nq_read"]["bytes"] == r["pread"]["bytes"] and r["nq_read"]["sum"] == r["pread"]["sum"] and
            (not HAVE_AV or (r["av_read"]["samples"] == n and r["av_read"]["bytes"] == r["nq_read"]["bytes"] and
                             r["av_read"]["sum"] == r["nq_read"]["sum"])))
    gst = g(r, "gst_read", "read_ns") / max(g(r, "gst_read", "samples"), 1) if r["gst_read"] else None
    gst_same = r["gst_read"] is not None and (r["gst_read"]["samples"] == n and r["gst_read"]["bytes"] == r["nq_read"]["bytes"] and
                             r["gst_read"]["sum"] == r["nq_read"]["sum"])
    r["read_vs_pread"] = ratio(nq, pr)
    r["read_vs_av"] = ratio(av, nq)
    r["read_vs_gst"] = ratio(gst, nq)
    rows.append([r["label"], f"{n}", fmt(nq, 0), fmt(pr, 0), fmt(r["read_vs_pread"]), fmt(av, 0),
                 fmt(r["read_vs_av"]), fmt(gst, 0), fmt(r["read_vs_gst"]), fmt(r["nq_read"]["read_ns"] / 1e6, 1),
                 fmt(seq_ms, 1),
                 "yes" if same else (f"nq {n} / av {r['av_read']['samples']} samples" if HAVE_AV else "NO"),
                 ("yes" if gst_same else f"nq {n} / gst {r['gst_read']['samples']} samples") if r["gst_read"]
                 else "-"])
table("Reading every sample with its bytes (ns per sample; whole pass and one sequential read in ms)",
      ["file", "samples", "nq", "pread", "nq/pread", "av", "av/nq", "gst", "gst/nq", "nq pass ms", "seq read ms",
       "same bytes (av)", "same bytes (gst)"], rows)

rows = []
for r in results:
    nq = r["nq_seek"]["seek_ns"] / r["nq_seek"]["seeks"] / 1e3
    av = g(r, "av_seek", "seek_ns") / r["av_seek"]["seeks"] / 1e3 if HAVE_AV else None
    r["seek_ratio"] = ratio(nq, av)
    capped = r["nq_seek"].get("done", r["nq_seek"]["seeks"]) < r["nq_seek"]["seeks"]
    kept = (r["nq_seek"]["seeking_bytes"] - r["nq_seek"]["opened_bytes"]) / 1024
    rows.append([r["label"], fmt(nq) + (f" (from {r['nq_seek']['done']})" if capped else ""), fmt(av),
                 fmt(r["seek_ratio"]), fmt(r["nq_seek"]["first_seek_ns"] / 1e3),
                 fmt(g(r, "av_seek", "first_seek_ns") / 1e3 if HAVE_AV else None), fmt(kept, 0)])
table("1000 seeks by time to random points as a player makes them: the video track by time, every other track "
      "to the time reached, then the next video sample read with its bytes (us per seek)",
      ["file", "nq", "av", "nq/av", "nq first seek", "av first seek", "nq KiB kept by seeking"], rows)

rows = []
for r in results:
    i = r["nq_info"]
    r["info_ratio"] = ratio(i["info_ns"], i["lookup_ns"])
    rows.append([r["label"], f"{i['samples']}", fmt(i["info_ns"] / 1e6, 2), fmt(i["lookup_ns"] / 1e6, 2),
                 fmt(r["info_ratio"]), "yes" if i["same"] else "NO"])
table("nqmp4coretrack_get_sample_info over every sample in order against the reader's own lookups "
      "(nqmp4coretrack_get_next_sample without a buffer), fresh tracks, passes alternating (medians, ms)",
      ["file", "samples", "get_sample_info", "reader lookups", "ratio", "same times and sizes"], rows)

# Growth against the number of samples, per synthetic family.
families = {}
for r in results:
    m = re.match(r"(\d+[kM]) (\w+ \w+)$", r["label"])
    if m:
        families.setdefault(m.group(2), []).append(r)
rows = []
for fam, rs in families.items():
    base = rs[0]
    for r in rs:
        rows.append([f"{r['label']}", fmt(r["nq_open"]["ns"] / base["nq_open"]["ns"]),
                     fmt(r["nq_open"]["hwm"] / base["nq_open"]["hwm"]),
                     fmt((r["nq_read"]["read_ns"] / r["nq_read"]["samples"]) /
                         (base["nq_read"]["read_ns"] / base["nq_read"]["samples"])),
                     fmt(g(r, "av_open", "ns") / g(base, "av_open", "ns") if HAVE_AV else None),
                     fmt(g(r, "av_open", "hwm") / g(base, "av_open", "hwm") if HAVE_AV else None)])
table("Cost growth, relative to the smallest file of each family",
      ["file", "nq open", "nq RSS", "nq read/sample", "av open", "av RSS"], rows)

# Goals.
print("\nGoals\n")


def verdict(ok):
    return "met" if ok else "MISSED"


def pick(pattern):
    return [r for r in results if re.match(pattern, r["label"])]


if HAVE_AV:
    one_m = pick(r"1M ")
    if one_m:
        worst = min(r["open_ratio"] for r in one_m)
        print(f"- open at 1M samples >= 20x faster than libavformat: worst {worst:.0f}x: {verdict(worst >= 20)}")
        worst = min(r["rss_ratio"] for r in one_m)
        print(f"- peak RSS at 1M samples >= 20x smaller: worst {worst:.1f}x: {verdict(worst >= 20)}")
    for fam, rs in families.items():
        if len(rs) < 2:
            continue
        t = max(r["nq_open"]["ns"] for r in rs) / min(r["nq_open"]["ns"] for r in rs)
        m = max(r["nq_open"]["hwm"] for r in rs) / min(r["nq_open"]["hwm"] for r in rs)
        print(f"- open flat {rs[0]['label'].split()[0]}..{rs[-1]['label'].split()[0]} ({fam}): time max/min "
              f"{t:.2f}, RSS max/min {m:.2f}: {verdict(t <= 1.10 and m <= 1.10)}")
    worst = max(r["read_vs_pread"] for r in results)
    print(f"- read within 1.25x of the pread limit: worst {worst:.2f}x: {verdict(worst <= 1.25)}")
    worst = min(r["read_vs_av"] for r in results)
    print(f"- read >= 1.5x faster than libavformat: worst {worst:.2f}x: {verdict(worst >= 1.5)}")
    for size in ("1M", "10M"):
        for dur in ("cfr", "vfr"):
            rs = pick(rf"(player )?{size} {dur}")
            if rs:
                worst = max(r["seek_ratio"] for r in rs)
                print(f"- seeks no slower than libavformat at {size} samples, {dur}: worst nq/av {worst:.2f} "
                      f"({len(rs)} files): {verdict(worst <= 1.0)}")
    worst = max(r["seek_ratio"] for r in results)
    print(f"  (all files: worst seek nq/av {worst:.2f})")
one_m = pick(r"(player )?1M ")
if one_m:
    worst = max(r["info_ratio"] for r in one_m)
    print(f"- get_sample_info in order at 1M samples within 1.2x of the reader's lookups: worst {worst:.2f}x "
          f"({len(one_m)} files): {verdict(worst <= 1.2)}")
    worst_all = max(r["info_ratio"] for r in results)
    print(f"  (all files: worst {worst_all:.2f}x)")
if HAVE_GST:
    one_m = [r for r in pick(r"(player )?1M ") if r["gst_read"] is not None]
    if one_m:
        worst = min(r["first_gst_ratio"] for r in one_m)
        print(f"- open to first sample at 1M samples ahead of qtdemux: worst gst/nq {worst:.1f}: {verdict(worst > 1)}")
        worst = min(r["first_rss_gst_ratio"] for r in one_m)
        print(f"- peak RSS at the first sample at 1M samples below qtdemux's: worst gst/nq {worst:.1f}: "
              f"{verdict(worst > 1)}")
        worst = min(r["read_vs_gst"] for r in one_m)
        print(f"- reading every sample at 1M samples ahead of qtdemux: worst gst/nq {worst:.1f}: {verdict(worst > 1)}")
    measured = [r for r in results if r["read_vs_gst"] is not None]
    if measured:
        worst = min(r["read_vs_gst"] for r in measured)
        print(f"  (all files: worst read gst/nq {worst:.1f})")
