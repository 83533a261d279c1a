/*
 * Gathers what the plugged-in device holds: its product, zone and main-app codes, the hard-disk
 * folder that mirrors it, and the products in its private APPLIST.XML, each built into a record
 * with its software descriptor and upgrade-package state. The codes come from the public area's
 * RKXStatic.cfg, then the program's own descriptors, then the private RKXSTAR.zip. They are cached
 * in deviceInfo_, and the mirror, public drive and descriptor lookups are cached too. Refresh
 * drops those caches, reloads the codes and rebuilds the record list. Files unpacked from the
 * private RKXBASE.zip stay in one temporary folder until Refresh or destruction deletes it.
 */
#include "install/device/rkb_install_info.h"

#include <algorithm>
#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "install/device/device_xml.h"
#include "install/device/public_drive.h"
#include "install/device/soft_config.h"
#include "install/device/upgrade_package.h"
#include "install/device/vobl_rw.h"
#include "install/device/device_names.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/disk_info.h"
#include "install/services/ini_utils.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "install/services/zip_forge.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

// Class name that MethodLog puts in its entries.
constexpr char kClass[] = "TRkbInstallInfoImp";
// Product code that marks a device as RKX5 in LoadDeviceInfo and selects the path-as-version
// branch in BuildRecord.
constexpr char kRkx5Code[] = "07040100050000";
// Product and zone codes whose mirror folder an upgraded device may still use; MirrorFromCodes
// hashes them with an empty main-app code.
constexpr char kUp4t5Code[] = "07040100030000";
constexpr char kUp4t5Zone[] = "130013";

// Local time as 14 zero-padded digits: year, month, day, hour, minute, second. It has one-second
// resolution and names a scratch folder in GetRKBCpbm.
std::string TimeStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Returns the trimmed value of the key, or "" when the file, section or key is absent, because the
// default passed is empty.
std::string ReadIni(const std::string& file, const char* section, const char* key) {
  std::string value;
  ReadIniString(file, section, key, value, "");
  return platform::Trim(value);
}

}  // namespace

// The codes are joined without a separator before hashing, so ("A","BC","") and ("AB","C","") give
// the same folder. The upper-case hex digest is lower-cased, and the name ends in a backslash so
// callers can append to it.
std::string MirrorFolderName(std::string_view productCode, std::string_view zoneCode, std::string_view mainAppCode) {
  const std::string key = std::string(productCode) + std::string(zoneCode) + std::string(mainAppCode);
  return "RKXLocalMirror\\{" + platform::LowerCase(Md5HexUpper(key)) + "}\\";
}

// A relative or empty programDir is not resolved here. Empty means the program's folder, and any
// other value gets a trailing backslash.
TRkbInstallInfoImp::TRkbInstallInfoImp(std::string programDir)
    : programDir_(programDir.empty() ? GetProgramDir() : platform::IncludeTrailingBackslash(programDir)) {
  std::string msg;
  // The answer matters to the install service, which asks again.
  Vobl_RW_InitDevice(msg);
}

// Removes the unpacked RKXBASE.zip folder, if any was made.
TRkbInstallInfoImp::~TRkbInstallInfoImp() { DropTempFolder(); }

// Creates the folder on first use under a fresh GUID, so each object gets its own. Later calls
// return the same path until DropTempFolder clears it.
std::string TRkbInstallInfoImp::TempFolder() {
  if (tempFolder_.empty()) {
    tempFolder_ = GetWorkTempDir() + "RKXInfo" + NewGuidText() + "\\";
    platform::ForceDirectories(tempFolder_);
  }
  return tempFolder_;
}

// Resetting baseUnpacked_ makes the next DescriptorBase unpack RKXBASE.zip again into a new
// folder.
void TRkbInstallInfoImp::DropTempFolder() {
  if (!tempFolder_.empty()) platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(tempFolder_));
  tempFolder_.clear();
  baseUnpacked_ = false;
}

// Only a found drive is cached. An empty result is retried, and logged again, on every call, so a
// device plugged in later can still be found.
std::string TRkbInstallInfoImp::GetPublicDrive() {
  if (publicDrive_.empty()) {
    std::string diagnostics;
    if (!FindPublicDrive(publicDrive_, diagnostics)) WriteYearLog("获取开放区盘符失败：" + diagnostics);
  }
  return publicDrive_;
}

// With a drive such as "E:" this gives "E:\RoamKey\RKXStatic.cfg". With no public drive it gives
// "", and callers treat that like a missing file.
std::string TRkbInstallInfoImp::PublicCfgFile() {
  const std::string drive = GetPublicDrive();
  return drive.empty() ? std::string() : drive + "\\RoamKey\\RKXStatic.cfg";
}

