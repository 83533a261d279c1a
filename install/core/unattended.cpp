/*
 * Runs an install, repair, uninstall or upgrade without a window, driven by options parsed from
 * the command line; progress lines go to one stream and a one-line failure to the other.
 * ReadUnattendedOptions checks the parameter names, suggesting near misses, and fills
 * UnattendedOptions; RunUnattended hands these to an UnattendedRun. Go finds the operation, checks
 * the package set and loads a SetupSession. It then either goes to Upgrade, or checks the
 * installation, selects products and calls Process, which runs the handler and names where it
 * stopped. Each failure after the operation is known passes through Fail, which logs it and
 * returns kExitFailed.
 */
#include "install/core/unattended.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

#include "install/core/device_upgrade_check.h"
#include "install/core/operation_handlers.h"
#include "install/core/upgrade_handler.h"
#include "install/core/setup_checks.h"
#include "install/core/setup_rules.h"
#include "install/core/setup_session.h"
#include "install/services/factories.h"
#include "install/services/log.h"
#include "install/services/package_handler_factory.h"
#include "install/services/parse_param_service.h"
#include "install/services/path_vars.h"
#include "install/services/uninstall_record.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

// Shown in the texts about a missing or unknown Operation.
constexpr char kOperationNames[] = "install, repair, uninstall or upgrade";

// The names of unattended runs, then the suite's own (the registered uninstall
// command's items and the upgrade switch). Names match exactly, as the suite's
// parameters always have.
constexpr const char* kOwnNames[] = {"Silent", "Operation", "InstallPath", "Products"};
// IsKnownName accepts these, and NearName offers them unless ownOnly. IsSilentRun passes ownOnly,
// so a parameter near one of these suite names alone never makes a run silent.
constexpr const char* kSuiteNames[] = {"cmd", "RemoveProduct", "ZelUpdate"};

// Edits (insert, delete, change, swap of neighbours) between two names,
// letters compared ignoring case.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Lowercased copies, so "silent" and "Silent" are 0 edits apart.
  const std::string x = platform::LowerCase(a);
  const std::string y = platform::LowerCase(b);
  // d[i][j] holds the edits between the first i letters of x and the first j of y. Row and column
  // 0 count only deletions or insertions.
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      // Two swapped neighbours cost one edit instead of two. For example, "slient" to "silent"
      // gives 1 through this step.
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.size()][y.size()];
}

// The known name that name most likely stands for: the same name in other
// letter case, or one or two slips away (one for short names); "" for none.
std::string NearName(std::string_view name, bool ownOnly) {
  std::vector<const char*> known(std::begin(kOwnNames), std::end(kOwnNames));
  if (!ownOnly) known.insert(known.end(), std::begin(kSuiteNames), std::end(kSuiteNames));
  std::string best;
  // Starting at 3 lets only distances up to 2 win. The strict < keeps the earlier known name on a
  // tie. An exact or case-only match has distance 0, so such a name is returned as well.
  size_t bestDistance = 3;
  for (const char* k : known) {
    // Names of up to four letters allow one edit, longer ones two. For example, "Prodcts" is 1
    // from "Products" and is taken, while "cnd" is 1 from "cmd" and is also taken.
    const size_t allowed = std::string_view(k).size() <= 4 ? 1 : 2;
    const size_t d = EditDistance(name, k);
    if (d <= allowed && d < bestDistance) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}

// The match is exact and case-sensitive, so "silent" is unknown here and is reported with the
// suggestion Silent.
bool IsKnownName(std::string_view name) {
  for (const char* k : kOwnNames)
    if (name == k) return true;
  for (const char* k : kSuiteNames)
    if (name == k) return true;
  return false;
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  // The separator goes only between parts; an empty list gives "".
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(separator)) + p;
  return out;
}

std::string Named(const IPackage& p) { return p.SysCpid() + " " + p.DisplayName(); }

// Columns on a terminal: a Chinese character takes two.
size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The byte count comes from the lead byte of a UTF-8 sequence.
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Three- and four-byte sequences take two columns, all others one; "产品A" is 3+3+1 bytes and 5
    // columns.
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

