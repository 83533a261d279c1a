#include "install/core/setup_checks.h"

#include <fmt/printf.h>

#include <vector>

#include "install/core/operation_handlers.h"
#include "install/services/ini_file.h"
#include "install/services/sys_cfg.h"
#include "install/services/uninstall_record.h"
#include "platform/delay_load.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {

constexpr char kNoPackageSetText[] = "找不到安装包的配置文件[%s]，本次%s已取消。";
constexpr char kNoFolderText[] = "安装目录[%s]为空、不是完整路径或是驱动器的根目录，本次%s已取消，没有改动任何文件。";
constexpr char kProtectedFolderText[] =
    "[%s]是驱动器根目录、Windows或系统文件夹、Program Files、用户文件夹、桌面或文档，不能作为安装目录，本次%s已取消，"
    "没有改动任何文件。";
constexpr char kForeignFolderText[] =
    "文件夹[%s]中已有其他文件，且不是本软件的安装目录（%s），请选择一个空文件夹或新文件夹。本次%s已取消，没有改动任何文件。";
constexpr char kNotThisInstallationText[] =
    "文件夹[%s]不是本软件的这个安装（%s），本次%s已取消，没有改动任何文件和注册表。";

// The texts name the operation the user chose.
struct OperationWord {
  const char* name;
  const char* word;
};
constexpr OperationWord kWords[] = {
    {"install", "安装"}, {"repair", "修复"}, {"uninstall", "卸载"}, {"upgrade", "升级"}};

std::string WordOf(std::string_view name) {
  for (const auto& w : kWords)
    if (name == w.name) return w.word;
  return std::string(name);
}

SetupCheck Fault(SetupFault fault, std::string text) { return {fault, std::move(text)}; }

// The removal's own guard decides; only the wording tells a folder of no
// name of its own ("", "Files", "\", "C:\") from a folder of the system or
// the user.
SetupCheck CheckFolderItself(const InstallationFacts& facts) {
  if (!platform::IsProtectedFolder(facts.folder)) return {};
  const std::string text = platform::Trim(facts.folder);
  const std::string normal = platform::ExcludeTrailingBackslash(platform::NormalizeWindowsPath(text));
  if (text.empty() || !platform::IsAbsoluteWindowsPath(text) ||
      normal.size() <= platform::ExtractFileDrive(normal).size()) {
    return Fault(SetupFault::kNoFolder, fmt::sprintf(kNoFolderText, facts.folder, facts.operation));
  }
  return Fault(SetupFault::kProtectedFolder, fmt::sprintf(kProtectedFolderText, facts.folder, facts.operation));
}

bool FolderIsEmpty(const std::string& folder) {
  std::vector<platform::FindData> entries;
  platform::FindFiles(platform::IncludeTrailingBackslash(folder) + "*", entries);
  return entries.empty();
}

enum class StaticInfo { kAgrees, kMissing, kDiffers };

// Whether the folder's static information is this suite's, by type and
// region as the install's own check compares them (letter case aside, a key
// the set leaves empty not compared); else why not.
StaticInfo ReadStaticInfo(const InstallationFacts& facts, std::string& why) {
  const std::string cfg = platform::IncludeTrailingBackslash(facts.folder) + kStaticInfoRelative;
  const auto ini = platform::FileExists(cfg) ? IniFile::Load(cfg) : std::nullopt;
  if (!ini) {
    why = fmt::sprintf("没有安装信息文件[%s]", cfg);
    return StaticInfo::kMissing;
  }
  const std::pair<const char*, const std::string*> keys[] = {{"appType", &facts.appType},
                                                             {"areaCode", &facts.areaCode}};
  for (const auto& [key, wanted] : keys) {
    const std::string found = ini->ReadString(kStaticInfoSection, key);
    if (!wanted->empty() && !platform::SameText(found, *wanted)) {
      why = fmt::sprintf("[%s]中的%s为[%s]，本安装包为[%s]", cfg, key, found, *wanted);
      return StaticInfo::kDiffers;
    }
  }
  return StaticInfo::kAgrees;
}

}  // namespace