// Looks in three places, in order. The public config is read on every call and is not cached. The
// program's product code is cached once found. Otherwise the program's encrypted RKBAPPINFO.app is
// deciphered into a time-stamped scratch folder and the root's productcode child is read. An empty
// result is not cached, so a failed decryption is tried again next time.
std::string TRkbInstallInfoImp::GetRKBCpbm() {
  const std::string publicCfg = PublicCfgFile();
  if (!publicCfg.empty() && platform::FileExists(publicCfg)) return ReadIni(publicCfg, "RKXInfo", "Cpbm");
  if (programCpbm_) return *programCpbm_;
  const std::string source = programDir_ + "AppConfig\\AppInfo\\RKBAPPINFO.app";
  const std::string stampDir = GetWorkTempDir() + TimeStamp() + "\\";
  const std::string dest = stampDir + "AppConfig\\AppInfo\\RKBAPPINFO.app";
  std::string code;
  try {
    platform::ForceDirectories(platform::ExtractFilePath(dest));
    if (!DecryptFileToFile(source, dest, CurrentCipherSettings().unframedPassphrase)) {
      WriteLog("GetRKBCpbm解密文件" + source + "失败");
    } else {
      std::string error;
      auto doc = devicexml::Load(dest, error);
      if (doc) code = devicexml::Text(devicexml::FirstChild(xmlDocGetRootElement(doc.get()), "productcode"));
      else WriteLog("GetRKBCpbm解密文件" + source + "异常：" + error);
    }
  } catch (const std::exception& e) {
    WriteLog("GetRKBCpbm解密文件" + source + "异常：" + e.what());
  }
  // The deciphered copy is not left lying about.
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(stampDir));
  // Only a non-empty code is kept, so a failed read is retried.
  if (!code.empty()) programCpbm_ = code;
  return code;
}

// The public config keeps the code under RKXInfo, while the program's own RKXStatic.cfg keeps it
// under StaticInfo. A failed read of the program's file returns "" at once, and an empty value is
// logged but still returned.
std::string TRkbInstallInfoImp::GetZoneCode() {
  const std::string publicCfg = PublicCfgFile();
  std::string zone, error;
  if (!publicCfg.empty() && platform::FileExists(publicCfg)) {
    zone = ReadIni(publicCfg, "RKXInfo", "ZoneCode");
  } else {
    const std::string own = programDir_ + "AppConfig\\AppInfo\\RKXStatic.cfg";
    if (!ReadIniValue(own, "StaticInfo", "ZoneCode", error, zone)) {
      WriteLog("GetZoneAreaCode失败[" + error + "]");
      return {};
    }
    zone = platform::Trim(zone);
  }
  if (zone.empty()) WriteLog("GetZoneAreaCode失败[获取到的ZoneCode值为空]");
  return zone;
}

// This code exists only in the public config; with no public area it is "".
std::string TRkbInstallInfoImp::GetMainAppCpbm() {
  const std::string publicCfg = PublicCfgFile();
  if (publicCfg.empty() || !platform::FileExists(publicCfg)) return {};
  return ReadIni(publicCfg, "RKXInfo", "MainAppCpbm");
}

// The private RKXSTAR.zip is consulted only when the product or zone code is missing. When its
// RKXStatic.cfg is found, all three values are replaced, including a main-app code that was
// already read. The version is "RKX5" only for the exact product code; an empty code gives "RKX4".
void TRkbInstallInfoImp::LoadDeviceInfo() {
  std::string cpbm = GetRKBCpbm(), zone = GetZoneCode(), mainApp = GetMainAppCpbm();
  if (cpbm.empty() || zone.empty()) {
    // The device keeps its own copy of the codes in RKXSTAR.zip.
    const std::string dir = GetWorkTempDir() + "RKXStar" + NewGuidText() + "\\";
    platform::ForceDirectories(dir);
    std::string msg;
    if (Vobl_RW_ReadFile("RKXSTAR.zip", dir + "RKXSTAR.zip", msg)) {
      std::string error;
      if (!ForgeUnZipFiles(dir + "RKXSTAR.zip", dir + "star\\", error, "RKXStatic.cfg")) WriteLog(error);
      const std::string cfg = dir + "star\\RKXStatic.cfg";
      if (platform::FileExists(cfg)) {
        cpbm = ReadIni(cfg, "RKXInfo", "Cpbm");
        zone = ReadIni(cfg, "RKXInfo", "ZoneCode");
        mainApp = ReadIni(cfg, "RKXInfo", "MainAppCpbm");
      }
    } else {
      WriteLog("从私密区读取文件RKXSTAR.zip失败：" + msg);
    }
    platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(dir));
  }
  deviceInfo_["RKXCPBM"] = cpbm;
  deviceInfo_["RKXCYHDM"] = zone;
  deviceInfo_["RKXMAINAPPCPBM"] = mainApp;
  deviceInfo_["RKXVERSION"] = cpbm == kRkx5Code ? "RKX5" : "RKX4";
  deviceInfoLoaded_ = true;
}

