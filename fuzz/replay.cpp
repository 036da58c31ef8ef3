// Replays inputs through one harness without libFuzzer: every file named on
// the command line, or every file in a folder named there, once. Built and
// run by the tests with the sanitizers, so a finding that was fixed stays
// fixed.
#include "fuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

bool readAll(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out->insert(out->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void collect(const std::string &path, std::vector<std::string> *files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return;
  if (!S_ISDIR(st.st_mode)) {
    files->push_back(path);
    return;
  }
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr)
    return;
  while (struct dirent *de = readdir(dir))
    if (de->d_name[0] != '.')
      collect(path + "/" + de->d_name, files);
  closedir(dir);
}

} // namespace

int main(int argc, char **argv) {
  // Everything is read before the harness starts: its set-up may change the
  // current folder.
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++)
    collect(argv[i], &files);
  std::vector<std::vector<uint8_t>> inputs(files.size());
  for (size_t i = 0; i < files.size(); i++)
    if (!readAll(files[i], &inputs[i])) {
      std::fprintf(stderr, "replay: cannot read %s\n", files[i].c_str());
      return 1;
    }
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr)
    LLVMFuzzerInitialize(&argc, &argv);
  for (const std::vector<uint8_t> &data : inputs) {
    // A copy of exactly the input's size, so that reads past its end are
    // caught by the address sanitizer as they are under the fuzzer.
    std::vector<uint8_t> exact(data);
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
  }
  // The harnesses' scratch folder goes with the run (the fuzzer's is removed
  // by run.sh).
  fuzz::removeTree(fuzz::scratch());
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
