// Delivers a product package to the device's public area, where the device's
// launcher applies it later: merged into the product's waiting package, or as
// a new one, named with its versions and CRC-32.
#pragma once

#include <string>

#include "install/core/package.h"

namespace install {

class TRKXPublicUpgrade {
 public:
  // programDir: the folder whose "temp\" holds the package being made.
  TRKXPublicUpgrade(std::string publicDrive, std::string sourceDir, PackagePtr package, std::string programDir);

  bool UpgradePubUpdateFiles(const std::string& productCode);
  const std::string& ErrorText() const { return errorText_; }

 private:
  bool MergeZipFile(const std::string& upgradeDir, const std::string& packageFile, const std::string& productCode);
  bool NewZipFile(const std::string& upgradeDir, const std::string& productCode);

  std::string publicDrive_;
  std::string sourceDir_;
  PackagePtr package_;
  std::string programDir_;
  std::string errorText_;
};

// The lower of two version texts in the installer's version order.
std::string LowerVersion(const std::string& a, const std::string& b);

}  // namespace install
