// Archives made at test time by the 7z tool (package p7zip-full), the way a
// packager makes the suite's packages: the methods and filters 7-Zip offers,
// so that the tests see what the library reads and not what a writer of our
// own would produce.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {

// One way of making an archive with "7z a".
struct SevenZipRow {
  const char* what;
  const char* extension;  // "7z" or "zip"
  std::vector<std::string> switches;
  bool encrypted = false;  // made with a password: reading must refuse it
};

// 7z with LZMA2+BCJ, BCJ2, BZip2, Delta+LZMA2, ARM+LZMA2, solid -mx=9 and
// PPMd (7-Zip adds its x86 filter for the program); zip with Store, Deflate, BZip2,
// LZMA, PPMd and Deflate64; 7z and zip with a password.
const std::vector<SevenZipRow>& SevenZipRows();

// A package's folder: a Windows program (with the header that makes 7-Zip
// pick its x86 filter), a text file and a file with a Chinese name in a
// Chinese-named folder.
void WriteSampleFolder(const std::filesystem::path& folder);

// Packs the content of folder into archive with "7z a"; false with the
// tool's output in error.
bool Make7z(const std::filesystem::path& archive, const std::filesystem::path& folder,
            const std::vector<std::string>& switches, std::string& error);

// Every regular file below root, as relative path ('/') -> content.
std::vector<std::pair<std::string, std::string>> HostTree(const std::filesystem::path& root);

}  // namespace platform::testing
