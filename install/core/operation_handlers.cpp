#include "install/core/operation_handlers.h"

#include "install/core/setup_checks.h"
#include "install/services/app_descriptor.h"
#include "install/services/des_file_crypt.h"
#include "install/services/dir_tree.h"
#include "install/services/event_threads.h"
#include "install/services/ini_utils.h"
#include "install/services/link_file.h"
#include "install/services/log.h"
#include "install/services/parse_param_service.h"
#include "install/services/path_vars.h"
#include "install/services/uninstall_record.h"
#include "install/services/version_text.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

std::string StaticInfoFile(const std::string& installPath) {
  return platform::IncludeTrailingBackslash(installPath) + kStaticInfoRelative;
}

std::string UninstallParams(const std::string& sysCpid) {
  return fmt::sprintf("%s=%s;%s=%s", "cmd", "nvUninstall", "RemoveProduct", sysCpid);
}

std::string UninstallKey(const std::string& installId, const std::string& sysCpid) {
  return std::string(kUninstallKeyRoot) + installId + "_" + sysCpid;
}

// The installer as it lies in the record folder: the uninstall entry and the
// uninstall shortcut start this copy.
std::string RecordProgram(const std::string& recordDir) {
  return recordDir + platform::ExtractFileName(platform::GetModuleFileName());
}

// One check of the installation's static information against Syscfg.ini.
struct StaticCheck {
  const char* key;
  const char* readFailed;
  const char* mismatchLog;
  const char* mismatchText;
};
constexpr StaticCheck kStaticChecks[] = {
    {"appType", "未找到[%s]读取相关软件的类型信息失败", "当前待安装的软件类型[%s]与已安装的版本类型[%s]不符，本次操作将取消",
     "当前待安装的软件类型与已安装的版本类型不符，本次操作将取消"},
    {"areaCode", "未找到[%s]读取相关软件的地区信息失败", "当前待安装的软件地区[%s]与已安装软件地区[%s]不符，本次操作将取消",
     "当前待安装的软件地区与已安装的软件地区不符，本次操作将取消"},
};

}  // namespace

std::string TInstallFrameHandler::ProductKeyOf(const IPackage& package) const {
  return "SOFTWARE\\Norvane\\" + ExpandRootReg(package.RootRegPath(), rootRegPath_);
}

// The registry fields of a package with its product key resolved. The
// resolved key and the path value name are handed to the registry service
// but not stored into the package's setup file: the package set must stay as
// shipped, or the next install from it would resolve "SOFTWARE\Norvane\"
// twice.
ProductRegFields TInstallFrameHandler::ProductFields(const IPackage& package) const {
  ProductRegFields fields = ProductRegFieldsOf(package);
  // The product's version as shipped: the normalised form is only compared
  // within a run. Were it written, the value would depend on whether the
  // folder existed when the run loaded (it is normalised only then), so an
  // install completed by a second run would register other versions than an
  // undisturbed one, and a version without a normalised form (2.1) would be
  // registered empty.
  if (const auto* own = dynamic_cast<const TPackage*>(&package)) fields.version = own->ShippedVersion();
  fields.keyPath = ProductKeyOf(package);
  fields.pathValueName = regAppPathKey_;
  return fields;
}

int TInstallHander::FilterPackage() {
  return LoggedStep("TInstallHander", "FilterPackage", [&] {
    if (installPath_.empty() || !platform::DirectoryExists(installPath_)) return 0;
    const std::string cfg = StaticInfoFile(installPath_);
    const TSysPro& pro = sysCfg_->SysPro();
    for (const auto& check : kStaticChecks) {
      const std::string wanted = std::string(check.key) == "appType" ? pro.appType() : pro.areaCode();
      if (wanted.empty() || !platform::FileExists(cfg)) continue;
      std::string value;
      if (!ReadIniString(cfg, kStaticInfoSection, check.key, value, "")) {
        WriteLogFmt(check.readFailed, cfg);
        return -1;
      }
      if (!platform::SameText(value, wanted)) {
        WriteLogFmt(check.mismatchLog, wanted, value);
        errorText_ = check.mismatchText;
        return -1;
      }
    }
    return 0;
  });
}

