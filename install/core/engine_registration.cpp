#include "install/core/operation_handlers.h"
#include "install/core/processor.h"
#include "install/core/upgrade_handler.h"

namespace install {

namespace {

template <typename T>
InterfaceCreator Make() {
  return [] { return std::static_pointer_cast<IInterface>(std::make_shared<T>()); };
}

struct EngineClass {
  uint8_t kind;
  bool handler;  // else the processor
  InterfaceCreator creator;
};

}  // namespace

void RegisterEngineClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  // The handlers of every kind first, then the processors, in kind order.
  const EngineClass classes[] = {
      {kKindInstall, true, Make<TInstallHander>()},         {kKindUninstall, true, Make<TUnInstallHander>()},
      {kKindUpgrade, true, Make<TUpgradeHander>()},         {kKindMake, true, Make<TMakerInstallHander>()},
      {kKindInstall, false, Make<TInstallProcessor>()},     {kKindUninstall, false, Make<TUnInstallProcessor>()},
      {kKindUpgrade, false, Make<TUpgradeProcessor>()},     {kKindMake, false, Make<TMakerProcessor>()},
  };
  for (const auto& c : classes) {
    PackageHanderFactory().RegisterCreator(c.kind, c.handler ? kIidPackagesHandler : kIidProcessor, c.creator);
  }
}

}  // namespace install
