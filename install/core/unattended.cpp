#include "install/core/unattended.h"

#include <fmt/format.h>

#include "install/core/operation_handlers.h"
#include "install/services/package_handler_factory.h"
#include "install/services/parse_param_service.h"
#include "platform/text.h"

namespace install {

namespace {

struct OperationKindName {
  const char* name;
  uint8_t kind;
};
constexpr OperationKindName kOperations[] = {
    {"install", kKindInstall},
    {"repair", kKindInstall},
    {"uninstall", kKindUninstall},
};

void Line(std::FILE* out, const std::string& text) {
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

int Fail(std::FILE* err, const std::string& text) {
  Line(err, "Install: " + text);
  return 1;
}

}  // namespace

bool IsSilentRun() { return ParamService().GetParamValue("Silent") == "1"; }

UnattendedOptions UnattendedOptionsFromParams() {
  UnattendedOptions o;
  o.operation = ParamService().GetParamValue("Operation");
  // The registered uninstall command names its product and asks for nothing
  // else: it is an uninstall.
  if (o.operation.empty()) o.operation = ParamService().GetParamValue("cmd") == "nvUninstall" ? "uninstall" : "install";
  o.installPath = ParamService().GetParamValue("InstallPath");
  o.products = ParamService().GetParamValue("Products");
  return o;
}

int RunUnattended(const UnattendedOptions& options, std::FILE* out, std::FILE* err) {
  const OperationKindName* op = nullptr;
  for (const auto& o : kOperations)
    if (platform::SameText(o.name, options.operation)) op = &o;
  if (!op) return Fail(err, "unknown Operation '" + options.operation + "' (install, repair or uninstall)");

  RegisterEngineClasses();
  auto handler = GetPackagesHandlerAs<IPackagesHandler>(op->kind);
  if (!handler) return Fail(err, "no handler for the operation " + std::string(op->name));
  if (!options.installPath.empty()) handler->SetInstallPath(options.installPath);

  Line(out, fmt::format("{}: loading the packages of {}", op->name, handler->GetSourcePath()));
  if (handler->LoadPackages() != 0) {
    const std::string why = handler->GetErrorText();
    return Fail(err, why.empty() ? "the package set could not be loaded; see the installer's log" : why);
  }
  const bool installed = handler->IsInstalled();
  if (platform::SameText(op->name, "repair") && !installed) {
    return Fail(err, "nothing to repair: the product set is not installed");
  }

  auto packages = handler->GetPackages();
  if (!options.products.empty()) {
    const auto wanted = platform::Split(options.products, ',');
    for (const auto& code : wanted) {
      if (!packages->FindByCpid(platform::Trim(code))) return Fail(err, "no package with the product code " + code);
    }
    for (int i = 0; i < packages->Count(); ++i) {
      auto p = packages->Items(i);
      bool selected = false;
      for (const auto& code : wanted) selected = selected || platform::SameText(platform::Trim(code), p->SysCpid());
      p->SetSelected(selected);
    }
  }
  int selected = 0;
  for (int i = 0; i < packages->Count(); ++i) selected += packages->Items(i)->Selected() ? 1 : 0;
  Line(out, fmt::format("{}: {} of {} package(s) into {}{}", op->name, selected, packages->Count(),
                        handler->GetInstallPath(), installed ? " (installed)" : ""));

  // The list shrinks to the selected packages when the run starts; the
  // progress callback reads it then.
  handler->SetOnProgress([&](int index) {
    auto p = handler->GetPackages()->Items(index);
    Line(out, fmt::format("[{}/{}] {} {} ({})", index + 1, handler->GetPackages()->Count(), op->name,
                          p ? p->DisplayName() : std::string("?"), p ? p->SysCpid() : std::string("?")));
  });
  if (handler->DoProcess() != 0) {
    const std::string why = handler->GetErrorText();
    return Fail(err, why.empty() ? "the operation failed; see the installer's log" : why);
  }
  Line(out, fmt::format("{}: done", op->name));
  return 0;
}

}  // namespace install
