// The command interpreter of the package library: the package, key, install
// and sealing commands of yozpkg. The handlers it dispatches to are private
// to the library (pkgCliCommands.h).
#pragma once

#include <cstdio>

// Source of unpredictable bytes: fills the whole buffer and returns true, or
// returns false. Commands that need random bytes fail when it is null.
using PkgRandomFn = bool (*)(unsigned char *buf, int len);

// Options of install, remove and list, as parseOpts leaves them.
struct PkgCliOptions {
  const char *root = "";        // folder given with -r; "" when none
  const char *target = nullptr; // the one word that is not an option
  bool yes = false;             // -y
  bool force = false;           // -f
};

// Runs the command line argv[0..argc). Sets *handled to false and returns 2,
// printing nothing, when no command fits the words; otherwise sets it to true
// and returns the command's exit status.
int pkgCliRun(int argc, const char *const *argv, PkgRandomFn random, bool *handled);

// The package commands' usage lines.
void pkgCliUsage(FILE *out);

// Removes the scratch sibling (platformPathSibling with suffix) of path that
// an interrupted run of the same command left behind; only a plain file.
void pkgCliDropStale(const char *path, const char *suffix);
// The one way yozpkg reports a failure: "yozpkg: " and the sentence (printf
// rules, no line end) as one line on standard error. Returns 1, the exit
// status of a failed command, so a handler can end with it.
int pkgCliError(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports a job ended by a stop signal ("yozpkg: interrupted; OUT is as it
// was"); returns 1.
int pkgCliStopped(const char *output);
