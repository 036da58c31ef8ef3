#include "security.h"

int32_t secRngGatherEntropy(void *, int32_t) {
  return 0;
}
void secRngAddEntropy(const void *, int32_t) {}
void secRngBytes(void *, int32_t) {}
int secRngSaveSeed(const char *) {
  return -3;
}
int secRngLoadSeed(const char *) {
  return -3;
}

SecDh *secDhCreate() {
  return nullptr;
}
void secDhDestroy(SecDh *) {}
int secDhGenerateStart(SecDh *) {
  return -1;
}
int secDhComputeStart(SecDh *, const uint8_t *, int32_t) {
  return -1;
}
int secDhStep(SecDh *) {
  return -1;
}
int secDhGenerateKeys(SecDh *) {
  return -1;
}
int secDhComputeSecret(SecDh *, const uint8_t *, int32_t) {
  return -1;
}
int secDhGetPublicKey(SecDh *, uint8_t *, int32_t *) {
  return -1;
}
int secDhGetSecret(SecDh *, uint8_t *, int32_t *) {
  return -1;
}

SecCipher *secCipherCreate(const uint8_t *) {
  return nullptr;
}
void secCipherSetCounter(SecCipher *, uint64_t) {}
void secCipherCrypt(SecCipher *, void *, int32_t) {}
void secCipherDestroy(SecCipher *) {}