int TInstallHander::PrepareInstallPath() {
  const int result = TInstallFrameHandler::PrepareInstallPath();
  register_ = !(!registeredPath_.empty() && platform::DirectoryExists(registeredPath_));
  return result;
}

namespace {

// "code=version" lines of the products installed in folder.
int GetPackVerLstByLocal(const std::string& folder, std::vector<std::string>& list) {
  return LoggedStep("TInstallHander", "GetPackVerLstByLocal", [&] {
    list.clear();
    // A folder's own descriptors first, then its sub-folders, in listing order.
    // Links are no descriptors of this installation and are not followed.
    std::vector<std::string> files;
    std::vector<std::string> pending{platform::IncludeTrailingBackslash(folder) + "AppComs\\Main\\"};
    platform::FolderWalk walk;
    if (!walk.Start(pending.front())) pending.clear();
    while (!pending.empty()) {
      const std::string dir = pending.front();
      pending.erase(pending.begin());
      std::vector<platform::FindData> entries;
      platform::FindFiles(dir + "*", entries);
      std::vector<std::string> subFolders;
      for (const auto& e : entries) {
        if (e.isLink()) continue;
        if (e.isDirectory()) {
          if (walk.Enter(e)) subFolders.push_back(dir + e.name + "\\");
        } else if (platform::MatchesMask(e.name, "*.app") && !platform::SameText(e.name, "application.app")) {
          files.push_back(dir + e.name);
        }
      }
      pending.insert(pending.begin(), subFolders.begin(), subFolders.end());
    }
    for (const auto& file : files) {
      std::string text;
      std::string error;
      if (DecryptConfigFile(file, text, error) != 0) {
        WriteLogFmt("解密配置文件出错，请检查[%s],err:%s", file, error);
        return -1;
      }
      std::string line;
      if (ParaserAppXmlFiles(file, text, line) != 0) {
        WriteLogFmt("解析文件出错，请检查[%s],err:%s", file, error);
        return -1;
      }
      list.push_back(line);
    }
    return 0;
  });
}

}  // namespace

// The installed version of every package of the set, read from the
// installation's own descriptors. Install, repair and uninstall all read
// them: the custom pages mark and lock their rows by them.
int TInstallFrameHandler::ReadInstalledVersions(const char* className) {
  return LoggedStep(className, "GetInstalledPackVer", [&] {
    if (installPath_.empty() || !platform::DirectoryExists(installPath_)) return 0;
    std::vector<std::string> list;
    if (GetPackVerLstByLocal(installPath_, list) != 0) return -1;
    for (int i = 0; i < packages_->Count(); ++i) {
      auto package = packages_->Items(i);
      std::string installed;
      for (const auto& line : list) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && platform::SameText(line.substr(0, eq), package->SysCpid())) {
          installed = line.substr(eq + 1);
          break;
        }
      }
      package->SetInstalledVer(NormalizeVersion(installed));
      // Normalised for this run only: writing them back would rewrite the
      // package set, and a version without a normalised form would be lost.
      const std::string version = NormalizeVersion(package->Version());
      const std::string minVer = NormalizeVersion(package->MinVer());
      if (auto* own = dynamic_cast<TPackage*>(package.get())) {
        own->SetRunVersions(version, minVer);
      } else {
        package->SetVersion(version);
        package->SetMinVer(minVer);
      }
      package->SetInstalled(!package->InstalledVer().empty());
    }
    return 0;
  });
}

int TInstallHander::GetInstalledPackVer() { return ReadInstalledVersions("TInstallHander"); }

int TUnInstallHander::GetInstalledPackVer() { return ReadInstalledVersions("TUnInstallHander"); }

// A cancelled install registers the packages it wrote into, so that their
// uninstall entries remove them; a new installation that wrote nothing takes
// its record folder (the copy of the installer) away again.
int TInstallHander::KeepCancelledRun(int touched) {
  if (touched == 0) {
    if (!register_ || !ActsOnLocalFolder()) return 0;
    if (TUnInstallRecordMgr(RecordDir() + kInstallRecordName).InstalledCount() == 0) DeleteDirTree(RecordDir());
    return 0;
  }
  for (int i = packages_->Count() - 1; i >= touched; --i) packages_->Delete(i);
  return ApplyRegistration();
}

