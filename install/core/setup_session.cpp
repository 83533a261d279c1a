/*
 * Carries one operation from loading to its start. Load builds the handler through the injected
 * source, loads the package set, records where the destination came from and then finds the
 * existing installation. The checks read that state without changing it. Check runs
 * CheckInstallation first, then the destination and space checks for install and repair or the
 * device check for upgrade, and finally the engine's CheckBeforeTouching. Begin repeats Check and
 * logs any refusal. Load must come before any check, because a session without a handler is
 * refused as a missing package set.
 */
#include "install/core/setup_session.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include "install/core/operation_handlers.h"
#include "install/core/setup_checks.h"
#include "install/core/setup_rules.h"
#include "install/core/upgrade_handler.h"
#include "install/services/disk_info.h"
#include "install/services/log.h"
#include "install/services/uninstall_record.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

// TermsOf falls back to the first row (install) for an operation missing from this table, and
// FindOperation matches names regardless of letter case.
constexpr OperationTerms kTerms[] = {
    {Operation::kInstall, "install", "安装", kKindInstall, "installed"},
    {Operation::kRepair, "repair", "修复", kKindInstall, "repaired"},
    {Operation::kUninstall, "uninstall", "卸载", kKindUninstall, "removed"},
    {Operation::kUpgrade, "upgrade", "升级", kKindUpgrade, "upgraded"},
};

// The window's texts of the faults that the folder itself causes.
constexpr char kDriveMissingText[] = "安装路径[%s]所在的驱动器%s不存在或未就绪，请重新选择。";
constexpr char kNameInvalidText[] = "安装路径[%s]中有Windows不允许的字符（< > : \" / | ? *），请重新选择。";
constexpr char kNotWritableText[] = "无法在[%s]中创建安装目录，请重新选择。";
constexpr char kInstalledElsewhereText[] = "本软件已安装在[%s]，请先在那里修复或卸载，再安装到[%s]。";
constexpr char kNotTheInstallationText[] = "本软件安装在[%s]，不在[%s]。";
constexpr char kNothingInstalledText[] = "本软件尚未安装，无法%s。";

// Builds a refusal whose size fields stay zero; the caller fills them for space faults.
SessionCheck Refuse(SessionFault fault, FaultDetail detail, std::string text, std::string where = {}) {
  SessionCheck c;
  c.fault = fault;
  c.detail = detail;
  c.text = std::move(text);
  c.where = std::move(where);
  return c;
}

}  // namespace

const OperationTerms& TermsOf(Operation operation) {
  for (const auto& t : kTerms)
    if (t.operation == operation) return t;
  return kTerms[0];
}

const OperationTerms* FindOperation(std::string_view name) {
  for (const auto& t : kTerms)
    if (platform::SameText(t.name, name)) return &t;
  return nullptr;
}

bool IsLockedProduct(const IPackage& package) {
  // An installed product is never locked, whatever its flags.
  return !package.Installed() && (package.MustSelected() || package.SysCpType() == "1");
}

std::vector<ProductChoice> DefaultSelection(Operation operation, const IPackages& packages) {
  std::vector<ProductChoice> choices;
  for (int i = 0; i < packages.Count(); ++i) {
    const PackagePtr p = packages.Items(i);
    // Null items are skipped, so the result can hold fewer entries than Count.
    if (!p) continue;
    SelectionReason reason = SelectionReason::kNotTaken;
    // Both flags only apply to products that are not installed yet.
    const bool baseToCome = !p->Installed() && p->SysCpType() == "1";
    const bool mustToCome = !p->Installed() && p->MustSelected();
    switch (operation) {
      case Operation::kInstall:
      case Operation::kRepair:
        // The first matching case wins. A repair keeps every installed product, and an install
        // takes DefSelected even for an installed product. A product that is both a base product
        // and MustSelected is reported as kBaseProduct. An install leaves out an installed product
        // that is not DefSelected.
        if (operation == Operation::kRepair && p->Installed()) reason = SelectionReason::kInstalled;
        else if (operation == Operation::kInstall && p->DefSelected())
          reason = SelectionReason::kDefSelected;
        else if (baseToCome) reason = SelectionReason::kBaseProduct;
        else if (mustToCome) reason = SelectionReason::kMustSelected;
        break;
      case Operation::kUninstall:
        reason = SelectionReason::kWholeInstallation;
        break;
      case Operation::kUpgrade:
        // Reads the Selected flag already set on the package before this call.
        if (p->Selected()) reason = SelectionReason::kUpgradable;
        break;
    }
    choices.push_back({p, reason});
  }
  return choices;
}

