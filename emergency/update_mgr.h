// One unattended update pass over the folder the updater lies in (unit
// f_UpdateMgr): fetch the manifest, check region and file digests, fetch and
// check the package, install it with backups, restart the product program and
// start the suite's companion program.
#pragma once

#include <cstdint>
#include <string>

#include "emergency/setup_info.h"
#include "emergency/updater_settings.h"

namespace emergency {

class TUpdateMgr {
 public:
  // For the running program: AppDir is its folder, settings from its .ini.
  TUpdateMgr();
  TUpdateMgr(std::string appDir, TUpdaterSettings settings);

  // How a pass ended; the program's exit code tells it to whoever started it.
  enum class PassResult { kUpdated, kNothingToDo, kFailed };
  PassResult Run();
  bool LoadSetupInfo();
  bool CheckArea();
  bool CheckFiles();
  void DeletePackage();
  // NETTYPE of AppDir\IPD.DAT; 0 when the file is missing.
  int ReadNetType() const;

  TSetupInfo SetupInfo;
  std::string ManifestUrl;
  std::string AppDir;
  std::string ManifestFile;
  std::string PackageFile;

 private:
  bool CheckPackage();
  void RestartProduct();
  bool FindRunningProduct(const std::string& program, uint32_t& pid) const;

  TUpdaterSettings settings_;
};

// The process's update manager, created on first use.
TUpdateMgr& UpdateMgr();

}  // namespace emergency
