// nvpack manifest: writes ZelEmergency.json for a product folder. Every file
// of the folder is listed with its MD5 digest (the updater updates a machine
// whose copy differs), the package addresses get the package's SHA-256 and,
// with a key, its signature; the key also signs the manifest itself, with
// its product and sequence number, into ZelEmergency.json.sig beside it. The
// file is ANSI text, as the updater reads it.
#include <algorithm>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emergency/archive_reader.h"
#include "emergency/file_digest.h"
#include "emergency/manifest_signature.h"
#include "emergency/package_signature.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"
#include "tools/nvpack/scratch_prefix.h"

namespace nvpack {

std::optional<std::string> ReadHostBytes(const std::string& path);
bool WriteHostBytes(const std::string& path, const std::string& data);

namespace {
using nlohmann::json;

// Made on first use and kept for the command's run.
ScratchPrefix& Scratch() {
  // A function-local static, built on the first call and destroyed at program exit. Building it
  // may throw, so RunManifest makes the first call inside a try.
  static ScratchPrefix scratch;
  return scratch;
}

// Relative paths ('\\' separators) of every file below dir, in name order.
// A link is no file of the product (the updater would digest what lies behind
// it), so it is left out with a word on standard error, as is a folder met a
// second time.
bool ListFolder(const std::string& dir, const std::string& relative, std::vector<std::string>& out,
                platform::FolderWalk& walk) {
  // The pattern is dir + relative + "*". A folder reported as "file not found" counts as empty
  // rather than as a failure. Any other failure ends the listing.
  std::vector<platform::FindData> entries;
  if (!platform::FindFiles(dir + relative + "*", entries) && platform::GetLastError() != platform::kErrorFileNotFound)
    return false;
  // Sorting by a plain byte comparison keeps the file order the same from run to run. For example,
  // "Z.txt" sorts before "a.txt".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    // walk.Enter refuses a folder it has already entered, so a folder reached twice cannot make
    // the recursion loop.
    if (e.isLink() || (e.isDirectory() && !walk.Enter(e))) {
      std::fprintf(stderr, "nvpack: left out %s%s (a link or a folder already listed)\n", relative.c_str(),
                   e.name.c_str());
    } else if (e.isDirectory()) {
      // Sub-folders extend relative with a backslash, so a nested file is listed as
      // "bin\\lib\\x.dll".
      if (!ListFolder(dir, relative + e.name + "\\", out, walk)) return false;
    } else {
      out.push_back(relative + e.name);
    }
  }
  return true;
}

constexpr const char* kUsage =
    "usage: nvpack manifest --dir FOLDER --url URL [--alt-url URL]\n"
    "                       [--package PACKAGE [--key KEY.pem --product CODE [--sequence N]]]\n"
    "                       [--setupfile PROGRAM] [--restart] [--enable CODE]... [--except CODE]...\n"
    "                       -o|--output ZelEmergency.json\n"
    "--key signs the package and the manifest: the signature file OUTPUT.sig names the product\n"
    "CODE (the updater's [settings] Product) and the sequence number N (default: the current time\n"
    "in seconds); the updater refuses a manifest whose number is below the last one it accepted.\n"
    "FOLDER holds the product's files as the package installs them; every one of them must be in\n"
    "PACKAGE with the same content (else the updater would download it again on every run).\n"
    "--url is the package address (http or https) for the ordinary network, --alt-url for the\n"
    "alternative one. PROGRAM is a file of FOLDER. Region codes are digits; they default to\n"
    "--enable 0000 (every region but 4403).\n";

bool IsUrl(const std::string& text) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string s = scheme;
    if (text.size() > s.size() && platform::SameText(text.substr(0, s.size()), s)) {
      const std::string rest = text.substr(s.size());
      const size_t hostEnd = rest.find_first_of("/?#");
      const std::string host = rest.substr(0, hostEnd);
      return !host.empty() && host.find_first_of(" \t") == std::string::npos && text.find(' ') == std::string::npos;
    }
  }
  return false;
}