std::string PadRight(const std::string& text, size_t width) {
  const size_t w = DisplayWidth(text);
  // Text already as wide as the width or wider gets no padding.
  return text + std::string(w < width ? width - w : 0, ' ');
}

// The product codes of the set, sorted, for texts that list them.
std::string CodesOf(const IPackages& packages) {
  std::vector<std::string> codes;
  for (int i = 0; i < packages.Count(); ++i) codes.push_back(packages.Items(i)->SysCpid());
  std::sort(codes.begin(), codes.end());
  // The codes are sorted by byte order and joined with ", ".
  return Join(codes, ", ");
}

// One unattended run. Go fills op_, session_, handler_, frame_, packages_ and registered_ in that
// order, and every later method relies on them being set.
class UnattendedRun {
 public:
  UnattendedRun(const UnattendedOptions& options, std::FILE* out, std::FILE* err)
      : options_(options), out_(out), err_(err) {}

  int Go();

 private:
  // Each line is flushed at once, so a reader of the stream sees progress as it happens.
  void Say(const std::string& text) {
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
  }
  // What failed, on one line with the log that holds the details; also logged.
  int Fail(const std::string& what) {
    // op_ is null when the failure comes before the operation is known, so the log then says
    // "run". The return value lets callers write return Fail(...).
    WriteLog("Unattended " + std::string(op_ ? op_->name : "run") + " failed: " + what);
    std::fprintf(err_, "Install: %s; details in %s\n", what.c_str(), CurrentMainLogPath().c_str());
    std::fflush(err_);
    return kExitFailed;
  }
  std::unique_ptr<SetupSession> Load(Operation operation, const std::string& installPath, std::string& failure);
  int Refused(const SessionCheck& check);
  int Select();
  int SelectForUninstall();
  int Process();
  int Upgrade();
  void ShowUpgradeTable();
  int CheckDevice();

  const UnattendedOptions& options_;
  std::FILE* out_;
  std::FILE* err_;
  // Set by Go from FindOperation; null before that.
  const OperationTerms* op_ = nullptr;
  std::unique_ptr<SetupSession> session_;
  HandlerPtr handler_;
  TInstallFrameHandler* frame_ = nullptr;
  PackagesPtr packages_;
  // The session's installation folder, used in the uninstall texts.
  std::string registered_;
  std::string removeProduct_;  // the uninstall handler's RemoveProduct
  bool partial_ = false;  // one product of several: its registration only
  bool device_ = false;   // an upgrade onto the portable device
};

// Builds a session whose handlers get the set folder only when the options give one. When the load
// fails, the failure text is worked out from how far loading got. SelectForUninstall calls this
// again as a probe, with its own session.
std::unique_ptr<SetupSession> UnattendedRun::Load(Operation operation, const std::string& installPath,
                                                 std::string& failure) {
  auto session = std::make_unique<SetupSession>(operation, [this](uint8_t kind) {
    HandlerPtr handler = NewEngineHandler(kind);
    if (handler && !options_.setFolder.empty()) handler->SetSourcePath(options_.setFolder);
    return handler;
  });
  const int result = session->Load(installPath);
  const HandlerPtr& handler = session->handler();
  auto* frame = dynamic_cast<TInstallFrameHandler*>(handler.get());
  // This check comes before the result is looked at, so even a successful load fails when the
  // handler is not a TInstallFrameHandler.
  if (!frame) {
    failure = fmt::format("no handler for the operation {}", op_->name);
    return nullptr;
  }
  if (result == 0) return session;
  const uint8_t kind = session->terms().kind;
  // The packages load in folder order and the first failure stops the rest.
  const size_t loaded = static_cast<size_t>(handler->GetPackages()->Count());
  // Fewer packages than setup files means loading stopped at the next one. For example, with 3
  // files and 1 package loaded, the text names the folder of SetupFiles()[1].
  if (loaded < frame->SetupFiles().size()) {
    failure = fmt::format("the package {} could not be loaded (its ZelSetup.ini or install.xml is missing or unreadable)",
                          platform::ExtractFilePath(frame->SetupFiles()[loaded]));
  } else if (!handler->GetErrorText().empty() && kind == kKindUpgrade) {
    // The upgrade's own check failed: only the device's check sets a text.
    failure = "the products on the portable device could not be checked: " + handler->GetErrorText();
  } else if (!handler->GetErrorText().empty()) {
    // Any other error text comes from judging the installation against the set.
    failure = fmt::format("the installation in {} does not fit this package set: {}", handler->GetInstallPath(),
                          handler->GetErrorText());
  } else {
    // With every package loaded and no error text, the installed descriptors could not be read.
    failure = fmt::format(
        "the installation in {} could not be read (AppComs\\Main\\ZelStatic.cfg or a product descriptor in "
        "AppComs\\Main\\)",
        handler->GetInstallPath());
  }
  return nullptr;
}