bool SameFolder(std::string_view a, std::string_view b) {
  auto canonical = [](std::string_view p) {
    return platform::ExcludeTrailingBackslash(platform::NormalizeWindowsPath(platform::Trim(p)));
  };
  return platform::SameText(canonical(a), canonical(b));
}

SetupCheck CheckPackageSet(std::string_view sourcePath, std::string_view operation) {
  const std::string sysCfg = platform::IncludeTrailingBackslash(sourcePath) + kSysCfgRelativePath;
  if (platform::FileExists(sysCfg)) return {};
  return Fault(SetupFault::kNoPackageSet, fmt::sprintf(kNoPackageSetText, sysCfg, std::string(operation)));
}

SetupCheck CheckNewDestination(const InstallationFacts& facts) {
  if (SetupCheck c = CheckFolderItself(facts); !c.ok()) return c;
  if (!platform::DirectoryExists(facts.folder) || FolderIsEmpty(facts.folder)) return {};
  // A run of this installation that was cut short left its files there
  // before any static information.
  if (SameFolder(TUnInstallRecordMgr(facts.recordFile).InstallFolder(), facts.folder)) return {};
  std::string why;
  if (ReadStaticInfo(facts, why) == StaticInfo::kAgrees) return {};
  return Fault(SetupFault::kForeignFolder, fmt::sprintf(kForeignFolderText, facts.folder, why, facts.operation));
}

SetupCheck CheckThisInstallation(const InstallationFacts& facts) {
  if (SetupCheck c = CheckFolderItself(facts); !c.ok()) return c;
  auto refuse = [&](const std::string& why) {
    return Fault(SetupFault::kNotThisInstallation,
                 fmt::sprintf(kNotThisInstallationText, facts.folder, why, facts.operation));
  };
  if (!facts.registeredFolder.empty() && !SameFolder(facts.registeredFolder, facts.folder)) {
    return refuse(fmt::sprintf("注册表记录的安装目录是[%s]", facts.registeredFolder));
  }
  const std::string recorded = TUnInstallRecordMgr(facts.recordFile).InstallFolder();
  if (!recorded.empty() && !SameFolder(recorded, facts.folder)) {
    return refuse(fmt::sprintf("安装记录[%s]中的安装目录是[%s]", facts.recordFile, recorded));
  }
  // Nothing there to touch: what is left is this installation's own
  // registration.
  if (!platform::DirectoryExists(facts.folder) || FolderIsEmpty(facts.folder)) return {};
  // A run cut short may have removed the static information, or not yet
  // written it; the record that names the folder still stands for it. A
  // mismatch of type or region is never this installation.
  std::string why;
  const StaticInfo found = ReadStaticInfo(facts, why);
  if (found == StaticInfo::kAgrees || (found == StaticInfo::kMissing && !recorded.empty())) return {};
  return refuse(why);
}

SetupCheck CheckBeforeTouching(IPackagesHandler& handler) {
  if (std::string why; !platform::LoadLateLibraries(&why)) return {SetupFault::kLibraryMissing, why};
  auto* frame = dynamic_cast<TInstallFrameHandler*>(&handler);
  if (!frame) return {};
  auto* install = dynamic_cast<TInstallHander*>(frame);
  const std::string name = frame->OperationName();
  const bool repair = install && name == "install" && !install->Register();
  InstallationFacts facts;
  facts.operation = WordOf(repair ? "repair" : name);
  if (SetupCheck c = CheckPackageSet(handler.GetSourcePath(), facts.operation); !c.ok()) return c;
  if (install && !install->ActsOnLocalFolder()) return {};
  facts.folder = handler.GetInstallPath();
  facts.registeredFolder = frame->RegisteredPath();
  facts.recordFile = frame->RecordDir() + kInstallRecordName;
  const TSysPro& pro = frame->SysCfg().SysPro();
  facts.appType = pro.appType();
  facts.areaCode = pro.areaCode();
  if (name == "uninstall" || repair) return CheckThisInstallation(facts);
  if (install) return CheckNewDestination(facts);
  return {};
}

}  // namespace install
