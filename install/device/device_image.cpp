/*
 * Builds an emulated portable device on disk from a description, and reads that description from
 * INI text. MakeDeviceImage clears the numbered device folder and stages files in a unique
 * temporary folder. It zips them into the private area, writes the lists and markers beside them,
 * and puts the launcher, a static configuration and upgrade packages in the public area. Last, it
 * unpacks the base archive into the folder that DeviceImageMirror names. Each helper signals
 * failure by throwing ImageError, which MakeDeviceImage catches and turns into errorText with a
 * false result; ParseDeviceImageDesc fills the DeviceImageDesc it takes.
 */
#include "install/device/device_image.h"

#include <exception>
#include <vector>

#include "install/device/device_xml.h"
#include "install/device/rkb_install_info.h"
#include "install/device/upgrade_package.h"
#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_cipher.h"
#include "install/services/des_file_crypt.h"
#include "install/services/disk_info.h"
#include "install/services/system_utils.h"
#include "install/services/ini_file.h"
#include "install/services/zip_forge.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

// Carries a failure out of the helpers to the catch in MakeDeviceImage, where its message becomes
// errorText.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Write(const std::string& path, std::string_view bytes) {
  // Parent folders are made first, so callers can name files deep inside a staging tree that does
  // not exist yet.
  platform::ForceDirectories(platform::ExtractFilePath(path));
  if (!platform::WriteStringToFile(path, bytes)) throw ImageError("cannot write " + path);
}

// Empties a folder entry by entry: a plugged device's public folder is a
// drive's root, which no tree removal empties as a whole.
void ClearFolder(const std::string& folder) {
  std::vector<platform::FindData> entries;
  platform::FindFiles(folder + "*", entries);
  for (const auto& e : entries) {
    const std::string path = folder + e.name;
    // Folders go as whole trees and files one by one; the first entry that cannot be removed stops
    // the clearing with an error, leaving later entries in place.
    const bool gone = e.isDirectory() ? platform::DeleteFolderTree(path) : platform::DeleteFile(path);
    if (!gone) throw ImageError("cannot remove " + path);
  }
}

void Zip(const std::string& stageDir, const std::string& archive) {
  std::string error;
  // The error text filled in by ForgeZipFiles becomes the exception message.
  if (!ForgeZipFiles(stageDir, archive, error, "*.*")) throw ImageError(error);
}

// Only quote and backslash get a backslash before them, so a path such as C:\Apps is written as
// C:\\Apps inside the JSON string.
std::string JsonEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string AppFileOf(const DeviceProductDesc& p) {
  // A product without its own AppFile points at the descriptor written into AppConfig\AppInfo of
  // the base archive, e.g. code 0704 gives %APPLOAD%AppConfig\AppInfo\0704.app.
  return p.appFile.empty() ? "%APPLOAD%AppConfig\\AppInfo\\" + p.code + ".app" : p.appFile;
}

std::string DescriptorText(const DeviceProductDesc& p) {
  // SoftMC falls back to the software name when it is not given.
  const std::string mc = p.softMc.empty() ? p.softName : p.softMc;
  // The JSON form is returned as plain text, while the XML form below is enciphered.
  if (!p.xmlDescriptor) {
    // Builds one indented "key": "value" line with the value escaped; the caller joins the lines
    // with commas and CRLF line breaks.
    auto field = [](const char* k, const std::string& v) { return std::string("    \"") + k + "\": \"" + JsonEscape(v) + "\""; };
    return "{\r\n  \"softconfig\": {\r\n" + field("SoftWareName", p.softName) + ",\r\n" + field("SoftPath", p.softPath) +
           ",\r\n" + field("SoftExeFile", p.softExeFile) + ",\r\n" + field("YwxtPath", p.ywxtPath) + ",\r\n" +
           field("RKXYwxtPath", p.rkxYwxtPath) + ",\r\n" + field("SoftMC", mc) + ",\r\n" +
           field("RevertFileName", p.revertFileName) + "\r\n  }\r\n}\r\n";
  }
  auto doc = devicexml::NewDocument("SoftConfig", "UTF-8");
  xmlNode* soft = devicexml::AppendElement(xmlDocGetRootElement(doc.get()), "SoftWare", {{"Name", p.softName}});
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"SoftPath", p.softPath},
                                    {"SoftExeFile", p.softExeFile},
                                    {"YwxtPath", p.ywxtPath},
                                    {"RKXYwxtPath", p.rkxYwxtPath},
                                    {"SoftMC", mc}})
    xmlNewTextChild(soft, nullptr, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
  // RevertFileName is stored as the text of a voblsoft30.zip element under SoftEgis.
  xmlNode* egis = devicexml::AppendElement(soft, "SoftEgis", {});
  xmlNewTextChild(egis, nullptr, reinterpret_cast<const xmlChar*>("voblsoft30.zip"),
                  reinterpret_cast<const xmlChar*>(p.revertFileName.c_str()));
  const std::string xml = devicexml::Dump(doc.get());
  // Only the XML form is enciphered, with the unframed passphrase, unlike the application
  // descriptors, which use the framed one.
  return EncipherDesText(xml, CurrentCipherSettings().unframedPassphrase);
}

