// Handlers: what the wizard and the upgrade window drive. A handler loads the
// package set lying beside the program (Files\Packages\*\ZelSetup.ini), works
// out the installation and record folders, and runs its operation over the
// selected packages one at a time through its processor, with hooks before
// and after the whole operation.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/package.h"
#include "install/core/processor.h"
#include "install/services/interfaces.h"
#include "install/services/package_handler_factory.h"
#include "install/services/reg_serv.h"
#include "install/services/sys_cfg.h"

namespace install {

// Receives the 0-based index of the package about to be processed.
using ProgressCallback = std::function<void(int index)>;

class IPackagesHandler : public virtual IInterface {
 public:
  static constexpr Guid kIid = kIidPackagesHandler;
  virtual void SetInstallPath(std::string_view path) = 0;
  virtual void SetErrorText(std::string_view text) = 0;
  virtual void SetSourcePath(std::string_view path) = 0;
  virtual void SetCancelled(bool value) = 0;
  virtual void SetRunFile(std::string_view path) = 0;
  virtual void SetCompleteInfo(std::string_view text) = 0;
  virtual PackagesPtr GetPackages() const = 0;
  virtual std::string GetInstallPath() const = 0;
  virtual std::string GetSourcePath() const = 0;
  virtual bool GetCancelled() const = 0;
  virtual std::string GetErrorText() const = 0;
  virtual std::string GetRunFile() const = 0;
  virtual std::string GetCompleteInfo() const = 0;
  virtual void SetOnProgress(ProgressCallback callback) = 0;
  virtual ProgressCallback GetOnProgress() const = 0;
  virtual int DoProcess() = 0;
  virtual int LoadPackages() = 0;
  virtual bool IsInstalled() const = 0;
};

using HandlerPtr = std::shared_ptr<IPackagesHandler>;

class TPackagesHandler : public IPackagesHandler {
 public:
  TPackagesHandler();
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IPackagesHandler>(iid); }
  void SetInstallPath(std::string_view path) override { installPath_ = path; }
  void SetErrorText(std::string_view text) override { errorText_ = text; }
  void SetSourcePath(std::string_view path) override { sourcePath_ = path; }
  void SetCancelled(bool value) override { cancelled_ = value; }
  void SetRunFile(std::string_view path) override { runFile_ = path; }
  void SetCompleteInfo(std::string_view) override {}
  PackagesPtr GetPackages() const override { return packages_; }
  std::string GetInstallPath() const override { return installPath_; }
  std::string GetSourcePath() const override { return sourcePath_; }
  bool GetCancelled() const override { return cancelled_; }
  std::string GetErrorText() const override { return errorText_; }
  std::string GetRunFile() const override { return runFile_; }
  std::string GetCompleteInfo() const override { return {}; }
  void SetOnProgress(ProgressCallback callback) override { onProgress_ = std::move(callback); }
  ProgressCallback GetOnProgress() const override { return onProgress_; }
  int DoProcess() override { return -1; }
  int LoadPackages() override { return -1; }
  bool IsInstalled() const override { return false; }

 protected:
  PackagesPtr packages_;
  ProgressCallback onProgress_;
  std::string errorText_;
  std::string installPath_;
  std::string sourcePath_;
  std::atomic<bool> cancelled_{false};
  std::string runFile_;
};

class TInstallFrameHandler : public TPackagesHandler {
 public:
  TInstallFrameHandler();
  ~TInstallFrameHandler() override;

  std::string GetCompleteInfo() const override;
  void SetCancelled(bool value) override;
  void SetCompleteInfo(std::string_view text) override;
  int DoProcess() override;
  int LoadPackages() override;
  bool IsInstalled() const override { return false; }

  // The steps that the operations refine.
  virtual int BeforeLoad() { return 0; }
  virtual int AfterLoad() { return 0; }
  virtual int doBeforeProcess();
  virtual int doAfterProcess();
  virtual int LoadPackageFormSrc();
  virtual int FilterPackage() { return -1; }
  virtual int PrepareInstallPath();
  virtual int InitDestPath();
  virtual int GetInstalledPackVer() { return 0; }
  virtual int ApplyRegistration() { return 0; }
  virtual int CleanupInstallDir() { return 0; }
  // After a cancel: what the first touched packages wrote stays findable
  // (registered, so that the uninstall entry removes it) or goes. An
  // uninstall leaves its registration as it was: what it did not remove yet
  // is still registered.
  virtual int KeepCancelledRun(int /*touched*/) { return 0; }
  virtual std::string OperationName() const = 0;

  // The installation's id (an MD5 of the set's product, version and region)
  // and its record folder, worked out at their first use: a window that only
  // shows the set needs neither, nor the cipher library behind the MD5.
  const std::string& InstallId() const;
  const std::string& RecordDir() const;
  const std::string& RegisteredPath() const { return registeredPath_; }
  int CurrentIndex() const { return currentIndex_; }
  std::shared_ptr<IProcessor> Processor() const { return processor_; }
  // The processor of the handler's own kind; the engine's creators hand it
  // over as they make the handler.
  virtual void UseProcessor(std::shared_ptr<IProcessor> processor) { processor_ = std::move(processor); }
  TSysCfgParamHelper& SysCfg() { return *sysCfg_; }
  const std::vector<std::string>& SetupFiles() const { return setupFiles_; }

 protected:
  // The product key of a package below "SOFTWARE\Norvane\", and its
  // registry fields with that key.
  std::string ProductKeyOf(const IPackage& package) const;
  ProductRegFields ProductFields(const IPackage& package) const;
  int LoadInstallRes();
  int InitPackages();
  // Marks the packages installed in InstallPath with their versions.
  int ReadInstalledVersions(const char* className);
  void LoadSysCfg();
  // The checks before anything is touched (setup_checks.h); a refusal is
  // logged and becomes the error text.
  bool PassesSetupChecks();
  // Ends a cancelled run: logs the cancel, keeps what was written, fails.
  int StopCancelled(int touched);

  std::shared_ptr<IProcessor> processor_;
  int currentIndex_ = -1;
  std::shared_ptr<IRegServ> regService_;
  std::string rootRegPath_;
  std::string regAppPathKey_;
  std::string registeredPath_;
  std::unique_ptr<TSysCfgParamHelper> sysCfg_;
  std::vector<std::string> setupFiles_;

 private:
  struct RecordIds {
    std::string installId;
    std::string recordDir;
  };
  const RecordIds& Ids() const;
  mutable std::mutex idsLock_;
  mutable std::optional<RecordIds> ids_;  // dropped by each load of a set
};

// "<system drive>\Program Files\NorvaneInstall\<InstallId>\": the record folder
// that keeps the copy of the installer for later uninstalls.
std::string RecordDirFor(std::string_view installId);

}  // namespace install