int UnattendedRun::Go() {
  op_ = FindOperation(options_.operation);
  if (!op_) {
    std::fprintf(err_, "Install: unknown Operation '%s' (%s)\n", options_.operation.c_str(), kOperationNames);
    return kExitWrongUse;
  }
  // The folder falls back to the installer's own folder, with a trailing backslash, so the
  // relative paths joined to it below stay well formed.
  const std::string source =
      platform::IncludeTrailingBackslash(options_.setFolder.empty() ? platform::GetModuleDir() : options_.setFolder);
  if (!CheckPackageSet(source, op_->name).ok()) {
    return Fail("no package set beside the installer: " + source + kSysCfgRelativePath + " is missing");
  }

  Say(fmt::format("{}: loading the packages of {}", op_->name, source));
  if (op_->kind == kKindUpgrade) {
    // Several plugged devices end the run here, before the handler has made
    // any work folder.
    if (auto service = SysService().Query<IRkbServ>()) service->PrepareDevice();
  }
  std::string failure;
  session_ = Load(op_->operation, options_.installPath, failure);
  if (!session_) return Fail(failure);
  handler_ = session_->handler();
  frame_ = dynamic_cast<TInstallFrameHandler*>(handler_.get());
  packages_ = handler_->GetPackages();
  // A set can pass its check and still hold no package folder.
  if (packages_->Count() == 0) {
    return Fail("no package in " + source + "Files\\Packages\\ (each package is a folder there holding ZelSetup.ini)");
  }
  registered_ = session_->Installation();
  // Only the uninstall handler supplies RemoveProduct; for the other operations it stays empty.
  if (auto* uninstall = dynamic_cast<TUnInstallHander*>(frame_)) removeProduct_ = uninstall->RemoveProduct();
  // An upgrade skips the installation check and the selection here; Upgrade does its own and then
  // calls Process itself.
  if (op_->kind == kKindUpgrade) return Upgrade();

  if (const SessionCheck check = session_->CheckInstallation(); !check.ok()) return Refused(check);
  // A nonzero result is a failure that has already been reported.
  if (int r = op_->kind == kKindUninstall ? SelectForUninstall() : Select()) return r;
  return Process();
}

