// The command table of the package library and what is made of a table:
// the reading of a command line, the usage text and each command's help.
#include "pkgCliCommands.h"

#include "pkgCliQuery.h"
#include "pkgDb.h"
#include "pkgManifest.h"
#include "pkgTypes.h"
#include "yozPlatformUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool is(const char *a, const char *b) {
  return std::strcmp(a, b) == 0;
}

bool isHelp(const char *w) {
  return is(w, "-h") || is(w, "--help");
}

// --- Options -----------------------------------------------------------------

constexpr PkgCliOption kRoot{"-r", "YOZDIR", "DIR",
                             "the YOZ folder to work on (default: the current folder)"};
constexpr PkgCliOption sSignOptions[] = {
    {"-d", nullptr, nullptr, "sign beside the package, in NAME.SIG; the package stays as it is"},
};
constexpr PkgCliOption sVerifyOptions[] = {
    {"-s", "NAME.SIG", "*.SIG", "a signature beside the package, tried with the keys too"},
};
constexpr PkgCliOption sRecordOptions[] = {
    {"-n", nullptr, nullptr, "needed by another package only, not asked for itself"},
};
constexpr PkgCliOption sInstallOptions[] = {
    kRoot,
    {"-y", nullptr, nullptr, "install even what no key the tree trusts signed"},
    {"-f", nullptr, nullptr, "no effect on install"},
    {"--dry-run", nullptr, nullptr,
     "print the plan: versions, trust, bytes, files replaced or kept; change nothing"},
};
constexpr PkgCliOption sRemoveOptions[] = {
    kRoot,
    {"-f", nullptr, nullptr,
     "remove the packages that need it too, and files changed since they were installed"},
    {"-y", nullptr, nullptr, "no effect on remove"},
    {"--dry-run", nullptr, nullptr, "print what would be removed and kept; change nothing"},
};
constexpr PkgCliOption sListOptions[] = {
    kRoot,
    {"-y", nullptr, nullptr, "no effect on list"},
    {"-f", nullptr, nullptr, "no effect on list"},
};
constexpr PkgCliOption sRootOnly[] = {kRoot};

// --- What the rows call ------------------------------------------------------

PkgCliOptions optionsOf(const PkgCliLine &l) {
  PkgCliOptions o;
  if (const char *root = l.value("-r"))
    o.root = root;
  o.target = l.words.empty() ? nullptr : l.words[0];
  o.yes = l.has("-y");
  o.force = l.has("-f");
  o.dryRun = l.has("--dry-run");
  return o;
}

PkgCliQuery queryOf(const PkgCliLine &l) {
  PkgCliQuery q;
  if (const char *root = l.value("-r"))
    q.root = root;
  q.targets.assign(l.words.begin(), l.words.end());
  return q;
}

// The whole command line in the form the handlers of build and sign take it.
std::vector<const char *> argvOf(const char *word, const PkgCliLine &l) {
  std::vector<const char *> argv{"yozpkg", word};
  argv.insert(argv.end(), l.words.begin(), l.words.end());
  return argv;
}

int runBuild(const PkgCliLine &l, PkgRandomFn) {
  std::vector<const char *> argv = argvOf("build", l);
  return cmdBuild(static_cast<int>(argv.size()), argv.data());
}

int runSign(const PkgCliLine &l, PkgRandomFn) {
  std::vector<const char *> argv = argvOf("sign", l);
  if (l.has("-d"))
    argv.push_back("-d");
  return cmdSign(static_cast<int>(argv.size()), argv.data());
}

int runVerify(const PkgCliLine &l, PkgRandomFn) {
  return cmdVerify(l.words[0], l.value("-s"), {l.words.begin() + 1, l.words.end()});
}

using W = const PkgCliLine &;
using R = PkgRandomFn;

