// The yozpkg program: its usage text, the host's random bytes, the setup-media
// commands and the dispatch that main runs.
#pragma once

#include <cstdint>

// Writes the whole usage text to standard error; returns 2.
int usage();

// Fills buf with len bytes from the host's random device; true only if all of
// them were read.
bool hostRandom(unsigned char *buf, int len);

// The whole program after start-up: the setup-media commands, then the package
// library's commands, then the usage text. Returns the exit status.
int pkgToolRun(int argc, const char *const *argv);
