// What a machine prefix holds, as one text that two runs can be compared by:
// every file and folder with a digest of its contents, every shortcut by what
// it says (target, arguments, icon) rather than its bytes, and both registry
// roots as .reg text. Two installations that should be the same are compared
// this way, and a difference shows as a line in a text diff.
#pragma once

#include <functional>
#include <string>

#include "platform/testing/temp_prefix.h"

namespace platform::testing {

// rel: the entry's path relative to the prefix root, with "/" between names.
using SnapshotSkip = std::function<bool(const std::string& rel)>;

// Always left out: the registry's own database files (their content is
// exported instead), the lock files of named mutexes and the drive links.
std::string SnapshotPrefix(const TempPrefix& prefix, const SnapshotSkip& skip = {});

// The lines only one of two snapshots has ("- " expected, "+ " actual), for
// a failure message; empty when they are the same.
std::string SnapshotDiff(const std::string& expected, const std::string& actual);

}  // namespace platform::testing
