// ZelEmergency: brings the product folder it lies in up to date in one
// unattended pass. No window; everything it has to say goes to
// ZelEmergency.log when the machine's debug switch is on. The suite starts it
// without arguments and any it is given are ignored, except --help.
//
// Exit codes: 0 the folder was updated; 3 nothing to do (the files are
// current, or the update is not for this machine's region, or another pass
// runs from the same folder); 1 the pass failed (manifest or package could
// not be fetched, an invalid manifest, a package that does not verify, an
// installation that was rolled back). 2, wrong use for the other tools,
// never comes from here: ZelEmergency takes no arguments.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "emergency/debug_log.h"
#include "emergency/process_utils.h"
#include "emergency/update_mgr.h"
#include "platform/machine.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNothingToDo = 3;

constexpr const char* kHelp =
    "usage: ZelEmergency [--help]\n"
    "Brings the product folder it lies in up to date in one pass: fetches the update manifest\n"
    "(ZelEmergency.ini beside it, [system] EmergencyConfigUrl) and its signature file (the key:\n"
    "[settings] PackagePublicKey, the product: [settings] Product), checks the machine's region\n"
    "(C:\\Norvane\\Common\\NVCommon.ini) and the files' MD5 digests, downloads the package,\n"
    "installs it with backups, restarts the product program and starts norvanebgup.exe.\n"
    "It logs to ZelEmergency.log beside itself when C:\\Norvane\\Common\\ZelConfig.ini has\n"
    "[system] debugswitch=1. Other arguments are ignored.\n"
    "Exit codes: 0 updated, 3 nothing to do, 1 failed.\n";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  platform::ReadTimeZoneOnce();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelp, stdout);
      return kExitUpdated;
    }
  }
  // Taken before anything is started, so that no child carries it on.
  const bool restarted = emergency::TakeRestartMark();
  std::string error;
  if (!platform::InitMachine(&error)) return kExitFailed;
  emergency::InitDebugLog();

  // One pass per folder: the mutex is named after the program's full path,
  // so copies in other product folders run independently.
  std::string name = platform::ReplaceAll(platform::GetModuleFileName(), "\\", "/");
  emergency::WriteLog("ZelEmergency.exe互斥量: " + name);
  bool existed = false;
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(name, true, existed);
  if (mutex && existed) return kExitNothingToDo;

  emergency::TUpdateMgr& manager = emergency::UpdateMgr();
  manager.StartedByRestart = restarted;
  switch (manager.Run()) {
    case emergency::TUpdateMgr::PassResult::kUpdated:
      return kExitUpdated;
    case emergency::TUpdateMgr::PassResult::kNothingToDo:
      return kExitNothingToDo;
    case emergency::TUpdateMgr::PassResult::kFailed:
      break;
  }
  return kExitFailed;
}