int TInstallHander::CopySourceToRecordDir() {
  platform::ForceDirectories(RecordDir());
  if (!platform::DirectoryExists(RecordDir())) {
    WriteLogFmt("创建目录失败[%s,LastErr:%s]", RecordDir(), std::to_string(platform::GetLastError()));
    return -1;
  }
  // Already running from the record folder: nothing to copy.
  if (platform::SameText(platform::IncludeTrailingBackslash(sourcePath_), RecordDir())) return 0;
  if (sourcePath_.empty()) {
    WriteLog("当前传入的安装源路径为空，请检查");
    return -1;
  }
  // The copy in the record folder is what uninstalls later: one that lacks a
  // file (a full disk) must not pass for done.
  std::string failure;
  if (!DirCopyThread(sourcePath_, RecordDir(), nullptr, nullptr, &failure)) return -1;
  if (!failure.empty()) {
    WriteLogFmt("复制安装程序到记录目录[%s]失败: %s", RecordDir(), failure);
    errorText_ = failure;
    return -1;
  }
  return 0;
}

int TInstallHander::RecordInstallFolder() {
  if (!ActsOnLocalFolder()) return 0;
  TUnInstallRecordMgr record(RecordDir() + kInstallRecordName);
  if (SameFolder(record.InstallFolder(), installPath_)) return 0;
  record.SetInstallFolder(installPath_);
  if (record.WriteFailure().empty()) return 0;
  WriteLog(record.WriteFailure());
  errorText_ = record.WriteFailure();
  return -1;
}

int TInstallHander::doBeforeProcess() {
  if (TInstallFrameHandler::doBeforeProcess() != 0) return -1;
  if (CopySourceToRecordDir() != 0) return -1;
  return RecordInstallFolder();
}

int TInstallHander::doAfterProcess() {
  // Without its static information the installation cannot be repaired or
  // upgraded (the type and region checks read it): a failed write fails the
  // operation instead of passing for done.
  if (!WriteStaticInfo()) {
    errorText_ = staticInfoFailure_;
    WriteLog(staticInfoFailure_);
    return -1;
  }
  return TInstallFrameHandler::doAfterProcess();
}

bool TInstallHander::WriteStaticInfo() {
  const std::string cfg = StaticInfoFile(installPath_);
  const TSysPro& pro = sysCfg_->SysPro();
  std::string error;
  staticInfoFailure_.clear();
  // One write for all keys: a run stopped half way (a kill, a full disk) must
  // not leave the region without the type, which every later repair or
  // upgrade checks.
  std::vector<std::pair<std::string, std::string>> values;
  if (!pro.areaCode().empty()) values.emplace_back("areaCode", pro.areaCode());
  values.emplace_back("appType", pro.appType());
  values.emplace_back("appVer", pro.appVer());
  values.emplace_back("InnerVersion", pro.InnerVersion());
  if (!WriteIniStrings(cfg, kStaticInfoSection, values, error))
    staticInfoFailure_ = SystemFailureText("写入文件", cfg, platform::GetLastError());
  return staticInfoFailure_.empty();
}

// The icon of the package's copy in the record folder: the folder the user
// ran the installer from (often Downloads) goes away, and the shortcuts would
// lose their icon with it. The source folder's icon serves only when the
// record folder has no copy.
std::string TInstallHander::ShortcutIconFile(const IPackage& package) const {
  if (package.ShortcutIcon().empty()) return {};
  const std::string src = platform::IncludeTrailingBackslash(package.SrcPath());
  const std::string source = platform::IncludeTrailingBackslash(sourcePath_);
  std::string icon = src + package.ShortcutIcon();
  if (!source.empty() && src.size() > source.size() && platform::SameText(src.substr(0, source.size()), source)) {
    const std::string kept = RecordDir() + src.substr(source.size()) + package.ShortcutIcon();
    if (platform::FileExists(kept)) return kept;
  }
  return platform::FileExists(icon) ? icon : std::string();
}

