// One operation of the installer, from the user's choice to its start, for
// both front ends: which handler does it, which folder it acts on and where
// that folder came from, which products it takes and why, and what refuses it
// before anything is touched. The window's pages and the unattended run ask
// the session and only word its answers their own way, so that the two can
// never decide differently.
//
// Threads: a session is made and loaded on one thread and then handed over
// whole (the window loads the first one on a worker while it builds itself,
// and the set-up page takes it from the future); it is never used from two
// threads at once. Its handler comes from the engine's classes directly, not
// through the service registry, which belongs to the window's thread.
//
// What is selected by default (the fast button, the custom list's first
// checks and an unattended run without Products= all take it):
// - install: every DefSelected product (also one whose files a run cut
//   short left behind), and every product that is not installed yet and is
//   MustSelected or a base product (SysCpType "1");
// - repair: every installed product, and every product that is not
//   installed yet and cannot be left out (MustSelected or a base product);
// - uninstall: every product, since the whole installation folder goes;
// - upgrade: the upgrade handler's verdict for each product.
// A product that is not installed and is MustSelected or a base product is
// locked: no choice of the user leaves it out of an install or a repair.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/device_upgrade_check.h"
#include "install/core/packages_handler.h"

namespace install {

enum class Operation { kInstall, kRepair, kUninstall, kUpgrade };

struct OperationTerms {
  Operation operation;
  const char* name;  // as the command line names it
  const char* word;  // as the user's texts name it ("安装")
  uint8_t kind;      // the handler's kind
  const char* done;  // what happened to a product ("installed")
};
const OperationTerms& TermsOf(Operation operation);
// The operation of a name, letter case aside; null for none.
const OperationTerms* FindOperation(std::string_view name);

enum class DestinationSource {
  kAskedFor,    // the user's folder (InstallPath=, the path box, the folder dialog)
  kRegistered,  // the folder the registry names for this installation
  kSetDefault,  // InstallPath and RootRegPath of Files\Syscfg.ini
};

enum class SessionFault {
  kNone,
  kSetMissing,        // no Files\Syscfg.ini beside the installer
  kDestinationUnfit,  // not absolute, a protected or foreign folder, another installation's
  kDriveMissing,      // the drive does not exist or is not ready
  kNameInvalid,       // a name Windows does not allow, or a blank in a folder of one's own
  kNotWritable,       // the folder cannot be made or takes no file
  kNotEnoughSpace,    // the selection needs more than the drive has free
  kNothingInstalled,  // repair or uninstall without an installation
  kProductRunning,    // a product's program runs (an upgrade of the portable device)
  kDeviceNotStarted,  // the portable device was never started on this PC
};

// Which case of its fault a refusal is, for texts that say more than the
// fault does.
enum class FaultDetail {
  kNone,
  kNotAbsolute,             // kDestinationUnfit
  kInstalledElsewhere,      // kDestinationUnfit: install while registered in another folder
  kNotTheInstallation,      // kDestinationUnfit: repair, uninstall of another folder
  kRegisteredNotAbsolute,   // kDestinationUnfit: the registry names no absolute folder
  kRefusedByEngine,         // kDestinationUnfit: the engine's own checks (setup_checks.h)
  kNoDrive,                 // kDriveMissing
  kDriveNotReady,           // kDriveMissing
  kBadName,                 // kNameInvalid
  kBlank,                   // kNameInvalid
  kPartIsFile,              // kNotWritable
  kFolderTakesNoFile,       // kNotWritable
};

struct SessionCheck {
  SessionFault fault = SessionFault::kNone;
  FaultDetail detail = FaultDetail::kNone;
  std::string text;   // the user's text, as the window shows it
  std::string where;  // the drive, folder, file or program concerned
  double requiredMB = 0;  // kNotEnoughSpace
  double freeGB = 0;
  bool ok() const { return fault == SessionFault::kNone; }
};

enum class SelectionReason {
  kNotTaken,
  kDefSelected,         // install: DefSelected in its ZelSetup.ini
  kMustSelected,        // MustSelected and not installed yet
  kBaseProduct,         // SysCpType "1" and not installed yet
  kInstalled,           // repair: installed
  kWholeInstallation,   // uninstall
  kUpgradable,          // the upgrade handler's verdict
};
struct ProductChoice {
  PackagePtr package;
  SelectionReason reason = SelectionReason::kNotTaken;
  bool taken() const { return reason != SelectionReason::kNotTaken; }
};

// Whether no choice of the user leaves the product out of an install or a
// repair.
bool IsLockedProduct(const IPackage& package);
// The default selection of an operation over a package set (the rule above).
std::vector<ProductChoice> DefaultSelection(Operation operation, const IPackages& packages);

// A new handler of the engine for an operation kind, with the processor of
// the same kind; null when the kind has none.
HandlerPtr NewEngineHandler(uint8_t kind);

using HandlerSource = std::function<HandlerPtr(uint8_t kind)>;
using FreeSpaceProbe = std::function<double(const std::string& path)>;

class SetupSession {
 public:
  explicit SetupSession(Operation operation, HandlerSource source = NewEngineHandler);

  // Makes the handler and loads the package set, in the folder asked for
  // ("" for none). 0, or -1 with LoadFailure() ("" when the handler has
  // said why in its error text).
  int Load(std::string_view askedFor = {});
  const std::string& LoadFailure() const { return loadFailure_; }

  Operation operation() const { return operation_; }
  const OperationTerms& terms() const { return TermsOf(operation_); }
  const HandlerPtr& handler() const { return handler_; }
  PackagesPtr packages() const;

  // The folder the operation acts on, and where it came from.
  std::string Destination() const;
  DestinationSource Source() const { return source_; }
  // The user's folder replaces the one in use.
  void AskFor(std::string_view folder);
  // The folder this installation is in ("" when there is none): the
  // registry's, or the set's default folder when an installation is there
  // without the suite's registry value.
  const std::string& Installation() const { return installation_; }

  // Marks the default selection on the packages; returns it with the reasons.
  std::vector<ProductChoice> SelectDefault();

  // Free space of a path's drive in gigabytes; the host's by default.
  void SetFreeSpaceProbe(FreeSpaceProbe probe) { freeGB_ = std::move(probe); }
  // The products an upgrade must find stopped (and, onto the portable
  // device, started once), asked when the checks run. By default those of
  // the plugged device when the upgrade goes onto it, else none.
  void SetDeviceFacts(std::function<DeviceUpgradeFacts()> facts) { deviceFacts_ = std::move(facts); }

  // What refuses the operation whatever is selected: the package set and
  // the installation the operation needs.
  SessionCheck CheckInstallation() const;
  // Everything that refuses the operation before it touches anything, for
  // the selection marked on the packages.
  SessionCheck Check() const;

  // The moment an operation begins: the checks once more, for what the
  // user may have changed since; then the front end runs the handler. Every operation of either front end passes
  // here just before the handler runs, and nothing before it has touched a
  // file or the registry; what an operation needs loaded belongs here.
  SessionCheck Begin();

 private:
  SessionCheck CheckDestination() const;
  SessionCheck CheckSpace() const;
  SessionCheck CheckDevice() const;
  void FindInstallation();

  Operation operation_;
  HandlerSource newHandler_;
  FreeSpaceProbe freeGB_;
  std::function<DeviceUpgradeFacts()> deviceFacts_;
  HandlerPtr handler_;
  DestinationSource source_ = DestinationSource::kSetDefault;
  std::string installation_;
  std::string loadFailure_;
};

}  // namespace install