// The session's refusal in the words of the command line: the folder named
// as the run got it.
int UnattendedRun::Refused(const SessionCheck& check) {
  // dest is the folder the handler settled on, and given is what the command line said. They
  // differ when the session took the registered or the default folder.
  const std::string dest = handler_->GetInstallPath();
  const std::string& given = options_.installPath;
  std::string origin;
  switch (session_->Source()) {
    case DestinationSource::kAskedFor:
      origin = "InstallPath '" + dest + "'";
      break;
    case DestinationSource::kRegistered:
      origin = "the installed folder '" + dest + "'";
      break;
    case DestinationSource::kSetDefault:
      origin = "the default folder '" + dest + "' (InstallPath and RootRegPath of Files\\Syscfg.ini)";
      break;
  }
  // Built from Syscfg.ini's RootRegPath and RegAppPathKey. Only the two registry faults below show
  // it.
  const std::string registry = fmt::format("HKEY_CURRENT_USER\\Software\\Norvane\\{}, value {}",
                                           frame_->SysCfg().SysPro().RootRegPath(),
                                           frame_->SysCfg().SysPro().RegAppPathKey());
  // A detail other than kNone always returns from this switch; only kNone falls through to the
  // fault.
  switch (check.detail) {
    case FaultDetail::kNone:
      break;
    case FaultDetail::kNotAbsolute:
      return Fail(origin + " is not an absolute folder such as C:\\Program Files\\Norvane");
    case FaultDetail::kNoDrive:
      return Fail(origin + ": there is no drive " + check.where);
    case FaultDetail::kDriveNotReady:
      return Fail(origin + ": drive " + check.where + " is not ready");
    case FaultDetail::kBadName:
      return Fail(origin + " is not a valid folder name (no < > : \" / | ? * in names)");
    case FaultDetail::kBlank:
      return Fail(origin + " contains a blank; choose a folder without blanks");
    case FaultDetail::kPartIsFile:
      return Fail(origin + " cannot be made: " + check.where + " is a file");
    case FaultDetail::kFolderTakesNoFile:
      return Fail(origin + " cannot be made: nothing can be written in " + check.where);
    case FaultDetail::kInstalledElsewhere:
      return Fail(fmt::format("the suite is already installed in {}; repair or uninstall it there before installing "
                              "into {}",
                              check.where, given));
    case FaultDetail::kNotTheInstallation:
      return Fail(fmt::format("the installation is in {}, not in {}", check.where, given));
    case FaultDetail::kRegisteredNotAbsolute:
      return Fail(fmt::format("the registered installation folder '{}' ({}) is not an absolute folder", check.where,
                              registry));
    case FaultDetail::kRefusedByEngine:
      return Fail(fmt::format("{} refused, nothing was changed: {}", op_->name, check.text));
  }
  switch (check.fault) {
    case SessionFault::kNothingInstalled:
      return Fail(fmt::format("nothing to {}: this package set is not installed (no installed folder in {})",
                              op_->name, registry));
    case SessionFault::kDeviceNotStarted:
    case SessionFault::kProductRunning:
      return Fail(check.text + " (" + check.where + ")");
    case SessionFault::kNotEnoughSpace:
      return Fail(fmt::format("not enough free space on drive {} ({}M needed, {}G free)", check.where,
                              ShortestDecimal(check.requiredMB), ShortestDecimal(check.freeGB)));
    // Every other fault shows the engine's own text.
    default:
      return Fail(fmt::format("{} refused, nothing was changed: {}", op_->name, check.text));
  }
}

// Install and repair: the products named, else the session's default
// selection; the products that cannot be left out join either way, and the
// run says so when they were not asked for.
int UnattendedRun::Select() {
  // Every named product is checked before the default selection is made, so a wrong code fails
  // before any product's selection is set.
  const bool repair = op_->operation == Operation::kRepair;
  for (const auto& code : options_.products) {
    auto p = packages_->FindByCpid(code);
    if (!p) return Fail(fmt::format("no product {} in this package set ({})", code, CodesOf(*packages_)));
    if (repair && !p->Installed()) {
      return Fail(fmt::format("product {} is not installed in {}: nothing to repair", Named(*p),
                              handler_->GetInstallPath()));
    }
  }
  int selected = 0;
  // SelectDefault gives one choice per package, and this loop overwrites the selection of each
  // one.
  for (const ProductChoice& choice : session_->SelectDefault()) {
    const PackagePtr& p = choice.package;
    const bool locked = choice.reason == SelectionReason::kBaseProduct ||
                        choice.reason == SelectionReason::kMustSelected || IsLockedProduct(*p);
    bool take = false;
    // Without Products=, base and MustSelected choices are left out here on purpose, so the locked
    // branch below takes them and prints the line saying they were added.
    if (options_.products.empty()) {
      take = choice.taken() && choice.reason != SelectionReason::kBaseProduct &&
             choice.reason != SelectionReason::kMustSelected;
    } else {
      for (const auto& code : options_.products) take = take || platform::SameText(code, p->SysCpid());
    }
    if (!take && locked) {
      take = true;
      // The text says "marked MustSelected" for any locked product that is not type "1", including
      // one locked only by IsLockedProduct.
      Say(fmt::format("{}: added {} ({})", op_->name, Named(*p),
                      p->SysCpType() == "1" ? "the base product, not installed yet" : "marked MustSelected"));
    }
    p->SetSelected(take);
    selected += take ? 1 : 0;
  }
  // For a repair, no selection means nothing installed was found. For an install, it means no
  // product is DefSelected and none was named.
  if (selected == 0) {
    return Fail(repair ? fmt::format("nothing to repair: no product of this package set is installed in {}",
                                     handler_->GetInstallPath())
                       : std::string("nothing to install: no product is selected by default (DefSelected=0); name "
                                     "the products with Products="));
  }
  return 0;
}

