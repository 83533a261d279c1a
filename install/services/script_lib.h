// The function library that hook scripts reach as the object "TScriptLib" and
// as globals. Every path argument is relative to AppPath: in a package hook
// that is the package's unpack folder, in the installer hook the installer's
// own folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace install {

class TScriptLib {
 public:
  void SetAppPath(std::string_view path) { appPath_ = path; }
  const std::string& AppPath() const { return appPath_; }

  // AppPath, a backslash when it has none, and the argument unchanged.
  std::string BasePath(std::string_view relative) const;

  void DelShortCut(const std::string& aShortCutName, const std::string& aShortCutDirName);
  void CreateShortCut(const std::string& aDestRunFile, const std::string& aShortCutName,
                      const std::string& aShortCutDirName, const std::string& aRunParam, const std::string& aIconFile);
  void KillProcess(const std::string& aProcessName);
  void DeleteFile(const std::string& aFile);
  void DeleteDir(const std::string& aDir);
  bool FileExists(const std::string& aFile);
  void RunExe(const std::string& aExeFile, const std::string& aParam);
  void InfoMsg(const std::string& aMsg);

 private:
  std::string appPath_;
};

// The library's dispatch table: each published method with its dispatch
// identifier (32 + its place in the method table) and parameter count. Scripts
// reach the methods by name in any letter case.
struct ScriptMethod {
  int dispId;
  const char* name;
  int paramCount;
  bool returnsBool;
  // Waits for the person at the screen: the time is not the script's own.
  bool waitsForPerson;
};
const std::vector<ScriptMethod>& ScriptLibMethods();
// The method for a name, ignoring case.
std::optional<ScriptMethod> FindScriptMethod(std::string_view name);
// Calls a method by dispatch identifier. args are in declaration order; a
// missing (null) argument arrives as std::nullopt and is taken as empty text.
// Returns the method's boolean result (false for methods without result).
bool InvokeScriptMethod(TScriptLib& lib, int dispId, const std::vector<std::optional<std::string>>& args);

}  // namespace install
