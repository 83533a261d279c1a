// Device images for the people who build and test the suite: an emulated
// portable device (private and public area) with its products, and the local
// mirror folder on a hard disk, made from a short description. nvpack's
// "device" command and the tests use it; the installer never does.
#pragma once

#include <string>
#include <vector>

namespace install {

struct DeviceProductDesc {
  std::string code;            // cpbm
  std::string softName;
  std::string softName2;
  std::string version = "V1.0.000";  // bbh and the application descriptor's VERSION
  std::string lxapp = "0";     // "1" linked, "2" added by the installer
  std::string sfbbkzapp = "1";
  bool xmlDescriptor = false;  // enciphered XML instead of JSON
  std::string softPath = "%APPLOAD%Apps\\";
  std::string ywxtPath = "%SOFTPATH%Data\\";
  std::string softExeFile = "%SOFTPATH%Main.exe";
  std::string rkxYwxtPath = "%RKXYWXTPATH%Data\\";
  std::string softMc;
  std::string revertFileName;  // software archive in the private area ("" = none)
  std::string appFile;         // default "%APPLOAD%AppConfig\AppInfo\<code>.app"
  // A package in the public "\RoamKey\Upgrade\" folder when both are set.
  std::string upgradeBase;
  std::string upgradeTarget;
  bool damagedUpgradePackage = false;  // its name carries a wrong CRC
};

struct DeviceImageDesc {
  int number = 0;              // <prefix>\devices\<number>
  std::string publicDrive = "F:";
  std::string cpbm = "07040100030000";
  std::string zoneCode = "13000000";
  std::string mainAppCpbm;
  std::string guid;            // RKXID.DAT names the mirror by it when set
  bool up4t5 = false;
  bool publicStaticCfg = true;
  std::string mirrorDrive = "C:";  // "" = no mirror folder
  // The device was started on this PC once: its launcher made each product's
  // program folder (SoftPath) and business data folder (YwxtPath) in the
  // mirror folder.
  bool started = false;
  std::vector<DeviceProductDesc> products;
};

// Writes the device folder of the current machine prefix (replacing one of
// that number) and the mirror folder; the device is not plugged in.
bool MakeDeviceImage(const DeviceImageDesc& desc, std::string& errorText);

// The mirror folder the image uses ("C:\RKXLocalMirror\{...}\"), "" without.
std::string DeviceImageMirror(const DeviceImageDesc& desc);

// Reads a description (INI text, UTF-8):
//   [Device] Number PublicDrive Cpbm ZoneCode MainAppCpbm Guid Up4t5
//            PublicStaticCfg MirrorDrive Started
//   [Product <code>] SoftName SoftName2 Version Lxapp Sfbbkzapp Form=json|xml
//            SoftPath YwxtPath SoftExeFile RKXYwxtPath SoftMC RevertFileName
//            AppFile UpgradeBase UpgradeTarget DamagedUpgradePackage
bool ParseDeviceImageDesc(const std::string& utf8Text, DeviceImageDesc& desc, std::string& errorText);

}  // namespace install
