// The setup session decides what an operation takes and what refuses it; the
// unattended run only prints its answers. The refusals of the shared table
// (the page tests run the same table through the wizard), where a
// destination comes from, and the default selection.
#include <gtest/gtest.h>

#include <cstdio>

#include "install/core/operation_handlers.h"
#include "install/core/setup_session.h"
#include "install/core/tests/session_cases.h"
#include "install/core/unattended.h"
#include "platform/registry.h"

namespace install {
namespace {

using session_cases::CaseMachine;
using session_cases::TypedPackage;

HandlerSource FromSetup() {
  return [](uint8_t kind) {
    HandlerPtr handler = NewEngineHandler(kind);
    if (handler) handler->SetSourcePath("C:\\Setup\\");
    return handler;
  };
}

// Collects the whole temporary file from its start and keeps the text up to the first newline, or
// all of it when there is none. The rewind is needed because the run leaves the file position at
// the end of what it wrote.
std::string FirstLineOf(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text.substr(0, text.find('\n'));
}

// Each shared case goes down two roads on the same arranged machine. A session must give the
// case's fault and the start of its text. RunUnattended with the same folder must exit failed,
// with the case's printed words on the first line of err. The snapshot taken first must still
// match at the end, so neither road may change the machine.
TEST(SetupSessionTest, TheUnattendedRunRefusesAsTheSessionDoesAndTouchesNothing) {
  RegisterEngineClasses();
  for (const auto& c : session_cases::SessionCases()) {
    SCOPED_TRACE(c.what);
    CaseMachine machine(c.arrange);
    const std::string before = machine.Snapshot();

    SetupSession session(Operation::kInstall, FromSetup());
    session.Load(c.askedFor);
    // The default selection comes before Check, as in the wizard, so the check sees the products
    // an install would take.
    session.SelectDefault();
    const SessionCheck check = session.Check();
    EXPECT_EQ(check.fault, c.fault) << check.text;
    EXPECT_TRUE(check.text.starts_with(c.shown)) << check.text;

    UnattendedOptions options;
    options.operation = "install";
    options.installPath = c.askedFor;
    options.setFolder = "C:\\Setup\\";
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(RunUnattended(options, out, err), kExitFailed);
    const std::string line = FirstLineOf(err);
    // The run's Fail puts "Install: " before every failure, so the case's printed text must follow
    // that prefix directly.
    EXPECT_TRUE(line.starts_with(std::string("Install: ") + c.printed)) << line;
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(machine.Snapshot(), before);
  }
}

// Each case checks which of the three sources the session picked and the folder it ended on. For
// example, C:\Other asked for against a registered C:\Tax keeps the asked folder as the
// destination, but Check then refuses it as unfit.
TEST(SetupSessionTest, TheDestinationSaysWhereItCameFrom) {
  RegisterEngineClasses();
  constexpr char kDefault[] = "C:\\Program Files\\Norvane\\NorvaneTax";
  struct Case {
    const char* what;
    Operation operation;
    const char* registered;  // the registry's folder, made on disk; "" for none
    const char* askedFor;
    DestinationSource source;
    const char* destination;
    SessionFault fault;
  };
  const Case cases[] = {
      {"nothing asked, nothing registered", Operation::kInstall, "", "", DestinationSource::kSetDefault, kDefault,
       SessionFault::kNone},
      {"asked for", Operation::kInstall, "", "C:\\Tax", DestinationSource::kAskedFor, "C:\\Tax", SessionFault::kNone},
      {"registered", Operation::kInstall, "C:\\Tax", "", DestinationSource::kRegistered, "C:\\Tax",
       SessionFault::kNone},
      {"asked for elsewhere than registered", Operation::kInstall, "C:\\Tax", "C:\\Other",
       DestinationSource::kAskedFor, "C:\\Other", SessionFault::kDestinationUnfit},
      {"repair of nothing", Operation::kRepair, "", "", DestinationSource::kSetDefault, kDefault,
       SessionFault::kNothingInstalled},
      {"uninstall of nothing", Operation::kUninstall, "", "", DestinationSource::kSetDefault, kDefault,
       SessionFault::kNothingInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CaseMachine machine(session_cases::Arrange::kNothing);
    // An empty registered text means no registration. Otherwise the folder is first made on disk
    // under the test prefix and then written as InstalledPath under the current user's key, so the
    // session finds a registered folder that exists.
    if (*c.registered) {
      std::filesystem::create_directories(machine.prefix.Host(c.registered));
      platform::RegKey key;
      ASSERT_EQ(platform::RegKey::Create(platform::RegRoot::kCurrentUser, "Software\\Norvane\\NorvaneTax", key), 0u);
      ASSERT_EQ(key.WriteString("InstalledPath", c.registered), 0u);
    }
    SetupSession session(c.operation, FromSetup());
    // Load must succeed even for a repair or uninstall of nothing; only Check afterwards refuses
    // them.
    ASSERT_EQ(session.Load(c.askedFor), 0) << session.LoadFailure();
    session.SelectDefault();
    EXPECT_EQ(session.Source(), c.source);
    EXPECT_EQ(session.Destination(), c.destination);
    const SessionCheck check = session.Check();
    EXPECT_EQ(check.fault, c.fault) << check.text;
  }
}

// Six typed packages go through DefaultSelection once per operation, and each row gives the reason
// expected for install and for repair. For example, NT600 (type 1, mandatory, installed) is not
// taken for install but is taken as installed for repair. Every package of an uninstall must get
// kWholeInstallation.
TEST(SetupSessionTest, OneRuleSelectsByDefaultWithTheReason) {
  using R = SelectionReason;
  struct Row {
    const char* code;
    const char* type;
    bool defSelected, mandatory, installed;
    R install, repair;
    bool locked;
  };
  const Row rows[] = {
      {"NT100", "1", false, false, false, R::kBaseProduct, R::kBaseProduct, true},
      {"NT200", "2", true, false, false, R::kDefSelected, R::kNotTaken, false},
      {"NT300", "2", false, false, false, R::kNotTaken, R::kNotTaken, false},
      {"NT400", "2", false, true, false, R::kMustSelected, R::kMustSelected, true},
      {"NT500", "2", true, false, true, R::kDefSelected, R::kInstalled, false},
      {"NT600", "1", false, true, true, R::kNotTaken, R::kInstalled, false},
  };
  TPackages packages;
  for (const auto& r : rows) {
    packages.Add(std::make_shared<TypedPackage>(r.code, r.type, r.installed, r.mandatory, r.defSelected));
  }
  const auto install = DefaultSelection(Operation::kInstall, packages);
  const auto repair = DefaultSelection(Operation::kRepair, packages);
  const auto uninstall = DefaultSelection(Operation::kUninstall, packages);
  // The three selections are indexed together with the rows, so each must keep one entry per
  // package in the order added. Only the size of the install selection is asserted.
  ASSERT_EQ(install.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].code);
    EXPECT_EQ(install[i].reason, rows[i].install);
    EXPECT_EQ(repair[i].reason, rows[i].repair);
    EXPECT_EQ(uninstall[i].reason, R::kWholeInstallation);
    // Locking is read from the install entries. In these rows only NT100 (type 1, not installed)
    // and NT400 (mandatory, not installed) are locked. NT600 is both type 1 and mandatory, but it
    // is installed and not locked.
    EXPECT_EQ(IsLockedProduct(*install[i].package), rows[i].locked);
  }
}

}  // namespace
}  // namespace install
