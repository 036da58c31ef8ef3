// The command interpreter of the package library: picks the handler by the
// command word and the number of words, and prints the package usage lines.
#include "pkgCliCommands.h"

#include "pkgCliQuery.h"
#include "pkgManifest.h"
#include "yozPlatformUtil.h"

#include <cstdlib>
#include <cstring>

namespace {

// Compares whole words with case kept, so "seal" never picks the "sealto" row and "-R" is not
// taken for "-r".
bool is(const char *a, const char *b) {
  return std::strcmp(a, b) == 0;
}

// One row of the dispatch: the word, the accepted word counts (argc, program
// name included) and the call. A row whose accept() refuses the words does not
// fit, so the frame prints the usage text.
struct Row {
  const char *word;
  // Counts the program name and the command word too: "yozpkg build T.INI DIR OUT.YPK" has an argc
  // of 5, and the optional key file makes it 6.
  int minArgc;
  int maxArgc; // -1: no upper bound
  // Called only once argc lies within minArgc and maxArgc, so a shape test may read argv up to
  // minArgc - 1 without a check of its own. It decides between running the command and refusing
  // the words, and prints nothing itself.
  bool (*accept)(int argc, const char *const *argv);
  // The result is handed back by pkgCliRun unchanged. The random source goes to every row so that
  // all share one signature; rows with no use for it leave the parameter unnamed.
  int (*run)(int argc, const char *const *argv, PkgRandomFn random);
};

// For rows whose word count alone settles the form, or whose handler looks at the words itself.
bool any(int, const char *const *) {
  return true;
}

bool recordShape(int argc, const char *const *argv) {
  // The row admits an argc of 4 or 5 only, so argv[4] exists whenever the first test fails.
  // Raising the row's maximum would let further words through unseen, as only argv[4] is looked
  // at.
  return argc == 4 || is(argv[4], "-n");
}

bool installShape(int argc, const char *const *argv) {
  PkgCliOptions o;
  // The row's minimum of 2 lets a bare "install" or "install -y" get this far; the target test is
  // what refuses them.
  return parseOpts(argc, argv, &o) && o.target != nullptr;
}

bool listShape(int argc, const char *const *argv) {
  PkgCliOptions o;
  // Shares the option parser with install and remove, so -y and -f pass here as well; only a word
  // that would become a target is refused.
  return parseOpts(argc, argv, &o) && o.target == nullptr;
}

bool auditShape(int argc, const char *const *argv) {
  PkgCliQuery q;
  // Unlike owner, this accepts a query without targets, so a bare "audit" runs.
  return pkgCliQueryOpts(argc, argv, &q);
}

bool ownerShape(int argc, const char *const *argv) {
  PkgCliQuery q;
  // The row's minimum of 3 words does not prove that one of them is a path, since options count as
  // words too; hence the test for an empty target list.
  return pkgCliQueryOpts(argc, argv, &q) && !q.targets.empty();
}

// Parses the words a second time, because accept() can only answer yes or no. The result is
// ignored: auditShape or ownerShape has already seen the same words parse.
PkgCliQuery queryOf(int argc, const char *const *argv) {
  PkgCliQuery q;
  pkgCliQueryOpts(argc, argv, &q);
  return q;
}

// Relies on installShape or listShape having accepted the same words. Called on unchecked words it
// could return options filled only up to the first bad one.
PkgCliOptions optionsOf(int argc, const char *const *argv) {
  PkgCliOptions o;
  parseOpts(argc, argv, &o);
  return o;
}

// The lambdas capture nothing, which lets them convert to plain function pointers and the table be
// constant. Each word must have a single row, because pkgCliRun stops at the first match; the
// order of rows is otherwise free.
constexpr Row sRows[] = {
    {"build", 5, 6, any, [](int c, const char *const *v, PkgRandomFn) { return cmdBuild(c, v); }},
    {"sign", 4, 5, any,
     [](int c, const char *const *v, PkgRandomFn) {
       // A fifth word other than -d is refused here, with the package lines
       // only, so the setup-media block is not printed.
       if (c == 5 && !is(v[4], "-d")) {
         pkgCliUsage(stderr);
         // Returning from the handler leaves handled true, so the caller can tell this refusal
         // from words that fit no row, although both give 2.
         return 2;
       }
       return cmdSign(c, v);
     }},
    {"verify", 3, -1, any,
     [](int c, const char *const *v, PkgRandomFn) { return cmdVerify(c, v); }},
    {"check", 3, 3, any, [](int, const char *const *v, PkgRandomFn) { return cmdCheck(v[2]); }},
    {"describe", 3, 3, any,
     [](int, const char *const *v, PkgRandomFn) { return cmdDescribe(v[2]); }},
    {"yoz", 3, 3, any, [](int, const char *const *v, PkgRandomFn) { return cmdYoz(v[2]); }},
    {"record", 4, 5, recordShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdRecord(v[2], v[3], c == 4); }},
    {"info", 3, 3, any, [](int, const char *const *v, PkgRandomFn) { return cmdInfo(v[2]); }},
    {"keygen", 4, 4, any,
     [](int, const char *const *v, PkgRandomFn r) { return cmdKeygen(v[2], v[3], r); }},
    {"sealkey", 3, 3, any,
     [](int, const char *const *v, PkgRandomFn r) { return cmdSealKey(v[2], r); }},
    {"sealcert", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn) { return cmdSealCert(v[2], v[3], v[4]); }},
    {"sealcheck", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn) { return cmdSealCheck(v[2], v[3], v[4]); }},
    {"sealaccept", 6, 6, any,
     [](int, const char *const *v, PkgRandomFn r) {
       return cmdSealAccept(v[2], v[3], v[4], v[5], r);
     }},
    {"sealhello", 6, 6, any,
     [](int, const char *const *v, PkgRandomFn r) {
       return cmdSealHello(v[2], v[3], v[4], v[5], r);
     }},
    {"sealopen", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn) { return cmdSealOpen(v[2], v[3], v[4]); }},
    {"sealto", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn r) { return cmdSealTo(v[2], v[3], v[4], r); }},
    {"unsealreply", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn) { return cmdUnsealReply(v[2], v[3], v[4]); }},
    {"unseal", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn) { return cmdUnseal(v[2], v[3], v[4]); }},
    {"seal", 5, 5, any,
     [](int, const char *const *v, PkgRandomFn r) { return cmdSeal(v[2], v[3], v[4], r); }},
    {"install", 2, -1, installShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdInstall(optionsOf(c, v)); }},
    {"remove", 2, -1, installShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdRemove(optionsOf(c, v)); }},
    {"list", 2, -1, listShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdList(optionsOf(c, v).root); }},
    {"recover", 2, -1, listShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdRecover(optionsOf(c, v)); }},
    {"audit", 2, -1, auditShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdAudit(queryOf(c, v)); }},
    {"owner", 3, -1, ownerShape,
     [](int c, const char *const *v, PkgRandomFn) { return cmdOwner(queryOf(c, v)); }},
};

