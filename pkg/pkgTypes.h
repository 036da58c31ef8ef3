// Names shared by the package library's interfaces: the results of a step of
// a stepwise job, and the sizes that its records and callers agree on.
#pragma once

#include <cstddef>

// What one step of a stepwise job reports: the build, check and sign jobs,
// the offer scan, the install and removal operations. The values are the
// ones these jobs have always returned, so callers that compare with 0, 1
// and 2 read the same; the ZIP layer's results are a type of their own
// (PkgZipResult) that does not mix with these.
enum PkgStep : int {
  PkgStepMore = 0,   // call again
  PkgStepDone = 1,   // done (and stays so)
  PkgStepFailed = 2, // failed, the job's message says why (and stays so)
};

// An error buffer of the commands and the message of a job, plan or
// operation: room for one sentence naming two paths and a reason.
inline constexpr size_t kPkgMessageSize = 420;
// The setup-media commands' error buffer.
inline constexpr size_t kPkgMediaMessageSize = 400;
// A SHA-256 digest, as the manifest lists it for every file.
inline constexpr size_t kPkgDigestSize = 32;
