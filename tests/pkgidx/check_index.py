#!/usr/bin/env python3
"""Independent reader of a package index file ("cyqndspkg.idx").

Usage: check_index.py INDEX_FILE PACKAGE_FOLDER

Decodes the index from its layout (all numbers big-endian; strings and vectors
carry a u32 count), then checks every file entry against the file on disk:
size, last-write time, whole-file CRC-32, first block, and for every block its
CRC-32 and its two signed byte sums. Finally the decoded record is encoded
again and must give the file's bytes exactly. Prints one line per file and
exits 0 when everything agrees, 1 otherwise.
"""
import os
import struct
import sys
import zlib

BLOCK = 32768
MIN_TAIL = 10922
SPLIT = 16384


class Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise ValueError("index ends at byte %d, %d more needed" % (len(self.data), n))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def string(self):
        return self.take(self.u32())


def parse(data):
    c = Cursor(data)
    head = {"package_id": c.u32(), "block_size": c.u32(), "entries": [], "blocks": []}
    for _ in range(c.u32()):
        kind = c.u8()
        path = c.string()
        nums = struct.unpack(">6I", c.take(24))
        head["entries"].append((kind, path) + nums)
    for _ in range(c.u32()):
        head["blocks"].append(struct.unpack(">3I", c.take(12)))
    head["version"] = c.u32()
    head["index_crc"] = c.u32()
    return head, c.pos


def encode(head):
    out = [struct.pack(">III", head["package_id"], head["block_size"], len(head["entries"]))]
    for kind, path, *nums in head["entries"]:
        out.append(struct.pack(">BI", kind, len(path)) + path + struct.pack(">6I", *nums))
    out.append(struct.pack(">I", len(head["blocks"])))
    for b in head["blocks"]:
        out.append(struct.pack(">3I", *b))
    out.append(struct.pack(">II", head["version"], head["index_crc"]))
    return b"".join(out)


def block_lengths(size):
    """The block rule, written out as its cases."""
    if size == 0:
        return []
    if size <= BLOCK:
        return [size]
    count = size // BLOCK + 1
    if size % BLOCK < MIN_TAIL:
        count -= 1
    return [BLOCK] * (count - 1) + [size - (count - 1) * BLOCK]


def signed_sum(chunk):
    return sum(struct.unpack("%db" % len(chunk), chunk)) & 0xFFFFFFFF


def filetime(st):
    return (st.st_mtime_ns // 100 + 116444736000000000) & 0xFFFFFFFFFFFFFFFF


def native(root, stored):
    rel = stored.decode("gbk").lstrip("\\").replace("\\", os.sep)
    return os.path.join(root, rel)


def check(index_path, root):
    data = open(index_path, "rb").read()
    head, used = parse(data)
    errors = []
    if used != len(data):
        errors.append("%d bytes after the record" % (len(data) - used))
    if head["block_size"] != BLOCK:
        errors.append("block size %d" % head["block_size"])
    if encode(head) != data[:used]:
        errors.append("record does not encode back to the file's bytes")

    next_block = 0
    for kind, path, wt_lo, wt_hi, file_crc, size_hi, size_lo, first in head["entries"]:
        name = path.decode("gbk", "replace")
        if kind == 1:
            if (wt_lo, wt_hi, file_crc, size_hi, size_lo, first) != (0,) * 6:
                errors.append("%s: folder with non-zero numbers" % name)
            continue
        if kind != 2:
            errors.append("%s: kind %d" % (name, kind))
            continue
        file_path = native(root, path)
        st = os.stat(file_path)
        size = (size_hi << 32) | size_lo
        if size != st.st_size:
            errors.append("%s: size %d, on disk %d" % (name, size, st.st_size))
        if ((wt_hi << 32) | wt_lo) != filetime(st):
            errors.append("%s: write time differs" % name)
        if first != next_block:
            errors.append("%s: first block %d, expected %d" % (name, first, next_block))
        lengths = block_lengths(st.st_size)
        whole = zlib.crc32(b"")
        with open(file_path, "rb") as f:
            for k, length in enumerate(lengths):
                chunk = f.read(length)
                whole = zlib.crc32(chunk, whole)
                want = (signed_sum(chunk[:SPLIT]), signed_sum(chunk[SPLIT:]), zlib.crc32(chunk))
                n = first + k
                got = head["blocks"][n] if n < len(head["blocks"]) else None
                if got != want:
                    errors.append("%s: block %d is %s, expected %s" % (name, k, got, want))
        if st.st_size == 0:
            whole = 0xFFFFFFFF  # an empty file keeps the starting value
        if file_crc != whole:
            errors.append("%s: file CRC %08x, expected %08x" % (name, file_crc, whole))
        next_block = first + len(lengths)
        print("%s: %d bytes, %d blocks, crc %08x" % (name, st.st_size, len(lengths), whole))
    if next_block != len(head["blocks"]):
        errors.append("%d blocks listed, files need %d" % (len(head["blocks"]), next_block))

    for e in errors:
        print("MISMATCH " + e)
    return 0 if not errors else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    try:
        sys.exit(check(sys.argv[1], sys.argv[2]))
    except (ValueError, OSError) as e:
        print("MISMATCH " + str(e))
        sys.exit(1)
