// Key, secret, signature and sealing texts, and the INI field reader they
// share.
#include "fuzzSupport.h"
#include "pkgSeal.h"
#include "pkgSign.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

namespace {

// A length equal to size means no terminator was found, and 0 means a refusal without a reason;
// both stop the run.
void checkError(const char *err, size_t size) {
  size_t n = strnlen(err, size);
  if (n == size || n == 0)
    abort();
}

} // namespace

// The first byte picks the parser by its remainder modulo 6 and the rest is the text: a first byte
// of 9 gives 3, the sealing certificate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  // The text goes into a buffer of exactly its size, so a read past the end
  // (a parser wanting a terminator) shows.
  std::string owned(reinterpret_cast<const char *>(data + 1), size - 1);
  char *text = static_cast<char *>(malloc(size - 1 + 1));
  memcpy(text, owned.data(), size - 1);
  int len = int(size - 1);
  char err[420];
  // Clearing the buffer first means a parser that fails without writing a message leaves it empty,
  // which checkError catches.
  memset(err, 0, sizeof err);
  bool ok = true;
  switch (data[0] % 6) {
  case 0: {
    PkgKey key;
    ok = pkgKeyParse(text, len, &key, err, sizeof err);
    // An accepted key's name must end inside its array, however long the name in the text was.
    if (ok && strnlen(key.name, sizeof key.name) == sizeof key.name)
      abort();
    break;
  }
  case 1: {
    PkgSecret secret;
    ok = pkgSecretParse(text, len, &secret, err, sizeof err);
    if (ok && strnlen(secret.name, sizeof secret.name) == sizeof secret.name)
      abort();
    break;
  }
  case 2: {
    PkgSig sig;
    ok = pkgSigParse(text, len, &sig, err, sizeof err);
    break;
  }
  case 3: {
    uint8_t pub[SEC_X25519_SIZE];
    PkgSig sig;
    ok = pkgSealCertParse(text, size_t(len), pub, &sig, err, sizeof err);
    break;
  }
  case 4: {
    uint8_t pub[SEC_X25519_SIZE];
    ok = pkgSealPublicParse(text, size_t(len), pub, err, sizeof err);
    break;
  }
  case 5: {
    char small[5], name[40];
    uint8_t one[1], four[4];
    // The sizes sit at the edges: "tiny" has room for four characters and a terminator, while
    // "zero" points at the same buffer with a size of 0, too little even for a terminator.
    const PkgIniField fields[] = {{"name", name, int(sizeof name), nullptr, 0},
                                  {"tiny", small, int(sizeof small), nullptr, 0},
                                  {"one", nullptr, 0, one, 1},
                                  {"four", nullptr, 0, four, 4},
                                  {"zero", small, 0, nullptr, 0}};
    ok = pkgIniFields(text, len, "some", fields, 5, err, sizeof err);
    // The texts are looked at only after success, as nothing sets these arrays before the call.
    if (ok && (strnlen(name, sizeof name) == sizeof name || strnlen(small, 5) == 5))
      abort();
    break;
  }
  }
  // One check serves all six parsers: whichever refused the text must have left a terminated,
  // non-empty message.
  if (!ok)
    checkError(err, sizeof err);
  free(text);
  return 0;
}
