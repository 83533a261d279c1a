// The checks a package set must pass before it ships: everything Install
// reads from it, read the way Install reads it. "nvpack check" prints them;
// "nvpack suite" runs them on the set it has just assembled and refuses to put
// a set in place that would fail at a user's machine.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nvpack {

struct Problem {
  std::string file;    // relative to the package set, '/' separators
  std::string reason;  // what is wrong, in the packager's words
};

// Called once per package before its archives are read (name, index, count),
// so that a caller on a terminal can show how far the check has come.
using CheckProgress = std::function<void(const std::string& package, size_t index, size_t count)>;

// setFolder holds the installer program, Files\Syscfg.ini and
// Files\Packages\<package>\. The archives are unpacked with the installer's
// own reader into a scratch machine prefix of this process (the user's prefix
// is neither used nor created). Returns every problem found; empty when the
// set is sound.
std::vector<Problem> CheckPackageSet(const std::filesystem::path& setFolder, const CheckProgress& progress = {});

// "file: reason" lines, as nvpack prints them.
std::string FormatProblems(const std::vector<Problem>& problems);

}  // namespace nvpack
