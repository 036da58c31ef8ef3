/*
 * Checks Ed25519 signatures, X25519 key agreement and XChaCha20-Poly1305 sealing against published
 * vectors, then against inputs that have to be refused. Hex strings become byte buffers, go
 * through the sec calls, and the results are turned back into hex so that a mismatch prints
 * readably. The steps inside a test depend on each other: a key pair feeds signing, whose output
 * feeds the check, and a sealed buffer with its tag feeds the unlock. The sealing tests each build
 * their own AeadExample, so changes made in place do not carry over between them.
 */
#include "secCurve.h"
#include "secSign.h"
#include "secTestUtil.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace sectest;

TEST(SecEd25519, Rfc8032Vectors) {
  struct Case {
    const char *seed, *publicKey, *message, *signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9"
       "b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "1"
       "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "d"
       "c6594a7c15e9716ed28dc027beceea1ec40a"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "e"
       "ebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6643"
       "1"
       "e0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    Bytes seed = unhex(c.seed), msg = unhex(c.message);
    uint8_t sk[64], pk[32], sig[64];
    secEd25519KeyPair(sk, pk, seed.data());
    // The call is expected to wipe the seed buffer it was given. That is why the later calls
    // decode c.seed again instead of reusing seed.
    EXPECT_TRUE(allZero(seed.data(), 32));
    EXPECT_EQ(hex(pk, 32), c.publicKey);
    // The 64-byte secret key is the 32-byte seed followed by the 32-byte public key.
    EXPECT_EQ(hex(sk, 64), std::string(c.seed) + c.publicKey);

    // The seed may be handed in inside either output buffer.
    uint8_t inSecret[64], inPublic[32], other[64];
    // Here the seed sits in the first half of the 64-byte secret key output, so writing the key
    // overwrites its own input. The result must equal the one made from separate buffers.
    std::memcpy(inSecret, unhex(c.seed).data(), 32);
    secEd25519KeyPair(inSecret, other, inSecret);
    EXPECT_EQ(hex(inSecret, 64) + hex(other, 32), hex(sk, 64) + c.publicKey);
    // Now the seed fills the public key output. The buffer other takes the secret key this time,
    // which is why it has 64 bytes although the call before filled only 32.
    std::memcpy(inPublic, unhex(c.seed).data(), 32);
    secEd25519KeyPair(other, inPublic, inPublic);
    EXPECT_EQ(hex(other, 64) + hex(inPublic, 32), hex(sk, 64) + c.publicKey);

    // The first vector has an empty message, so this also shows that signing accepts a null
    // pointer with length 0.
    secEd25519Sign(sig, sk, msg.empty() ? nullptr : msg.data(), (int32_t)msg.size());
    EXPECT_EQ(hex(sig, 64), c.signature);
    EXPECT_TRUE(secEd25519Check(sig, pk, msg.data(), (int32_t)msg.size()));

    // Any change to the signature, the message or the key is caught.
    sig[5] ^= 0x10;
    EXPECT_FALSE(secEd25519Check(sig, pk, msg.data(), (int32_t)msg.size()));
    // Flipping the same bit again restores the valid signature, so the next refusal can come only
    // from the longer message.
    sig[5] ^= 0x10;
    Bytes longer = msg;
    // Appending a zero byte also works for the empty message, which has no byte to change, and
    // shows that the length counts and not just the contents.
    longer.push_back(0);
    EXPECT_FALSE(secEd25519Check(sig, pk, longer.data(), (int32_t)longer.size()));
    // The key is changed last and not restored, since pk is filled anew for the next vector.
    pk[0] ^= 1;
    EXPECT_FALSE(secEd25519Check(sig, pk, msg.data(), (int32_t)msg.size()));
  }
}

