// The portable device as the upgrade operation and the upgrade window see it.
// Core declares these interfaces and asks the service registry for them; the
// device support registers the objects behind them, so that core never
// depends on the device code.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "install/core/package.h"
#include "install/services/interfaces.h"

namespace install {

// A product's software descriptor on the device ("softconfig_*.app").
struct TAppSoftCfgInfo {
  std::string SoftPath;
  std::string YwxtPath;        // business data folder
  std::string SoftExeFile;
  std::string RevertFileName;  // the product's software archive in the private area
  std::string RKXYwxtPath;
  std::string SoftMC;          // display name
  std::string AppVersion;      // from the product's application descriptor
  std::string AppLoad;         // value of "%APPLOAD%": the local mirror folder
  std::string RKXYwxtPathBase; // value of "%RKXYWXTPATH%": the public product folder
};

// One product listed in the device's APPLIST.XML.
struct TRKXApplistRec {
  std::string Cpbm;        // product code
  std::string SoftName;
  std::string SoftName2;
  bool Linked = false;     // lxapp = "1"
  std::string AppFile;     // application descriptor path, may hold "%APPLOAD%"
  std::string Version;     // the version source
  bool UpgradeAllowed = false;
  TAppSoftCfgInfo SoftCfg;
  std::string SoftCfgFile;
  std::string LocalMirror;
  std::string PublicProductDir;  // public drive + "\RoamKey\"
};
using RKXApplistRecPtr = std::shared_ptr<const TRKXApplistRec>;

// Device main products: the upgrade delivers their packages to the device
// itself (public upgrade folder, and the private area for install type "1").
inline constexpr const char* kDeviceMainProducts[] = {"07040100030000", "07040400030000", "07040700030000"};
inline bool IsDeviceMainProduct(std::string_view productCode) {
  for (const char* code : kDeviceMainProducts)
    if (productCode == code) return true;
  return false;
}

class IRkbAppsInstallInfoInt : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{6A0E3C61-2F0B-4C5B-9B3D-58C9B7A41E20}");
  virtual std::string GetRKXVersion() = 0;  // "RKX5", "RKX4" or ""
  virtual std::string GetLocalMirror() = 0;  // with a trailing backslash, may be ""
  virtual int GetAppCount() = 0;
  virtual RKXApplistRecPtr GetAppByCode(std::string_view productCode) = 0;
  virtual RKXApplistRecPtr GetAppByIndex(int index) = 0;
  virtual bool Refresh() = 0;

  // What the upgrade window and the install service ask besides.
  virtual std::string GetRKBCpbm() = 0;        // device product code
  virtual std::string GetZoneCode() = 0;       // region code
  virtual std::string GetMainAppCpbm() = 0;    // main application product code
  virtual std::string GetPublicDrive() = 0;    // "F:" or ""
  // Target version of the product's upgrade package in the public area.
  virtual std::string GetUpgradePackageVersion(std::string_view productCode) = 0;
};

class IRkbServ : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{0D7F6E0B-7C84-4E0C-A1B5-3F2D9C6E8A17}");
  // Chooses the device once; several devices end the program.
  virtual bool PrepareDevice() = 0;
  // Why the last PrepareDevice that said false did: a plugged device that
  // does not answer (the device library is there, but initialising or
  // reading the device failed), or whose public drive is another stick's.
  // "" when no device is plugged in or the program has no device library,
  // the cases in which the upgrade is local.
  virtual std::string DeviceFaultText() { return {}; }
  // 0 on success, -1 on failure (logged).
  virtual int InstallToDevice(std::string_view sourceDir, const PackagePtr& package) = 0;
  // The folder a product's files go to locally; parameters "aProductCode=...".
  virtual void GetAppPath(std::string_view paramText, std::string& path) = 0;
  // 0 with the version when the device lists the product, -1 otherwise.
  virtual int GetAppVersion(std::string_view productCode, std::string& version) = 0;
};

}  // namespace install
