// The checks before an install as one table that both front ends run: the
// unattended run (the core's tests) and the wizard's pages (the page tests).
// A small package set lies in C:\Setup of a fresh prefix; each case arranges
// the machine, and each front end must refuse with the case's fault, say so
// in its own words and leave the prefix exactly as it was.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "install/core/package.h"
#include "install/core/setup_rules.h"
#include "install/core/setup_session.h"
#include "platform/fault_hook.h"
#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/testing/prefix_snapshot.h"
#include "platform/testing/temp_prefix.h"
#include "platform/text.h"

namespace install::session_cases {

enum class Arrange { kNothing, kNoSysCfg, kFullDisk, kReadOnlyFolder, kUserFiles };

struct SessionCase {
  const char* what;
  Arrange arrange;
  const char* askedFor;  // "": the set's own folder (the fast button, no InstallPath=)
  SessionFault fault;
  const char* printed;  // how the unattended run's error line goes on after "Install: "
  const char* shown;    // how the window's message begins
};

inline const std::vector<SessionCase>& SessionCases() {
  static const std::vector<SessionCase> cases = {
      {"no Syscfg.ini", Arrange::kNoSysCfg, "", SessionFault::kSetMissing,
       "no package set beside the installer: C:\\Setup\\Files\\Syscfg.ini is missing",
       "找不到安装包的配置文件[C:\\Setup\\Files\\Syscfg.ini]"},
      {"a full disk", Arrange::kFullDisk, "", SessionFault::kNotEnoughSpace, "not enough free space on drive C (",
       kSpaceShortText},
      {"a name with |", Arrange::kNothing, "C:\\bad|name", SessionFault::kNameInvalid,
       "InstallPath 'C:\\bad|name' is not a valid folder name", "安装路径[C:\\bad|name]中有Windows不允许的字符"},
      {"a blank in a folder of one's own", Arrange::kNothing, "C:\\My Apps", SessionFault::kNameInvalid,
       "InstallPath 'C:\\My Apps' contains a blank", kPathBlankText},
      {"a name with <", Arrange::kNothing, "C:\\Tax<2026", SessionFault::kNameInvalid,
       "InstallPath 'C:\\Tax<2026' is not a valid folder name", "安装路径[C:\\Tax<2026]中有Windows不允许的字符"},
      {"a folder of the user's files", Arrange::kUserFiles, "C:\\MyData", SessionFault::kDestinationUnfit,
       "install refused, nothing was changed: 文件夹[C:\\MyData]中已有其他文件", "文件夹[C:\\MyData]中已有其他文件"},
      {"a read-only folder", Arrange::kReadOnlyFolder, "C:\\ReadOnly\\Apps", SessionFault::kNotWritable,
       "InstallPath 'C:\\ReadOnly\\Apps' cannot be made: nothing can be written in C:\\ReadOnly\\",
       "无法在[C:\\ReadOnly\\]中创建安装目录"},
      {"the Windows folder", Arrange::kNothing, "C:\\Windows", SessionFault::kDestinationUnfit,
       "install refused, nothing was changed: [C:\\Windows]是驱动器根目录", "[C:\\Windows]是驱动器根目录"},
      {"a full disk", Arrange::kFullDisk, "", SessionFault::kNotEnoughSpace, "not enough free space on drive C (",
       kSpaceShortText},
  };
  return cases;
}

// A package whose facts come from the test rather than a setup file.
class TypedPackage : public TPackage {
 public:
  TypedPackage(std::string code, std::string type, bool installed, bool mandatory, bool defSelected)
      : TPackage(""), type_(std::move(type)) {
    SetSysCpid(code);
    SetInstalled(installed);
    SetMustSelected(mandatory);
    SetDefSelected(defSelected);
  }
  std::string SysCpType() const override { return type_; }

 private:
  std::string type_;
};

// One base product of 1 MiB (it counts 4 × round(1.5) = 8 M), installed by
// default into "C:\Program Files\Norvane\NorvaneTax".
inline void WriteSmallSet(const std::filesystem::path& driveC, bool withSysCfg = true) {
  using platform::testing::WriteHostFile;
  const auto base = driveC / "Setup/Files/Packages/base";
  WriteHostFile(base / "ZelSetup.ini",
                "[SytemInfo]\r\nSysCpid=NT100\r\nDisplayName=Base\r\n[SetupInfo]\r\nVersion=1.0.0\r\n"
                "Open=base.zip\r\nSysCpType=1\r\n[RegInfo]\r\nRootRegPath=&RootReg&\r\n");
  WriteHostFile(base / "install.xml", "<INSTALL/>");
  WriteHostFile(base / "base.zip", std::string(1048576, 'z'));
  if (withSysCfg) {
    WriteHostFile(driveC / "Setup/Files/Syscfg.ini",
                  "[Setup]\r\nMainPid=NT100\r\nInnerVersion=1\r\nareaCode=44\r\nRootRegPath=NorvaneTax\r\n"
                  "RegAppPathKey=InstalledPath\r\nInstallPath=C:\\Program Files\\Norvane\r\n");
  }
}

// A fresh prefix with the small set and the case's machine; writes into
// C:\ReadOnly fail as denied while it lives.
class CaseMachine {
 public:
  explicit CaseMachine(Arrange arrange) {
    WriteSmallSet(prefix.driveC(), arrange != Arrange::kNoSysCfg);
    std::filesystem::create_directories(prefix.driveC() / "Program Files");
    std::filesystem::create_directories(prefix.driveC() / "temp");
    switch (arrange) {
      case Arrange::kNothing:
      case Arrange::kNoSysCfg:
        break;
      case Arrange::kFullDisk: {
        platform::MachineConfig config = platform::Machine::Current().config();
        config.drives['C'].freeBytes = 1000;
        platform::Machine::Current().SaveConfig(config);
        break;
      }
      case Arrange::kReadOnlyFolder:
        std::filesystem::create_directories(prefix.driveC() / "ReadOnly");
        platform::SetFaultHandler([](platform::FaultOp op, std::string_view path) -> uint32_t {
          const bool write = op != platform::FaultOp::kDelete;
          return write && platform::FindText(path, "ReadOnly") != std::string::npos ? uint32_t{platform::kErrorAccessDenied} : 0u;
        });
        break;
      case Arrange::kUserFiles:
        platform::testing::WriteHostFile(prefix.driveC() / "MyData/thesis.docx", "the user's");
        break;
    }
  }
  ~CaseMachine() { platform::SetFaultHandler({}); }

  // Everything in the prefix but the logs, which say why a run refused, and
  // the work folders below C:\temp, which a loaded handler keeps as long as
  // it lives.
  std::string Snapshot() const {
    return platform::testing::SnapshotPrefix(prefix, [](const std::string& rel) {
      return rel.ends_with(".log") || rel.starts_with("drive_c/temp/");
    });
  }

  platform::testing::TempPrefix prefix;
};

}  // namespace install::session_cases
