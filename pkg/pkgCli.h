// The command interpreter of the package library: the package, key, install
// and sealing commands of yozpkg, and the handlers it dispatches to.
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

// Reads the words after the command word (argv[2] on). True if every word was
// understood.
bool parseOpts(int argc, const char *const *argv, PkgCliOptions *opts);

// Removes the scratch sibling (platformPathSibling with suffix) of path that
// an interrupted run of the same command left behind; only a plain file.
void pkgCliDropStale(const char *path, const char *suffix);
// Reports a job ended by a stop signal ("yozpkg: interrupted; OUT is as it
// was"); returns 1.
int pkgCliStopped(const char *output);

// Handlers. Each returns the process exit status (0 done, 1 failed with one
// "yozpkg: " line on standard error, 2 rejected command line).

// Package commands; argc/argv are the whole command line.
int cmdBuild(int argc, const char *const *argv);
int cmdSign(int argc, const char *const *argv);
int cmdVerify(int argc, const char *const *argv);
int cmdCheck(const char *path);
int cmdDescribe(const char *path);
int cmdInfo(const char *path);
int cmdKeygen(const char *name, const char *base, PkgRandomFn random);
int cmdYoz(const char *path);

// Install commands.
int cmdInstall(const PkgCliOptions &opts);
int cmdRemove(const PkgCliOptions &opts);
int cmdList(const char *root);
int cmdRecord(const char *package, const char *root, bool wanted);

// Sealing commands.
int cmdSealKey(const char *base, PkgRandomFn random);
int cmdSealCert(const char *secPath, const char *slpPath, const char *slcPath);
int cmdSealCheck(const char *slkPath, const char *slcPath, const char *keyPath);
int cmdSealAccept(const char *slkPath, const char *helloPath, const char *acceptPath,
                  const char *sessionPath, PkgRandomFn random);
int cmdSealHello(const char *slcPath, const char *keyPath, const char *helloPath,
                 const char *statePath, PkgRandomFn random);
int cmdSealOpen(const char *statePath, const char *acceptPath, const char *sessionPath);
int cmdSealTo(const char *sessionPath, const char *textPath, const char *requestPath,
              PkgRandomFn random);
int cmdUnsealReply(const char *sessionPath, const char *replyPath, const char *textPath);
int cmdUnseal(const char *sessionPath, const char *requestPath, const char *textPath);
int cmdSeal(const char *sessionPath, const char *textPath, const char *replyPath,
            PkgRandomFn random);
