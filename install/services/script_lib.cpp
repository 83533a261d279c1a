/*
 * Carries out hook-script commands: each TScriptLib method resolves its path argument against
 * AppPath and passes it to the installer's file, shortcut, process and message services. kMethods
 * fixes each method's dispatch identifier, parameter count and result kind. FindScriptMethod finds
 * an entry by name, ignoring case. InvokeScriptMethod switches on the identifier and turns missing
 * arguments into empty text.
 */
#include "install/services/script_lib.h"

#include "install/services/dir_tree.h"
#include "install/services/link_file.h"
#include "install/services/log.h"
#include "install/services/message_box.h"
#include "install/services/process_utils.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

std::string TScriptLib::BasePath(std::string_view relative) const {
  // For example, with AppPath "C:\App", "bin\x.exe" becomes "C:\App\bin\x.exe"; a relative
  // argument that starts with a backslash would give a doubled one.
  return platform::IncludeTrailingBackslash(appPath_) + std::string(relative);
}

void TScriptLib::DelShortCut(const std::string& aShortCutName, const std::string& aShortCutDirName) {
  // Makes the same two CreateLinkFile calls as CreateShortCut, but with an empty target and the
  // flag false: one for the Programs folder under the given directory, one for the desktop.
  CreateLinkFile("", aShortCutDirName, "", false, "", LinkLocation::kPrograms, aShortCutName, "");
  CreateLinkFile("", "", "", false, "", LinkLocation::kDesktop, aShortCutName, "");
}

void TScriptLib::CreateShortCut(const std::string& aDestRunFile, const std::string& aShortCutName,
                                const std::string& aShortCutDirName, const std::string& aRunParam,
                                const std::string& aIconFile) {
  // Only the run file is resolved against AppPath; the icon file and run parameters are passed on
  // exactly as given.
  const std::string target = BasePath(aDestRunFile);
  CreateLinkFile(target, aShortCutDirName, "", true, aIconFile, LinkLocation::kPrograms, aShortCutName, aRunParam);
  CreateLinkFile(target, "", "", true, aIconFile, LinkLocation::kDesktop, aShortCutName, aRunParam);
}

void TScriptLib::KillProcess(const std::string& aProcessName) {
  std::string error;
  // Matches processes by file name, so the argument is not resolved against AppPath; a failure is
  // only logged and the script sees nothing.
  if (!KillAllProcessByFileNameLike(aProcessName, error)) {
    WriteLogFmt("执行结束进程出错,src:[%s], err:%s", aProcessName, error);
  }
}

void TScriptLib::DeleteFile(const std::string& aFile) { ForceDeleteFile(BasePath(aFile)); }

void TScriptLib::DeleteDir(const std::string& aDir) { DeleteDirTree(BasePath(aDir)); }

bool TScriptLib::FileExists(const std::string& aFile) { return platform::FileExists(BasePath(aFile)); }

void TScriptLib::RunExe(const std::string& aExeFile, const std::string& aParam) {
  const std::string program = BasePath(aExeFile);
  // With parameters, the program is shell-opened with its own folder as the working folder;
  // without them, the bare path is started as a command line.
  if (!aParam.empty()) {
    platform::ShellOpen(program, aParam, platform::ExtractFilePath(program));
  } else {
    platform::StartCommandLine(program);
  }
}

void TScriptLib::InfoMsg(const std::string& aMsg) { ShowMsgBox(kMsgInfo, aMsg); }

namespace {

// In the order of the library's method table, which fixes the identifiers.
const std::vector<ScriptMethod> kMethods = {
    {32, "DelShortCut", 2, false, false}, {33, "CreateShortCut", 5, false, false},
    {34, "KillProcess", 1, false, false}, {35, "DeleteFile", 1, false, false},
    {36, "DeleteDir", 1, false, false},   {37, "FileExists", 1, true, false},
    {38, "RunExe", 2, false, false},      {39, "InfoMsg", 1, false, true},
};

}  // namespace

const std::vector<ScriptMethod>& ScriptLibMethods() { return kMethods; }

std::optional<ScriptMethod> FindScriptMethod(std::string_view name) {
  for (const auto& m : kMethods)
    if (platform::SameText(m.name, name)) return m;
  return std::nullopt;
}

bool InvokeScriptMethod(TScriptLib& lib, int dispId, const std::vector<std::optional<std::string>>& args) {
  // A missing index or a null argument becomes empty text; for example, RunExe called with one
  // argument gets an empty aParam and takes the command-line branch.
  auto arg = [&](size_t i) -> std::string { return i < args.size() && args[i] ? *args[i] : std::string(); };
  switch (dispId) {
    case 32: lib.DelShortCut(arg(0), arg(1)); return false;
    case 33: lib.CreateShortCut(arg(0), arg(1), arg(2), arg(3), arg(4)); return false;
    case 34: lib.KillProcess(arg(0)); return false;
    case 35: lib.DeleteFile(arg(0)); return false;
    case 36: lib.DeleteDir(arg(0)); return false;
    // Only FileExists passes back its result; an unknown identifier calls nothing and returns
    // false.
    case 37: return lib.FileExists(arg(0));
    case 38: lib.RunExe(arg(0), arg(1)); return false;
    case 39: lib.InfoMsg(arg(0)); return false;
    default: return false;
  }
}

}  // namespace install
