#include "install/core/operation_handlers.h"
#include "install/core/processor.h"
#include "install/core/upgrade_handler.h"

namespace install {

namespace {

template <typename T>
InterfaceCreator Make() {
  return [] { return std::static_pointer_cast<IInterface>(std::make_shared<T>()); };
}

// A handler gets the processor of its own kind as it is made, whoever asks
// for it and whichever kind the factory last handed out.
template <typename T>
InterfaceCreator MakeHandler(uint8_t kind) {
  return [kind] {
    auto handler = std::make_shared<T>();
    handler->UseProcessor(
        std::dynamic_pointer_cast<IProcessor>(PackageHanderFactory().NewInstance(kind, kIidProcessor)));
    return std::static_pointer_cast<IInterface>(handler);
  };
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
      {kKindInstall, true, MakeHandler<TInstallHander>(kKindInstall)},
      {kKindUninstall, true, MakeHandler<TUnInstallHander>(kKindUninstall)},
      {kKindUpgrade, true, MakeHandler<TUpgradeHander>(kKindUpgrade)},
      {kKindMake, true, MakeHandler<TMakerInstallHander>(kKindMake)},
      {kKindInstall, false, Make<TInstallProcessor>()},     {kKindUninstall, false, Make<TUnInstallProcessor>()},
      {kKindUpgrade, false, Make<TUpgradeProcessor>()},     {kKindMake, false, Make<TMakerProcessor>()},
  };
  for (const auto& c : classes) {
    PackageHanderFactory().RegisterCreator(c.kind, c.handler ? kIidPackagesHandler : kIidProcessor, c.creator);
  }
}

}  // namespace install
