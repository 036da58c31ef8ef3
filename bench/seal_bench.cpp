// Sealing and opening a 64 MiB request in memory: the throughput of the
// session's AEAD path with its copies (the commands add only file I/O).
#include "pkgSeal.h"
#include "security.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kText = kPkgSealTextMax;

// A server and a client session opened with fixed secrets.
void openPair(PkgSealSession *server, PkgSealSession *client) {
  uint8_t sealSecret[SEC_X25519_SIZE], serverSecret[SEC_X25519_SIZE], clientSecret[SEC_X25519_SIZE],
      nonce[SEC_AEAD_NONCE_SIZE] = {};
  for (int i = 0; i < SEC_X25519_SIZE; ++i) {
    sealSecret[i] = uint8_t(1 + i);
    serverSecret[i] = uint8_t(0x41 + i);
    clientSecret[i] = uint8_t(0x21 + i);
  }
  uint8_t hello[kPkgSealHelloSize], accept[kPkgSealAcceptSize];
  secX25519PublicKey(hello, clientSecret);
  pkgSealAccept(sealSecret, serverSecret, hello, nonce, server, accept);
  std::memcpy(client, server, sizeof *client);
}

void BM_SealRequest64MiB(benchmark::State &state) {
  PkgSealSession server, client;
  openPair(&server, &client);
  std::vector<uint8_t> text(kText, 'x');
  uint8_t nonce[SEC_AEAD_NONCE_SIZE] = {7};
  for (auto _ : state) {
    size_t len = 0;
    uint8_t *msg = pkgSealRequest(&client, nonce, text.data(), text.size(), &len);
    benchmark::DoNotOptimize(msg);
    std::free(msg);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kText));
}

void BM_OpenRequest64MiB(benchmark::State &state) {
  PkgSealSession server, client;
  openPair(&server, &client);
  std::vector<uint8_t> text(kText, 'x');
  uint8_t nonce[SEC_AEAD_NONCE_SIZE] = {7};
  size_t len = 0;
  uint8_t *msg = pkgSealRequest(&client, nonce, text.data(), text.size(), &len);
  for (auto _ : state) {
    PkgSealSession s = server; // each round opens the same request anew
    size_t outLen = 0;
    uint8_t *opened = pkgSealRequestOpen(&s, msg, len, &outLen);
    if (!opened)
      state.SkipWithError("the request did not open");
    std::free(opened);
  }
  std::free(msg);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kText));
}

BENCHMARK(BM_SealRequest64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenRequest64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
