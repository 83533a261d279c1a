// ZelEmergency: brings the product folder it lies in up to date in one
// unattended pass. No window, no arguments; everything it has to say goes to
// ZelEmergency.log when the machine's debug switch is on. Always exits 0.
#include <clocale>
#include <memory>
#include <string>

#include "emergency/debug_log.h"
#include "emergency/update_mgr.h"
#include "platform/machine.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/text.h"

int main() {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string error;
  if (!platform::InitMachine(&error)) return 0;
  emergency::InitDebugLog();

  // One pass per folder: the mutex is named after the program's full path,
  // so copies in other product folders run independently.
  std::string name = platform::ReplaceAll(platform::GetModuleFileName(), "\\", "/");
  emergency::WriteLog("ZelEmergency.exe互斥量: " + name);
  bool existed = false;
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(name, true, existed);
  if (mutex && existed) return 0;

  emergency::UpdateMgr().Run();
  return 0;
}