HandlerPtr NewEngineHandler(uint8_t kind) {
  // The result is null when the factory has nothing for the kind or the instance is not an
  // IPackagesHandler, and Load reports that.
  return std::dynamic_pointer_cast<IPackagesHandler>(PackageHanderFactory().NewInstance(kind, kIidPackagesHandler));
}

// An empty source falls back to the engine's factory, so a default-constructed std::function can
// never be called.
SetupSession::SetupSession(Operation operation, HandlerSource source)
    : operation_(operation),
      newHandler_(source ? std::move(source) : HandlerSource(NewEngineHandler)),
      freeGB_([](const std::string& path) { return GetDiskFreeGB(platform::Trim(path)); }) {}

int SetupSession::Load(std::string_view askedFor) {
  loadFailure_.clear();
  // Each Load drops the previous handler, along with anything asked for it.
  handler_ = newHandler_(terms().kind);
  if (!handler_) {
    loadFailure_ = fmt::format("no handler for the operation {}", terms().name);
    return -1;
  }
  const std::string asked = platform::Trim(askedFor);
  // The folder is set before LoadPackages so that the set loads against the folder the user asked
  // for.
  if (!asked.empty()) handler_->SetInstallPath(asked);
  const int loaded = handler_->LoadPackages();
  auto* frame = dynamic_cast<TInstallFrameHandler*>(handler_.get());
  // A folder asked for always wins. An engine handler counts as registered only when the registry
  // names a folder; other handlers count as registered when they report an installation.
  if (!asked.empty()) source_ = DestinationSource::kAskedFor;
  else if (frame ? !frame->RegisteredPath().empty() : handler_->IsInstalled()) source_ = DestinationSource::kRegistered;
  else source_ = DestinationSource::kSetDefault;
  FindInstallation();
  // A load failure returns -1 with an empty loadFailure_, leaving the handler's own error text as
  // the reason.
  return loaded == 0 ? 0 : -1;
}

PackagesPtr SetupSession::packages() const { return handler_ ? handler_->GetPackages() : nullptr; }

std::string SetupSession::Destination() const { return handler_ ? handler_->GetInstallPath() : std::string(); }

void SetupSession::AskFor(std::string_view folder) {
  // Before Load there is no handler, so the folder asked for is dropped.
  if (!handler_) return;
  handler_->SetInstallPath(folder);
  source_ = DestinationSource::kAskedFor;
}

// A set whose products keep their folder in keys of their own registers
// nothing under the suite's key; the engine then works in the set's default
// folder, and so does a repair or an uninstall when an installation is there.
// An uninstall cut short after the product key and the files went still has
// products marked installed in its record: the next uninstall removes what is
// left. An install asks only the registry: a folder of the set's default that
// nobody registered is no installation to keep it from.
void SetupSession::FindInstallation() {
  installation_.clear();
  auto* frame = dynamic_cast<TInstallFrameHandler*>(handler_.get());
  if (!frame) {
    // A handler that is not the engine's has an installation only when it says it is installed,
    // and then its current folder is used.
    if (handler_->IsInstalled()) installation_ = platform::Trim(handler_->GetInstallPath());
    return;
  }
  installation_ = frame->RegisteredPath();
  // A registered folder always stands. Install and upgrade never fall back, so an unregistered
  // default folder cannot block them.
  if (!installation_.empty() || operation_ == Operation::kInstall || operation_ == Operation::kUpgrade) return;
  const TSysPro& pro = frame->SysCfg().SysPro();
  // With InstallPath "D:\Apps" and RootRegPath "Suite", the fallback is "D:\Apps\Suite".
  const std::string fallback = platform::IncludeTrailingBackslash(pro.InstallPath()) + pro.RootRegPath();
  const bool recorded = operation_ == Operation::kUninstall &&
                        TUnInstallRecordMgr(frame->RecordDir() + kInstallRecordName).InstalledCount() > 0;
  // Both parts must be set and the fallback must carry a drive letter. The folder must then exist,
  // or, for an uninstall only, the record must still list installed products.
  if (!pro.InstallPath().empty() && !pro.RootRegPath().empty() && platform::DriveLetterOf(fallback) &&
      (platform::DirectoryExists(fallback) || recorded)) {
    installation_ = fallback;
  }
}