// Uninstall: an uninstall takes the whole installation (the files of every
// product are in the one folder, which is emptied); the registered uninstall
// command of one product of several removes only that product's registration.
int UnattendedRun::SelectForUninstall() {
  // The products whose descriptors lie in the installation.
  std::string ignored;
  // An install session loaded with no asked path gives, through its packages' Installed, which
  // descriptors lie on disk. If this load fails, the probe is null and no product counts as on
  // disk.
  const auto probe = Load(Operation::kInstall, "", ignored);
  auto onDisk = [&](const IPackage& p) {
    auto q = probe ? probe->packages()->FindByCpid(p.SysCpid()) : nullptr;
    return q && q->Installed();
  };
  // The uninstall record in the record folder. Each line pairs a product code with a value, where
  // "1" means installed.
  TUnInstallRecordMgr record(frame_->RecordDir() + kInstallRecordName);
  auto recorded = [&](const IPackage& p) -> std::optional<std::string> {
    for (const auto& [code, value] : record.Lines())
      if (platform::SameText(code, p.SysCpid())) return value;
    return std::nullopt;
  };
  // Installed: as the record says, else as the descriptors say. Present:
  // anything of it left to remove.
  auto installed = [&](const IPackage& p) {
    const auto r = recorded(p);
    // The record wins over the disk: a line "0" makes the product not installed even when its
    // descriptor is there.
    return r ? *r == "1" : onDisk(p);
  };
  // Present is looser than installed. For example, a record "0" with the descriptor on disk is not
  // installed but still present.
  auto present = [&](const IPackage& p) { return onDisk(p) || recorded(p).value_or("") == "1"; };

  // RemoveProduct must be installed (strict). A product named with Products= only needs something
  // left to remove.
  auto check = [&](const std::string& code, bool strict) -> int {
    auto p = packages_->FindByCpid(code);
    if (!p) return Fail(fmt::format("no product {} in this package set ({})", code, CodesOf(*packages_)));
    if (strict ? !installed(*p) : !present(*p)) {
      return Fail(fmt::format("product {} is not installed in {}: nothing to uninstall", Named(*p), registered_));
    }
    return 0;
  };
  if (!removeProduct_.empty()) {
    if (int r = check(removeProduct_, true)) return r;
  }
  for (const auto& code : options_.products) {
    if (int r = check(code, false)) return r;
  }
  std::vector<std::string> whole;
  std::vector<std::string> left;
  int count = 0;
  for (int i = 0; i < packages_->Count(); ++i) {
    auto p = packages_->Items(i);
    // Every present product is selected, because the folder is emptied as a whole. A present
    // product that Products= leaves out goes into left.
    p->SetSelected(present(*p));
    if (!p->Selected()) continue;
    ++count;
    whole.push_back(Named(*p));
    bool named = options_.products.empty();
    for (const auto& code : options_.products) named = named || platform::SameText(code, p->SysCpid());
    if (!named) left.push_back(Named(*p));
  }
  if (!left.empty()) {
    std::sort(whole.begin(), whole.end());
    return Fail(fmt::format("an uninstall removes the whole installation in {} ({}); name every product, or remove "
                            "one product's registration with its uninstall command (RemoveProduct=<code>)",
                            registered_, Join(whole, ", ")));
  }
  // A registered installation without any product found: its registration
  // is all that is left to remove.
  if (count == 0) {
    for (int i = 0; i < packages_->Count(); ++i) packages_->Items(i)->SetSelected(true);
  }
  // Only a RemoveProduct uninstall with at least two products recorded as installed is partial.
  // Process then skips its folder line.
  partial_ = !removeProduct_.empty() && record.InstalledCount() >= 2;
  if (partial_) {
    Say(fmt::format("uninstall: only {}: its shortcuts, uninstall entry and record go; the files stay for the other "
                    "products",
                    Named(*packages_->FindByCpid(removeProduct_))));
  }
  return 0;
}

