/*
 * Loads the package set that lies beside the program and runs an operation over its selected
 * packages. LoadPackages reads the system configuration, drops the cached install id and runs a
 * fixed chain: the before-load hook, collecting each package folder's setup file, building one
 * package per file, resolving the install path, the after-load hook, then reading installed
 * versions and filtering. Any nonzero step ends that chain with -1. DoProcess runs the setup
 * checks and the start hook, drops unselected packages and hands each remaining one to the
 * processor in order. On success it cleans up, registers and runs the finish hook, while a cancel
 * between packages keeps what the touched ones wrote.
 */
#include "install/core/packages_handler.h"

#include <algorithm>

#include "install/core/setup_checks.h"

#include "install/services/archive_extract.h"
#include "install/services/disk_info.h"
#include "install/services/dir_tree.h"
#include "install/services/event_threads.h"
#include "install/services/log.h"
#include "install/services/script_serv.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {
// The registry path below which each product's key lies; it is passed as the root to
// ReadRegString.
constexpr char kProductKeyRoot[] = "\\Software\\Norvane\\";
constexpr char kSetupFileName[] = "ZelSetup.ini";
}  // namespace

// substr(0, 2) keeps only the drive letter and colon, for example "C:" from "C:\Windows\System32",
// so the record folder is always on the system drive.
std::string RecordDirFor(std::string_view installId) {
  return platform::GetSystemDirectory().substr(0, 2) + "\\Program Files\\NorvaneInstall\\" + std::string(installId) +
         "\\";
}

TPackagesHandler::TPackagesHandler() : packages_(std::make_shared<TPackages>()) {}

TInstallFrameHandler::TInstallFrameHandler()
    : regService_(std::make_shared<TInstallRegServ>()), sysCfg_(std::make_unique<TSysCfgParamHelper>()) {
  packages_ = std::make_shared<TPackages>();
  sourcePath_ = platform::GetModuleDir();
}

TInstallFrameHandler::~TInstallFrameHandler() = default;

std::string TInstallFrameHandler::GetCompleteInfo() const { return sysCfg_->SysPro().CompleteInfo(); }

void TInstallFrameHandler::SetCompleteInfo(std::string_view text) { sysCfg_->SysPro().SetCompleteInfo(text); }

// The early return keeps a repeated value from reaching the processor again. With no processor
// yet, only the flag changes.
void TInstallFrameHandler::SetCancelled(bool value) {
  if (cancelled_ == value) return;
  cancelled_ = value;
  if (processor_) processor_->SetCancelled(value);
}

void TInstallFrameHandler::LoadSysCfg() {
  // A missing file leaves every key empty; the steps that need a key say so.
  sysCfg_->SetFileName(platform::IncludeTrailingBackslash(sourcePath_) + kSysCfgRelativePath);
  sysCfg_->Load();
}

const TInstallFrameHandler::RecordIds& TInstallFrameHandler::Ids() const {
  // The lock lets only one thread compute the pair when several ask together; later calls return
  // the cached pair.
  std::lock_guard guard(idsLock_);
  if (!ids_) {
    const TSysPro& pro = sysCfg_->SysPro();
    // Uses the configuration as it stands at this moment, and the result stays cached until the
    // next LoadPackages drops it.
    const std::string id = ComputeInstallId(pro.MainPid(), pro.InnerVersion(), pro.areaCode());
    ids_ = RecordIds{id, RecordDirFor(id)};
  }
  return *ids_;
}

// The returned reference stays valid only until the next LoadPackages resets the cache.
const std::string& TInstallFrameHandler::InstallId() const { return Ids().installId; }

const std::string& TInstallFrameHandler::RecordDir() const { return Ids().recordDir; }

int TInstallFrameHandler::LoadPackages() {
  return LoggedStep("TInstallFrameHandler", "LoadPackages", [&] {
    // Read first because InitDestPath and PrepareInstallPath take registry names and paths from
    // it.
    LoadSysCfg();
    {
      std::lock_guard guard(idsLock_);
      ids_.reset();  // another set, or the same one read again
    }
    // The versions are read against the packages just built, and filtering comes last. The base
    // FilterPackage returns -1, so a handler must override it for LoadPackages to succeed.
    if (LoadPackageFormSrc() != 0) return -1;
    if (GetInstalledPackVer() != 0) return -1;
    if (FilterPackage() != 0) return -1;
    return 0;
  });
}