// Loads on first use. The map's operator[] adds an empty entry for an unknown key, so a missing
// value reads as "". The reference stays valid until Refresh clears the map.
const std::string& TRkbInstallInfoImp::DeviceInfo(const char* key) {
  if (!deviceInfoLoaded_) LoadDeviceInfo();
  return deviceInfo_[key];
}

std::string TRkbInstallInfoImp::GetRKXVersion() { return DeviceInfo("RKXVERSION"); }

// RKXID.DAT is copied into the program folder, read and deleted before the GUID is used. A GUID
// that fails IsPlainName is rejected because it becomes part of a path. Drives are tried in
// GetLogicalDrives order, skipping removable and CD-ROM drives, and the first existing
// "X:\RKXLocalMirror\<guid>\" wins.
std::string TRkbInstallInfoImp::MirrorFromDeviceId() {
  bool exists = false;
  std::string msg;
  if (!Vobl_RW_FileIsExist("RKXID.DAT", exists, msg)) {
    WriteLog("判断私密区是否存在文件RKXID.DAT失败");
    return {};
  }
  if (!exists) return {};
  const std::string local = programDir_ + "RKXID.DAT";
  if (!Vobl_RW_ReadFile("RKXID.DAT", local, msg)) {
    WriteLog("从私密区读取文件RKXID.DAT失败。");
    return {};
  }
  const std::string guid = ReadIni(local, "RKX", "GUID");
  platform::DeleteFile(local);
  if (guid.empty() || !IsPlainName(guid)) return {};
  for (char letter : platform::GetLogicalDrives()) {
    const std::string root = std::string(1, letter) + ":\\";
    const auto type = platform::GetDriveType(root);
    if (type == platform::DriveType::kRemovable || type == platform::DriveType::kCdrom) continue;
    const std::string folder = std::string(1, letter) + ":\\RKXLocalMirror\\" + guid + "\\";
    if (platform::DirectoryExists(folder)) return folder;
  }
  return {};
}

// The search covers only fixed drives that IsUsbDrive does not flag. If nothing is found, the
// result is the folder on GetBestLocalDisk where the mirror would go, which may not exist;
// DescriptorBase checks for that.
std::string TRkbInstallInfoImp::MirrorFromCodes() {
  const std::string cpbm = DeviceInfo("RKXCPBM"), zone = DeviceInfo("RKXCYHDM"), mainApp = DeviceInfo("RKXMAINAPPCPBM");
  auto search = [](const std::string& relative) -> std::string {
    for (char letter : platform::GetLogicalDrives()) {
      const std::string root = std::string(1, letter) + ":\\";
      if (platform::GetDriveType(root) != platform::DriveType::kFixed || IsUsbDrive(letter)) continue;
      if (platform::DirectoryExists(root + relative)) return root + relative;
    }
    return {};
  };
  const std::string relative = MirrorFolderName(cpbm, zone, mainApp);
  if (std::string found = search(relative); !found.empty()) return found;
  if (platform::StartsWithText(zone, "13")) {
    bool upgraded = false;
    std::string msg;
    // A device upgraded from generation 4 keeps the mirror it had then.
    if (Vobl_RW_FileIsExist("Up4t5.ini", upgraded, msg) && upgraded) {
      if (std::string found = search(relative); !found.empty()) return found;
      if (std::string found = search(MirrorFolderName(kUp4t5Code, kUp4t5Zone, "")); !found.empty())
        return found + "Apps\\ZELPORTAL1.2_USB\\";
    }
  }
  const std::string best = GetBestLocalDisk();
  return best.empty() ? std::string() : best + relative;
}

// The device GUID takes precedence over the codes. The answer, even an empty one, is cached until
// Refresh resets mirror_.
std::string TRkbInstallInfoImp::GetLocalMirror() {
  if (!mirror_) {
    std::string folder = MirrorFromDeviceId();
    if (folder.empty()) folder = MirrorFromCodes();
    mirror_ = folder;
  }
  return *mirror_;
}