// Each line is one write, so the lines never interleave with other output.
constexpr const char *sUsageLines[] = {
    "       yozpkg build TEMPLATE.INI FOLDER OUT.YPK [KEY.SEC]\n",
    "       yozpkg sign NAME.YPK KEY.SEC [-d]\n",
    "       yozpkg verify NAME.YPK [-s NAME.SIG] [KEY.KEY ...]\n",
    "       yozpkg info NAME.YPK\n",
    "       yozpkg check NAME.YPK       (the manifest, when every file matches it)\n",
    "       yozpkg describe NAME.YPK    (the same check, then what the package is, a "
    "field=value line each)\n",
    "       yozpkg keygen \"Key name\" BASE\n",
    "       yozpkg sealkey BASE (the server's: its sealing key BASE.SLK and the public half "
    "BASE.SLP)\n",
    "       yozpkg sealcert KEY.SEC BASE.SLP BASE.SLC (the operator's: certify a server's "
    "sealing key with the signing key)\n",
    "       yozpkg sealcheck BASE.SLK BASE.SLC KEY.KEY (the server's: the certificate is of its "
    "key, and KEY.KEY signed it)\n",
    "       yozpkg sealaccept BASE.SLK HELLO ACCEPT SESSION (the server's: answer a client's "
    "hello and make the session)\n",
    "       yozpkg unseal SESSION REQUEST TEXT (the server's: open the session's next request)\n",
    "       yozpkg seal SESSION TEXT REPLY (the server's: seal the reply to the request unseal "
    "opened)\n",
    "       yozpkg sealhello BASE.SLC KEY.KEY HELLO STATE (a client's: check the certificate "
    "KEY.KEY signed and make a hello)\n",
    "       yozpkg sealopen STATE ACCEPT SESSION (a client's: the session, from the server's "
    "accept)\n",
    "       yozpkg sealto SESSION TEXT REQUEST (a client's: seal the session's next request)\n",
    "       yozpkg unsealreply SESSION REPLY TEXT (a client's: open the reply to the request "
    "sealto sealed)\n",
    "       yozpkg yoz TEMPLATE.INI    (YOZ's own package template)\n",
    "       yozpkg install NAME.YPK [-r YOZDIR] [-y]\n",
    "       yozpkg record NAME.YPK YOZDIR [-n] (as installed there, -n: needed by another; "
    "prints the record's name)\n",
    "       yozpkg remove VENDOR.NAME [-r YOZDIR] [-f]\n",
    "       yozpkg list [-r YOZDIR]\n",
    "       yozpkg recover [-r YOZDIR] (finish or undo an interrupted install or removal, delete "
    "its scratch files)\n",
    "       yozpkg audit [VENDOR.NAME ...] [-r YOZDIR] (every installed file against its "
    "record: size and SHA-256)\n",
    "       yozpkg owner PATH ... [-r YOZDIR] (the installed package that lists each path)\n",
};

} // namespace