std::vector<ProductChoice> SetupSession::SelectDefault() {
  auto list = packages();
  if (!list) return {};
  auto choices = DefaultSelection(operation_, *list);
  // Every package is set, including those not taken, so any earlier selection is cleared.
  for (const auto& c : choices) c.package->SetSelected(c.taken());
  return choices;
}

SessionCheck SetupSession::CheckDestination() const {
  const std::string dest = platform::Trim(Destination());
  const DestinationCheck check = install::CheckDestination(dest);
  switch (check.fault) {
    case DestinationFault::kNone:
      break;
    case DestinationFault::kNotAbsolute:
      // A path that is not absolute gets the generic invalid-path text, with no drive or name in
      // it.
      return Refuse(SessionFault::kDestinationUnfit, FaultDetail::kNotAbsolute, kPathInvalidText, dest);
    case DestinationFault::kNoDrive:
    case DestinationFault::kDriveNotReady:
      return Refuse(SessionFault::kDriveMissing,
                    check.fault == DestinationFault::kNoDrive ? FaultDetail::kNoDrive : FaultDetail::kDriveNotReady,
                    fmt::sprintf(kDriveMissingText, dest, check.where), check.where);
    case DestinationFault::kBadName:
      return Refuse(SessionFault::kNameInvalid, FaultDetail::kBadName, fmt::sprintf(kNameInvalidText, dest), dest);
    case DestinationFault::kPartIsFile:
    case DestinationFault::kNotWritable:
      return Refuse(SessionFault::kNotWritable,
                    check.fault == DestinationFault::kPartIsFile ? FaultDetail::kPartIsFile
                                                                 : FaultDetail::kFolderTakesNoFile,
                    fmt::sprintf(kNotWritableText, check.where), check.where);
  }
  // A folder of one's own choosing may hold no blank; the set's own folder
  // and the registered one are taken as they are.
  if (source_ == DestinationSource::kAskedFor && dest.find(' ') != std::string::npos) {
    auto* frame = dynamic_cast<TInstallFrameHandler*>(handler_.get());
    const TSysPro* pro = frame ? &frame->SysCfg().SysPro() : nullptr;
    const bool setDefault =
        pro && SameFolder(dest, platform::IncludeTrailingBackslash(pro->InstallPath()) + pro->RootRegPath());
    if (!setDefault && !SameFolder(dest, installation_)) {
      return Refuse(SessionFault::kNameInvalid, FaultDetail::kBlank, kPathBlankText, dest);
    }
  }
  return {};
}

SessionCheck SetupSession::CheckSpace() const {
  std::vector<SpaceRow> rows;
  auto list = packages();
  // Only selected packages become rows, all of them counted, so each selected package that is not
  // installed adds to the total. Without a package list the total is zero.
  for (int i = 0; list && i < list->Count(); ++i)
    if (const PackagePtr p = list->Items(i); p->Selected()) rows.push_back(SpaceRowOf(*p, true));
  const double required = RequiredMegabytes(rows);
  const std::string dest = platform::Trim(Destination());
  const double free = freeGB_(dest);
  if (!SpaceIsShort(required, free)) return {};
  // The location reported is the drive letter alone, the first character of the destination.
  SessionCheck c = Refuse(SessionFault::kNotEnoughSpace, FaultDetail::kNone, kSpaceShortText, dest.substr(0, 1));
  c.requiredMB = required;
  c.freeGB = free;
  return c;
}

SessionCheck SetupSession::CheckDevice() const {
  DeviceUpgradeFacts facts;
  // Injected facts take precedence. Otherwise only an upgrade handler in device mode is checked,
  // and every other handler passes.
  if (deviceFacts_) {
    facts = deviceFacts_();
  } else {
    auto* upgrade = dynamic_cast<TUpgradeHander*>(handler_.get());
    if (!upgrade || !upgrade->DeviceMode()) return {};
    facts = HostDeviceFacts(SysService().Query<IRkbAppsInstallInfoInt>().get(), true);
  }
  const DeviceUpgradeBlock block = CheckDeviceUpgrade(facts);
  switch (block.kind) {
    case DeviceUpgradeBlock::kNone:
      return {};
    case DeviceUpgradeBlock::kNeverStarted:
      return Refuse(SessionFault::kDeviceNotStarted, FaultDetail::kNone, block.message, block.where);
    case DeviceUpgradeBlock::kProductRunning:
      return Refuse(SessionFault::kProductRunning, FaultDetail::kNone, block.message, block.where);
  }
  return {};
}

