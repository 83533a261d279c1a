// What the portable device holds: its product codes, its local mirror folder
// on a hard disk, the products listed in its private APPLIST.XML with their
// software descriptors, and whether their upgrade packages are intact.
// One process-wide object behind IRkbAppsInstallInfoInt.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/rkb_interfaces.h"

namespace install {

class TRkbInstallInfoImp : public IRkbAppsInstallInfoInt {
 public:
  // programDir: the folder that holds "AppConfig\AppInfo\" (the program's
  // folder; tests give their own). Creating the object initialises the
  // device library.
  explicit TRkbInstallInfoImp(std::string programDir = {});
  ~TRkbInstallInfoImp() override;

  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRkbAppsInstallInfoInt>(iid); }

  std::string GetRKXVersion() override;
  std::string GetLocalMirror() override;
  int GetAppCount() override { return static_cast<int>(records_.size()); }
  RKXApplistRecPtr GetAppByCode(std::string_view productCode) override;
  RKXApplistRecPtr GetAppByIndex(int index) override;
  bool Refresh() override;

  std::string GetRKBCpbm() override;
  std::string GetZoneCode() override;
  std::string GetMainAppCpbm() override;
  std::string GetPublicDrive() override;
  std::string GetUpgradePackageVersion(std::string_view productCode) override;

  // The text of the last failed Refresh (also logged).
  const std::string& ErrorText() const { return errorText_; }

 private:
  std::string PublicCfgFile();
  void LoadDeviceInfo();
  const std::string& DeviceInfo(const char* key);
  std::string MirrorFromDeviceId();
  std::string MirrorFromCodes();
  std::string FindSoftConfigFile(const std::string& softName);
  std::string DescriptorBase();
  bool BuildRecord(const std::map<std::string, std::string>& app, TRKXApplistRec& rec, std::string& error);
  std::string TempFolder();
  void DropTempFolder();

  std::string programDir_;
  std::string publicDrive_;
  std::optional<std::string> programCpbm_;  // from the program's descriptor, once per run
  std::vector<RKXApplistRecPtr> records_;
  std::map<std::string, std::string> deviceInfo_;
  bool deviceInfoLoaded_ = false;
  std::map<std::string, std::string> softCfgFiles_;  // by upper-cased software name
  std::optional<std::string> mirror_;
  std::string tempFolder_;
  bool baseUnpacked_ = false;
  std::string errorText_;
};

// The local mirror folder name of a device: "RKXLocalMirror\{md5}\" with the
// lower-case MD5 of the three codes joined.
std::string MirrorFolderName(std::string_view productCode, std::string_view zoneCode, std::string_view mainAppCode);

}  // namespace install
