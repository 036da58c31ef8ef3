#include "hlpcOutput.h"

// Placeholder until the HTML writer exists: no page can be written.
int hlpcWriteHtml(const HelpRecords &, const char *htmlPath, char *scratchPath,
                  size_t scratchSize) {
  if (scratchSize > 0)
    scratchPath[0] = '\0';
  diag("error: cannot write %s: %s\n", htmlPath, "not available");
  return 1;
}
