// The update manifest (ZelEmergency.json) as the updater uses it: the product
// program to restart, the files whose digests decide whether to update, the
// region filter and the package address for this machine's network.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace emergency {

// How much of an invalid manifest the log shows.
inline constexpr size_t kLoggedManifestBytes = 1024;

struct TFileInfo {
  std::string FileName;  // relative to the updated folder, as in the manifest
  std::string Md5;       // expected digest text, as in the manifest
};

// Owns its items, in manifest order.
class TFileList {
 public:
  TFileInfo& Add(TFileInfo info);
  int Count() const { return static_cast<int>(items_.size()); }
  // Null for an index outside 0..Count()-1.
  const TFileInfo* Items(int index) const;
  void Clear();

 private:
  std::vector<std::unique_ptr<TFileInfo>> items_;
};

// A list of region codes; look-ups ignore letter case.
class TCodeList {
 public:
  void Add(std::string code) { codes_.push_back(std::move(code)); }
  bool Contains(std::string_view code) const;
  int Count() const { return static_cast<int>(codes_.size()); }
  const std::vector<std::string>& Items() const { return codes_; }
  void Clear() { codes_.clear(); }

 private:
  std::vector<std::string> codes_;
};

class TSetupInfo {
 public:
  bool RestartIfRunning = false;
  std::string SetupFile;
  TCodeList EnableCodes;
  TCodeList ExceptCodes;
  TFileList Files;
  std::string PackageUrl;
  // Beside the chosen package address: its SHA-256 (hexadecimal) and its
  // Ed25519 signature (base64); empty when the manifest gives none.
  std::string PackageSha256;
  std::string PackageSignature;

  // The machine's network type (IPD.DAT NETTYPE), which chooses the address.
  int NetType = 0;

  // Parses the manifest file (ANSI text). On failure logs the invalid
  // manifest line with the reason and the first kilobyte of the text, and
  // returns false.
  bool LoadFromFile(std::string_view fileName);
  // The same from the manifest's bytes as they were downloaded and checked.
  bool LoadFromBytes(std::string_view bytes);
  // The same from text that is already UTF-8; error holds the reason.
  bool LoadFromText(const std::string& text, std::string& error);

  void Clear();
};

}  // namespace emergency