// Reads the words after the command word, options and target in any order. On false, opts may be
// partly filled and must not be used. The target points into argv, so argv must outlive it.
bool parseOpts(int argc, const char *const *argv, PkgCliOptions *opts) {
  *opts = PkgCliOptions{};
  for (int i = 2; i < argc; i++) {
    const char *w = argv[i];
    // Takes the next word whatever it looks like, and a later -r replaces an earlier one. In
    // "install A.YPK -r DIR -y", i is 3 at -r, argv[4] becomes the root and the loop goes on at 5.
    // A -r with nothing after it falls through to the dash test and is refused.
    if (is(w, "-r") && i + 1 < argc) {
      opts->root = argv[++i];
    } else if (is(w, "-y")) {
      opts->yes = true;
    } else if (is(w, "-f")) {
      opts->force = true;
    } else if (w[0] == '-') {
      return false;
    } else if (opts->target != nullptr) {
      return false;
    } else {
      opts->target = w;
    }
  }
  return true;
}

void pkgCliUsage(FILE *out) {
  for (const char *line : sUsageLines)
    std::fwrite(line, 1, std::strlen(line), out);
}

// Sets handled to false when no command ran, either because the word is unknown or because its row
// refused the words; the 2 returned then is not a handler's result.
int pkgCliRun(int argc, const char *const *argv, PkgRandomFn random, bool *handled) {
  *handled = true;
  // Without a command word there is no argv[1] to compare.
  if (argc >= 2) {
    for (const Row &row : sRows) {
      if (!is(argv[1], row.word))
        continue;
      // The count is tested before accept(), which depends on it. A misfit ends the search:
      // "yozpkg sign A.YPK" has an argc of 3, below the row's 4, so it leaves the loop and is
      // reported as not handled.
      if (argc < row.minArgc || (row.maxArgc >= 0 && argc > row.maxArgc) || !row.accept(argc, argv))
        break;
      return row.run(argc, argv, random);
    }
  }
  *handled = false;
  return 2;
}

int cmdYoz(const char *path) {
  PkgManifest m;
  pkgYozManifest(&m);
  int length = 0;
  char *text = pkgManifestFormat(&m, &length);
  // A null text from the formatter skips the write and is reported like a failed one.
  bool written = text != nullptr && platformWriteFile(path, text, length);
  // The text is a heap block owned here, and freeing null is harmless, so success and failure
  // share one cleanup path before the result is looked at.
  std::free(text);
  pkgManifestFree(&m);
  if (!written) {
    pkgCliError("%s cannot be written", path);
    return 1;
  }
  return 0;
}