int TInstallFrameHandler::LoadPackageFormSrc() {
  return LoggedStep("TInstallFrameHandler", "LoadPackageFormSrc", [&] {
    if (BeforeLoad() != 0) return -1;
    if (LoadInstallRes() != 0) return -1;
    if (InitPackages() != 0) return -1;
    if (PrepareInstallPath() != 0) return -1;
    if (AfterLoad() != 0) return -1;
    return 0;
  });
}

int TInstallFrameHandler::LoadInstallRes() {
  return LoggedStep("TInstallFrameHandler", "LoadInstallRes", [&] {
    // Cleared first, so a second load lists the set afresh instead of adding to it.
    setupFiles_.clear();
    const std::string packagesDir = platform::IncludeTrailingBackslash(sourcePath_) + "Files\\Packages\\";
    // Exactly one folder level below Files\Packages\, in listing order.
    std::vector<platform::FindData> folders;
    platform::FindFiles(packagesDir + "*", folders);
    for (const auto& folder : folders) {
      if (!folder.isDirectory()) continue;
      std::vector<platform::FindData> files;
      platform::FindFiles(packagesDir + folder.name + "\\*", files);
      for (const auto& f : files) {
        // The name is matched ignoring case, and a folder without a setup file contributes no
        // package.
        if (!f.isDirectory() && platform::SameText(f.name, kSetupFileName)) {
          setupFiles_.push_back(packagesDir + folder.name + "\\" + f.name);
        }
      }
    }
    return 0;
  });
}

int TInstallFrameHandler::InitPackages() {
  return LoggedStep("TInstallFrameHandler", "InitPackages", [&] {
    // The list is cleared before building. A package that fails to load ends the step with -1,
    // leaving only the packages built before it in the list.
    packages_->Clear();
    for (const auto& setupFile : setupFiles_) {
      // ExtractFilePath gives the folder with its trailing backslash, and TPackage uses that
      // folder to find both of its files.
      auto package = std::make_shared<TPackage>(platform::ExtractFilePath(setupFile));
      if (package->Load() != 0) {
        WriteLogFmt("加载[id:%s,Name:%s, srcPath:%s]包时出现异常，请检查", package->SysCpid(), package->DisplayName(),
                    package->SrcPath());
        return -1;
      }
      packages_->Add(package);
    }
    return 0;
  });
}

int TInstallFrameHandler::PrepareInstallPath() {
  if (InitDestPath() != 0) return -1;
  // The sources are tried in turn: a path already set, then the path read from the registry, then
  // the configured install path joined with the product's registry root name. For example,
  // "D:\Apps" with root "Suite" gives "D:\Apps\Suite".
  if (installPath_.empty()) installPath_ = registeredPath_;
  const TSysPro& pro = sysCfg_->SysPro();
  if (installPath_.empty()) installPath_ = platform::IncludeTrailingBackslash(pro.InstallPath()) + pro.RootRegPath();
  // Recomputed on every load from the final install path, so any earlier SetRunFile is replaced.
  runFile_ = platform::IncludeTrailingBackslash(installPath_) + pro.CompleteRun();
  return 0;
}

int TInstallFrameHandler::InitDestPath() {
  return LoggedStep("TInstallFrameHandler", "InitDestPath", [&] {
    const TSysPro& pro = sysCfg_->SysPro();
    const std::string root = pro.RootRegPath();
    const std::string key = pro.RegAppPathKey();
    std::string path;
    // The registry is read only when both names are configured. Otherwise path stays empty and the
    // run is logged as a possible fresh install.
    if (!root.empty() && !key.empty()) {
      const std::string regKey = std::string(kProductKeyRoot) + root;
      // regKey is built only for the log lines; the read itself takes the root and the product
      // name separately.
      regService_->ReadRegString(kProductKeyRoot, root, path, key);
      if (!path.empty()) {
        WriteLogFmt("成功获取当前注册表路径[Root:%s,Key:%s,path:%s]", regKey, key, path);
      } else {
        WriteLogFmt("获取当前注册表路径[Root:%s,Key:%s,path:%s]时，发现该注册表路径为空", regKey, key, path);
      }
    }
    if (path.empty()) {
      WriteLogFmt("当前安装注册表配置信息为空,可能为全新安装[RegRootName:%s,RegRootPathkey:%s]", root, key);
    }
    // Stored even when empty, which replaces any value from an earlier load.
    registeredPath_ = path;
    rootRegPath_ = root;
    regAppPathKey_ = key;
    return 0;
  });
}

