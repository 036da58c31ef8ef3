// SHA-256 throughput. Run without arguments for the Google Benchmark figures
// (MB/s over 1 MiB buffers); with "--hash FILE" it prints the digest of FILE
// the way sha256sum does, so sha256.bench.sh can time it against other tools.
// YOZ_SHA256=portable measures the portable code.
#include "secHash.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

void BM_Sha256OneShot(benchmark::State &state) {
  std::vector<uint8_t> buf((size_t)state.range(0));
  for (size_t i = 0; i < buf.size(); i++)
    buf[i] = (uint8_t)(i * 131);
  uint8_t out[SEC_SHA256_SIZE];
  for (auto _ : state) {
    secSha256(buf.data(), (int32_t)buf.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256OneShot)->Arg(1 << 20);

// The way package jobs feed file contents: odd-sized pieces through Update.
void BM_Sha256Pieces(benchmark::State &state) {
  std::vector<uint8_t> buf(1 << 20);
  for (size_t i = 0; i < buf.size(); i++)
    buf[i] = (uint8_t)(i * 131);
  const size_t piece = (size_t)state.range(0);
  uint8_t out[SEC_SHA256_SIZE];
  for (auto _ : state) {
    SecSha256 ctx;
    secSha256Init(&ctx);
    for (size_t i = 0; i < buf.size(); i += piece)
      secSha256Update(&ctx, buf.data() + i, (int32_t)std::min(piece, buf.size() - i));
    secSha256Final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)buf.size());
}
BENCHMARK(BM_Sha256Pieces)->Arg(4093)->Arg(65536);

int hashFile(const char *path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  std::vector<uint8_t> buf(1 << 20);
  SecSha256 ctx;
  secSha256Init(&ctx);
  ssize_t n;
  while ((n = read(fd, buf.data(), buf.size())) > 0)
    secSha256Update(&ctx, buf.data(), (int32_t)n);
  close(fd);
  if (n < 0) {
    std::perror(path);
    return 1;
  }
  uint8_t d[SEC_SHA256_SIZE];
  secSha256Final(&ctx, d);
  for (uint8_t b : d)
    std::printf("%02x", b);
  std::printf("  %s\n", path);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hash") == 0)
    return hashFile(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
