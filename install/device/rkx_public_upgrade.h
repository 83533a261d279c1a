// Delivers a product package to the device's public area, where the device's
// launcher applies it later: merged into the product's waiting package, or as
// a new one, named with its versions and CRC-32.
//
// The package's name is the version the device reads for its product, so the
// new package is first made beside its place under a name the launcher never
// takes (Stage), checked, and only put in place when the rest of the upgrade
// has succeeded (Commit); until then the waiting package stays as it was, and
// Undo puts it back after a later step failed, Finish drops it for good.
#pragma once

#include <string>

#include "install/core/package.h"

namespace install {

class TRKXPublicUpgrade {
 public:
  // programDir: the folder whose "temp\" holds the package being made.
  TRKXPublicUpgrade(std::string publicDrive, std::string sourceDir, PackagePtr package, std::string programDir);
  ~TRKXPublicUpgrade();  // removes a staged package that was not committed

  // Stage, then Commit.
  bool UpgradePubUpdateFiles(const std::string& productCode);

  // Makes the new package beside its place; true without doing anything for
  // a package that is not selected or has no files for the device.
  bool Stage(const std::string& productCode);
  // Puts the staged package in place of the waiting one.
  bool Commit();
  // After Commit: the waiting package as it was before.
  void Undo();
  // After Commit, once nothing can fail any more: the waiting package, kept
  // aside for Undo, goes.
  void Finish();

  const std::string& ErrorText() const { return errorText_; }

 private:
  bool MergeZipFile(const std::string& packageFile, const std::string& productCode);
  bool NewZipFile(const std::string& productCode);
  bool StageFile(const std::string& builtZip, const std::string& base, const std::string& productCode);

  std::string publicDrive_;
  std::string sourceDir_;
  PackagePtr package_;
  std::string programDir_;
  std::string errorText_;
  std::string upgradeDir_;
  std::string waiting_;  // the package found in the upgrade folder ("" = none)
  std::string staged_;   // the new package beside its place
  std::string final_;    // its name once in place
  std::string kept_;     // the waiting package, renamed aside while committing
  bool committed_ = false;
};

// Replaces a file of the public area by a copy of a local one: copied beside
// it, compared, then renamed over it, so that an interrupted copy never
// leaves the old file half overwritten.
bool ReplacePublicFile(const std::string& source, const std::string& dest);

// The lower of two version texts in the installer's version order.
std::string LowerVersion(const std::string& a, const std::string& b);

}  // namespace install
