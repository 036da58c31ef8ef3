// Package ZIP layer throughput and memory. Without arguments: Google
// Benchmark figures for writing (deflate at the highest level) and for
// streaming reads. With "--big MIB FOLDER": writes a generated file of MIB
// mebibytes into FOLDER, packs it, reads the archive back with full
// verification, and prints the times and the process's peak resident size,
// which must stay small whatever the size (zip.bench.sh runs this with
// 1024).
#include "pkgZip.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Text-like bytes with some noise: compresses roughly as program files do.
void fill(std::vector<char> &buf, std::mt19937 &rng) {
  // The ten entries must match the modulus of the draw that picks one below: adding or dropping a
  // word means changing that 10 too.
  static const char *const sWords[] = {"window ", "desktop ", "file ", "package ", "module ",
                                       "0x1F3A ", "return ",  "\r\n",  "int ",     "help "};
  size_t i = 0;
  while (i < buf.size()) {
    // One draw in eight adds 64 random bytes, the others add a word of 6 bytes on average. Eight
    // draws thus give about 64 noise bytes to 42 word bytes, so roughly 60% of the buffer hardly
    // compresses.
    if (rng() % 8 == 0) {
      for (int k = 0; k < 64 && i < buf.size(); k++)
        buf[i++] = char(rng());
    } else {
      const char *w = sWords[rng() % 10];
      // Testing the buffer's end for each character cuts the last word short, so the buffer is
      // filled exactly and never overrun.
      for (; *w && i < buf.size(); w++)
        buf[i++] = *w;
    }
  }
}

// Takes each piece and drops it, so the read figures include no cost of storing the output.
bool nullSink(void *, const void *, size_t) {
  return true;
}

// A read position over a string it only borrows: the string must outlive it, and pos never passes
// the string's size.
struct MemSource {
  const std::string *data;
  size_t pos;
};

// Hands out what is left, up to capacity, and 0 at the end. A 100000-byte archive read with a
// capacity of 65536 gives 65536, then 34464, then 0.
int memRead(void *context, void *buffer, int capacity) {
  auto *s = static_cast<MemSource *>(context);
  size_t n = std::min(size_t(capacity), s->data->size() - s->pos);
  memcpy(buffer, s->data->data() + s->pos, n);
  s->pos += n;
  return int(n);
}

// An empty TMPDIR counts as unset; otherwise the path would start at the root folder.
std::string tempPath(const char *name) {
  const char *tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
}