// A region code is one or more ASCII digits: "0000" passes, while "" and "44a3" fail.
bool IsRegionCode(const std::string& code) {
  return !code.empty() && code.find_first_not_of("0123456789") == std::string::npos;
}

// The package as the updater unpacks it (7z, else zip), compared with the
// folder: a listed file that the package lacks or holds with other content
// never matches after an update, so every run would update again.
bool PackageMatchesFolder(const std::string& package, const std::string& dir, const std::vector<std::string>& files,
                          const std::string& packageName) {
  ScratchPrefix& scratch = Scratch();
  // Each call unpacks into a fresh scratch folder, so files from an earlier extraction cannot hide
  // a missing one.
  const std::string unpacked = scratch.NewFolder();
  std::string error;
  // Extraction is tried as 7z first, then as zip. Only the zip error is printed when both fail.
  if (!emergency::ExtractArchive(package, emergency::ArchiveFormat::k7z, unpacked, error)) {
    std::string zipError;
    if (!emergency::ExtractArchive(package, emergency::ArchiveFormat::kZip, unpacked, zipError)) {
      std::fprintf(stderr, "nvpack manifest: %s cannot be unpacked by the updater: %s\n", packageName.c_str(),
                   zipError.c_str());
      return false;
    }
  }
  size_t mismatches = 0;
  // Only the files listed from --dir are checked. A file that exists only in the package does not
  // count as a mismatch.
  for (const std::string& name : files) {
    auto ours = emergency::FileDigest(dir + name, emergency::DigestKind::kMd5);
    auto theirs = emergency::FileDigest(unpacked + name, emergency::DigestKind::kMd5);
    // A file missing from the package and a local file that cannot be read are each counted once.
    // All mismatches are reported before the result is returned.
    if (!theirs) {
      std::fprintf(stderr, "nvpack manifest: %s is in --dir but not in %s\n", name.c_str(), packageName.c_str());
      ++mismatches;
    } else if (!ours || *ours != *theirs) {
      std::fprintf(stderr, "nvpack manifest: %s differs between --dir and %s\n", name.c_str(), packageName.c_str());
      ++mismatches;
    }
  }
  if (mismatches)
    std::fprintf(stderr,
                 "nvpack manifest: the package does not match --dir (%zu file(s)); the updater would install it "
                 "again on every run\n",
                 mismatches);
  return mismatches == 0;
}

