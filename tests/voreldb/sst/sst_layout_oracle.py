#!/usr/bin/env python3
"""Independent oracle of the sorted-table object layout, standard library only.

Builds the bytes of a small compacted table from its rows: format-2 data
blocks cut by the block-size rule, the composite filter section holding one
bloom filter ("_bf", 10 bits per key), the index, statistics and info pieces,
CRC-32 framing (big-endian) and the 10-byte trailer. The FlatBuffers payloads
of the index, statistics and info cannot be built here; they are given, and
only their placement and checksums are checked.

The bloom filter hashes with hash() under PYTHONHASHSEED=0, which is
SipHash-1-3 with the all-zero key in CPython 3.11 and later.

Usage: PYTHONHASHSEED=0 python3 sst_layout_oracle.py INPUT.json
INPUT: {"block_size": n, "rows": [{"key": hex, "value": hex or null,
        "merge": bool, "seq": n, "expire_ts": n or null, "create_ts": n or null}],
        "index": hex, "stats": hex, "info": hex}
Output, one "name value" per line: object (hex), block_offsets (comma
separated), filter_offset, filter_len, index_offset, index_len, stats_offset,
stats_len, info_offset.
"""
import json
import os
import struct
import sys
import zlib

RESTART_INTERVAL = 16
BITS_PER_KEY = 10


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(2)


if sys.hash_info.algorithm != "siphash13" or os.environ.get("PYTHONHASHSEED") != "0":
    fail("needs CPython >= 3.11 (SipHash-1-3) run with PYTHONHASHSEED=0")


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def common_prefix(a, b):
    n = 0
    while n < len(a) and n < len(b) and a[n] == b[n]:
        n += 1
    return n


def flags_of(row):
    if row["value"] is None:
        flags = 0x01
    elif row["merge"]:
        flags = 0x08
    else:
        flags = 0x00
    if row["expire_ts"] is not None:
        flags |= 0x02
    if row["create_ts"] is not None:
        flags |= 0x04
    return flags


def encode_row(row, shared):
    key = row["key"]
    value = row["value"] if row["value"] is not None else b""
    out = varint(shared) + varint(len(key) - shared) + varint(len(value))
    out += key[shared:] + value + struct.pack(">QB", row["seq"], flags_of(row))
    if row["expire_ts"] is not None:
        out += struct.pack(">q", row["expire_ts"])
    if row["create_ts"] is not None:
        out += struct.pack(">q", row["create_ts"])
    return out


class Block:
    def __init__(self):
        self.data = b""
        self.restarts = []
        self.count = 0
        self.last_key = b""

    def entry(self, row):
        restart = self.count % RESTART_INTERVAL == 0
        shared = 0 if restart else common_prefix(self.last_key, row["key"])
        return restart, encode_row(row, shared)

    def fits(self, row, block_size):
        if self.count == 0:
            return True
        restart, encoded = self.entry(row)
        size = len(self.data) + len(encoded) + (2 if restart else 0) + 2 * len(self.restarts) + 2
        return size <= block_size

    def add(self, row):
        restart, encoded = self.entry(row)
        if restart:
            self.restarts.append(len(self.data))
        self.data += encoded
        self.last_key = row["key"]
        self.count += 1

    def encode(self):
        offsets = b"".join(struct.pack(">H", r) for r in self.restarts)
        return self.data + offsets + struct.pack(">H", len(self.restarts))


def piece(payload):
    return payload + struct.pack(">I", zlib.crc32(payload))


def bloom(keys):
    hashes = [hash(k) & 0xFFFFFFFFFFFFFFFF for k in keys]
    bits = (BITS_PER_KEY * len(hashes)) & 0xFFFFFFFF
    m = 8 * ((bits + 7) // 8)
    f32 = lambda x: struct.unpack("<f", struct.pack("<f", x))[0]
    k = min(65535, int(f32(f32(BITS_PER_KEY) * f32(0.69))))
    bitmap = bytearray(m // 8)
    for h in hashes:
        x, d = h & 0xFFFFFFFF, (h >> 32) % m
        for i in range(k):
            x %= m
            bitmap[x // 8] |= 1 << (x % 8)
            d = (d + i) % m
            x += d
    return struct.pack(">H", k) + bytes(bitmap)


def main():
    with open(sys.argv[1]) as f:
        spec = json.load(f)
    rows = []
    for r in spec["rows"]:
        r = dict(r)
        r["key"] = bytes.fromhex(r["key"])
        r["value"] = None if r["value"] is None else bytes.fromhex(r["value"])
        rows.append(r)

    blocks = [Block()]
    for row in rows:
        if not blocks[-1].fits(row, spec["block_size"]):
            blocks.append(Block())
        blocks[-1].add(row)

    out = b""
    block_offsets = []
    for block in blocks:
        block_offsets.append(len(out))
        out += piece(block.encode())

    filter_offset = len(out)
    bloom_bytes = bloom([r["key"] for r in rows])
    name = b"_bf"
    composite = struct.pack(">HH", 1, len(name)) + name + struct.pack(">Q", len(bloom_bytes)) + bloom_bytes
    out += piece(composite)
    filter_len = len(out) - filter_offset

    index_offset = len(out)
    out += piece(bytes.fromhex(spec["index"]))
    index_len = len(out) - index_offset

    stats_offset = len(out)
    out += piece(bytes.fromhex(spec["stats"]))
    stats_len = len(out) - stats_offset

    info_offset = len(out)
    out += piece(bytes.fromhex(spec["info"]))
    out += struct.pack(">QH", info_offset, 2)

    print("object", out.hex())
    print("block_offsets", ",".join(str(o) for o in block_offsets))
    for label, value in [("filter_offset", filter_offset), ("filter_len", filter_len),
                         ("index_offset", index_offset), ("index_len", index_len),
                         ("stats_offset", stats_offset), ("stats_len", stats_len),
                         ("info_offset", info_offset)]:
        print(label, value)


main()
