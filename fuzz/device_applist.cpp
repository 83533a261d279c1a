// The device's product list (APPLIST.XML in its private area) as the
// installer reads it: through the device library (our stand-in, over an
// emulated device of the fuzz prefix), with each listed product's software
// descriptor, local mirror and upgrade package looked up.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "install/device/device_image.h"
#include "install/device/rkb_install_info.h"
#include "install/device/vobl_rw.h"
#include "install/services/log.h"
#include "platform/files.h"
#include "standins/uniqudisk/emulated_device.h"

namespace {
namespace fs = std::filesystem;
constexpr char kProgramDir[] = "C:\\Prog\\";
constexpr int kDevice = 1;

install::DeviceProductDesc Product(const std::string& code, const std::string& name) {
  install::DeviceProductDesc p;
  p.code = code;
  p.softName = name;
  p.revertFileName = "soft_" + code + ".zip";
  return p;
}

fs::path ListFile() { return fuzz::FuzzPrefixRoot() / "devices" / std::to_string(kDevice) / "private" / "APPLIST.XML"; }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseFuzzPrefix();
  install::SetLogProgramPath(fuzz::kLogProgram);
  // The stand-in library goes into the prefix: the fuzz prefix maps no
  // drive to the rest of the host.
  const fs::path library = fs::path(NV_UNIQUDISK_LIBRARY);
  const fs::path resource = fuzz::FuzzPrefixRoot() / "drive_c" / "Fuzz" / "Resource";
  fs::create_directories(resource);
  fs::copy_file(library, resource / library.filename(), fs::copy_options::overwrite_existing);
  install::SetVoblLibraryPath("C:\\Fuzz\\Resource\\UniqUDiskAPI.dll");
  // The library stays mapped to the very end: the leak check at exit must
  // still see what the library's own statics hold.
  if (!::dlopen((resource / library.filename()).c_str(), RTLD_NOW | RTLD_NODELETE))
    fuzz::Fail("cannot load the device library", ::dlerror());
  // A device with products in both descriptor forms, one of them with an
  // upgrade package in the public area, as the suite's tools write them.
  fuzz::WithHostDrive([] {
    install::DeviceImageDesc desc;
    desc.number = kDevice;
    desc.products = {Product("07040100030000", "电子税务局"), Product("10100001", "增值税申报")};
    desc.products[1].xmlDescriptor = true;
    desc.products[1].softName2 = "增值税";
    desc.products[0].upgradeBase = "V1.0.000";
    desc.products[0].upgradeTarget = "V1.1.000";
    std::string error;
    if (!install::MakeDeviceImage(desc, error)) fuzz::Fail("cannot make the device image", error);
    if (!uniqudisk::PlugDevice(fuzz::FuzzPrefixRoot(), kDevice, error)) fuzz::Fail("cannot plug the device", error);
  });
  platform::ForceDirectories(kProgramDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(ListFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) fuzz::Fail("cannot write the product list");
  }
  install::TRkbInstallInfoImp info(kProgramDir);
  const bool ok = info.Refresh();
  fuzz::Check(!platform::FileExists(std::string(kProgramDir) + "tempAppList.xml"),
              "the local copy of the product list is left behind");
  if (!ok) {
    fuzz::Check(!info.ErrorText().empty(), "a failed refresh without a reason");
    return 0;
  }
  std::set<std::string> codes;
  for (int i = 0; i < info.GetAppCount(); ++i) {
    auto rec = info.GetAppByIndex(i);
    fuzz::Check(rec != nullptr, "a counted product without a record");
    fuzz::Check(!rec->Cpbm.empty(), "a product without a code");
    fuzz::Check(codes.insert(rec->Cpbm).second, "a product code listed twice", rec->Cpbm);
    fuzz::Check(info.GetAppByCode(rec->Cpbm) == rec, "a product not found by its code", rec->Cpbm);
  }
  fuzz::Check(info.GetAppByIndex(info.GetAppCount()) == nullptr, "a record past the end");
  return 0;
}
