#!/usr/bin/env python3
"""Writes simhash_oracle.inc: bit-exact SimHash directions and fingerprints,
SearchSession draws and deterministic build levels.

Independent of the C++ code, from Python's standard library only: ChaCha
with 12 rounds written from RFC 8439 (64-bit block counter in words 12 and
13, 64-bit stream in words 14 and 15), the PCG32 seed expansion, f32
rounding through struct (a sum, product or quotient of two f32 values, and
the square root of one, is correctly rounded in f64, so rounding that to f32
gives the correctly rounded f32 result), math.log rounded to f32, hashlib's
SHA-256.

Test vectors: component j of vector v is ((37 j + 101 v + 13) mod 201 - 100)
/ 64, exact in f32 (the C++ test makes the same vectors)."""
import hashlib
import math
import os
import struct

from f32 import bits, f32, from_bits

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


def rotl32(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def rotl64(x, r):
    return ((x << r) | (x >> (64 - r))) & M64


def quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & M32; s[d] = rotl32(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & M32; s[b] = rotl32(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & M32; s[d] = rotl32(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & M32; s[b] = rotl32(s[b] ^ s[c], 7)


def chacha12_block(key, counter):
    state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(key) + [
        counter & M32, counter >> 32, 0, 0]
    s = list(state)
    for _ in range(6):
        quarter(s, 0, 4, 8, 12); quarter(s, 1, 5, 9, 13)
        quarter(s, 2, 6, 10, 14); quarter(s, 3, 7, 11, 15)
        quarter(s, 0, 5, 10, 15); quarter(s, 1, 6, 11, 12)
        quarter(s, 2, 7, 8, 13); quarter(s, 3, 4, 9, 14)
    return [(x + y) & M32 for x, y in zip(s, state)]


def pcg32_key(seed):
    state = seed
    words = []
    for _ in range(8):
        state = (state * 6364136223846793005 + 11634580027462260723) & M64
        x = ((((state >> 18) ^ state) >> 27)) & M32
        r = state >> 59
        words.append(((x >> r) | (x << ((32 - r) & 31))) & M32)
    return words


class Stream:
    def __init__(self, seed):
        self.key = pcg32_key(seed)
        self.counter = 0
        self.buf = []
        self.words = 0

    def u32(self):
        if not self.buf:
            self.buf = chacha12_block(self.key, self.counter)
            self.counter += 1
        self.words += 1
        return self.buf.pop(0)

    def u64(self):
        lo = self.u32()
        return lo | (self.u32() << 32)


def directions(dimension, seed):
    stream = Stream(seed)
    out = []
    raw = []
    min_norm = from_bits(0x2EDBE6FF)
    for _ in range(64):
        d = []
        for _ in range(dimension):
            w = stream.u32()
            if len(raw) < 8:
                raw.append(w)
            d.append(f32(f32(f32((w >> 8) * 2.0**-24) * 2.0) - 1.0))
        s = 0.0
        for c in d:
            s = f32(s + f32(c * c))
        n = f32(math.sqrt(s))
        if n > min_norm:
            d = [f32(c / n) for c in d]
        out.append(d)
    return raw, out


def test_vector(dimension, v):
    return [((37 * j + 101 * v + 13) % 201 - 100) / 64.0 for j in range(dimension)]


def fingerprint(dirs, vec):
    h = 0
    for i, d in enumerate(dirs):
        acc = 0.0
        for x, y in zip(vec, d):
            acc = f32(acc + f32(x * y))
        if acc > 0:
            h |= 1 << i
    return h


def level_from_word(w, ml):
    if not (math.isfinite(ml) and ml > 0):
        ml = from_bits(0x3EB8AA3B)
    u = f32((w >> 8) * 2.0**-24)
    u = min(max(u, 2.0**-126), from_bits(0x3F7FFFFF))
    ln = f32(math.log(u))
    product = f32(ln * ml)
    if not math.isfinite(product):
        return 0
    level = math.floor(-product)
    if level <= 0:
        return 0
    return min(level, 63)


def canon_u32(stream, n):
    m = stream.u32() * n
    result, lo = m >> 32, m & M32
    if lo > ((1 << 32) - n):
        if lo + ((stream.u32() * n) >> 32) >= (1 << 32):
            result += 1
    return result


def canon_u64(stream, n):
    m = stream.u64() * n
    result, lo = m >> 64, m & M64
    if lo > ((1 << 64) - n):
        if lo + ((stream.u64() * n) >> 64) >= (1 << 64):
            result += 1
    return result


# Session calls: ('s', p) is should_sample(p), ('c', n) choose_index(n).
SESSION_CALLS = [("s", 0.5), ("s", 0.25), ("c", 7), ("c", 1), ("s", 0.999), ("c", (1 << 32) + 5),
                 ("c", 1000), ("s", 0.75), ("c", 3), ("c", (1 << 63) + 1), ("c", 4294967295),
                 ("s", 1e-3)]


def session_results(seed):
    stream = Stream(seed)
    out = []
    for kind, arg in SESSION_CALLS:
        if kind == "s":
            p = f32(arg)
            out.append(1 if f32((stream.u32() >> 8) * 2.0**-24) < p else 0)
        elif arg < (1 << 32):
            out.append(canon_u32(stream, arg))
        else:
            out.append(canon_u64(stream, arg))
    return out


def deterministic(index_id, generation, entity, tenant, ml_bits):
    message = struct.pack(">QQQ", index_id, generation, entity)
    if tenant is not None:
        message += b"\x02" + struct.pack(">I", len(tenant)) + tenant
    seed = struct.unpack(">Q", hashlib.sha256(message).digest()[:8])[0]
    w = chacha12_block(pcg32_key(seed), 0)[0]
    return seed, w, level_from_word(w, from_bits(ml_bits))


LEVEL_CASES = [
    (1, 1, 1, None, 0x3EB8AA3B),
    (1, 1, 2, None, 0x3EB8AA3B),
    (1, 2, 1, None, 0x3EB8AA3B),
    (2, 1, 1, None, 0x3EB8AA3B),
    (1, 1, 1, b"", 0x3EB8AA3B),
    (7, 3, 123456789, b"acme", 0x3EB8AA3B),
    (7, 3, 123456789, b"acmf", 0x3EB8AA3B),
    (M64, M64, M64, bytes(range(40)), 0x3F800000),
    (42, 9, 1000, None, 0x00000000),
    (42, 9, 1000, None, 0x7FC00000),
    (42, 9, 1000, None, 0xFF800000),
    (42, 9, 1000, None, 0x3F000000),
    (42, 9, 1000, None, 0x7F7FFFFF),
]


def main():
    out = ["// Generated by tests/db/search/vector/gen/make_simhash_oracle.py; do not edit."]
    out.append("// {dimension, seed, first stream words, direction 0 head, direction 63 tail,")
    out.append("//  fingerprints of test vectors 0 to 3}")
    out.append("#define QUARN_SIMHASH_ORACLE \\")
    for dimension, seed in [(1, 42), (3, 42), (3, 7), (128, 42), (768, 42)]:
        raw, dirs = directions(dimension, seed)
        head = [bits(c) for c in dirs[0][:8]]
        tail = [bits(c) for c in dirs[63][-4:]]
        prints = [fingerprint(dirs, test_vector(dimension, v)) for v in range(4)]
        out.append("  {%d, %d, {%s}, {%s}, {%s}, {%s}}, \\" % (
            dimension, seed, ", ".join("0x%08X" % w for w in raw),
            ", ".join("0x%08X" % b for b in head), ", ".join("0x%08X" % b for b in tail),
            ", ".join("0x%016XULL" % p for p in prints)))
    out.append("")
    out.append("// {kind ('s' or 'c'), probability, count} of the session calls")
    out.append("#define QUARN_SESSION_CALLS \\")
    for kind, arg in SESSION_CALLS:
        if kind == "s":
            out.append("  {'s', %s, 0}, \\" % repr(f32(arg)))
        else:
            out.append("  {'c', 0, 0x%XULL}, \\" % arg)
    out.append("")
    query = (0x0123456789ABCDEF ^ rotl64(1234, 17) ^ rotl64(100, 7)) & M64
    out.append("// F xor rotl(E, 17) xor rotl(B, 7) for F 0x0123456789ABCDEF, E 1234, B 100")
    out.append("#define QUARN_SESSION_QUERY_SEED 0x%016XULL" % query)
    out.append("// {seed, results of the session calls in order (should_sample as 0 or 1)}")
    out.append("#define QUARN_SESSION_ORACLE \\")
    for seed in [0, 42, query, M64]:
        out.append("  {0x%016XULL, {%s}}, \\" % (
            seed, ", ".join("0x%XULL" % r for r in session_results(seed))))
    out.append("")
    out.append("// {index id, generation, entity id, tenant (nullptr: none), tenant length,")
    out.append("//  ml bits, seed, word 0, level}")
    out.append("#define QUARN_DETERMINISTIC_LEVEL_ORACLE \\")
    # Entities of index 5, generation 2 that reach level 1 or more.
    raised = [e for e in range(1, 400) if deterministic(5, 2, e, None, 0x3EB8AA3B)[2] >= 1][:4]
    cases = LEVEL_CASES + [(5, 2, e, None, 0x3EB8AA3B) for e in raised]
    for index_id, generation, entity, tenant, ml_bits in cases:
        seed, w, level = deterministic(index_id, generation, entity, tenant, ml_bits)
        tenant_text = "nullptr" if tenant is None else '"%s"' % "".join(
            "\\x%02X" % b for b in tenant)
        out.append("  {0x%XULL, 0x%XULL, 0x%XULL, %s, %d, 0x%08X, 0x%016XULL, 0x%08X, %d}, \\" % (
            index_id, generation, entity, tenant_text, 0 if tenant is None else len(tenant),
            ml_bits, seed, w, level))
    out.append("")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "simhash_oracle.inc")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
