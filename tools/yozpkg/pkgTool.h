// The yozpkg program: its usage text, the host's random bytes, the setup-media
// commands and the dispatch that main runs.
#pragma once

#include "pkgFormat.h"

#include <cstdint>

// Writes the whole usage text to standard error; returns 2.
int usage();

// Fills buf with len bytes from the host's random device; true only if all of
// them were read.
bool hostRandom(unsigned char *buf, int len);

// The whole program after start-up: --help, --version and --complete, then
// the command line by the command table (the setup-media rows first, then
// the package library's), else the usage text. Returns the exit status.
int pkgToolRun(int argc, const char *const *argv);

// A room value: a decimal whole number from 1 to 4294967295 and nothing else.
bool parseBytes(const char *text, uint32_t *value);

// Setup-media commands; each returns the exit status.
int cmdZip(const char *folder, const char *outPath, const char *tierListPath);
int cmdCd(const char *setupPath, const char *zipPath, const char *outPath);
int cmdSplit(const char *zipPath, const char *outDir, uint32_t disk1Room, uint32_t room);
int cmdCopy(const char *folder, const char *yozDir);
// info of a medium that ends with a setup header.
int cmdSetupInfo(const char *path);
// The two tier lines of a header.
void printTiers(const PkgHeader &h);
