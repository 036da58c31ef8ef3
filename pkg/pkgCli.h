// The command interpreter of the package library: the package, key, install
// and sealing commands of yozpkg, each described once by a row of a command
// table. The usage text, each command's --help, the reading of its options
// and the shell completion's word lists all come from the rows; yozpkg's
// frame adds the rows of its setup-media commands to the same table. The
// handlers the rows call are private to the library (pkgCliCommands.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Source of unpredictable bytes: fills the whole buffer and returns true, or
// returns false. Commands that need random bytes fail when it is null.
using PkgRandomFn = bool (*)(unsigned char *buf, int len);

// Options of install, remove and list, as parseOpts leaves them.
struct PkgCliOptions {
  const char *root = "";        // folder given with -r; "" when none
  const char *target = nullptr; // the one word that is not an option
  bool yes = false;             // -y
  bool force = false;           // -f
  bool dryRun = false;          // --dry-run: say what would be done, change nothing
};

// One option of a command.
struct PkgCliOption {
  const char *word;      // as typed: "-r", "--dry-run"
  const char *value;     // the name of the word it takes ("YOZDIR"); null for a flag
  const char *completes; // what that word is, in the notation of PkgCliCommand::args
  const char *help;      // one line for the command's --help
};

// A command line split by a row's options.
struct PkgCliLine {
  std::vector<const char *> words; // the words that are not options, in order
  // Every option given, in order, with its word (null for a flag).
  std::vector<std::pair<const char *, const char *>> given;

  bool has(const char *option) const;
  // The word of the last such option given, or null.
  const char *value(const char *option) const;
};

// One row of the command table.
//
// args lists the words that are not options, for counting them and for the
// completion: FILE (any file), DIR (a folder), ID (an installed package's
// id), PATH (a path in the YOZ tree), WORD (anything else: a name, a
// number), or a file pattern such as *.YPK (alternatives joined by "|",
// letter case not minded). A word in brackets may be left out; one ending in
// "..." may repeat.
struct PkgCliCommand {
  const char *word;  // the command word
  const char *usage; // its usage line, after "yozpkg "
  const char *help;  // what it does, for its --help
  const char *args;
  std::span<const PkgCliOption> options;
  // True when a refused line of its longest length is refused by the command
  // itself: the reason and the package lines of the usage, status 2.
  bool refusesItself;
  // A further rule on a line of the right shape (null: none). False leaves
  // the line to the next row of the same word.
  bool (*fits)(const PkgCliLine &line);
  int (*run)(const PkgCliLine &line, PkgRandomFn random);
};

// The library's rows, in the order of the usage text.
std::span<const PkgCliCommand> pkgCliCommands();

// Runs argv[0..argc) with the rows that fit its command word, in table order.
// Options may stand anywhere, before the command word too; "--" makes every
// later word a plain word; -h or --help prints the command's help (status
// 0). When no row fits, sets *handled to false, leaves why a reason for the
// user ("unknown command X", ...) and returns 2 without printing.
int pkgCliDispatch(std::span<const PkgCliCommand> rows, int argc, const char *const *argv,
                   PkgRandomFn random, bool *handled, std::string *why);

// Runs the command line argv[0..argc) with the library's rows. Sets *handled
// to false and returns 2, printing nothing, when no command fits the words;
// otherwise sets it to true and returns the command's exit status.
int pkgCliRun(int argc, const char *const *argv, PkgRandomFn random, bool *handled);

// The usage lines of the rows, each after seven spaces; the first after
// "usage: " instead when head is true.
std::string pkgCliUsageText(std::span<const PkgCliCommand> rows, bool head);
// The package commands' usage lines.
void pkgCliUsage(FILE *out);
// The help of every row of the word: its usage lines, what it does, one line
// for each option.
void pkgCliHelp(std::span<const PkgCliCommand> rows, const char *word, FILE *out);

// What the shell may offer for the last of words (the words of a command
// line after the program name, the one being completed last), one line
// each: "word W" (offer W), "file GLOB" (files matching GLOB, and folders),
// "dir" (folders), "under ROOT" (paths below ROOT). Installed ids are read
// from the tree -r names.
std::vector<std::string> pkgCliComplete(std::span<const PkgCliCommand> rows,
                                        const std::vector<const char *> &words);

// The kinds of file the commands write. Each may replace only a file of its
// own kind, so that a word slipped on the command line destroys nothing.
enum class PkgCliKind {
  Package,      // a ZIP whose first entry is PACKAGE.INI
  Signature,    // a [signature] text
  Template,     // a text whose first section is [package]
  SealPublic,   // a [sealpublic] text
  Certificate,  // a [seal] text
  Hello,        // binary records of their fixed sizes
  State,        // (a state's public key is its secret's)
  Accept,       //
  Session,      //
  Request,      // a sealed message: binary, at least its head long, no secret
  Reply,        //
  Text,         // an opened text: anything but a key text or a secret
  Archive,      // a setup archive: any ZIP
  SetupProgram, // a file ending in the setup header of a whole archive
  Part,         // a disk part: a setup header with nothing in front of the archive
};

// Looks at the output a command is about to write. False, after one line
// on standard error, when it is one of the files the command uses (the same
// file under any name or link) or exists and is not of the kind; true when
// the command may write it. sessionName (32 bytes, may be null) is the name
// of the session in hand, which tells that session's records.
bool pkgCliOutputFits(const char *path, PkgCliKind kind, std::initializer_list<const char *> inputs,
                      const uint8_t *sessionName = nullptr);
// False (after saying so) when the output exists inside the folder the
// command reads: it would be one of its inputs.
bool pkgCliOutputOutside(const char *path, const char *folder);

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
