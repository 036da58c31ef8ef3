// The command handlers of the package library and the option reader they
// share; private to pkg/ (and to the tests that drive a handler directly).
// yozpkg's frame reaches them through pkgCliRun.
#pragma once

#include "pkgCli.h"

// Reads the words after the command word (argv[2] on). True if every word was
// understood.
bool parseOpts(int argc, const char *const *argv, PkgCliOptions *opts);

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
int cmdRecover(const PkgCliOptions &opts);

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