void BM_ZipWrite(benchmark::State &state) {
  std::vector<char> data(size_t(state.range(0)));
  // The fixed seed makes the same bytes in every run, so figures from different runs can be
  // compared.
  std::mt19937 rng(1);
  fill(data, rng);
  std::string path = tempPath("zip_bench_write.zip");
  for (auto _ : state) {
    PkgZipWriter *w = pkgZipCreate(path.c_str());
    if (!w || !pkgZipAddMem(w, "DATA.BIN", data.data(), data.size(), 1700000000) ||
        !pkgZipFinish(w)) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("cannot write the archive");
      break;
    }
  }
  remove(path.c_str());
  // Throughput counts the plain bytes, not the packed ones.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZipWrite)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_ZipRead(benchmark::State &state) {
  std::vector<char> data(size_t(state.range(0)));
  std::mt19937 rng(2);
  fill(data, rng);
  std::string path = tempPath("zip_bench_read.zip");
  PkgZipWriter *w = pkgZipCreate(path.c_str());
  if (!w || !pkgZipAddMem(w, "DATA.BIN", data.data(), data.size(), 1700000000) ||
      !pkgZipFinish(w)) {
    state.SkipWithError("cannot write the archive");
    return;
  }
  // The archive is copied into memory before the timed loop, so the rounds do no file reading and
  // the file can be removed first.
  std::string archive;
  FILE *f = fopen(path.c_str(), "rb");
  char buf[65536];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
    archive.append(buf, n);
  if (f)
    fclose(f);
  remove(path.c_str());
  for (auto _ : state) {
    // A new source starts at position 0, so each round reads the whole archive again.
    MemSource src{&archive, 0};
    PkgZipReader *r = pkgZipOpen(memRead, &src);
    PkgZipEntry e;
    while (pkgZipNext(r, &e) == PkgZipResult::Entry) {
      while (pkgZipData(r, nullSink, nullptr, 1 << 20) == PkgZipResult::More) {
      }
    }
    // The loop above ends on a failure as well as at the archive's end; only the problem code
    // tells the two apart.
    if (pkgZipProblem(r) != 0)
      state.SkipWithError(pkgZipProblemText(r));
    pkgZipClose(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZipRead)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The highest resident size so far, which Linux gives in KiB. It never falls, even after memory is
// freed.
long peakKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int big(long mib, const std::string &folder) {
  std::string src = folder + "/BIG.BIN", zip = folder + "/BIG.ZIP";
  FILE *f = fopen(src.c_str(), "wb");
  if (!f) {
    perror(src.c_str());
    return 1;
  }
  // One 1 MiB buffer is refilled for each mebibyte, so making the file needs no more memory for a
  // larger MIB.
  std::vector<char> chunk(1 << 20);
  std::mt19937 rng(3);
  for (long i = 0; i < mib; i++) {
    fill(chunk, rng);
    fwrite(chunk.data(), 1, chunk.size(), f);
  }
  if (fclose(f) != 0) {
    perror(src.c_str());
    return 1;
  }
  // Assigning a new vector gives the buffer's memory back, which clear() would not do. The peak
  // read next still includes it, so the later figure rises only if packing and reading need more
  // than generating did.
  chunk = std::vector<char>();
  long before = peakKiB();

  auto t0 = std::chrono::steady_clock::now();
  PkgZipWriter *w = pkgZipCreate(zip.c_str());
  if (!w || !pkgZipBeginFile(w, "BIG.BIN", src.c_str())) {
    fprintf(stderr, "zip_bench: cannot begin %s\n", zip.c_str());
    pkgZipAbort(w);
    return 1;
  }
  PkgZipResult rc;
  while ((rc = pkgZipStep(w, 1 << 20)) == PkgZipResult::More) {
  }
  // The step loop ends on Done or on a failure, and the archive is finished only after Done.
  // Finishing falls within the write time.
  if (rc != PkgZipResult::Done || !pkgZipFinish(w)) {
    fprintf(stderr, "zip_bench: cannot write %s\n", zip.c_str());
    return 1;
  }
  double writeTime = seconds(t0);

  t0 = std::chrono::steady_clock::now();
  FILE *in = fopen(zip.c_str(), "rb");
  PkgZipReader *r = pkgZipOpen(pkgZipFileRead, in);
  PkgZipEntry e;
  uint64_t total = 0;
  while (pkgZipNext(r, &e) == PkgZipResult::Entry) {
    while (pkgZipData(r, nullSink, nullptr, 1 << 20) == PkgZipResult::More) {
    }
    total += e.size;
  }
  int problem = pkgZipProblem(r);
  if (problem != 0)
    fprintf(stderr, "zip_bench: %s: %s\n", zip.c_str(), pkgZipProblemText(r));
  // The reader takes its bytes from this file, so it is closed before the file is.
  pkgZipClose(r);
  fclose(in);
  double readTime = seconds(t0);
  if (problem != 0)
    return 1;

  // Decimal megabytes of unpacked data, used for both speeds: 1024 MiB is 1073741824 bytes, shown
  // as 1073.7 MB.
  double mb = double(total) / 1e6;
  printf("%s: %.1f MB packed to %.1f MB\n", src.c_str(), mb, double(e.packed) / 1e6);
  printf("write %7.2f s  %7.1f MB/s\n", writeTime, mb / writeTime);
  printf("read  %7.2f s  %7.1f MB/s\n", readTime, mb / readTime);
  printf("peak resident: %ld KiB before, %ld KiB after packing and reading\n", before, peakKiB());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  // Handled before the benchmark library sees the arguments, since they are not its own.
  if (argc == 4 && strcmp(argv[1], "--big") == 0)
    return big(atol(argv[2]), argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