// The device's lists are GBK documents that say "gb2312".
std::string AppListXml(const DeviceImageDesc& desc) {
  // Dump writes this document with GBK bytes and restores the declared name gb2312 in its
  // declaration.
  auto doc = devicexml::NewDocument("applist", "gb2312");
  for (const auto& p : desc.products) {
    devicexml::AppendElement(xmlDocGetRootElement(doc.get()), "app",
                             {{"sfbbkzapp", p.sfbbkzapp},
                              {"softname", p.softName},
                              {"softname2", p.softName2},
                              {"lxapp", p.lxapp},
                              {"cpbm", p.code},
                              {"appfile", AppFileOf(p)},
                              {"bbh", p.version},
                              {"uppath", "%YWXTPATH%"}});
  }
  return devicexml::Dump(doc.get());
}

// With withAppsCode it writes ZoneCode and an empty AppsCode, the form stored inside the base
// archive; otherwise Cpbm, ZoneCode and, when set, MainAppCpbm.
std::string StaticCfg(const char* section, const DeviceImageDesc& desc, bool withAppsCode) {
  IniFile ini;
  if (withAppsCode) {
    ini.WriteString(section, "ZoneCode", desc.zoneCode);
    ini.WriteString(section, "AppsCode", "");
  } else {
    ini.WriteString(section, "Cpbm", desc.cpbm);
    ini.WriteString(section, "ZoneCode", desc.zoneCode);
    if (!desc.mainAppCpbm.empty()) ini.WriteString(section, "MainAppCpbm", desc.mainAppCpbm);
  }
  // The INI text is converted from UTF-8 to the ANSI code page before it is written.
  return platform::Utf8ToAnsi(ini.Text());
}

}  // namespace

std::string DeviceImageMirror(const DeviceImageDesc& desc) {
  // An empty MirrorDrive means no mirror, and MakeDeviceImage then skips the mirror step.
  if (desc.mirrorDrive.empty()) return {};
  const std::string drive = platform::ExcludeTrailingBackslash(desc.mirrorDrive);
  // A trailing backslash is dropped first, so "C:\" and "C:" both give C:\RKXLocalMirror\<guid>\.
  if (!desc.guid.empty()) return drive + "\\RKXLocalMirror\\" + desc.guid + "\\";
  // Without a GUID, the folder name is derived from the device's cpbm, zone code and main app
  // cpbm.
  return drive + "\\" + MirrorFolderName(desc.cpbm, desc.zoneCode, desc.mainAppCpbm);
}