// Validates all options before reading any file. It then lists the folder, checks the package,
// builds the JSON, converts it to the ANSI code page, signs it, and writes the manifest and its
// signature.
int RunManifest(const std::vector<std::string>& rawArgs) {
  // "-o" as the other commands take it.
  std::vector<std::string> args = rawArgs;
  // Rewriting "-o" before parsing makes both spellings fill the same --output value.
  for (auto& a : args)
    if (a == "-o") a = "--output";
  ParsedArgs parsed = ParseArgs(args,
                                {"--dir", "--url", "--alt-url", "--package", "--key", "--setupfile", "--enable",
                                 "--except", "--output", "--product", "--sequence"},
                                {"--help", "--restart"});
  if (parsed.Flag("--help")) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!parsed.error.empty()) return UsageError("manifest", parsed.error, kUsage);
  if (!parsed.positional.empty())
    return UsageError("manifest", "unexpected argument '" + parsed.positional[0] + "'", kUsage);
  for (const char* required : {"--dir", "--url", "--output"})
    if (!parsed.Value(required)) return UsageError("manifest", std::string("'") + required + "' is missing", kUsage);
  // A key requires both a package to sign and a product to name in the manifest signature.
  // --product and --sequence are refused without a key.
  if (parsed.Value("--key") && !parsed.Value("--package"))
    return UsageError("manifest", "'--key' signs the package: it needs '--package'", kUsage);
  if (parsed.Value("--key") && !parsed.Value("--product"))
    return UsageError("manifest", "'--key' signs the manifest for a product: it needs '--product'", kUsage);
  if ((parsed.Value("--product") || parsed.Value("--sequence")) && !parsed.Value("--key"))
    return UsageError("manifest", "'--product' and '--sequence' go into the signature: they need '--key'", kUsage);
  if (auto product = parsed.Value("--product"); product && !emergency::IsProductCode(*product))
    return UsageError("manifest", "'--product " + *product + "' is not 1 to 64 letters, digits, '.', '_' or '-'",
                      kUsage);
  uint64_t sequence = 0;
  // SequenceOption stores the sequence number or gives the reason it cannot.
  if (std::string error; !SequenceOption(parsed, sequence, error))
    return UsageError("manifest", error, kUsage);
  for (const char* option : {"--url", "--alt-url"})
    if (auto url = parsed.Value(option); url && !IsUrl(*url))
      return UsageError("manifest", std::string("'") + option + " " + *url + "' is not an http or https address",
                        kUsage);
  // Every repetition of --enable and --except is checked, not only the first.
  for (const char* option : {"--enable", "--except"}) {
    auto it = parsed.values.find(option);
    if (it == parsed.values.end()) continue;
    for (const auto& code : it->second)
      if (!IsRegionCode(code))
        return UsageError("manifest", std::string("'") + option + " " + code + "' is not a region code (digits)",
                          kUsage);
  }

  // Creating the scratch prefix early means a failure to create it ends with status 1 before any
  // listing or unpacking work.
  try {
    Scratch();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nvpack manifest: %s\n", e.what());
    return 1;
  }
  // The folder becomes a Windows path with a trailing backslash, so dir + name joins without
  // adding a separator.
  std::string dir = platform::IncludeTrailingBackslash(platform::ToWindowsPath(*parsed.Value("--dir")));
  std::vector<std::string> files;
  platform::FolderWalk walk;
  // The walk must be started on dir before ListFolder can record the folders it has entered.
  if (!platform::DirectoryExists(dir) || !walk.Start(dir) || !ListFolder(dir, "", files, walk)) {
    std::fprintf(stderr, "nvpack manifest: cannot list %s\n", parsed.Value("--dir")->c_str());
    return 1;
  }
  if (files.empty()) {
    std::fprintf(stderr, "nvpack manifest: %s holds no file; an empty list never updates anything\n",
                 parsed.Value("--dir")->c_str());
    return 1;
  }
  if (auto setupFile = parsed.Value("--setupfile")) {
    std::string wanted = *setupFile;
    // Forward slashes are turned into backslashes, so "bin/app.exe" can match the listed
    // "bin\\app.exe".
    std::replace(wanted.begin(), wanted.end(), '/', '\\');
    // The updater refuses to start itself as the product program: a pass
    // would start the next one for ever.
    const std::string name = platform::ExtractFileName(wanted);
    // The updater's name is refused both with and without ".exe".
    if (platform::SameText(name, "ZelEmergency") || platform::SameText(name, "ZelEmergency.exe")) {
      std::fprintf(stderr, "nvpack manifest: --setupfile %s is the updater itself; it refuses such a manifest\n",
                   setupFile->c_str());
      return 1;
    }
    if (std::none_of(files.begin(), files.end(), [&](const std::string& f) { return platform::SameText(f, wanted); })) {
      std::fprintf(stderr, "nvpack manifest: --setupfile %s is not a file of %s\n", setupFile->c_str(),
                   parsed.Value("--dir")->c_str());
      return 1;
    }
  }
  if (auto package = parsed.Value("--package")) {
    // The tool checks the Windows form of the path but reports problems with the name as typed.
    if (!PackageMatchesFolder(platform::ToWindowsPath(*package), dir, files, *package)) return 1;
  }
  json fileList = json::array();
  for (const std::string& name : files) {
    auto digest = emergency::FileDigest(dir + name, emergency::DigestKind::kMd5);
    if (!digest) {
      std::fprintf(stderr, "nvpack manifest: cannot read %s\n", name.c_str());
      return 1;
    }
    // File digests are written as upper-case hex, while the package's SHA-256 below is lower-case
    // hex.
    fileList.push_back({{"filename", name}, {"md5", emergency::ToHexUpper(*digest)}});
  }

  json packageFields = json::object();
  if (auto package = parsed.Value("--package")) {
    // The signature is made over this SHA-256 digest of the package, not over the package's bytes.
    auto digest = emergency::FileDigest(platform::ToWindowsPath(*package), emergency::DigestKind::kSha256);
    if (!digest) {
      std::fprintf(stderr, "nvpack manifest: cannot read %s\n", package->c_str());
      return 1;
    }
    packageFields["sha256"] = emergency::ToHexLower(*digest);
    if (auto key = parsed.Value("--key")) {
      auto pem = ReadHostBytes(*key);
      std::string signature, error;
      if (!pem || !emergency::SignDigest(*pem, *digest, signature, error)) {
        std::fprintf(stderr, "nvpack manifest: cannot sign with %s %s\n", key->c_str(), error.c_str());
        return 1;
      }
      packageFields["signature"] = signature;
    }
  }
  json urls = json::array();
  // Each address gets its own copy of the package fields, so both addresses carry the same sha256
  // and signature. nettype "0" is the ordinary network and "1" the alternative one.
  auto addUrl = [&](const std::string& url, const char* netType) {
    json entry = {{"url", url}, {"nettype", netType}};
    entry.update(packageFields);
    urls.push_back(entry);
  };
  addUrl(*parsed.Value("--url"), "0");
  if (auto alt = parsed.Value("--alt-url")) addUrl(*alt, "1");

  // Uses the values given for an option, or the fallback when it was never given: ["0000"] for
  // enable and an empty list for except.
  auto codes = [&](const char* option, std::vector<std::string> fallback) {
    auto it = parsed.values.find(option);
    return json(it == parsed.values.end() ? fallback : it->second);
  };
  json manifest = {
      {"isetupinfo", {{"restartifrunning", parsed.Flag("--restart")}, {"setupfile", parsed.Value("--setupfile").value_or("")}}},
      {"files", fileList},
      {"areainfo", {{"enablecode", codes("--enable", {"0000"})}, {"exceptcode", codes("--except", {})}}},
      {"urls", urls},
  };
  // The suite's code page: the updater reads the manifest as ANSI text.
  std::string text;
  // The JSON is indented by two spaces and converted from UTF-8 (65001) to code page 936. The
  // conversion fails when a file name has a character with no form there.
  if (!platform::TryConvertCodePage(manifest.dump(2) + "\n", 65001, 936, text)) {
    std::fprintf(stderr, "nvpack manifest: a file name is not GBK text\n");
    return 1;
  }
  std::string seal;
  // The signature covers the converted bytes in text, which are exactly what gets written. The key
  // file is read a second time here.
  if (auto key = parsed.Value("--key")) {
    auto pem = ReadHostBytes(*key);
    std::string error;
    if (!pem || !emergency::SignManifest(*pem, text, *parsed.Value("--product"), sequence, seal, error)) {
      std::fprintf(stderr, "nvpack manifest: cannot sign with %s %s\n", key->c_str(), error.c_str());
      return 1;
    }
  }
  const std::string output = *parsed.Value("--output");
  // The .sig file is written only when the manifest was signed, and only after the manifest itself
  // was written.
  if (!WriteHostBytes(output, text) || (!seal.empty() && !WriteHostBytes(output + ".sig", seal))) {
    std::fprintf(stderr, "nvpack manifest: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!seal.empty()) std::printf("signed for %s, sequence %llu: %s.sig\n", parsed.Value("--product")->c_str(),
                                 static_cast<unsigned long long>(sequence), output.c_str());
  // Every listed file appears in the manifest, so this count is also the number of "files"
  // entries.
  std::printf("%zu files listed\n", files.size());
  return 0;
}

// Registration runs during static initialisation; the bool exists only to make that call happen.
const bool kRegistered =
    RegisterCommand({"manifest", "write ZelEmergency.json for a product folder and its package", RunManifest});

}  // namespace
}  // namespace nvpack