int TInstallFrameHandler::doBeforeProcess() {
  return LoggedStep("TFrameProcessor", "DoBeforeExcute", [&] {
    // The program folder serves as both source and working folder. The hook's result is not
    // checked, so this step always returns 0.
    RunHookScript(sourcePath_, sourcePath_, "Start", OperationName());
    return 0;
  });
}

int TInstallFrameHandler::doAfterProcess() {
  return LoggedStep("TInstallFrameHandler", "doAfterProcess", [&] {
    RunHookScript(sourcePath_, sourcePath_, "Finish", OperationName());
    return 0;
  });
}

bool TInstallFrameHandler::PassesSetupChecks() {
  const SetupCheck check = CheckBeforeTouching(*this);
  if (check.ok()) return true;
  WriteLog(check.text);
  // The refusal text becomes the error that callers read through GetErrorText.
  errorText_ = check.text;
  return false;
}

int TInstallFrameHandler::StopCancelled(int touched) {
  WriteLog("发现用户已取消当前操作，本操作将结束。");
  // A failure to keep the touched products is logged with the error text but leaves the result at
  // -1.
  if (KeepCancelledRun(touched) != 0) WriteLog("取消后登记已写入的产品失败：" + errorText_);
  return -1;
}

int TInstallFrameHandler::DoProcess() {
  return LoggedStep("TInstallFrameHandler", "DoProcess", [&](const MethodLog& log) {
    if (!PassesSetupChecks()) return -1;
    if (doBeforeProcess() != 0) return -1;
    // Walking from the end keeps the indexes still to be visited valid while items are deleted.
    for (int i = packages_->Count() - 1; i >= 0; --i) {
      if (!packages_->Items(i)->Selected()) packages_->Delete(i);
    }
    // This check follows the start hook and the pruning, so both of them happen even when no
    // processor is set.
    if (!processor_) {
      WriteLogFmt("IProcessor 该接口对应[%d]参数下未实现注册，请检查", static_cast<int>(PackageHanderFactory().Kind()));
      return -1;
    }
    const int count = packages_->Count();
    // The packages that left something in the installation: a whole one, or
    // the one a cancel stopped half way once it had written a file.
    int touched = 0;
    for (int i = 0; i < count; ++i) {
      if (cancelled_) return StopCancelled(touched);
      currentIndex_ = i;
      // The callback receives the 0-based index into the pruned list.
      if (onProgress_) onProgress_(i);
      auto package = packages_->Items(i);
      auto* frame = dynamic_cast<TFrameProcessor*>(processor_.get());
      const int result = processor_->DoExcute(package, installPath_, 0);
      // touched becomes i + 1 after a package that ran without a cancel. After a package that a
      // cancel interrupted, it does so only if the frame processor had written entries. For
      // example, a cancel during the third package with no entries written leaves touched at 2.
      if (!cancelled_ || !frame || frame->EntriesDone() > 0) touched = i + 1;
      // A failing package ends the run at once with -1, so the later packages, cleanup and
      // registration do not run.
      if (result != 0) {
        errorText_ = fmt::sprintf("处理产品[%s]时发生异常，请联系服务商！", package->DisplayName());
        // The reason follows the product message, so that a full disk or a
        // file in use reads as what it is, not as a fault of the product.
        if (auto* own = dynamic_cast<TPackageProcessor*>(processor_.get()); own && !own->FailureText().empty()) {
          errorText_ += own->FailureText();
        }
        log.Error(errorText_);
        return -1;
      }
    }
    // A cancel during the last package leaves it as incomplete as any other.
    if (cancelled_) return StopCancelled(touched);
    // Cleanup, registration and the finish hook run only when every package succeeded and no
    // cancel came.
    if (CleanupInstallDir() != 0) return -1;
    if (ApplyRegistration() != 0) return -1;
    if (doAfterProcess() != 0) return -1;
    return 0;
  });
}

}  // namespace install
