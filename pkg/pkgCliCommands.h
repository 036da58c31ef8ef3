// The command handlers of the package library and the option reader they
// share; private to pkg/ (and to the tests that drive a handler directly).
// yozpkg's frame reaches them through pkgCliRun.
#pragma once

#include "pkgCli.h"
#include "pkgPlan.h"
#include "pkgTrust.h"

#include <string>

#include <vector>

// Reads the words after the command word (argv[2] on) as install, remove and
// list take them: -r ROOT, -y, -f and at most one target. True if every word
// was understood.
bool parseOpts(int argc, const char *const *argv, PkgCliOptions *opts);

// A key id as the commands show it: 16 lower-case hex digits.
std::string pkgCliKeyId(const uint8_t id[kPkgKeyIdSize]);

// Handlers. Each returns the process exit status (0 done, 1 failed with one
// "yozpkg: " line on standard error, 2 rejected command line).

// Package commands; argc/argv are the whole command line.
int cmdBuild(int argc, const char *const *argv);
int cmdSign(int argc, const char *const *argv);
// keys: the key files given, in order; sigPath: a signature beside the
// package (null for none).
int cmdVerify(const char *path, const char *sigPath, const std::vector<const char *> &keys);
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

// What install and remove show of a plan (pkgCliDryRun.cpp); nothing here
// changes the tree. Who signed an offer, as one clause: by which key (and its
// name, when the keyring or a key file beside the package tells it), and for
// an untrusted one where its key would have to go.
std::string pkgCliSignerText(const PkgOfferItem &offer, const PkgKeyring &ring, const char *root);
// The lines of a dry run under a step's line: the signer, the bytes written,
// the files replaced and kept. False (after saying why) when the step would
// be refused.
bool pkgCliDryInstallStep(PkgRecordSet &set, const PkgKeyring &ring, const PkgOfferItem &offer);
// False (after saying so) when the disk lacks the room the plan needs.
bool pkgCliDryRoom(const PkgRecordSet &set, const PkgInstallPlan &plan);
bool pkgCliDryRemoveStep(PkgRecordSet &set, const char *id, bool force);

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
