#!/usr/bin/python3
"""Computes the sealed-session vectors of sealTest.cpp with an independent
implementation (PyNaCl for X25519, Ed25519 and XChaCha20-Poly1305 IETF;
cryptography for HKDF-SHA-256) and prints them as C++ constants.

Run with Debian's /usr/bin/python3 (python3-nacl, python3-cryptography)."""

import hashlib
import struct

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_encrypt,
                           crypto_scalarmult, crypto_scalarmult_base)
from nacl.signing import SigningKey


def seq(start, n):
    return bytes((start + i) & 0xFF for i in range(n))


# Fixed inputs (the C++ test uses the same).
SEAL_SECRET = seq(0x01, 32)
CLIENT_SECRET = seq(0x21, 32)
SERVER_SECRET = seq(0x41, 32)
ACCEPT_NONCE = seq(0x61, 24)
REQUEST1_NONCE = seq(0x81, 24)
REPLY1_NONCE = seq(0xA1, 24)
REQUEST2_NONCE = seq(0xC1, 24)
REPLY2_NONCE = seq(0xE1, 24)
SIGNING_SEED = seq(0x11, 32)
REQUEST1_TEXT = b"list tessik.yoz\n"
REPLY1_TEXT = b"tessik.yoz 1.0.0 system\n"
REQUEST2_TEXT = b""
REPLY2_TEXT = b"bye"


def aead(key, nonce, ad, text):
    """Returns (tag, ciphertext) in the order the records keep them."""
    out = crypto_aead_xchacha20poly1305_ietf_encrypt(text, ad, nonce, key)
    return out[-16:], out[:-16]


seal_public = crypto_scalarmult_base(SEAL_SECRET)
client_public = crypto_scalarmult_base(CLIENT_SECRET)
server_public = crypto_scalarmult_base(SERVER_SECRET)

# Certificate: Ed25519 over "YOZ seal key 1" and the sealing public key.
signer = SigningKey(SIGNING_SEED)
signing_public = bytes(signer.verify_key)
key_id = hashlib.sha256(signing_public).digest()[:8]
cert_message = b"YOZ seal key 1" + seal_public
cert_sig = signer.sign(cert_message).signature

# Server side: both shared secrets from the hello.
hello = client_public
shared1 = crypto_scalarmult(SERVER_SECRET, hello)
shared2 = crypto_scalarmult(SEAL_SECRET, hello)
# Client side must agree.
assert shared1 == crypto_scalarmult(CLIENT_SECRET, server_public)
assert shared2 == crypto_scalarmult(CLIENT_SECRET, seal_public)

okm = HKDF(algorithm=hashes.SHA256(), length=64,
           salt=client_public + seal_public + server_public,
           info=b"YOZ sealed session 2").derive(shared1 + shared2)
request_key, reply_key = okm[:32], okm[32:]

accept_tag, empty = aead(reply_key, ACCEPT_NONCE,
                         b"YOZ sealed accept 2" + hello + server_public, b"")
assert empty == b""
accept = server_public + ACCEPT_NONCE + accept_tag


def request(number, nonce, text):
    num = struct.pack(">I", number)
    tag, ct = aead(request_key, nonce,
                   b"YOZ sealed request 2" + server_public + num, text)
    return server_public + num + nonce + tag + ct, nonce, tag


def reply(last_nonce, last_tag, nonce, text):
    tag, ct = aead(reply_key, nonce,
                   b"YOZ sealed reply 2" + last_nonce + last_tag, text)
    return nonce + tag + ct


request1, n1, t1 = request(1, REQUEST1_NONCE, REQUEST1_TEXT)
reply1 = reply(n1, t1, REPLY1_NONCE, REPLY1_TEXT)
request2, n2, t2 = request(2, REQUEST2_NONCE, REQUEST2_TEXT)
reply2 = reply(n2, t2, REPLY2_NONCE, REPLY2_TEXT)

# The session record after the accept (both sides), little-endian number.
session0 = request_key + reply_key + server_public + bytes(40) + struct.pack("<I", 0)
session1 = request_key + reply_key + server_public + n1 + t1 + struct.pack("<I", 1)


def emit(name, data):
    print(f'constexpr const char *{name} = "{data.hex()}";')


emit("kSealPublic", seal_public)
emit("kSigningPublic", signing_public)
emit("kCertSig", cert_sig)
emit("kKeyId", key_id)
emit("kHello", hello)
emit("kAccept", accept)
emit("kSession0", session0)
emit("kSession1", session1)
emit("kRequest1", request1)
emit("kReply1", reply1)
emit("kRequest2", request2)
emit("kReply2", reply2)