// Each command once: word, usage line, help, words, options, refusal, rule, call.
constexpr PkgCliCommand sRows[] = {
    {"build",
     "build TEMPLATE.INI FOLDER OUT.YPK [KEY.SEC]",
     "Build OUT.YPK from the template and every file below FOLDER (laid out as\n"
     "installed), signed inside with KEY.SEC when it is given; then print its\n"
     "information. OUT.YPK may only replace a package.",
     "*.INI DIR *.YPK [*.SEC]",
     {},
     false,
     nullptr,
     runBuild},
    {"sign", "sign NAME.YPK KEY.SEC [-d]",
     "Sign the package with the secret key: inside (as PACKAGE.SIG) or, with -d,\n"
     "beside it in NAME.SIG.",
     "*.YPK *.SEC", sSignOptions, true, nullptr, runSign},
    {"verify", "verify NAME.YPK [-s NAME.SIG] [KEY.KEY ...]",
     "Check every file against the manifest, then which of the key files signed\n"
     "the package (inside, or in the signature given with -s).",
     "*.YPK [*.KEY...]", sVerifyOptions, false, nullptr, runVerify},
    {"info",
     "info NAME.YPK",
     "What the package says about itself: id, version, kind, needs, files and the\n"
     "key its signature names. Its files are not checked.",
     "*.YPK",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdInfo(l.words[0]); }},
    {"check",
     "check NAME.YPK       (the manifest, when every file matches it)",
     "Check every file of the package against its manifest; print PACKAGE.INI\n"
     "byte for byte.",
     "*.YPK",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdCheck(l.words[0]); }},
    {"describe",
     "describe NAME.YPK    (the same check, then what the package is, a field=value line each)",
     "Check every file as check does, then print what the package is, one\n"
     "field=value line per item.",
     "*.YPK",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdDescribe(l.words[0]); }},
    {"keygen",
     "keygen \"Key name\" BASE",
     "Make a signing key pair: BASE.SEC (the secret, kept 0600) and BASE.KEY (the\n"
     "public key to hand out). An existing BASE.SEC or BASE.KEY is never written\n"
     "over.",
     "WORD FILE",
     {},
     false,
     nullptr,
     [](W l, R r) { return cmdKeygen(l.words[0], l.words[1], r); }},
    {"sealkey",
     "sealkey BASE (the server's: its sealing key BASE.SLK and the public half BASE.SLP)",
     "Make the server's sealing key BASE.SLK (secret, 0600; never written over)\n"
     "and its public half BASE.SLP.",
     "FILE",
     {},
     false,
     nullptr,
     [](W l, R r) { return cmdSealKey(l.words[0], r); }},
    {"sealcert",
     "sealcert KEY.SEC BASE.SLP BASE.SLC (the operator's: certify a server's sealing key with "
     "the signing key)",
     "Certify the sealing key's public half with the signing key; writes the\n"
     "certificate BASE.SLC.",
     "*.SEC *.SLP *.SLC",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdSealCert(l.words[0], l.words[1], l.words[2]); }},
    {"sealcheck",
     "sealcheck BASE.SLK BASE.SLC KEY.KEY (the server's: the certificate is of its key, and "
     "KEY.KEY signed it)",
     "Check that the certificate is of this sealing key and that KEY.KEY signed\n"
     "it. Writes nothing.",
     "*.SLK *.SLC *.KEY",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdSealCheck(l.words[0], l.words[1], l.words[2]); }},
    {"sealaccept",
     "sealaccept BASE.SLK HELLO ACCEPT SESSION (the server's: answer a client's hello and make "
     "the session)",
     "Answer a client's HELLO: write the ACCEPT to send back and the server's\n"
     "SESSION (secret, 0600).",
     "*.SLK FILE FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R r) { return cmdSealAccept(l.words[0], l.words[1], l.words[2], l.words[3], r); }},
    {"unseal",
     "unseal SESSION REQUEST TEXT (the server's: open the session's next request)",
     "Open the client's REQUEST into TEXT; the SESSION takes its number, so the\n"
     "same request does not open twice.",
     "FILE FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdUnseal(l.words[0], l.words[1], l.words[2]); }},
    {"seal",
     "seal SESSION TEXT REPLY (the server's: seal the reply to the request unseal opened)",
     "Seal TEXT into the REPLY to the request unseal opened last; the SESSION is\n"
     "only read.",
     "FILE FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R r) { return cmdSeal(l.words[0], l.words[1], l.words[2], r); }},
    {"sealhello",
     "sealhello BASE.SLC KEY.KEY HELLO STATE (a client's: check the certificate KEY.KEY signed "
     "and make a hello)",
     "Check the server's certificate against KEY.KEY, then write the HELLO to send\n"
     "and the client's STATE (secret, 0600) that sealopen needs.",
     "*.SLC *.KEY FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R r) { return cmdSealHello(l.words[0], l.words[1], l.words[2], l.words[3], r); }},
    {"sealopen",
     "sealopen STATE ACCEPT SESSION (a client's: the session, from the server's accept)",
     "Check the server's ACCEPT against the STATE of the hello and write the\n"
     "client's SESSION (secret, 0600).",
     "FILE FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdSealOpen(l.words[0], l.words[1], l.words[2]); }},
    {"sealto",
     "sealto SESSION TEXT REQUEST (a client's: seal the session's next request)",
     "Seal TEXT into the session's next REQUEST; the SESSION takes the new number.",
     "FILE FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R r) { return cmdSealTo(l.words[0], l.words[1], l.words[2], r); }},
    {"unsealreply",
     "unsealreply SESSION REPLY TEXT (a client's: open the reply to the request sealto sealed)",
     "Open the server's REPLY to the request sealto sealed last into TEXT; the\n"
     "SESSION is only read.",
     "FILE FILE FILE",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdUnsealReply(l.words[0], l.words[1], l.words[2]); }},
    {"yoz",
     "yoz TEMPLATE.INI    (YOZ's own package template)",
     "Write YOZ's own package template. TEMPLATE.INI may only replace a template.",
     "*.INI",
     {},
     false,
     nullptr,
     [](W l, R) { return cmdYoz(l.words[0]); }},
    {"install", "install NAME.YPK [-r YOZDIR] [-y]",
     "Install the package in the YOZ folder, after the packages it needs that lie\n"
     "beside it. Each must be signed by a key the tree trusts: a .KEY file in\n"
     "YOZDIR/SYSTEM/KEYS or in the user's KEYS folder.",
     "*.YPK", sInstallOptions, false, nullptr, [](W l, R) { return cmdInstall(optionsOf(l)); }},
    {"record",
     "record NAME.YPK YOZDIR [-n] (as installed there, -n: needed by another; prints the "
     "record's name)",
     "Write the record of a package that the system's setup put in YOZDIR, as\n"
     "installed there; print the record's name.",
     "*.YPK DIR", sRecordOptions, false, nullptr,
     [](W l, R) { return cmdRecord(l.words[0], l.words[1], !l.has("-n")); }},
    {"remove", "remove VENDOR.NAME [-r YOZDIR] [-f]",
     "Remove an installed package; refused while others need it. Files changed\n"
     "since they were installed are kept.",
     "ID", sRemoveOptions, false, nullptr, [](W l, R) { return cmdRemove(optionsOf(l)); }},
    {"list", "list [-r YOZDIR]", "The installed packages, one line each: id, version, kind, name.",
     "", sListOptions, false, nullptr, [](W l, R) { return cmdList(optionsOf(l).root); }},
    {"audit",
     "audit [VENDOR.NAME ...] [-r YOZDIR] (every installed file against its record: size and "
     "SHA-256)",
     "Check every installed file of the packages named (or of all) against its\n"
     "record; status 1 when one is not as installed.",
     "[ID...]", sRootOnly, false, nullptr, [](W l, R) { return cmdAudit(queryOf(l)); }},
    {"owner", "owner PATH ... [-r YOZDIR] (the installed package that lists each path)",
     "Print the installed package that lists each path (relative to YOZDIR, or\n"
     "absolute inside it; letter case does not matter).",
     "PATH...", sRootOnly, false, nullptr, [](W l, R) { return cmdOwner(queryOf(l)); }},
    {"recover",
     "recover [-r YOZDIR] (finish or undo an interrupted install or removal, delete its scratch "
     "files)",
     "Finish or undo an install or removal that was interrupted, and delete the\n"
     "scratch files it left.",
     "", sRootOnly, false, nullptr, [](W l, R) { return cmdRecover(optionsOf(l)); }},
};

// --- The words a row takes ---------------------------------------------------

// The tokens of a row's args, each with whether it may be left out and
// whether it repeats.
struct ArgToken {
  std::string kind;
  bool optional;
  bool repeats;
};

std::vector<ArgToken> argTokens(const char *args) {
  std::vector<ArgToken> tokens;
  for (const char *p = args; *p != '\0';) {
    size_t n = std::strcspn(p, " ");
    std::string t(p, n);
    p += n + std::strspn(p + n, " ");
    ArgToken a{t, false, false};
    if (a.kind.size() >= 2 && a.kind.front() == '[' && a.kind.back() == ']') {
      a.optional = true;
      a.kind = a.kind.substr(1, a.kind.size() - 2);
    }
    if (a.kind.size() > 3 && a.kind.compare(a.kind.size() - 3, 3, "...") == 0) {
      a.repeats = true;
      a.kind.resize(a.kind.size() - 3);
    }
    tokens.push_back(a);
  }
  return tokens;
}

bool countFits(const char *args, size_t count) {
  size_t least = 0, most = 0;
  bool endless = false;
  for (const ArgToken &a : argTokens(args)) {
    least += a.optional ? 0 : 1;
    most++;
    endless = endless || a.repeats;
  }
  return count >= least && (endless || count <= most);
}

// The longest command line of a row, program name and word included.
size_t longestArgc(const PkgCliCommand &row) {
  size_t n = 2 + argTokens(row.args).size();
  for (const PkgCliOption &o : row.options)
    n += o.value != nullptr ? 2 : 1;
  return n;
}

const PkgCliOption *optionOf(std::span<const PkgCliOption> options, const char *word) {
  for (const PkgCliOption &o : options)
    if (is(o.word, word))
      return &o;
  return nullptr;
}

// Any row's option of that word, to tell options from the command word.
const PkgCliOption *anyOption(std::span<const PkgCliCommand> rows, const char *word) {
  for (const PkgCliCommand &row : rows)
    if (const PkgCliOption *o = optionOf(row.options, word))
      return o;
  return nullptr;
}

std::string sentence(const char *format, const char *a, const char *b = "") {
  char text[kPkgMessageSize];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

enum class Split { Fits, Help, Refused };

// Splits the words of a command line (all but the program name and the
// command word) by the row's options.
Split split(const PkgCliCommand &row, const std::vector<const char *> &rest, PkgCliLine *line,
            std::string *why) {
  *line = PkgCliLine{};
  bool ended = false;
  for (size_t i = 0; i < rest.size(); i++) {
    const char *w = rest[i];
    if (!ended && isHelp(w))
      return Split::Help;
    if (!ended && is(w, "--")) {
      ended = true;
    } else if (!ended && w[0] == '-') {
      const PkgCliOption *o = optionOf(row.options, w);
      if (o == nullptr) {
        *why = sentence("unknown option %s for %s", w, row.word);
        return Split::Refused;
      }
      if (o->value != nullptr && i + 1 >= rest.size()) {
        *why = sentence("%s needs a word after it", w);
        return Split::Refused;
      }
      line->given.emplace_back(o->word, o->value != nullptr ? rest[++i] : nullptr);
    } else {
      line->words.push_back(w);
    }
  }
  if (!countFits(row.args, line->words.size())) {
    *why = sentence("%s: wrong number of words", row.word);
    return Split::Refused;
  }
  return Split::Fits;
}

// Where the command word stands: after any options that come first (an
// option that takes a word takes the next one along). 0 when there is none,
// with the reason in why.
int commandAt(std::span<const PkgCliCommand> rows, int argc, const char *const *argv,
              std::string *why) {
  int at = 1;
  while (at < argc && argv[at][0] == '-') {
    const char *w = argv[at];
    if (is(w, "--"))
      return at + 1 < argc ? at + 1 : 0;
    const PkgCliOption *o = anyOption(rows, w);
    if (o == nullptr) {
      *why = sentence("unknown option %s", w);
      return 0;
    }
    at += o->value != nullptr ? 2 : 1;
  }
  return at < argc ? at : 0;
}

// --- Completion ----------------------------------------------------------------

bool startsWith(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A file pattern that matches either letter case: each letter outside a
// bracket expression becomes one that holds both cases.
std::string caseless(const std::string &glob) {
  std::string out;
  bool inBracket = false;
  for (char c : glob) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && !inBracket) {
      out += '[';
      out += static_cast<char>(c & ~0x20);
      out += static_cast<char>(c | 0x20);
      out += ']';
      continue;
    }
    inBracket = c == '[' ? true : c == ']' ? false : inBracket;
    out += c;
  }
  return out;
}

// The lines that offer what a word of the given kind may be.
void offer(const std::string &kind, const char *root, const char *cur,
           std::vector<std::string> *out) {
  if (kind == "FILE" || (kind == "PATH" && root[0] == '\0')) {
    out->push_back("file *");
  } else if (kind == "DIR") {
    out->push_back("dir");
  } else if (kind == "PATH") {
    out->push_back(std::string("under ") + root);
  } else if (kind == "ID") {
    PkgRecordSet set;
    char err[kPkgMessageSize];
    if (pkgDbOpen(&set, root, PkgDbUse::Read, err, sizeof err))
      for (const PkgRecord &r : set.records)
        if (startsWith(r.manifest.id, cur))
          out->push_back(std::string("word ") + r.manifest.id);
    pkgDbFree(&set);
  } else if (kind.find('*') != std::string::npos) {
    for (size_t at = 0; at <= kind.size();) {
      size_t bar = std::min(kind.find('|', at), kind.size());
      out->push_back("file " + caseless(kind.substr(at, bar - at)));
      at = bar + 1;
    }
  }
}

void offerWord(const char *word, const char *cur, std::vector<std::string> *out) {
  if (startsWith(word, cur))
    out->push_back(std::string("word ") + word);
}

// Where the word being completed stands in its command line.
struct Cursor {
  const char *command = nullptr;         // the command word, once given
  const char *root = "";                 // the tree -r names
  const PkgCliOption *pending = nullptr; // an option still waiting for its word
  bool ended = false;                    // after "--"
  size_t position = 0;                   // among the command's words
};

Cursor cursorOf(std::span<const PkgCliCommand> rows, const std::vector<const char *> &words) {
  Cursor at;
  for (size_t i = 0; i + 1 < words.size(); i++) {
    const char *w = words[i];
    if (at.pending != nullptr) {
      // -r names the tree whose installed ids are offered.
      if (is(at.pending->word, "-r"))
        at.root = w;
      at.pending = nullptr;
    } else if (!at.ended && is(w, "--")) {
      at.ended = true;
    } else if (!at.ended && w[0] == '-') {
      const PkgCliOption *o = nullptr;
      for (const PkgCliCommand &row : rows)
        if (at.command == nullptr || is(row.word, at.command))
          o = o != nullptr ? o : optionOf(row.options, w);
      at.pending = o != nullptr && o->value != nullptr ? o : nullptr;
    } else if (at.command == nullptr) {
      at.command = w;
    } else {
      at.position++;
    }
  }
  return at;
}

// What a row offers at the cursor: its options, or what its word there is.
void offerFor(const PkgCliCommand &row, const Cursor &at, const char *cur,
              std::vector<std::string> *out) {
  if (!at.ended && cur[0] == '-') {
    for (const PkgCliOption &o : row.options)
      offerWord(o.word, cur, out);
    for (const char *w : {"-h", "--help", "--"})
      offerWord(w, cur, out);
    return;
  }
  std::vector<ArgToken> tokens = argTokens(row.args);
  if (at.position < tokens.size())
    offer(tokens[at.position].kind, at.root, cur, out);
  else if (!tokens.empty() && tokens.back().repeats)
    offer(tokens.back().kind, at.root, cur, out);
}

void fitColumn(const char *text, size_t width, std::string *out) {
  *out += "  ";
  *out += text;
  out->append(width + 2 - std::strlen(text), ' ');
}

} // namespace

bool PkgCliLine::has(const char *option) const {
  return std::any_of(given.begin(), given.end(),
                     [&](const auto &g) { return is(g.first, option); });
}

const char *PkgCliLine::value(const char *option) const {
  const char *v = nullptr;
  for (const auto &[name, word] : given)
    if (is(name, option))
      v = word;
  return v;
}

std::span<const PkgCliCommand> pkgCliCommands() {
  return sRows;
}

bool parseOpts(int argc, const char *const *argv, PkgCliOptions *opts) {
  constexpr PkgCliCommand row{"", "", "", "[WORD]", sListOptions, false, nullptr, nullptr};
  PkgCliLine line;
  std::string why;
  *opts = PkgCliOptions{};
  if (split(row, {argv + std::min(argc, 2), argv + argc}, &line, &why) != Split::Fits)
    return false;
  *opts = optionsOf(line);
  return true;
}

int pkgCliDispatch(std::span<const PkgCliCommand> rows, int argc, const char *const *argv,
                   PkgRandomFn random, bool *handled, std::string *why) {
  *handled = true;
  why->clear();
  int at = commandAt(rows, argc, argv, why);
  const char *word = at > 0 ? argv[at] : "";
  std::vector<const char *> rest(argv + std::min(argc, 1), argv + argc);
  if (at > 0)
    rest.erase(rest.begin() + (at - 1));
  bool known = false;
  for (const PkgCliCommand &row : rows) {
    if (at == 0 || !is(row.word, word))
      continue;
    known = true;
    PkgCliLine line;
    std::string reason;
    Split s = split(row, rest, &line, &reason);
    if (s == Split::Help) {
      pkgCliHelp(rows, row.word, stdout);
      return 0;
    }
    if (s == Split::Fits && (row.fits == nullptr || row.fits(line)))
      return row.run(line, random);
    if (why->empty())
      *why = reason;
    if (s == Split::Refused && row.refusesItself && static_cast<size_t>(argc) == longestArgc(row)) {
      pkgCliError("%s", why->c_str());
      pkgCliUsage(stderr);
      return 2;
    }
  }
  if (at > 0 && !known)
    *why = sentence("unknown command %s", word);
  *handled = false;
  return 2;
}

int pkgCliRun(int argc, const char *const *argv, PkgRandomFn random, bool *handled) {
  std::string why;
  return pkgCliDispatch(sRows, argc, argv, random, handled, &why);
}

std::string pkgCliUsageText(std::span<const PkgCliCommand> rows, bool head) {
  std::string text;
  for (const PkgCliCommand &row : rows) {
    text += head && text.empty() ? "usage: " : "       ";
    text += "yozpkg ";
    text += row.usage;
    text += '\n';
  }
  return text;
}

void pkgCliUsage(FILE *out) {
  // One write a line, so the lines never interleave with other output.
  for (const PkgCliCommand &row : sRows) {
    std::string line = pkgCliUsageText({&row, 1}, false);
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

void pkgCliHelp(std::span<const PkgCliCommand> rows, const char *word, FILE *out) {
  std::string text, body;
  std::vector<const PkgCliOption *> options;
  for (const PkgCliCommand &row : rows) {
    if (!is(row.word, word))
      continue;
    text += "usage: yozpkg " + std::string(row.usage) + "\n";
    body += std::string(row.help) + "\n";
    for (const PkgCliOption &o : row.options)
      if (std::none_of(options.begin(), options.end(),
                       [&](auto *k) { return is(k->word, o.word); }))
        options.push_back(&o);
  }
  text += body;
  std::vector<std::pair<std::string, const char *>> lines;
  for (const PkgCliOption *o : options)
    lines.emplace_back(std::string(o->word) + (o->value ? std::string(" ") + o->value : ""),
                       o->help);
  lines.emplace_back("-h, --help", "this help");
  size_t width = 0;
  for (const auto &l : lines)
    width = std::max(width, l.first.size());
  for (const auto &[left, help] : lines) {
    fitColumn(left.c_str(), width, &text);
    text += help;
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), out);
}

std::vector<std::string> pkgCliComplete(std::span<const PkgCliCommand> rows,
                                        const std::vector<const char *> &words) {
  std::vector<std::string> out;
  const char *cur = words.empty() ? "" : words.back();
  Cursor at = cursorOf(rows, words);
  if (at.pending != nullptr) {
    offer(at.pending->completes, at.root, cur, &out);
  } else if (at.command == nullptr) {
    if (cur[0] == '-')
      for (const char *w : {"-h", "--help", "--version"})
        offerWord(w, cur, &out);
    else
      for (const PkgCliCommand &row : rows)
        offerWord(row.word, cur, &out);
  } else {
    for (const PkgCliCommand &row : rows)
      if (is(row.word, at.command))
        offerFor(row, at, cur, &out);
  }
  // Rows of one word may offer the same; each line once, in the order met.
  std::vector<std::string> unique;
  for (const std::string &line : out)
    if (std::find(unique.begin(), unique.end(), line) == unique.end())
      unique.push_back(line);
  return unique;
}

int cmdYoz(const char *path) {
  if (!pkgCliOutputFits(path, PkgCliKind::Template, {}))
    return 1;
  PkgManifest m;
  pkgYozManifest(&m);
  int length = 0;
  char *text = pkgManifestFormat(&m, &length);
  bool written = text != nullptr && platformWriteFile(path, text, length);
  std::free(text);
  pkgManifestFree(&m);
  if (!written) {
    pkgCliError("%s cannot be written", path);
    return 1;
  }
  return 0;
}
