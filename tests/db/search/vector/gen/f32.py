"""f32 rounding of Python floats through struct, shared by the oracle
generators: a sum, difference, product or quotient of two f32 values (and
the square root of one) is correctly rounded in f64, so rounding that to
f32 gives the correctly rounded f32 result."""
import math
import struct


def f32(x):
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def from_bits(b):
    return struct.unpack("<f", struct.pack("<I", b))[0]
