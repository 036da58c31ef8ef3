// Manifest, template and installed-record texts. A manifest that parses must
// survive its own formatting: the formatted text parses again to the same
// text.
#include "fuzzSupport.h"
#include "pkgDb.h"
#include "pkgManifest.h"

// The first input byte modulo 3 picks a parser for the remaining bytes: manifest text, a template
// file on disk, or an installed record. An accepted manifest or record is formatted and parsed
// again, and a refused text must come with a message that passes checkError. A broken expectation
// ends in abort(), which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  return 0;
}

namespace {

// strnlen gives size when the buffer holds no NUL, so a 420-byte buffer passes with 1 to 419
// characters.
void checkError(const char *err, size_t size) {
  size_t n = strnlen(err, size);
  if (n == size || n == 0)
    abort(); // unterminated, or a failure without a sentence
}

void roundTrip(const PkgManifest &m) {
  int len = 0;
  char *text = pkgManifestFormat(&m, &len);
  if (!text)
    return; // a field too long for a line is refused, not cut
  PkgManifest again;
  char err[420] = "";
  if (!pkgManifestParse(text, len, &again, err, sizeof err)) {
    fprintf(stderr, "formatted manifest does not parse: %s\n%.*s\n", err, len, text);
    abort();
  }
  int len2 = 0;
  char *text2 = pkgManifestFormat(&again, &len2);
  // Lengths are compared first, so memcmp runs only over two texts of equal length.
  if (!text2 || len2 != len || memcmp(text, text2, size_t(len)) != 0)
    abort();
  free(text2);
  free(text);
  pkgManifestFree(&again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const char *text = reinterpret_cast<const char *>(data + 1);
  int len = int(size - 1);
  char err[420];
  // Zeroed so that a parser failing without writing a message shows up as length 0 in checkError.
  memset(err, 0, sizeof err);
  switch (data[0] % 3) {
  case 0: {
    PkgManifest m;
    if (pkgManifestParse(text, len, &m, err, sizeof err)) {
      roundTrip(m);
      char err2[420] = "";
      if (!pkgManifestCheck(&m, err2, sizeof err2))
        checkError(err2, sizeof err2);
      for (const PkgFile &f : m.files) {
        // Only a non-null result is required, so a path listed twice may resolve to either entry.
        if (pkgManifestFindFile(&m, f.path.c_str()) == nullptr)
          abort();
        (void)pkgFileAllowed(&m, f.path.c_str());
      }
      (void)pkgManifestBytes(&m);
    } else {
      checkError(err, sizeof err);
    }
    pkgManifestFree(&m);
    break;
  }
  case 1: {
    static const std::string path = fuzz::scratch() + "/TEMPLATE.INI";
    if (!fuzz::writeBytes(path, text, size_t(len)))
      abort();
    PkgManifest m;
    if (!pkgTemplateRead(path.c_str(), &m, err, sizeof err))
      checkError(err, sizeof err);
    pkgManifestFree(&m);
    break;
  }
  case 2: {
    PkgRecord rec;
    if (pkgDbParse(text, len, &rec, err, sizeof err)) {
      int outLen = 0;
      char *again = pkgDbFormat(&rec.manifest, rec.isExplicit, rec.signedAs, rec.signer, &outLen);
      if (again) {
        PkgRecord rec2;
        char err2[420] = "";
        // The second parse only has to succeed; unlike roundTrip, the two texts are not compared.
        if (!pkgDbParse(again, outLen, &rec2, err2, sizeof err2)) {
          fprintf(stderr, "formatted record does not parse: %s\n", err2);
          abort();
        }
        pkgManifestFree(&rec2.manifest);
        free(again);
      }
    } else {
      checkError(err, sizeof err);
    }
    pkgManifestFree(&rec.manifest);
    break;
  }
  }
  return 0;
}