// Uses an existing local mirror. Otherwise it uses the temporary folder with RKXBASE.zip unpacked
// into it. baseUnpacked_ is set before the attempt, so a failed read or unzip is not retried until
// DropTempFolder runs.
std::string TRkbInstallInfoImp::DescriptorBase() {
  const std::string mirror = GetLocalMirror();
  if (!mirror.empty() && platform::DirectoryExists(mirror)) return mirror;
  const std::string dir = TempFolder();
  if (!baseUnpacked_) {
    baseUnpacked_ = true;
    std::string msg, error;
    if (!Vobl_RW_ReadFile("RKXBASE.zip", dir + "RKXBASE.zip", msg)) WriteLog("从私密区读取文件RKXBASE.zip失败：" + msg);
    else if (!ForgeUnZipFiles(dir + "RKXBASE.zip", dir, error, "*.*")) WriteLog(error);
  }
  return dir;
}

std::string TRkbInstallInfoImp::FindSoftConfigFile(const std::string& softName) {
  const std::string key = platform::UpperCase(softName);
  if (auto it = softCfgFiles_.find(key); it != softCfgFiles_.end()) return it->second;
  const std::string base = DescriptorBase();
  const std::string zone = ReadIni(base + "AppConfig\\AppInfo\\RKXStatic.cfg", "StaticInfo", "ZoneCode");
  std::string folder = base + "AppConfig\\Difference\\" + zone + "\\";
  if (GetRKXVersion() == "RKX5") {
    folder = base + "RoamKey\\AppConfig\\Difference\\default\\";
    if (!platform::DirectoryExists(folder)) folder = base + "AppConfig\\Difference\\default\\";
  }
  std::vector<platform::FindData> files;
  std::string answer;
  if (!platform::FindFiles(folder + "SOFTCONFIG*.app", files)) {
    WriteLog("获取" + folder + "下softconfig_*.app文件失败。");
  } else {
    // Sorting by name makes the first matching descriptor the same on every run whatever order
    // FindFiles returns.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& f : files) {
      if (f.isDirectory()) continue;
      if (platform::SameText(SoftwareNameOf(folder + f.name), softName)) {
        answer = folder + f.name;
        break;
      }
    }
  }
  softCfgFiles_[key] = answer;
  return answer;
}

// Fills a record from the APPLIST attributes. Absent attributes read as "", and Linked is true
// only for lxapp "1". The record's LocalMirror and PublicProductDir come from GetLocalMirror and
// GetPublicDrive. The final result is that of ParseAppSoftConfig, so its error ends Refresh.
bool TRkbInstallInfoImp::BuildRecord(const std::map<std::string, std::string>& app, TRKXApplistRec& rec,
                                     std::string& error) {
  auto attr = [&](const char* name) {
    auto it = app.find(name);
    return it == app.end() ? std::string() : it->second;
  };
  rec.Cpbm = attr("cpbm");
  rec.SoftName = attr("softname");
  rec.SoftName2 = attr("softname2");
  rec.Linked = attr("lxapp") == "1";
  rec.AppFile = attr("appfile");
  rec.Version = attr("bbh");
  rec.LocalMirror = GetLocalMirror();
  const std::string drive = GetPublicDrive();
  rec.PublicProductDir = drive.empty() ? std::string() : drive + "\\RoamKey\\";
  // For a linked RKX5 product the version field holds a path: the upper-cased appfile with
  // %APPLOAD% replaced by the mirror's RoamKey folder. For example "%appload%x.ini" with mirror
  // "D:\M\" becomes "D:\M\ROAMKEY\X.INI" before normalisation.
  if (rec.Linked && rec.Cpbm == kRkx5Code) {
    std::string path = platform::ReplaceAll(platform::UpperCase(rec.AppFile), "%APPLOAD%", rec.LocalMirror + "RoamKey\\");
    rec.Version = platform::NormalizeWindowsPath(path);
  } else {
    // Upgrade is allowed unless a package is found and fails the integrity check. A package's
    // target version replaces the listed bbh.
    rec.UpgradeAllowed = true;
    std::string searchError;
    const std::string package =
        rec.PublicProductDir.empty() ? std::string()
                                     : FindUpgradePackage(rec.PublicProductDir + "Upgrade", rec.Cpbm, searchError);
    if (!package.empty()) {
      auto name = ParseUpgradePackageName(platform::ExtractFileName(package));
      if (name && !name->targetVersion.empty()) rec.Version = name->targetVersion;
      rec.UpgradeAllowed = IsUpgradePackageIntact(package);
    }
  }
  // The descriptor's base folders are set before parsing, so that the parse sees these values.
  rec.SoftCfg.AppLoad = rec.LocalMirror;
  rec.SoftCfg.RKXYwxtPathBase = rec.PublicProductDir;
  return ParseAppSoftConfig(rec.SoftCfgFile, rec.AppFile, rec.SoftCfg, error);
}

