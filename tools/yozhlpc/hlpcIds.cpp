// The list of a help's topic ids, written for another help to join this one,
// and the reading of such a list when this help joins another.
#include "hlpcOutput.h"
#include "platformOwn.h"

#include "yozPlatformUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The joined help's ids, sorted byte-wise.
std::vector<std::string> sJoinedIds;

constexpr size_t sMaxLine = 4096;

bool compareIds(const std::string &a, const std::string &b) {
  return std::strcmp(a.c_str(), b.c_str()) < 0;
}

} // namespace

int hlpcWriteIds(const HelpRecords &recs, const char *path) {
  std::string list;
  for (const HelpTopic &t : recs.topics) {
    list.append(t.id);
    list.push_back('\n');
  }
  // Through a scratch file and a rename: a failed write leaves the old list
  // whole, so a help that joins this one is never built against half a list.
  if (list.size() > INT_MAX ||
      !platformWriteFile(path, list.data(), static_cast<int>(list.size()))) {
    diag("error: cannot write the topic list '%s'\n", path);
    return 1;
  }
  hlpcInfo("Topic IDs: wrote %s\n", path);
  return 0;
}

bool loadJoinedIds(const char *path) {
  sJoinedIds.clear();
  UniqueFile file(std::fopen(path, "r"));
  if (!file) {
    diag("error: cannot read the topic list '%s': %s\n", path, std::strerror(errno));
    return false;
  }
  // The compiled help or the sources of the joined help are near at hand
  // and easily named instead of its list; read as one, their lines would
  // become ids that match nothing.
  auto notAList = [path](const char *what) {
    sJoinedIds.clear();
    diag("error: the topic list '%s' is %s, not a list of topic ids; give the list that --ids "
         "wrote\n",
         path, what);
    return false;
  };
  if (hlpcFileIsCompiledHelp(path) && !hlpcFileIsIdList(path))
    return notAList("a compiled help");
  std::string line;
  bool more = true;
  while (more) {
    // A line of up to 4,096 bytes; the rest of a longer physical line is
    // dropped rather than read as a further id.
    line.clear();
    int c;
    size_t taken = 0;
    while ((c = std::getc(file.get())) != EOF && c != '\n') {
      if (taken++ < sMaxLine)
        line.push_back(static_cast<char>(c));
    }
    more = c != EOF;
    line.erase(std::find(line.begin(), line.end(), '\0'), line.end());
    size_t end = line.find_last_not_of(" \t\r\n");
    line.resize(end == std::string::npos ? 0 : end + 1);
    if (line.empty() || line[0] == '#')
      continue;
    // An id holds no white space; a topic line of a source does.
    if (line.size() > 6 && line.compare(0, 6, ".topic") == 0 &&
        std::isspace(static_cast<unsigned char>(line[6])))
      return notAList("a help source");
    sJoinedIds.push_back(line);
  }
  if (std::ferror(file.get())) {
    int e = errno ? errno : EIO;
    sJoinedIds.clear();
    diag("error: cannot read the topic list '%s': %s\n", path, std::strerror(e));
    return false;
  }
  std::sort(sJoinedIds.begin(), sJoinedIds.end(), compareIds);
  return true;
}

bool joinedHas(const char *id) {
  if (sJoinedIds.empty() || !id)
    return false;
  auto it = std::lower_bound(
      sJoinedIds.begin(), sJoinedIds.end(), id,
      [](const std::string &a, const char *b) { return std::strcmp(a.c_str(), b) < 0; });
  return it != sJoinedIds.end() && std::strcmp(it->c_str(), id) == 0;
}

void joinedIdsFree() {
  sJoinedIds.clear();
  sJoinedIds.shrink_to_fit();
}
