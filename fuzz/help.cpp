// Help sources, with includes, compiled to a help file and (by the first
// byte) an HTML page. The rest of the input is a small set of files,
// separated by NUL bytes: MAIN.YHS, then A.YHS, B.YHS and C.YHS, which the
// sources may include; they are written to the harness's own folder on a
// memory file system. Checks that a compile that fails leaves no output and
// one that succeeds leaves its help file.
#include "fuzzSupport.h"
#include "hlpc.h"

namespace {

void quiet(void *, const char *) {}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quietLog();
  hlpcSetMessageFn(quiet, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  static const std::string dir = fuzz::scratch() + "/help";
  static const char *const names[] = {"MAIN.YHS", "A.YHS", "B.YHS", "C.YHS"};
  mkdir(dir.c_str(), 0700);
  bool html = data[0] & 1;
  const uint8_t *p = data + 1, *end = data + size;
  for (const char *name : names) {
    const uint8_t *cut = static_cast<const uint8_t *>(memchr(p, 0, size_t(end - p)));
    if (cut == nullptr)
      cut = end;
    if (!fuzz::writeBytes(dir + "/" + name, p, size_t(cut - p)))
      abort();
    p = cut < end ? cut + 1 : end;
  }
  const std::string out = dir + "/OUT.HLP", page = dir + "/OUT.HTM";
  remove(out.c_str());
  remove(page.c_str());
  const std::string main = dir + "/MAIN.YHS";
  const char *inputs[] = {main.c_str()};
  int rc = hlpcCompile(inputs, 1, out.c_str(), dir.c_str(), html ? page.c_str() : nullptr,
                       HLPC_QUIET, nullptr, nullptr);
  if (rc == 0 && !exists(out))
    abort();
  if (rc != 0 && (exists(out) || exists(page)))
    abort();
  return 0;
}