// Whether the package's product key holds its installed folder: the
// package was registered once. Looked at without creating the key.
static bool ProductRegistered(const std::string& keyPath, const std::string& pathValueName) {
  platform::RegKey key;
  if (platform::RegKey::Open(platform::RegRoot::kCurrentUser, keyPath, key) != 0) return false;
  std::string value;
  return key.ReadString(pathValueName, value) == 0 && !value.empty();
}

// Only the product values need a new installation (register_), or a package
// whose values were never written: an install that was cut short (killed,
// or stopped by a full disk) between two packages' registrations leaves the
// suite's folder registered, and the run that completes it counts as a
// repair. Shortcuts, the uninstall entry and the record line are written on
// every install, repair included: a repair puts back a shortcut or an
// uninstall entry that went missing, and writing an existing one again
// changes nothing. A step that fails does not stop the others; the first
// failure fails the operation, so that a repair can complete it.
int TInstallHander::ApplyRegistration() {
  TUnInstallRecordMgr record(RecordDir() + kInstallRecordName);
  std::string failure;
  auto note = [&](const std::string& what, const std::string& path) {
    if (failure.empty()) failure = SystemFailureText(what, path, platform::GetLastError());
  };
  for (int i = 0; i < packages_->Count(); ++i) {
    auto package = packages_->Items(i);
    if (register_ || !ProductRegistered(ProductKeyOf(*package), regAppPathKey_)) {
      package->SetInstalledPath(installPath_);
      // The static information goes first: the product's folder value marks
      // the installation as there, and a repair of it checks the static
      // information, so a run stopped in between must not leave the one
      // without the other.
      const bool staticInfoWritten = package->SysCpType() != "1" || WriteStaticInfo();
      if (!staticInfoWritten && failure.empty()) failure = staticInfoFailure_;
      if (staticInfoWritten) regService_->WriteProductReg(ProductFields(*package));
    }
    const std::string icon = ShortcutIconFile(*package);
    if (package->NeedRunShortcut() == "1") {
      const std::string target = platform::IncludeTrailingBackslash(installPath_) + package->ShortcutRunFile();
      for (LinkLocation where : {LinkLocation::kPrograms, LinkLocation::kDesktop}) {
        if (!CreateLinkFile(target, package->RunShortcutDirName(), "", true, icon, where, package->RunShortcutName(),
                            package->ShortcutRunParam()))
          note("创建快捷方式", package->RunShortcutName());
      }
    }
    if (package->NeedRemoveShortcut() == "1") {
      const std::string exe = RecordProgram(RecordDir());
      const std::string params = UninstallParams(package->SysCpid());
      if (!CreateLinkFile(exe, package->RunShortcutDirName(), "", true, icon, LinkLocation::kPrograms,
                          package->RemoveShortcutName(), params))
        note("创建快捷方式", package->RemoveShortcutName());
      auto entry = std::make_shared<TRegInstall>();
      entry->SetDisplayIcon(exe);
      entry->SetDisplayName(package->RemoveShortcutName());
      entry->SetUninstallString(exe + " " + params);
      entry->SetKey(UninstallKey(InstallId(), package->SysCpid()));
      regService_->WriteUninstallReg(*entry);
      record.MarkInstalled(package->SysCpid());
    }
  }
  if (failure.empty()) failure = record.WriteFailure();
  if (failure.empty()) return 0;
  WriteLog(failure);
  errorText_ = failure;
  return -1;
}

TUnInstallHander::TUnInstallHander() : keptList_(std::make_shared<std::vector<std::string>>()) {}

void TUnInstallHander::UseProcessor(std::shared_ptr<IProcessor> processor) {
  if (auto keep = std::dynamic_pointer_cast<IKeepFileList>(processor_)) keep->SetKeptFiles(nullptr);
  TInstallFrameHandler::UseProcessor(std::move(processor));
  if (auto keep = std::dynamic_pointer_cast<IKeepFileList>(processor_)) keep->SetKeptFiles(keptList_);
}

TUnInstallHander::~TUnInstallHander() {
  if (auto keep = std::dynamic_pointer_cast<IKeepFileList>(processor_)) keep->SetKeptFiles(nullptr);
}

