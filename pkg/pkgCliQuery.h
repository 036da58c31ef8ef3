// The query commands of yozpkg: audit and owner. They read an installed
// tree and change nothing in it.
#pragma once

#include "pkgDb.h"

#include <string>
#include <vector>

// The words after the command word, as the command table splits them: the
// root -r names ("" for none) and the other words as targets.
struct PkgCliQuery {
  const char *root = "";
  std::vector<std::string> targets;
};

// yozpkg audit [ID...] [-r ROOT]: 0 when every file is as recorded, else 1.
int cmdAudit(const PkgCliQuery &query);
// yozpkg owner PATH... [-r ROOT]: 0 when every path is owned, else 1.
int cmdOwner(const PkgCliQuery &query);

// Loads the installed set for a command; false (after saying why) when the
// command cannot go on. It says on standard error what recovery did (a
// writer), that root holds no tree, or which writer is at work (a reader).
// A journal that recovery could not process is shown by every command; those
// that would change the tree stop on it. A dry run of an install passes
// tellNoTree false: it says in its plan that the tree would be begun.
bool pkgCliLoadTree(PkgRecordSet &set, const char *root, PkgDbUse use, bool tellNoTree = true);
