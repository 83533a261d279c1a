#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "install/device/device_services.h"
#include "install/device/rkb_install_info.h"
#include "install/device/rkb_install_service.h"
#include "install/device/vobl_rw.h"
#include "install/services/factories.h"
#include "install/services/log.h"

namespace install {

namespace {

std::atomic<bool> g_deviceInitialised{false};

std::function<void()>& ExitHandler() {
  static std::function<void()> handler;
  return handler;
}

}  // namespace

void RegisterDeviceServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterNewFactory<TIntfFactory>(FactoryManager(), IRkbServ::kIid, [] {
      return std::static_pointer_cast<IInterface>(std::make_shared<TRkbInstallServiceImp>());
    });
    // One object for the whole run, made on first use.
    RegisterNewFactory<TIntfFactory>(FactoryManager(), IRkbAppsInstallInfoInt::kIid, [] {
      // Kept to the very end: ExitProgram may still ask for it, after static
      // objects have begun to go.
      static const auto* info = new std::shared_ptr<TRkbInstallInfoImp>(std::make_shared<TRkbInstallInfoImp>());
      return std::static_pointer_cast<IInterface>(*info);
    });
  });
}

bool DeviceInitialised() { return g_deviceInitialised.load(); }

void SetDeviceInitialised(bool initialised) { g_deviceInitialised = initialised; }

void ReleaseDeviceOnExit() {
  if (!g_deviceInitialised.exchange(false)) return;
  std::string msg;
  if (!Vobl_RW_Free(msg)) WriteYearLog("Vobl_RW_Free失败：" + msg);
}

void SetExitProgramHandler(std::function<void()> handler) { ExitHandler() = std::move(handler); }

void DeviceExitProgram() {
  if (ExitHandler()) ExitHandler()();
  // A bound handler ends the program itself; without one, end it here the
  // way ExitProgram would.
  ReleaseDeviceOnExit();
  std::fflush(nullptr);
  std::_Exit(0xFF);
}

}  // namespace install