std::string TUnInstallHander::RemoveProduct() const { return ParamService().GetParamValue("RemoveProduct", ""); }

int TUnInstallHander::DoProcess() {
  // The folder must be this installation before any file or registry value
  // goes, on the road of one product as on the road of all.
  if (!PassesSetupChecks()) return -1;
  TUnInstallRecordMgr record(RecordDir() + kInstallRecordName);
  // An installation of an earlier version, known by its static information:
  // its record learns the folder, so that a run cut short after that
  // information went is still known for this installation.
  if (record.InstallFolder().empty() && platform::DirectoryExists(installPath_) &&
      platform::DirectoryExists(RecordDir()))
    record.SetInstallFolder(installPath_);
  const bool partial = record.InstalledCount() >= 2 && !RemoveProduct().empty();
  // A choice that leaves an installed product keeps the folder: its files
  // and the products it needs are still there to run.
  keepsFolder_ = false;
  for (int i = 0; i < packages_->Count(); ++i) {
    const auto package = packages_->Items(i);
    if (package->Installed() && !package->Selected()) keepsFolder_ = true;
  }
  if (!partial) return TInstallFrameHandler::DoProcess();
  // One product of several: only its registration goes; no file is touched.
  // The same log lines and the same catch as the common road: nothing thrown
  // here leaves the handler.
  return LoggedStep("TInstallFrameHandler", "DoProcess", [&] {
    if (doBeforeProcess() != 0) return -1;
    for (int i = packages_->Count() - 1; i >= 0; --i) {
      if (!packages_->Items(i)->Selected()) packages_->Delete(i);
    }
    if (ApplyRegistration() != 0) return -1;
    doAfterProcess();
    return 0;
  });
}

int TUnInstallHander::doAfterProcess() {
  TInstallFrameHandler::doAfterProcess();
  return 0;
}

int TUnInstallHander::ApplyRegistration() {
  TUnInstallRecordMgr record(RecordDir() + kInstallRecordName);
  const std::string removeProduct = RemoveProduct();
  const bool removeAll = record.InstalledCount() < 2 || removeProduct.empty();
  // A shortcut that is not there is gone already; one that stays (in use, a
  // failing disk) fails the operation once every other step has run, as does
  // a record that could not be written.
  std::string failure;
  auto removeLink = [&](std::string_view folder, LinkLocation where, const std::string& name) {
    if (CreateLinkFile("", folder, "", false, "", where, name, "")) return;
    const uint32_t code = platform::GetLastError();
    if (code != platform::kErrorFileNotFound && code != platform::kErrorPathNotFound && failure.empty())
      failure = SystemFailureText("删除快捷方式", name, code);
  };
  for (int i = 0; i < packages_->Count(); ++i) {
    auto package = packages_->Items(i);
    if (removeAll) regService_->DeleteProductReg(ProductFields(*package));
    if (!removeAll && !platform::SameText(package->SysCpid(), removeProduct)) continue;
    if (package->NeedRunShortcut() == "1") {
      removeLink(package->RunShortcutDirName(), LinkLocation::kPrograms, package->RunShortcutName());
      removeLink("", LinkLocation::kDesktop, package->RunShortcutName());
    }
    if (package->NeedRemoveShortcut() != "1") continue;
    removeLink(package->RunShortcutDirName(), LinkLocation::kPrograms, package->RemoveShortcutName());
    regService_->DeleteUninstallReg(UninstallKey(InstallId(), package->SysCpid()));
    record.MarkUninstalled(package->SysCpid());
  }
  if (failure.empty()) failure = record.WriteFailure();
  if (failure.empty()) return 0;
  WriteLog(failure);
  errorText_ = failure;
  return -1;
}

// What stays of the installation besides the kept files fails the uninstall
// before its registration goes: the installation can then still be found, to
// uninstall it again or repair it.
int TUnInstallHander::CleanupInstallDir() {
  if (keepsFolder_) return 0;
  std::string failure;
  DeleteDirExcept(installPath_, *keptList_, &failure);
  if (failure.empty()) return 0;
  WriteLog(failure);
  errorText_ = failure;
  return -1;
}

}  // namespace install
