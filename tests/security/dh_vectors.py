#!/usr/bin/env python3
"""Expected values for the Diffie-Hellman tests, computed with Python's pow().

The group is the 1024-bit MODP group of RFC 2409 (second Oakley group),
generator 2. A private exponent is given as 32 bytes read little-endian with
bit 255 set, the same rule the exchange applies to its random bytes. Values
are printed as 256 hex digits (128 bytes, big-endian), ready to paste into
secDhTest.cpp.
"""

P_HEX = (
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF"
)
P = int(P_HEX, 16)
G = 2


def pi_scaled(bits):
    """floor(pi * 2^bits), by Machin's formula in integers."""
    guard = 64
    one = 1 << (bits + guard)

    def arctan_inv(x):
        total, term, n, sign = 0, one // x, 1, 1
        while term:
            total += sign * (term // n)
            term //= x * x
            n += 2
            sign = -sign
        return total

    return (16 * arctan_inv(5) - 4 * arctan_inv(239)) >> guard


# The prime is defined as 2^1024 - 2^960 - 1 + 2^64 * (floor(2^894 pi) + 129093).
assert P == 2**1024 - 2**960 - 1 + 2**64 * (pi_scaled(894) + 129093)


def exponent(data):
    assert len(data) == 32
    return int.from_bytes(data, "little") | (1 << 255)


def h(v):
    return format(v, "0256x")


A = exponent(bytes(range(0x01, 0x21)))
B = exponent(bytes(range(0xA0, 0xC0)))
pubA, pubB = pow(G, A, P), pow(G, B, P)
assert pow(pubB, A, P) == pow(pubA, B, P)
print("prime        ", h(P))
print("publicA      ", h(pubA))
print("publicB      ", h(pubB))
print("shared       ", h(pow(pubB, A, P)))
print("A with p - 2 ", h(pow(P - 2, A, P)))
# Little-endian 32-bit words of the prime, for the constant in the code.
print("prime words  ", ", ".join("0x%08x" % ((P >> (32 * i)) & 0xFFFFFFFF) for i in range(32)))
