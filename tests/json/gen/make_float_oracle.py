#!/usr/bin/env python3
"""Writes float_oracle.inc: expected float texts for the JSON writers.

The shortest digits come from Python, independently of the C++ code: for
64-bit floats from repr(); for 32-bit floats from a search for the shortest
decimal that rounds back to the same 32-bit value, with exact rational
arithmetic (nearest candidate wins, ties to an even last digit). The layout
applied to the digits is the writer's: positional for decimal exponents in
[-5, 15] (64-bit) or [-6, 12] (32-bit), else d.ddde+x / d.ddde-x; the
positional-only text is what error messages show for 64-bit values."""
import math
import random
import struct
from fractions import Fraction


def f64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def f32_from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]


def round_to_f32(fr):
    """Nearest 32-bit float to the positive rational fr (ties to even), as an
    exact Fraction, or None for overflow."""
    e = fr.numerator.bit_length() - fr.denominator.bit_length()
    while Fraction(2) ** e > fr:
        e -= 1
    while Fraction(2) ** (e + 1) <= fr:
        e += 1
    e = max(e, -126)
    quantum = Fraction(2) ** (e - 23)
    q = fr / quantum
    n = q.numerator // q.denominator
    rem = q - n
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and n % 2 == 1):
        n += 1
    result = n * quantum
    if result >= Fraction(2) ** 128:
        return None
    return result


def shortest_f32(x):
    """(digits, exponent) of the shortest round-trip decimal of a positive
    finite 32-bit float x."""
    exact = Fraction(x)
    for p in range(1, 10):
        s = format(x, ".%de" % (p - 1))
        mant, exp = s.split("e")
        m = int(mant.replace(".", ""))
        scale = int(exp) - (p - 1)
        best = None
        for cand in (m - 1, m, m + 1):
            if cand < 10 ** (p - 1) or cand >= 10 ** p:
                continue
            value = Fraction(cand) * Fraction(10) ** scale
            if round_to_f32(value) != exact:
                continue
            key = (abs(value - exact), cand % 2)
            if best is None or key < best[0]:
                best = (key, cand)
        if best is not None:
            digits = str(best[1]).rstrip("0")
            return digits, int(exp) + (1 if len(str(best[1])) > p else 0)
    raise AssertionError("no shortest form for %r" % x)


def shortest_f64(x):
    r = repr(abs(x))
    if "e" in r:
        mant, exp = r.split("e")
        exp = int(exp)
    else:
        mant, exp = r, 0
    if "." in mant:
        ip, fp = mant.split(".")
    else:
        ip, fp = mant, ""
    digits = (ip + fp).lstrip("0")
    lead_zeros = len(ip + fp) - len((ip + fp).lstrip("0"))
    e = exp + len(ip) - 1 - lead_zeros
    return digits.rstrip("0"), e


def layout(neg, digits, e, lo, hi):
    n = len(digits)
    if lo <= e <= hi:
        if e >= n - 1:
            s = digits + "0" * (e - n + 1) + ".0"
        elif e >= 0:
            s = digits[: e + 1] + "." + digits[e + 1 :]
        else:
            s = "0." + "0" * (-e - 1) + digits
    else:
        s = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + ("-" if e < 0 else "+") + str(abs(e))
    return ("-" if neg else "") + s


def text_f64(x, lo=-5, hi=15):
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    digits, e = shortest_f64(x)
    return layout(x < 0, digits, e, lo, hi)


def text_f32(x):
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    digits, e = shortest_f32(abs(x))
    return layout(x < 0, digits, e, -6, 12)


def f64_values():
    vals = set()
    for k in range(-1074, 1024):
        vals.add(math.ldexp(1.0, k))
    vals.update([5e-324, 1e-323, 2.2250738585072009e-308, 2.2250738585072014e-308, 1.7976931348623157e308,
                 math.ldexp(0x1234567, -1074), math.ldexp(1, -1074) * 12345])
    for base in (1e-5, 1e-6, 1e15, 1e16, 9.999999999999999e-6, 9.999999999999998e15, 0.1, 0.2, 0.3,
                 123.456, 100.0, 1.0, 1.5e-7, 123456789012345.6, 1234567890123456.7, 0.00001234):
        vals.add(base)
        vals.add(math.nextafter(base, math.inf))
        vals.add(math.nextafter(base, -math.inf))
    rng = random.Random(20261217)
    for _ in range(400):
        vals.add(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(63)))[0])
    for _ in range(200):
        vals.add(rng.uniform(-1e6, 1e6))
        vals.add(float(rng.randint(-(10 ** 17), 10 ** 17)))
    out = []
    for v in sorted(vals):
        if math.isfinite(v):
            out.append(v)
            out.append(-v)
    return out


def f32_values():
    vals = set()
    for k in range(-149, 128):
        vals.add(struct.unpack("<f", struct.pack("<f", math.ldexp(1.0, k)))[0])
    for b in (1, 2, 3, 0x7FFFFF, 0x800000, 0x7F7FFFFF, 0x3DCCCCCD, 0x33D6BF95):
        vals.add(f32_from_bits(b))
    for base in (1e-6, 1e-7, 1e12, 1e13, 9.99999e-7, 9.9999e12, 0.1, 0.2, 16777216.0, 3.4028235e38,
                 1.17549435e-38, 123.456, 0.000001):
        f = struct.unpack("<f", struct.pack("<f", base))[0]
        b = struct.unpack("<I", struct.pack("<f", f))[0]
        for d in (-1, 0, 1):
            vals.add(f32_from_bits(b + d))
    rng = random.Random(32)
    for _ in range(400):
        b = rng.getrandbits(31)
        if (b >> 23) != 0xFF:
            vals.add(f32_from_bits(b))
    out = []
    for v in sorted(vals):
        if math.isfinite(v):
            out.append(v)
            out.append(-v)
    return out


def main():
    print("// Generated by tests/json/gen/make_float_oracle.py; do not edit.")
    print("// {bits, writer text, positional text (empty: not checked, to keep the table small)}")
    print("#define QUARN_F64_ORACLE \\")
    for v in f64_values():
        positional = ""
        if v == 0 or abs(shortest_f64(v)[1]) <= 30 or abs(v) in (5e-324, 1.7976931348623157e308):
            positional = text_f64(v, -10 ** 6, 10 ** 6)
        print('  {0x%016XULL, "%s", "%s"}, \\' % (f64_bits(v), text_f64(v), positional))
    print("")
    print("// {bits, writer text}")
    print("#define QUARN_F32_ORACLE \\")
    for v in f32_values():
        b = struct.unpack("<I", struct.pack("<f", v))[0]
        print('  {0x%08XU, "%s"}, \\' % (b, text_f32(v)))
    print("")


if __name__ == "__main__":
    main()