int UnattendedRun::Process() {
  // Every check before the run says what it is about to do: the handler
  // makes the engine's again and would refuse the same way, but the run would
  // then report a failed operation.
  if (const SessionCheck check = session_->Check(); !check.ok()) return Refused(check);
  // Counted before the run, because the list shrinks to the selected packages once the handler
  // starts.
  int selected = 0;
  for (int i = 0; i < packages_->Count(); ++i) selected += packages_->Items(i)->Selected() ? 1 : 0;
  // The device's public drive is shown when the device info can be queried, else nothing.
  if (device_) {
    auto info = SysService().Query<IRkbAppsInstallInfoInt>();
    Say(fmt::format("upgrade: {} of {} package(s) onto the portable device {} and into its products' folders",
                    selected, packages_->Count(), info ? info->GetPublicDrive() : std::string()));
  } else if (!partial_) {
    Say(fmt::format("{}: {} of {} package(s) {} {}{}", op_->name, selected, packages_->Count(),
                    op_->kind == kKindUninstall ? "from" : "into", handler_->GetInstallPath(),
                    handler_->IsInstalled() ? " (installed)" : ""));
  }

  // The list shrinks to the selected packages when the run starts; the
  // progress callback reads it then.
  int reached = -1;
  // index points into the shrunk list, and reached keeps the last product started, which the
  // failure texts below use.
  handler_->SetOnProgress([&](int index) {
    reached = index;
    auto p = handler_->GetPackages()->Items(index);
    Say(fmt::format("[{}/{}] {} {} ({})", index + 1, handler_->GetPackages()->Count(), op_->name,
                    p ? p->DisplayName() : std::string("?"), p ? p->SysCpid() : std::string("?")));
  });
  // Begin may still refuse at the last moment; it goes through the same Refused texts.
  if (const SessionCheck check = session_->Begin(); !check.ok()) return Refused(check);
  if (handler_->DoProcess() == 0) {
    Say(fmt::format("{}: done", op_->name));
    return kExitDone;
  }
  auto list = handler_->GetPackages();
  const std::string why = handler_->GetErrorText();
  std::vector<std::string> done;
  // done lists the products before the one reached.
  for (int i = 0; i < reached && i < list->Count(); ++i) done.push_back(Named(*list->Items(i)));
  // A negative reached means the progress callback never fired.
  if (reached < 0) {
    return Fail(fmt::format("the {} failed before the first product{}; no product was {}", op_->name,
                            why.empty() ? "" : " (" + why + ")", op_->done));
  }
  // No error text with the last product reached means the products finished and the closing steps
  // did not. For example, with 3 packages and reached 2, all three are listed as done.
  if (why.empty() && reached == list->Count() - 1) {
    for (int i = reached; i < list->Count(); ++i) done.push_back(Named(*list->Items(i)));
    return Fail(fmt::format("the {} failed after every product was {} ({}): the final steps did not finish",
                            op_->name, op_->done, Join(done, ", ")));
  }
  // Otherwise the reached product failed. For an install or repair, the products done before it
  // are marked as not registered.
  auto failed = list->Items(reached);
  const std::string stopped = done.empty()
                                  ? fmt::format("no product was {} before it stopped", op_->done)
                                  : fmt::format("{} before it stopped: {}{}", op_->done, Join(done, ", "),
                                                op_->kind == kKindUninstall || device_ ? "" : " (not registered)");
  return Fail(fmt::format("{} of {} failed{}; {}", op_->name, failed ? Named(*failed) : std::string("?"),
                          why.empty() ? "" : " (" + why + ")", stopped));
}

