// A disk that fills up half way through an install, a repair and an uninstall,
// driven through the handlers with the host layer's fault hook: the operation
// fails with the system's text for error 112, in its result and in the log;
// the files the user keeps are untouched; and the installation stays usable,
// so that a repair afterwards leaves exactly what an undisturbed run leaves
// (files, registry, record folder, shortcuts).
#include "install/core/tests/engine_fixture.h"
#include "platform/fault_hook.h"
#include "platform/text.h"

namespace install {
namespace {

using platform::FaultOp;

constexpr uint32_t kErrorDiskFull = 112;

enum class Arrange { kNothing, kInstalled };

struct Case {
  const char* name;
  uint8_t kind;
  Arrange arrange;
  // The disk fills at the first operation of this kind on a path that holds
  // this text; from then on every write and folder creation fails.
  FaultOp trigger;
  const char* pathPart;
  // A file the user changed that the operation keeps ("" for none).
  const char* keptFile;
};

// The user's own contents, written into the installation before the run.
constexpr char kUserContent[] = "the user's own lines";

class FullDiskTest : public EngineTest {
 protected:
  void TearDown() override {
    platform::SetFaultHandler({});
    EngineTest::TearDown();
  }

  // The logs lie on another disk: they are written throughout, as the
  // details must be readable afterwards.
  static void FillDiskAt(FaultOp trigger, std::string pathPart) {
    auto full = std::make_shared<bool>(false);
    platform::SetFaultHandler([=](FaultOp op, std::string_view path) -> uint32_t {
      if (path.ends_with(".log")) return 0;
      if (!*full && op == trigger && platform::FindText(path, pathPart) != std::string::npos) *full = true;
      if (*full && op == trigger) return kErrorDiskFull;
      if (*full && (op == FaultOp::kWrite || op == FaultOp::kCreateFolder)) return kErrorDiskFull;
      return 0;
    });
  }

  void Arranged(const Case& c) {
    if (c.arrange != Arrange::kInstalled) return;
    InstallAll();
    if (*c.keptFile) WriteHostFile(Installed(c.keptFile), kUserContent);
  }

  int Run(uint8_t kind, std::string* error = nullptr) {
    auto h = Loaded(kind);
    const int result = h->DoProcess();
    if (error) *error = h->GetErrorText();
    return result;
  }
};

TEST_F(FullDiskTest, AFullDiskFailsTheOperationWithTheSystemsTextAndARepairCompletesIt) {
  const Case cases[] = {
      {"install: the record folder's copy", kKindInstall, Arrange::kNothing, FaultOp::kWrite, "\\NorvaneInstall\\", ""},
      {"install: unpacking", kKindInstall, Arrange::kNothing, FaultOp::kWrite, "\\temp\\", ""},
      // A new folder goes into place in one move (from the work folder); the
      // file-by-file walk that follows its failure needs space.
      {"install: the file walk", kKindInstall, Arrange::kNothing, FaultOp::kRename, "\\lib", ""},
      {"install: the shortcuts", kKindInstall, Arrange::kNothing, FaultOp::kWrite, ".lnk", ""},
      {"repair: the file walk", kKindInstall, Arrange::kInstalled, FaultOp::kWrite, "\\NorvaneTax\\", "config.ini"},
      {"repair: the static information", kKindInstall, Arrange::kInstalled, FaultOp::kWrite, "ZelStatic.cfg",
       "config.ini"},
      {"uninstall: the file walk", kKindUninstall, Arrange::kInstalled, FaultOp::kDelete, "\\NorvaneTax\\Tools\\",
       "data/user.db"},
      {"uninstall: the record", kKindUninstall, Arrange::kInstalled, FaultOp::kWrite, "InstallRecord.ini",
       "data/user.db"},
  };
  const std::string diskFull = GetLastErrorText(kErrorDiskFull);
  ASSERT_NE(diskFull.find("磁盘空间不足"), std::string::npos) << diskFull;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same arrangement and a repair, with no fault on the way.
    std::string expected;
    InOwnPrefix([&](const TempPrefix& own) {
      Arranged(c);
      if (c.kind == kKindUninstall) {
        EXPECT_EQ(Run(kKindUninstall), 0) << Log();
      }
      EXPECT_EQ(Run(kKindInstall), 0) << Log();
      expected = InstallationSnapshot(own);
    });
    InOwnPrefix([&](const TempPrefix& own) {
      Arranged(c);
      const size_t logBefore = Log().size();
      FillDiskAt(c.trigger, c.pathPart);
      std::string error;
      EXPECT_EQ(Run(c.kind, &error), -1);
      platform::SetFaultHandler({});
      EXPECT_NE(error.find(diskFull), std::string::npos) << error;
      EXPECT_NE(Log().substr(logBefore).find(diskFull), std::string::npos) << Log().substr(logBefore);
      if (*c.keptFile) {
        EXPECT_EQ(ReadHostFile(Installed(c.keptFile)), kUserContent);
      }

      // Space was freed: a repair completes the installation.
      ASSERT_EQ(Run(kKindInstall, &error), 0) << error << Log().substr(logBefore);
      EXPECT_EQ(platform::testing::SnapshotDiff(expected, InstallationSnapshot(own)), "");
    });
  }
}

// The static information (region, type, versions) that every later repair
// and upgrade checks is written whole or not at all: whichever of the writes
// to its file fails, a repair afterwards completes the installation. A file
// with the region but without the type made the repair refuse the
// installation as one of another type.
TEST_F(FullDiskTest, TheStaticInformationIsWrittenWholeOrNotAtAll) {
  std::string expected;
  InOwnPrefix([&](const TempPrefix& own) {
    EXPECT_EQ(Run(kKindInstall), 0) << Log();
    expected = InstallationSnapshot(own);
  });
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("failing write " + std::to_string(failing));
    InOwnPrefix([&](const TempPrefix& own) {
      auto seen = std::make_shared<int>(0);
      platform::SetFaultHandler([=](FaultOp op, std::string_view path) -> uint32_t {
        if (op != FaultOp::kWrite || platform::FindText(path, "ZelStatic.cfg") == std::string::npos) return 0;
        return ++*seen == failing ? kErrorDiskFull : 0;
      });
      Run(kKindInstall);
      platform::SetFaultHandler({});
      std::string error;
      ASSERT_EQ(Run(kKindInstall, &error), 0) << error << Log();
      EXPECT_EQ(platform::testing::SnapshotDiff(expected, InstallationSnapshot(own)), "");
    });
  }
}

}  // namespace
}  // namespace install