TEST(SecX25519, Rfc7748Vectors) {
  struct Case {
    const char *scalar, *point, *result;
  } cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case &c : cases) {
    Bytes k = unhex(c.scalar), u = unhex(c.point);
    uint8_t out[32];
    EXPECT_TRUE(secX25519(out, k.data(), u.data()));
    EXPECT_EQ(hex(out, 32), c.result);
  }

  // Key agreement of the RFC's two parties.
  Bytes alice = unhex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  Bytes bob = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  uint8_t alicePub[32], bobPub[32], s1[32], s2[32];
  secX25519PublicKey(alicePub, alice.data());
  secX25519PublicKey(bobPub, bob.data());
  EXPECT_EQ(hex(alicePub, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bobPub, 32), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own secret with the other's public key, and both must arrive at the
  // same 32 bytes.
  EXPECT_TRUE(secX25519(s1, alice.data(), bobPub));
  EXPECT_TRUE(secX25519(s2, bob.data(), alicePub));
  EXPECT_EQ(hex(s1, 32), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(hex(s2, 32), hex(s1, 32));

  // The iterated test: k, u = X25519(k, u), k.
  uint8_t k[32] = {9}, u[32] = {9}, r[32];
  for (int i = 1; i <= 1000; i++) {
    // A failure here ends the test at once, because every later round would build on a wrong
    // value.
    ASSERT_TRUE(secX25519(r, k, u));
    // u has to take the old k before k is overwritten. The other way round, both would hold r and
    // the chain would leave the published sequence.
    std::memcpy(u, k, 32);
    std::memcpy(k, r, 32);
    if (i == 1) {
      EXPECT_EQ(hex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// X25519 clamps the scalar to a multiple of 8, so a point whose order divides 8 gives an all-zero
// result whatever the secret is. A shared value that the peer can force must be reported as a
// failure. The entry for p is a second encoding of 0, so comparing the bytes with zero alone would
// not catch it.
TEST(SecX25519, LowOrderPeerFails) {
  const char *points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000", // 0
      "0100000000000000000000000000000000000000000000000000000000000000", // 1
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800", // order 8
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // p
  };
  Bytes secret = unhex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  for (const char *p : points) {
    Bytes point = unhex(p);
    uint8_t out[32];
    // The fill pattern makes sure that zeros found afterwards were written by the call and were
    // not there before.
    std::memset(out, 0xaa, 32);
    EXPECT_FALSE(secX25519(out, secret.data(), point.data())) << p;
    EXPECT_TRUE(allZero(out, 32)) << p;
  }
}

namespace {

// The XChaCha20-Poly1305 example of the IETF draft that defines the
// construction.
struct AeadExample {
  Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // 24 bytes, the extended nonce of XChaCha20; the IETF form of ChaCha20 takes 12.
  Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  Bytes ad = unhex("50515253c0c1c2c3c4c5c6c7");
  Bytes plain = text("Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                     "for the future, sunscreen would be it.");
  const char *cipher =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda"
      "7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b23835"
      "65d3fff921f9664c97637da9768812f615c68b13b52e";
  const char *tag = "c0875924c1c7987947deafd8780acf49";
};

} // namespace

TEST(SecAead, KnownAnswerInPlace) {
  AeadExample x;
  // Locking and unlocking overwrite the text buffer, so they work on a copy and x.plain stays
  // available for the comparison.
  Bytes t = x.plain;
  uint8_t tag[16];
  secAeadLock(x.key.data(), x.nonce.data(), x.ad.data(), (int32_t)x.ad.size(), t.data(),
              (int32_t)t.size(), tag);
  EXPECT_EQ(hex(t), x.cipher);
  EXPECT_EQ(hex(tag, 16), x.tag);
  EXPECT_TRUE(secAeadUnlock(x.key.data(), x.nonce.data(), x.ad.data(), (int32_t)x.ad.size(),
                            t.data(), (int32_t)t.size(), tag));
  EXPECT_EQ(t, x.plain);
}

TEST(SecAead, FailedUnlockLeavesTextAsItWas) {
  AeadExample x;
  // The sizes cover empty text, a single byte, a partial last block, an exact multiple of the
  // 64-byte ChaCha20 block (512 is 8 blocks), one byte past it, and a longer run.
  for (size_t size : {0, 1, 113, 512, 513, 5000}) {
    SCOPED_TRACE(size);
    Bytes plain(size);
    // The values wrap at 256, so byte 20 is 260 - 256 = 4.
    for (size_t i = 0; i < size; i++)
      plain[i] = (uint8_t)(i * 13);
    Bytes sealed = plain;
    uint8_t tag[16];
    secAeadLock(x.key.data(), x.nonce.data(), x.ad.data(), (int32_t)x.ad.size(), sealed.data(),
                (int32_t)sealed.size(), tag);
    // Only the text is passed by reference, so the caller sees what the unlock did to it. The
    // other inputs are copies.
    auto unlock = [&](Bytes key, Bytes nonce, Bytes ad, Bytes &t, Bytes tg) {
      return secAeadUnlock(key.data(), nonce.data(), ad.data(), (int32_t)ad.size(), t.data(),
                           (int32_t)t.size(), tg.data());
    };
    Bytes tagB(tag, tag + 16);
    // Works on its own copy, so tagB, sealed and the example keep their valid bytes for the other
    // rows.
    auto flip = [](Bytes b, size_t at) {
      b[at] ^= 0x04;
      return b;
    };
    // At size 0 the text row has no byte to flip, so there only its changed tag makes the unlock
    // fail.
    struct Bad {
      const char *what;
      Bytes key, nonce, ad, text, tag;
    } bad[] = {
        {"tag", x.key, x.nonce, x.ad, sealed, flip(tagB, 15)},
        {"key", flip(x.key, 0), x.nonce, x.ad, sealed, tagB},
        {"nonce", x.key, flip(x.nonce, 23), x.ad, sealed, tagB},
        {"ad", x.key, x.nonce, flip(x.ad, 3), sealed, tagB},
        {"text", x.key, x.nonce, x.ad, size ? flip(sealed, size - 1) : sealed, flip(tagB, 0)},
    };
    for (Bad &b : bad) {
      // A refused unlock must not leave decrypted bytes behind, so the buffer is compared with its
      // state before the call.
      Bytes before = b.text;
      EXPECT_FALSE(unlock(b.key, b.nonce, b.ad, b.text, b.tag)) << b.what;
      EXPECT_EQ(b.text, before) << b.what;
    }
    // The same sealed bytes open with the unchanged inputs, which shows that the refusals above
    // came from the flipped bits.
    Bytes good = sealed;
    EXPECT_TRUE(unlock(x.key, x.nonce, x.ad, good, tagB));
    EXPECT_EQ(good, plain);
  }
}

TEST(SecAead, NoAssociatedDataOrText) {
  AeadExample x;
  uint8_t tag[16], tag2[16];
  secAeadLock(x.key.data(), x.nonce.data(), nullptr, 0, nullptr, 0, tag);
  EXPECT_TRUE(secAeadUnlock(x.key.data(), x.nonce.data(), nullptr, 0, nullptr, 0, tag));
  // A null pointer and an empty buffer are the same empty input.
  uint8_t dummy = 0x55;
  // A negative length counts as empty too: -5 must give the same tag as 0, and the byte behind the
  // pointer must stay untouched.
  secAeadLock(x.key.data(), x.nonce.data(), &dummy, 0, &dummy, -5, tag2);
  EXPECT_EQ(hex(tag, 16), hex(tag2, 16));
  EXPECT_EQ(dummy, 0x55);
  // The tag was made without associated data, so adding a single byte of it must fail.
  EXPECT_FALSE(secAeadUnlock(x.key.data(), x.nonce.data(), "a", 1, nullptr, 0, tag));
}