bool MakeDeviceImage(const DeviceImageDesc& desc, std::string& errorText) {
  errorText.clear();
  try {
    const std::string device =
        platform::ToWindowsPath(platform::Machine::Current().root() / "devices" / std::to_string(desc.number)) + "\\";
    const std::string priv = device + "private\\", pub = device + "public\\";
    // Both areas are emptied entry by entry, so an image of the same number is replaced rather
    // than merged.
    ClearFolder(device + "private\\");
    ClearFolder(pub);
    platform::DeleteFile(device + "device.ini");
    // The device starts out unplugged, with the public drive from the description and an empty
    // Fail section.
    Write(device + "device.ini", "[Device]\r\nPublicDrive=" + desc.publicDrive + "\r\nPlugged=0\r\n[Fail]\r\n");
    platform::ForceDirectories(priv);

    // The base archive: configuration and the software descriptors.
    const std::string stage = GetWorkTempDir() + "DeviceImage" + NewGuidText() + "\\";
    const std::string base = stage + "base\\";
    // This copy of RKXStatic.cfg carries AppsCode and travels inside RKXBASE.zip.
    Write(base + "AppConfig\\AppInfo\\RKXStatic.cfg", StaticCfg("StaticInfo", desc, true));
    for (const auto& p : desc.products) {
      const std::string name = "softconfig_" + p.code + ".app";
      // Each descriptor is written under the zone code's folder and under default; with a zone
      // code of default both writes hit one file.
      for (const std::string& folder : {desc.zoneCode, std::string("default")})
        Write(base + "AppConfig\\Difference\\" + folder + "\\" + name, DescriptorText(p));
      Write(base + "AppConfig\\AppInfo\\" + p.code + ".app",
            EncryptFramedText(BuildAppDescriptorXml(p.code, p.version), CurrentCipherSettings().framedPassphrase));
      if (!p.revertFileName.empty()) {
        const std::string soft = stage + "soft_" + p.code + "\\";
        Write(soft + "Readme.txt", p.softName + " " + p.version + "\r\n");
        // The software archive holds only a readme naming the product and version, and lands in
        // the private area under RevertFileName.
        Zip(soft, priv + p.revertFileName);
      }
    }
    // The base archive is zipped after the loop, so it holds every product's descriptors.
    Zip(base, priv + "RKXBASE.zip");
    Write(stage + "star\\RKXStatic.cfg", StaticCfg("RKXInfo", desc, false));
    // RKXSTAR.zip holds the other static configuration form, with Cpbm and no AppsCode.
    Zip(stage + "star\\", priv + "RKXSTAR.zip");

    Write(priv + "APPLIST.XML", AppListXml(desc));
    // APPINFO.XML is an empty appinfo document in the same gb2312 form as the app list.
    Write(priv + "APPINFO.XML", devicexml::Dump(devicexml::NewDocument("appinfo", "gb2312").get()));
    if (!desc.guid.empty()) Write(priv + "RKXID.DAT", "[RKX]\r\nGUID=" + desc.guid + "\r\n");
    if (desc.up4t5) Write(priv + "Up4t5.ini", "[Up4t5]\r\n");

    // The launcher is placeholder text, but its path is what a search for the public drive looks
    // for.
    Write(pub + "RoamKey\\RKXLauncher.exe", "launcher of the device\r\n");
    if (desc.publicStaticCfg) Write(pub + "RoamKey\\RKXStatic.cfg", StaticCfg("RKXInfo", desc, false));
    // The Upgrade folder exists even when no product has a package.
    platform::ForceDirectories(pub + "RoamKey\\Upgrade\\");
    for (const auto& p : desc.products) {
      // A package is built only when both the base and the target version are set.
      if (p.upgradeBase.empty() || p.upgradeTarget.empty()) continue;
      const std::string content = stage + "upgrade_" + p.code + "\\";
      Write(content + "Upgrade.txt", p.softName + " " + p.upgradeTarget + "\r\n");
      const std::string zip = stage + "upgrade_" + p.code + ".zip";
      Zip(content, zip);
      const auto crc = FileCrc32(zip);
      if (!crc) throw ImageError("cannot read " + zip);
      // XOR with a nonzero mask changes the value, so a damaged package's name no longer matches
      // the CRC of its zip.
      const std::string crcText = p.damagedUpgradePackage ? CrcText(*crc ^ 0x5A5A5Au) : CrcText(*crc);
      const std::string dest = pub + "RoamKey\\Upgrade\\" + MakeUpgradePackageName(p.code, p.upgradeBase, p.upgradeTarget, crcText);
      if (!platform::CopyFile(zip, dest, false)) throw ImageError("cannot write " + dest);
    }

    // The mirror: the unpacked programs and configuration on the hard disk.
    if (const std::string mirror = DeviceImageMirror(desc); !mirror.empty()) {
      // Any earlier mirror is removed first so that no old files survive the unpacking.
      platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(mirror));
      std::string error;
      if (!ForgeUnZipFiles(priv + "RKXBASE.zip", mirror, error, "*.*")) throw ImageError(error);
      if (desc.started) {
        for (const auto& p : desc.products) {
          // A product whose descriptor lives in its own folder has it there
          // once the device was started: the file its upgrade replaces.
          const std::string appFile = AppFileOf(p);
          // Only products with their own AppFile under %APPLOAD% are written; substr(9) drops that
          // 9-character prefix, so %APPLOAD%Apps\X.app becomes <mirror>Apps\X.app.
          if (p.appFile.empty() || !platform::StartsWithText(appFile, "%APPLOAD%")) continue;
          Write(mirror + appFile.substr(9), EncryptFramedText(BuildAppDescriptorXml(p.code, p.version),
                                                               CurrentCipherSettings().framedPassphrase));
        }
        for (const auto& p : desc.products) {
          const std::string softPath = platform::ReplaceAll(p.softPath, "%APPLOAD%", mirror);
          const std::string ywxtPath = platform::ReplaceAll(p.ywxtPath, "%SOFTPATH%", softPath);
          for (const std::string& folder : {softPath, platform::ReplaceAll(ywxtPath, "%APPLOAD%", mirror)}) {
            // A path still holding a placeholder after substitution, such as one under
            // %RKXYWXTPATH%, is not made.
            if (folder.find('%') != std::string::npos) continue;  // not in the mirror
            if (!platform::ForceDirectories(folder)) throw ImageError("cannot make " + folder);
          }
        }
      }
    }
    // The staging folder is removed only on the success path, after the last archive was read from
    // it.
    platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(stage));
    return true;
  } catch (const std::exception& e) {
    errorText = e.what();
    return false;
  }
}

