// nvpack device: makes an emulated portable device in the machine prefix from
// a short description (an INI file, UTF-8):
//
//   [Device]
//   Number=0                 <prefix>\devices\0
//   PublicDrive=F:           the letter its public area is mounted as
//   Cpbm=07040100030000      device product code
//   ZoneCode=13000000        region code
//   MainAppCpbm=             main application product code (optional)
//   Guid=                    names the local mirror folder (optional)
//   MirrorDrive=C:           where the local mirror folder goes ("" = none)
//   Started=1                the device was started once: the products'
//                            program and data folders exist in the mirror
//   [Product 07040100030000] one section per product on the device
//   SoftName=电子税务局
//   Version=V1.0.000
//   Form=json                or xml (the enciphered descriptor)
//   RevertFileName=soft_main.zip
//   UpgradeBase=V1.0.000     with UpgradeTarget: a package in the public Upgrade folder
//   UpgradeTarget=V1.0.001
//
// The private area gets APPLIST.XML, APPINFO.XML, RKXID.DAT, RKXBASE.zip with
// the descriptors, RKXSTAR.zip and the software archives; the public area the
// launcher, RKXStatic.cfg and the upgrade packages named with their CRC-32.
#include <cstdio>
#include <string>
#include <vector>

#include "install/device/device_image.h"
#include "platform/machine.h"
#include "platform/winpath.h"
#include "standins/uniqudisk/emulated_device.h"
#include "tools/nvpack/command.h"

namespace nvpack {
namespace {

int RunDevice(const std::vector<std::string>& args) {
  std::string description, prefix;
  bool plug = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("usage: nvpack device DESCRIPTION.ini [--plug] [--prefix DIR]\n\n"
                  "Makes an emulated portable device in the machine prefix (--prefix, else NORVANE_PREFIX)\n"
                  "from a description; --plug plugs it in as well.\n");
      return 0;
    }
    if (a == "--plug") plug = true;
    else if (a == "--prefix" && i + 1 < args.size()) prefix = args[++i];
    else if (description.empty()) description = a;
    else {
      std::fprintf(stderr, "nvpack device: unexpected argument '%s'\n", a.c_str());
      return 2;
    }
  }
  if (description.empty()) {
    std::fprintf(stderr, "usage: nvpack device DESCRIPTION.ini [--plug]\n");
    return 2;
  }
  std::string error;
  if (!(prefix.empty() ? platform::InitMachine(&error) : platform::UsePrefix(prefix, &error))) {
    std::fprintf(stderr, "nvpack device: %s\n", error.c_str());
    return 1;
  }
  std::FILE* f = std::fopen(description.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "nvpack device: cannot read '%s'\n", description.c_str());
    return 1;
  }
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);

  install::DeviceImageDesc desc;
  if (!install::ParseDeviceImageDesc(text, desc, error)) {
    std::fprintf(stderr, "nvpack device: %s: %s\n", description.c_str(), error.c_str());
    return 1;
  }
  if (!install::MakeDeviceImage(desc, error)) {
    std::fprintf(stderr, "nvpack device: %s\n", error.c_str());
    return 1;
  }
  const auto root = platform::Machine::Current().root();
  std::printf("device %d: %s (%zu products)\n", desc.number, (root / "devices" / std::to_string(desc.number)).c_str(),
              desc.products.size());
  if (const std::string mirror = install::DeviceImageMirror(desc); !mirror.empty())
    std::printf("local mirror: %s\n", mirror.c_str());
  if (plug) {
    if (!uniqudisk::PlugDevice(root, desc.number, error)) {
      std::fprintf(stderr, "nvpack device: %s\n", error.c_str());
      return 1;
    }
    std::printf("plugged in as %s\n", desc.publicDrive.c_str());
  }
  return 0;
}

const bool registered = RegisterCommand({"device", "make an emulated portable device from a description", RunDevice});

}  // namespace
}  // namespace nvpack
