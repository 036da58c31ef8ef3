#include "hlpcOutput.h"

// Placeholders until the topic id list writer and reader exist.
int hlpcWriteIds(const HelpRecords &, const char *path) {
  diag("error: cannot write the topic list '%s'\n", path);
  return 1;
}

bool loadJoinedIds(const char *path) {
  diag("error: cannot read the topic list '%s': %s\n", path, "not available");
  return false;
}

bool joinedHas(const char *) {
  return false;
}

void joinedIdsFree() {}
