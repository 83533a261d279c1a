#include "install/services/parse_param_service.h"

#include <memory>

#include <mutex>

#include "platform/text.h"

namespace install {

TParseParamService::TParseParamService(const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& arg : args) joined += arg + ";";
  for (const auto& part : platform::Split(platform::Trim(joined), ';')) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name = eq == std::string::npos ? part : part.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    if (name.empty()) continue;
    params_.Put(name, value);
  }
}

std::string TParseParamService::GetParamValue(std::string_view name, std::string_view defaultValue) const {
  auto value = params_.Get(name);
  return value ? *value : std::string(defaultValue);
}

namespace {
std::vector<std::string>& ProgramArguments() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

namespace {
std::unique_ptr<TParseParamService>& Service() {
  static std::unique_ptr<TParseParamService> service;
  return service;
}
}  // namespace

// The parameters are read from the arguments set last, so a test (or a
// program that re-reads its command line) always sees the current ones.
void SetProgramArguments(std::vector<std::string> args) {
  ProgramArguments() = std::move(args);
  Service().reset();
}

TParseParamService& ParamService() {
  if (!Service()) Service() = std::make_unique<TParseParamService>(ProgramArguments());
  return *Service();
}

}  // namespace install
