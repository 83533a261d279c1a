// What each operation adds to the engine: install and repair (kind 1),
// uninstall (kind 2) and the make placeholder (kind 4).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "install/core/packages_handler.h"

namespace install {

// "<InstallPath>\AppComs\Main\ZelStatic.cfg": type and region of an installation.
inline constexpr char kStaticInfoRelative[] = "AppComs\\Main\\ZelStatic.cfg";
inline constexpr char kStaticInfoSection[] = "StaticInfo";
inline constexpr char kUninstallKeyRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr char kInstallRecordName[] = "InstallRecord.ini";

class TInstallHander : public TInstallFrameHandler {
 public:
  bool IsInstalled() const override { return !registeredPath_.empty(); }
  int doBeforeProcess() override;
  int doAfterProcess() override;
  int FilterPackage() override;
  int PrepareInstallPath() override;
  int GetInstalledPackVer() override;
  int ApplyRegistration() override;
  int KeepCancelledRun(int touched) override;
  std::string OperationName() const override { return "install"; }
  virtual bool WriteStaticInfo();
  // Whether the operation puts files into InstallPath (an upgrade onto the
  // portable device puts them elsewhere).
  virtual bool ActsOnLocalFolder() { return true; }

  // A new installation (no registered folder that exists): registration runs.
  bool Register() const { return register_; }

 protected:
  int CopySourceToRecordDir();
  // The record names the folder before the first file goes there.
  int RecordInstallFolder();
  std::string ShortcutIconFile(const IPackage& package) const;
  bool register_ = false;
  std::string staticInfoFailure_;  // the last WriteStaticInfo's first failed write
};

class TUnInstallHander : public TInstallFrameHandler {
 public:
  TUnInstallHander();
  ~TUnInstallHander() override;
  int DoProcess() override;
  int doAfterProcess() override;
  int FilterPackage() override { return 0; }
  int GetInstalledPackVer() override;
  int ApplyRegistration() override;
  int CleanupInstallDir() override;
  std::string OperationName() const override { return "uninstall"; }
  // The processor keeps the files the archives' listings name as kept.
  void UseProcessor(std::shared_ptr<IProcessor> processor) override;
  const std::vector<std::string>& KeptList() const { return *keptList_; }
  // The product of the registered uninstall command (RemoveProduct= of the
  // program's parameters), "" for the whole installation: the one place
  // that every reader of it asks.
  std::string RemoveProduct() const;

 private:
  std::shared_ptr<std::vector<std::string>> keptList_;
  bool keepsFolder_ = false;
};

// Making packages is not part of this installer.
class TMakerInstallHander : public TInstallFrameHandler {
 public:
  TMakerInstallHander() { errorText_ = "TMakerInstallHander.create .."; }
  int LoadPackages() override { return -1; }
  int DoProcess() override { return -1; }
  int FilterPackage() override { return 0; }
  int doAfterProcess() override { return 0; }
  std::string OperationName() const override { return "make"; }
};

// Registers the handler and processor classes of every kind with the handler
// factory. Called once at program start.
void RegisterEngineClasses();

}  // namespace install
