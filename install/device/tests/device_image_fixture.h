// Device images plugged into a test prefix, and further drives.
#pragma once

#include <filesystem>
#include <string>

#include "install/device/device_image.h"
#include "install/device/tests/device_fixture.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_cipher.h"
#include "platform/machine.h"

namespace install::testing {

// Tests derived from this fixture build whole device images and extra drives under the fixture's
// prefix.
class DeviceImageTest : public DeviceTest {
 protected:
  static constexpr char kProgramDir[] = "C:\\Prog\\";

  // Makes the image, then plugs it; a failure at either step ends the helper with the error text.
  void Plug(const DeviceImageDesc& desc) {
    std::string error;
    ASSERT_TRUE(MakeDeviceImage(desc, error)) << error;
    ASSERT_TRUE(uniqudisk::PlugDevice(prefix_.root(), desc.number, error)) << error;
  }
  void MapDrive(char letter, platform::DriveType type, bool usb) {
    // Each drive letter is backed by its own folder under the prefix, so 'E' maps to drives/E.
    const std::filesystem::path folder = prefix_.root() / "drives" / std::string(1, letter);
    std::filesystem::create_directories(folder);
    platform::DriveConfig cfg;
    cfg.type = type;
    cfg.usb = usb;
    ASSERT_TRUE(platform::Machine::Current().MapDrive(letter, folder, cfg));
  }
  // The program's own descriptor and configuration, the codes' last resort.
  void WriteProgramFiles(const std::string& productCode, const std::string& zoneCode) {
    // The descriptor is enciphered with the unframed passphrase of the current cipher settings,
    // while the configuration is written as plain INI.
    const std::string xml = "<?xml version=\"1.0\"?><rkbappinfo><productcode>" + productCode + "</productcode></rkbappinfo>";
    platform::testing::WriteHostFile(prefix_.Host(std::string(kProgramDir) + "AppConfig\\AppInfo\\RKBAPPINFO.app"),
                                     EncipherDesText(xml, CurrentCipherSettings().unframedPassphrase));
    platform::testing::WriteHostFile(prefix_.Host(std::string(kProgramDir) + "AppConfig\\AppInfo\\RKXStatic.cfg"),
                                     "[StaticInfo]\r\nZoneCode=" + zoneCode + "\r\n");
  }

  static DeviceProductDesc Product(const std::string& code, const std::string& name) {
    DeviceProductDesc p;
    p.code = code;
    p.softName = name;
    // The revert file name follows the code: code "10100001" gives "soft_10100001.zip".
    p.revertFileName = "soft_" + code + ".zip";
    return p;
  }
};

}  // namespace install::testing
