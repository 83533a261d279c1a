// The device install and upgrade service behind IRkbServ: chooses the one
// device, delivers packages to its public and private areas, and tells where
// a device product's files live locally.
#pragma once

#include <memory>
#include <string>

#include "install/core/rkb_interfaces.h"

namespace install {

// A package goes to the device in an order that keeps the device readable
// at every step: the public package is made beside its place, the private
// area's archives are replaced, the public package is put in place, and the
// product list, which carries the product's version, is written last. A
// failure at any step leaves the product at the version the device had, and
// the upgrade can be run again.
class TRkbInstallServiceImp : public IRkbServ {
 public:
  // info: the device's installation info (default: the registry's one);
  // programDir: the folder of the work folders (default: the program's).
  explicit TRkbInstallServiceImp(std::shared_ptr<IRkbAppsInstallInfoInt> info = nullptr, std::string programDir = {});

  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRkbServ>(iid); }

  bool PrepareDevice() override;
  std::string DeviceFaultText() override { return fault_; }
  int InstallToDevice(std::string_view sourceDir, const PackagePtr& package) override;
  void GetAppPath(std::string_view paramText, std::string& path) override;
  int GetAppVersion(std::string_view productCode, std::string& version) override;

  bool DevicePresent() const { return present_; }

 private:
  IRkbAppsInstallInfoInt* Info();

  std::shared_ptr<IRkbAppsInstallInfoInt> info_;
  std::string programDir_;
  bool prepared_ = false;
  bool present_ = false;
  std::string fault_;
};

// The value of a name in a name-and-value list text ("a=1;b=x&eq%y"): items
// separated by ";", "&eq%" and "&lim%" standing for "=" and ";" in values.
std::string ParamListValue(std::string_view text, std::string_view name);

}  // namespace install