// Returns false with errorText_ set on any failure. Records are replaced only when every app entry
// builds, and are cleared only when the device has no APPLIST.XML.
bool TRkbInstallInfoImp::Refresh() {
  MethodLog log(kClass, "Refresh");
  errorText_.clear();
  // A device whose list cannot be read keeps the products read before; only
  // a device without a list has none.
  deviceInfo_.clear();
  deviceInfoLoaded_ = false;
  softCfgFiles_.clear();
  mirror_.reset();
  LoadDeviceInfo();

  auto fail = [&](const std::string& text) {
    errorText_ = text;
    WriteLog("读取漫钥盘上办税软件版本信息失败：" + text);
    DropTempFolder();
    return false;
  };
  bool exists = false;
  std::string msg;
  if (!Vobl_RW_FileIsExist("APPLIST.XML", exists, msg)) return fail(msg);
  if (!exists) {
    records_.clear();
    return fail("AppList.xml文件丢失，无法获取漫钥盘安装信息。");
  }
  // The private list is copied into the program folder and deleted right after parsing, whether or
  // not parsing succeeded.
  const std::string local = programDir_ + "tempAppList.xml";
  if (!Vobl_RW_ReadFile("APPLIST.XML", local, msg)) return fail("读取私密区文件APPLIST.XML失败:" + msg);
  // Fills the mirror and public-drive caches before the loop; BuildRecord reads both for every
  // record.
  GetLocalMirror();
  GetPublicDrive();
  std::string error;
  auto doc = devicexml::Load(local, error);
  platform::DeleteFile(local);
  if (!doc) return fail("解析APPLIST.XML文件失败：" + error);

  std::vector<RKXApplistRecPtr> records;
  for (xmlNode* node : devicexml::Children(xmlDocGetRootElement(doc.get()), "app", true)) {
    std::map<std::string, std::string> app;
    for (const char* name : {"sfbbkzapp", "softname", "softname2", "cpbm", "lxapp", "appfile", "bbh", "uppath"})
      app[name] = devicexml::Attribute(node, name);
    // Only entries with sfbbkzapp "1" become records.
    if (app["sfbbkzapp"] != "1") continue;
    auto rec = std::make_shared<TRKXApplistRec>();
    // Falls back to the second software name when the first has no descriptor.
    rec->SoftCfgFile = FindSoftConfigFile(app["softname"]);
    if (rec->SoftCfgFile.empty()) rec->SoftCfgFile = FindSoftConfigFile(app["softname2"]);
    if (!BuildRecord(app, *rec, error)) {
      WriteLog("解析漫钥盘产品安装信息失败：" + error);
      return fail(error);
    }
    // Entries without a product code are dropped after building, so GetAppByCode can never return
    // them.
    if (rec->Cpbm.empty()) continue;
    auto same = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r->Cpbm == rec->Cpbm; });
    // A later entry stands for the product only when it names its software:
    // one without a name has no descriptor, and would take the product's
    // folders away (an upgrade of an older installer left such entries).
    if (same != records.end() && app["softname"].empty() && app["softname2"].empty()) continue;
    // A replacing entry takes the earlier one's position, so indices keep the order in which each
    // product first appeared.
    if (same != records.end()) *same = rec;
    else records.push_back(rec);
  }
  records_ = std::move(records);
  // The unpacked base is no longer needed once every descriptor path has been found.
  DropTempFolder();
  return true;
}

// Returns the first record with the code. Refresh keeps one record per code, so this is that
// product's record.
RKXApplistRecPtr TRkbInstallInfoImp::GetAppByCode(std::string_view productCode) {
  for (const auto& r : records_)
    if (r->Cpbm == productCode) return r;
  return nullptr;
}

// Indices outside 0 to count-1 give nullptr rather than throwing.
RKXApplistRecPtr TRkbInstallInfoImp::GetAppByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(records_.size())) return nullptr;
  return records_[static_cast<size_t>(index)];
}

// Returns "" when there is no public drive, no matching package under RoamKey\Upgrade, or a
// package name that does not parse.
std::string TRkbInstallInfoImp::GetUpgradePackageVersion(std::string_view productCode) {
  const std::string drive = GetPublicDrive();
  if (drive.empty()) return {};
  std::string error;
  const std::string package = FindUpgradePackage(drive + "\\RoamKey\\Upgrade", productCode, error);
  if (package.empty()) return {};
  auto name = ParseUpgradePackageName(platform::ExtractFileName(package));
  return name ? name->targetVersion : std::string();
}

}  // namespace install
