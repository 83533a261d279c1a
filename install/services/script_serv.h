// Hook scripts: the installer calls "Start" before and "Finish" after an
// operation, once for the installer's own "Script.js" and once per package.
// Each call runs in a fresh JavaScript engine (no state survives from Start to
// Finish; a script that needs to carry something writes a file), with the
// library TScriptLib reachable as an object and through globals in any letter
// case, as the suite's scripts were written for the Windows Script Control.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "install/services/interfaces.h"
#include "install/services/script_lib.h"
#include "install/services/script_settings.h"

namespace install {

class IScriptServ : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{9F085452-73FF-4E47-B115-C193A682D817}");
  virtual void SetAppPath(std::string_view path) = 0;
  virtual std::string GetAppPath() const = 0;
  virtual void SetScriptFile(std::string_view path) = 0;
  virtual int Start(std::string_view argument) = 0;
  virtual int Finish(std::string_view argument) = 0;
};

class TRunScriptServ : public IScriptServ {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IScriptServ>(iid); }
  void SetAppPath(std::string_view path) override { lib_.SetAppPath(path); }
  std::string GetAppPath() const override { return lib_.AppPath(); }
  // Enabled when the file exists; a missing script makes the hooks no-ops.
  void SetScriptFile(std::string_view path) override;
  int Start(std::string_view argument) override { return RunScript("Start", argument); }
  int Finish(std::string_view argument) override { return RunScript("Finish", argument); }
  // 0, or -1 with "TRunScriptServ.RunScript err :<message>" in the log. A
  // script still running at the time limit is stopped; the message then
  // names the script file and the function.
  int RunScript(std::string_view functionName, std::string_view argument);

  bool enabled() const { return enabled_; }
  const std::string& scriptFile() const { return scriptFile_; }
  // The limit of one call: the program's setting (script_settings.h) unless
  // one is set here.
  std::chrono::milliseconds timeLimit() const { return timeLimit_.value_or(CurrentScriptSettings().timeLimit); }
  void SetTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

 private:
  std::string scriptFile_;
  bool enabled_ = false;
  std::optional<std::chrono::milliseconds> timeLimit_;
  TScriptLib lib_;
};

// The process-wide service, created on first use.
std::shared_ptr<TRunScriptServ> GetScriptServ();

// Runs one hook ("Start" or "Finish") of the "Script.js" in folder through the
// process-wide service, for an operation, with appPath as the script's
// application path: 0, or -1 with the error in the log. The installer's own
// script and every package's script are run this one way.
int RunHookScript(std::string_view folder, std::string_view appPath, std::string_view hook,
                  std::string_view operation);

enum class ScriptResult { kDone, kFailed, kTimedOut };

// Runs source and then the statement in one engine with the library bound,
// stopping it when both together run longer than timeLimit (time spent
// waiting for the person at a message box does not count); the engine's
// message in error on any failure. Exposed for tests.
ScriptResult RunScriptText(TScriptLib& lib, const std::string& sourceUtf8, const std::string& statement,
                           std::chrono::milliseconds timeLimit, std::string& error);

}  // namespace install