// The upgrade: the handler has given every package its verdict, against the
// installation on the local disk or against the products on the portable
// device; the run shows them, narrows them to the products named, and checks
// what a device upgrade needs before anything is touched.
int UnattendedRun::Upgrade() {
  auto* upgrade = dynamic_cast<TUpgradeHander*>(frame_);
  // The handler decided device mode while loading. A handler that is not a TUpgradeHander counts
  // as local.
  device_ = upgrade && upgrade->DeviceMode();
  const std::string& given = options_.installPath;
  if (device_ && !given.empty()) {
    return Fail("InstallPath= does not go with an upgrade onto the portable device: its products keep their folders");
  }
  // A local upgrade may name its folder, but the folder must already exist.
  if (!device_ && !given.empty() && !platform::DirectoryExists(given)) {
    return Fail("InstallPath '" + given + "' does not exist (安装路径不存在，请重新选择！)");
  }
  ShowUpgradeTable();

  for (const auto& code : options_.products) {
    auto p = packages_->FindByCpid(code);
    if (!p) return Fail(fmt::format("no product {} in this package set ({})", code, CodesOf(*packages_)));
    // Each named product must have been selected by the handler's check. An empty status means the
    // device itself did not allow the upgrade.
    if (!p->Selected()) {
      return Fail(fmt::format("product {} cannot be upgraded: {}", Named(*p),
                              p->UpgradeStatus().empty() ? "the portable device does not allow its upgrade"
                                                         : p->UpgradeStatus()));
    }
  }
  int selected = 0;
  bool anyInstalled = false;
  bool allLatest = true;
  for (int i = 0; i < packages_->Count(); ++i) {
    auto p = packages_->Items(i);
    // Products= narrows the selection to the named products. Their eligibility was checked just
    // above, and every other product is cleared.
    if (!options_.products.empty()) {
      bool named = false;
      for (const auto& code : options_.products) named = named || platform::SameText(code, p->SysCpid());
      p->SetSelected(named);
    }
    selected += p->Selected() ? 1 : 0;
    // Only products with an installed version decide "all latest", so a set with nothing installed
    // ends as nothing to upgrade.
    if (!p->InstalledVer().empty()) {
      anyInstalled = true;
      allLatest = allLatest && p->UpgradeStatus() == kUpgradeStatusLatest;
    }
  }
  const std::string where = device_ ? "on the portable device" : "in " + handler_->GetInstallPath();
  if (selected == 0) {
    // Everything already up to date ends the run as done, not failed.
    if (anyInstalled && allLatest) {
      Say("upgrade: nothing to do: every installed product " + where + " is up to date");
      return kExitDone;
    }
    return Fail("nothing to upgrade: no product of this package set can be upgraded " + where +
                " (the status column says why)");
  }
  // Only a device upgrade needs the products to be on the device already.
  if (device_) {
    if (int r = CheckDevice()) return r;
  }
  return Process();
}

// product, current version, new version, status: as the upgrade window lists them.
void UnattendedRun::ShowUpgradeTable() {
  Say(device_ ? "upgrade: the products on the portable device"
              : "upgrade: the products installed in " + handler_->GetInstallPath());
  std::vector<std::array<std::string, 4>> rows{{"product", "current", "new", "status"}};
  for (int i = 0; i < packages_->Count(); ++i) {
    auto p = packages_->Items(i);
    rows.push_back({Named(*p), p->InstalledVer().empty() ? "-" : p->InstalledVer(),
                    p->Version().empty() ? "-" : p->Version(), p->UpgradeStatus().empty() ? "-" : p->UpgradeStatus()});
  }
  // Only the first three columns are padded; the status column comes last and stays as it is.
  std::array<size_t, 3> widths{};
  for (const auto& row : rows)
    for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  for (const auto& row : rows) {
    // Each column is padded to its widest cell plus two, measured with DisplayWidth, so rows with
    // Chinese names line up.
    Say("  " + PadRight(row[0], widths[0] + 2) + PadRight(row[1], widths[1] + 2) + PadRight(row[2], widths[2] + 2) +
        row[3]);
  }
}

// Before anything is touched: each product to upgrade is on the device (the
// upgrade stops at one that is not); the session checks the device itself.
int UnattendedRun::CheckDevice() {
  // Without device info nothing can be checked, so the run fails before anything is touched.
  auto info = SysService().Query<IRkbAppsInstallInfoInt>();
  if (!info) return Fail("the portable device's products cannot be read");
  for (int i = 0; i < packages_->Count(); ++i) {
    auto p = packages_->Items(i);
    // The check stops at the first selected product the device does not list.
    if (p->Selected() && !info->GetAppByCode(p->SysCpid())) {
      return Fail(fmt::format("product {} is not on the portable device, so it cannot be put there by an upgrade; "
                              "name the products to upgrade with Products=",
                              Named(*p)));
    }
  }
  return 0;
}

}  // namespace