SessionCheck SetupSession::CheckInstallation() const {
  // Reached when Load failed to make a handler or was never called.
  if (!handler_) return Refuse(SessionFault::kSetMissing, FaultDetail::kNone, "安装包加载失败。");
  const OperationTerms& t = terms();
  auto* frame = dynamic_cast<TInstallFrameHandler*>(handler_.get());
  if (frame) {
    // The package set beside the installer is checked only for engine handlers.
    if (SetupCheck c = CheckPackageSet(handler_->GetSourcePath(), t.word); !c.ok()) {
      return Refuse(SessionFault::kSetMissing, FaultDetail::kNone, c.text,
                    platform::IncludeTrailingBackslash(handler_->GetSourcePath()) + kSysCfgRelativePath);
    }
  }
  const std::string dest = platform::Trim(Destination());
  const bool asked = source_ == DestinationSource::kAskedFor;
  auto unfit = [&](FaultDetail detail, std::string text, std::string where) {
    return Refuse(SessionFault::kDestinationUnfit, detail, std::move(text), std::move(where));
  };
  switch (operation_) {
    case Operation::kInstall: {
      // A second installation elsewhere would leave the product keys naming
      // the first one, and a later uninstall would leave the new copy behind.
      const std::string registered = frame ? frame->RegisteredPath() : installation_;
      // An install is refused only when the user asked for a folder and the registered folder
      // still exists somewhere else. A default or registered destination passes.
      if (asked && !registered.empty() && platform::DirectoryExists(registered) && !SameFolder(dest, registered)) {
        return unfit(FaultDetail::kInstalledElsewhere, fmt::sprintf(kInstalledElsewhereText, registered, dest),
                     registered);
      }
      break;
    }
    case Operation::kRepair:
    case Operation::kUninstall:
      // Repair and uninstall both need an installation found by FindInstallation.
      if (installation_.empty()) {
        return Refuse(SessionFault::kNothingInstalled, FaultDetail::kNone, fmt::sprintf(kNothingInstalledText, t.word));
      }
      // An uninstall refuses any other folder. A repair refuses one only while the installation's
      // folder still exists, so a repair asked elsewhere after that folder has vanished passes.
      if (asked && !SameFolder(dest, installation_) &&
          (operation_ == Operation::kUninstall || platform::DirectoryExists(installation_))) {
        return unfit(FaultDetail::kNotTheInstallation, fmt::sprintf(kNotTheInstallationText, installation_, dest),
                     installation_);
      }
      // An uninstall also needs an installation folder that carries a drive letter.
      if (operation_ == Operation::kUninstall && !platform::DriveLetterOf(installation_)) {
        return unfit(FaultDetail::kRegisteredNotAbsolute, fmt::sprintf(kNotTheInstallationText, installation_, dest),
                     installation_);
      }
      break;
    case Operation::kUpgrade:
      break;
  }
  return {};
}

SessionCheck SetupSession::Check() const {
  if (SessionCheck c = CheckInstallation(); !c.ok()) return c;
  // Destination and space matter only where files are written, and the device only matters for an
  // upgrade.
  if (operation_ == Operation::kInstall || operation_ == Operation::kRepair) {
    if (SessionCheck c = CheckDestination(); !c.ok()) return c;
    if (SessionCheck c = CheckSpace(); !c.ok()) return c;
  }
  if (operation_ == Operation::kUpgrade) {
    if (SessionCheck c = CheckDevice(); !c.ok()) return c;
  }
  // handler_ is non-null here because CheckInstallation already refused a session without one. A
  // missing package set keeps its own fault, and every other engine refusal is reported as an
  // unfit destination.
  if (SetupCheck c = CheckBeforeTouching(*handler_); !c.ok()) {
    const bool set = c.fault == SetupFault::kNoPackageSet;
    return Refuse(set ? SessionFault::kSetMissing : SessionFault::kDestinationUnfit,
                  set ? FaultDetail::kNone : FaultDetail::kRefusedByEngine, c.text, Destination());
  }
  return {};
}

SessionCheck SetupSession::Begin() {
  SessionCheck c = Check();
  // Only refusals are logged, with the operation's command-line name.
  if (!c.ok()) WriteLog(std::string("The ") + terms().name + " does not start: " + c.text);
  return c;
}

}  // namespace install
