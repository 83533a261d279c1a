// The command-line parameters: every argument joined with ";" and read as
// name=value items ("cmd=nvUninstall;RemoveProduct=101", "Silent=1", ...).
// Names match exactly, case included; a later item replaces an earlier one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/services/string_hash_table.h"

namespace install {

class TParseParamService {
 public:
  // args are the program's arguments 1..n (without the program itself).
  explicit TParseParamService(const std::vector<std::string>& args);

  std::string GetParamValue(std::string_view name, std::string_view defaultValue = {}) const;
  bool HasParam(std::string_view name) const { return params_.Contains(name); }
  const TStringHashTable& Params() const { return params_; }

 private:
  TStringHashTable params_{256};
};

// The process-wide service, built on first use from the arguments handed to
// SetProgramArguments (main does that first); without them it is empty.
void SetProgramArguments(std::vector<std::string> args);
TParseParamService& ParamService();

}  // namespace install
