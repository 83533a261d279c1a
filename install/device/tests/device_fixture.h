// Emulated devices in a test prefix, reached through the real stand-in
// library (bin/Resource/libUniqUDiskAPI.so) as the installer reaches them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "install/device/vobl_rw.h"
#include "install/services/log.h"
#include "platform/testing/temp_prefix.h"
#include "standins/uniqudisk/emulated_device.h"

namespace install::testing {

struct DeviceSetup {
  int number = 0;
  std::string publicDrive;                       // "F:" (empty: none)
  std::map<std::string, std::string> privateFiles;  // "Apps/a.zip" -> bytes
  std::map<std::string, std::string> publicFiles;   // "RoamKey/RKXLauncher.exe" -> bytes
  std::map<std::string, std::string> fail;          // "WriteFile" -> "1"
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVoblLibraryPath("");
    std::filesystem::create_directories(prefix_.Host("C:\\Setup"));
    SetLogProgramPath("C:\\Setup\\Install.exe");
  }
  void TearDown() override {
    std::string msg;
    Vobl_RW_Free(msg);
    SetLogProgramPath("");
  }

  std::filesystem::path DeviceFolder(int number) const {
    return prefix_.root() / "devices" / std::to_string(number);
  }
  std::filesystem::path PrivateFile(int number, const std::string& rel) const {
    return DeviceFolder(number) / "private" / rel;
  }
  std::filesystem::path PublicFile(int number, const std::string& rel) const {
    return DeviceFolder(number) / "public" / rel;
  }

  // Writes the device and plugs it in; without mapDrive its public drive
  // letter stays unmapped (a device whose drive Windows has not mounted).
  void AddDevice(const DeviceSetup& desc, bool mapDrive = true) {
    namespace fs = std::filesystem;
    const fs::path folder = DeviceFolder(desc.number);
    fs::create_directories(folder / "private");
    fs::create_directories(folder / "public");
    std::string ini = "[Device]\r\nPublicDrive=" + desc.publicDrive + "\r\n[Fail]\r\n";
    for (const auto& [call, value] : desc.fail) ini += call + "=" + value + "\r\n";
    platform::testing::WriteHostFile(folder / "device.ini", ini);
    for (const auto& [rel, bytes] : desc.privateFiles) platform::testing::WriteHostFile(folder / "private" / rel, bytes);
    for (const auto& [rel, bytes] : desc.publicFiles) platform::testing::WriteHostFile(folder / "public" / rel, bytes);
    std::string error;
    if (mapDrive) {
      ASSERT_TRUE(uniqudisk::PlugDevice(prefix_.root(), desc.number, error)) << error;
    } else {
      auto device = uniqudisk::FindDevice(prefix_.root(), desc.number);
      ASSERT_TRUE(device && uniqudisk::WriteDeviceSetting(*device, "Device", "Plugged", "1"));
    }
  }

  void SetFailure(int number, const std::string& call, const std::string& value) {
    auto device = uniqudisk::FindDevice(prefix_.root(), number);
    ASSERT_TRUE(device);
    ASSERT_TRUE(uniqudisk::WriteDeviceSetting(*device, "Fail", call, value));
  }

  // Initialises the library and selects the one device.
  void ChooseDevice() {
    std::string msg;
    ASSERT_EQ(Vobl_RW_InitDevice(msg), kDeviceChoiceOne) << msg;
  }

  platform::testing::TempPrefix prefix_;
};

}  // namespace install::testing