bool IsSilentRun() {
  // A run is silent with Silent=1. It is also silent when any other parameter is, or is near, one
  // of the run's own names, in any letter case. For example, Operation=repair alone counts, and
  // ReadUnattendedOptions then reports the missing Silent=1.
  const auto& params = ParamService().Params();
  if (ParamService().GetParamValue("Silent") == "1") return true;
  for (size_t i = 0; i < params.Count(); ++i) {
    const std::string name = params.KeyAt(i);
    if (name != "Silent" && !NearName(name, true).empty()) return true;
  }
  return false;
}

std::string UnattendedUsage() {
  return "Install \"Silent=1;Operation=install|repair|uninstall|upgrade[;InstallPath=DIR][;Products=CODE,CODE]\" "
         "(an upgrade also as: Install ZelUpdate Silent=1)";
}

// The checks run in a fixed order and stop at the first that fails: unknown names, Silent,
// Operation, InstallPath, then Products. upgradeTool lets Operation be left out, and it then
// defaults to upgrade.
bool ReadUnattendedOptions(UnattendedOptions& options, std::string& wrongUse, bool upgradeTool) {
  const TParseParamService& service = ParamService();
  std::vector<std::string> problems;
  for (size_t i = 0; i < service.Params().Count(); ++i) {
    const std::string name = service.Params().KeyAt(i);
    // Every unknown name is collected, so one message lists them all, joined with "; ".
    if (IsKnownName(name)) continue;
    const std::string near = NearName(name, false);
    problems.push_back(near.empty() ? fmt::format("unknown parameter '{}'", name)
                                    : fmt::format("unknown parameter '{}' (did you mean {}?)", name, near));
  }
  if (!problems.empty()) {
    wrongUse = Join(problems, "; ");
    return false;
  }
  if (service.GetParamValue("Silent") != "1") {
    wrongUse = "an unattended run needs Silent=1";
    return false;
  }
  if (!service.HasParam("Operation") && !upgradeTool) {
    wrongUse = std::string("Operation is missing: Silent=1 needs Operation=") + kOperationNames;
    return false;
  }
  // Resetting first keeps nothing from an earlier call in the options.
  options = {};
  options.operation = service.HasParam("Operation") ? DecodeParamText(service.GetParamValue("Operation")) : "upgrade";
  if (!FindOperation(options.operation)) {
    wrongUse = "unknown Operation '" + options.operation + "' (" + kOperationNames + ")";
    return false;
  }
  // The upgrade tool accepts only the upgrade operation, in any letter case that SameText allows.
  if (upgradeTool && !platform::SameText(options.operation, "upgrade")) {
    wrongUse = "Install ZelUpdate is the upgrade tool: Operation=" + options.operation +
               " does not go with it (leave Operation out)";
    return false;
  }
  options.installPath = platform::Trim(DecodeParamText(service.GetParamValue("InstallPath")));
  // InstallPath given but blank after trimming is refused rather than treated as absent.
  if (service.HasParam("InstallPath") && options.installPath.empty()) {
    wrongUse = "InstallPath= names no folder";
    return false;
  }
  if (service.HasParam("Products")) {
    // Split on commas, each code trimmed and blank ones dropped: " A, ,B" gives A and B. If every
    // code is blank, the run is refused.
    for (const auto& code : platform::Split(DecodeParamText(service.GetParamValue("Products")), ',')) {
      const std::string c = platform::Trim(code);
      if (!c.empty()) options.products.push_back(c);
    }
    if (options.products.empty()) {
      wrongUse = "Products= names no product";
      return false;
    }
  }
  return true;
}

int RunUnattended(const UnattendedOptions& options, std::FILE* out, std::FILE* err) {
  // Each call builds its own run, so no state carries over between runs.
  return UnattendedRun(options, out, err).Go();
}

}  // namespace install
