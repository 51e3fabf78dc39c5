#!/usr/bin/env python3
"""Compares two H.264 Annex B streams NAL unit by NAL unit.

usage: nal_compare.py OURS THEIRS

The NAL units other than parameter sets (SPS 7, PPS 8) must be the same
bytes in the same order; the parameter sets may stand elsewhere and repeat,
but each distinct one must appear in both. Start codes may be 3 or 4 bytes
long. Prints one line and exits 0 when the streams agree, 1 otherwise.
"""
import hashlib
import mmap
import sys


def nal_units(path):
    """Yields (type, digest) for every NAL unit of the file."""
    with open(path, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if f.seek(0, 2) else b""
        n = len(data)
        pos = data.find(b"\x00\x00\x01", 0)
        while pos >= 0:
            start = pos + 3
            nxt = data.find(b"\x00\x00\x01", start)
            end = n if nxt < 0 else nxt
            # A zero before the next start code belongs to a 4-byte start code
            # (trailing zero bytes are not part of a NAL unit).
            while end > start and data[end - 1] == 0:
                end -= 1
            if end > start:
                yield data[start] & 0x1F, hashlib.blake2b(data[start:end], digest_size=16).digest()
            pos = nxt


def split(path):
    params, others = set(), []
    for kind, digest in nal_units(path):
        if kind in (7, 8):
            params.add((kind, digest))
        else:
            others.append(digest)
    return params, others


ours_params, ours = split(sys.argv[1])
theirs_params, theirs = split(sys.argv[2])
same_order = ours == theirs
same_params = ours_params == theirs_params
print(f"NAL units (not SPS/PPS): {len(ours)} / {len(theirs)}, same bytes in the same order: "
      f"{'yes' if same_order else 'NO'}; parameter sets {len(ours_params)} / {len(theirs_params)} distinct, "
      f"same: {'yes' if same_params else 'NO'}")
sys.exit(0 if same_order and same_params else 1)
