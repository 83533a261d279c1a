// nvpack manifest: writes ZelEmergency.json for a product folder. Every file
// of the folder is listed with its MD5 digest (the updater updates a machine
// whose copy differs), the package addresses get the package's SHA-256 and,
// with a key, its signature. The file is ANSI text, as the updater reads it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emergency/file_digest.h"
#include "emergency/package_signature.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/winpath.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/emergency_args.h"

namespace nvpack {
namespace {
using nlohmann::json;

// Relative paths ('\\' separators) of every file below dir, in name order.
// A link is no file of the product (the updater would digest what lies behind
// it), so it is left out with a word on standard error, as is a folder met a
// second time.
bool ListFolder(const std::string& dir, const std::string& relative, std::vector<std::string>& out,
                platform::FolderWalk& walk) {
  std::vector<platform::FindData> entries;
  if (!platform::FindFiles(dir + relative + "*", entries) && platform::GetLastError() != platform::kErrorFileNotFound)
    return false;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    if (e.isLink() || (e.isDirectory() && !walk.Enter(e))) {
      std::fprintf(stderr, "nvpack: left out %s%s (a link or a folder already listed)\n", relative.c_str(),
                   e.name.c_str());
    } else if (e.isDirectory()) {
      if (!ListFolder(dir, relative + e.name + "\\", out, walk)) return false;
    } else {
      out.push_back(relative + e.name);
    }
  }
  return true;
}

int Usage(const ParsedArgs& parsed) {
  std::fprintf(parsed.Flag("--help") ? stdout : stderr,
               "usage: nvpack manifest --dir FOLDER --url URL [--alt-url URL] [--package PACKAGE [--key KEY.pem]]\n"
               "                       [--setupfile PROGRAM] [--restart] [--enable CODE]... [--except CODE]...\n"
               "                       --output ZelEmergency.json\n"
               "FOLDER holds the product's files as the package installs them. --url is the package address\n"
               "for the ordinary network, --alt-url for the alternative one. Region codes default to\n"
               "--enable 0000 (every region but 4403).\n%s%s",
               parsed.error.c_str(), parsed.error.empty() ? "" : "\n");
  return parsed.Flag("--help") ? 0 : 2;
}

int RunManifest(const std::vector<std::string>& args) {
  ParsedArgs parsed = ParseArgs(args,
                                {"--dir", "--url", "--alt-url", "--package", "--key", "--setupfile", "--enable",
                                 "--except", "--output"},
                                {"--help", "--restart"});
  if (parsed.Flag("--help") || !parsed.error.empty() || !parsed.Value("--dir") || !parsed.Value("--url") ||
      !parsed.Value("--output") || !parsed.positional.empty() || (parsed.Value("--key") && !parsed.Value("--package")))
    return Usage(parsed);

  std::string dir = platform::IncludeTrailingBackslash(platform::ToWindowsPath(*parsed.Value("--dir")));
  std::vector<std::string> files;
  platform::FolderWalk walk;
  if (!platform::DirectoryExists(dir) || !walk.Start(dir) || !ListFolder(dir, "", files, walk)) {
    std::fprintf(stderr, "nvpack manifest: cannot list %s\n", parsed.Value("--dir")->c_str());
    return 1;
  }
  json fileList = json::array();
  for (const std::string& name : files) {
    auto digest = emergency::FileDigest(dir + name, emergency::DigestKind::kMd5);
    if (!digest) {
      std::fprintf(stderr, "nvpack manifest: cannot read %s\n", name.c_str());
      return 1;
    }
    fileList.push_back({{"filename", name}, {"md5", emergency::ToHexUpper(*digest)}});
  }

  json packageFields = json::object();
  if (auto package = parsed.Value("--package")) {
    auto digest = emergency::FileDigest(platform::ToWindowsPath(*package), emergency::DigestKind::kSha256);
    if (!digest) {
      std::fprintf(stderr, "nvpack manifest: cannot read %s\n", package->c_str());
      return 1;
    }
    packageFields["sha256"] = emergency::ToHexLower(*digest);
    if (auto key = parsed.Value("--key")) {
      auto pem = platform::ReadFileToString(platform::ToWindowsPath(*key));
      std::string signature, error;
      if (!pem || !emergency::SignDigest(*pem, *digest, signature, error)) {
        std::fprintf(stderr, "nvpack manifest: cannot sign with %s %s\n", key->c_str(), error.c_str());
        return 1;
      }
      packageFields["signature"] = signature;
    }
  }
  json urls = json::array();
  auto addUrl = [&](const std::string& url, const char* netType) {
    json entry = {{"url", url}, {"nettype", netType}};
    entry.update(packageFields);
    urls.push_back(entry);
  };
  addUrl(*parsed.Value("--url"), "0");
  if (auto alt = parsed.Value("--alt-url")) addUrl(*alt, "1");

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
  std::string text = platform::Utf8ToAnsi(manifest.dump(2) + "\n");
  if (!platform::WriteStringToFile(platform::ToWindowsPath(*parsed.Value("--output")), text)) {
    std::fprintf(stderr, "nvpack manifest: cannot write %s\n", parsed.Value("--output")->c_str());
    return 1;
  }
  std::printf("%zu files listed\n", files.size());
  return 0;
}

const bool kRegistered =
    RegisterCommand({"manifest", "write ZelEmergency.json for a product folder and its package", RunManifest});

}  // namespace
}  // namespace nvpack
