// One unattended update pass over the folder the updater lies in (unit
// f_UpdateMgr): fetch the manifest, check region and file digests, fetch and
// check the package, install it with backups, restart the product program and
// start the suite's companion program.
#pragma once

#include <cstdint>
#include <string>

#include "emergency/manifest_signature.h"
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
  // Parses the manifest bytes that FetchManifest checked.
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
  std::string SealFile;  // the manifest's signature file, beside it
  std::string PackageFile;

  // This updater was started by a pass that restarted the product: it does
  // its pass but restarts nothing (see TakeRestartMark).
  bool StartedByRestart = false;

 private:
  bool SignatureSettingsUsable() const;
  bool FetchManifest();
  bool RefuseManifest(const std::string& why);
  bool SetupFileIsNotTheUpdater() const;
  void RecordSequence();
  bool CheckPackage();
  void RestartProduct();
  bool FindRunningProduct(const std::string& program, uint32_t& pid) const;

  TUpdaterSettings settings_;
  std::string manifestBytes_;  // as downloaded, and checked when signatures are required
  bool sealed_ = false;        // manifestBytes_ carry a valid signature
  TManifestSeal seal_;
};

// The process's update manager, created on first use.
TUpdateMgr& UpdateMgr();

}  // namespace emergency