bool ParseDeviceImageDesc(const std::string& utf8Text, DeviceImageDesc& desc, std::string& errorText) {
  errorText.clear();
  const IniFile ini = IniFile::Parse(utf8Text, IniNameMatch::kIgnoreCase);
  // Accepts "1", or "yes" and "true" in any case; anything else, including an empty value, is
  // false.
  auto flag = [](const std::string& v) { return v == "1" || platform::SameText(v, "yes") || platform::SameText(v, "true"); };
  // Resetting desc makes the struct's defaults apply to every key the text leaves out.
  desc = DeviceImageDesc{};
  long long number = 0;
  const std::string numberText = ini.ReadString("Device", "Number", "0");
  // Numbers outside 0 to 999, negatives and non-numbers such as "3a" are rejected before anything
  // else is read.
  if (!platform::TryParseInt(numberText, number) || number < 0 || number > 999) {
    errorText = "[Device] Number must be a whole number from 0 to 999, not '" + numberText + "'";
    return false;
  }
  desc.number = static_cast<int>(number);
  desc.publicDrive = ini.ReadString("Device", "PublicDrive", desc.publicDrive);
  desc.cpbm = ini.ReadString("Device", "Cpbm", desc.cpbm);
  desc.zoneCode = ini.ReadString("Device", "ZoneCode", desc.zoneCode);
  desc.mainAppCpbm = ini.ReadString("Device", "MainAppCpbm");
  desc.guid = ini.ReadString("Device", "Guid");
  desc.up4t5 = flag(ini.ReadString("Device", "Up4t5"));
  // Unlike the flags above, this is on by default and only an explicit "0" turns it off.
  desc.publicStaticCfg = ini.ReadString("Device", "PublicStaticCfg", "1") != "0";
  desc.mirrorDrive = ini.ReadString("Device", "MirrorDrive", desc.mirrorDrive);
  desc.started = flag(ini.ReadString("Device", "Started"));
  // The GUID becomes a folder name in the mirror path, so it must pass the relative path check.
  if (!desc.guid.empty() && !platform::IsSafeRelativePath(desc.guid)) {
    errorText = "[Device] Guid must be a plain folder name";
    return false;
  }
  for (const std::string& section : ini.Sections()) {
    if (!platform::StartsWithText(section, "Product ")) continue;
    DeviceProductDesc p;
    // The 8 characters of "Product " are dropped, so [Product 0704] gives code 0704.
    p.code = platform::Trim(section.substr(8));
    auto get = [&](const char* key, const std::string& def) { return ini.ReadString(section, key, def); };
    p.softName = get("SoftName", p.code);
    p.softName2 = get("SoftName2", "");
    p.version = get("Version", p.version);
    p.lxapp = get("Lxapp", p.lxapp);
    p.sfbbkzapp = get("Sfbbkzapp", p.sfbbkzapp);
    // Only Form=xml, in any case, picks the enciphered XML descriptor; any other value gives JSON.
    p.xmlDescriptor = platform::SameText(get("Form", "json"), "xml");
    p.softPath = get("SoftPath", p.softPath);
    p.ywxtPath = get("YwxtPath", p.ywxtPath);
    p.softExeFile = get("SoftExeFile", p.softExeFile);
    p.rkxYwxtPath = get("RKXYwxtPath", p.rkxYwxtPath);
    p.softMc = get("SoftMC", "");
    p.revertFileName = get("RevertFileName", "");
    p.appFile = get("AppFile", "");
    p.upgradeBase = get("UpgradeBase", "");
    p.upgradeTarget = get("UpgradeTarget", "");
    p.damagedUpgradePackage = flag(get("DamagedUpgradePackage", "0"));
    // The code is checked after all keys are read, so a section such as [Product ] fails here.
    if (p.code.empty()) {
      errorText = "[Product] sections name their product code: [Product 07040100030000]";
      return false;
    }
    // RevertFileName becomes a file name in the private area, so it must pass the relative path
    // check.
    if (!p.revertFileName.empty() && !platform::IsSafeRelativePath(p.revertFileName)) {
      errorText = "RevertFileName of product " + p.code + " must be a plain file name";
      return false;
    }
    desc.products.push_back(std::move(p));
  }
  return true;
}

}  // namespace install
