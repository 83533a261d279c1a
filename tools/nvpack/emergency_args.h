// Option parsing shared by the updater's packaging commands: "--name value"
// pairs, "--flag" switches and positional arguments, no more; and the
// options they share.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emergency/manifest_signature.h"

namespace nvpack {

struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;
  std::string error;

  std::optional<std::string> Value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
  bool Flag(const std::string& name) const { return flags.count(name) != 0; }
};

// valueOptions take a value; flagOptions do not. Unknown options are errors.
inline ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                            const std::set<std::string>& flagOptions) {
  ParsedArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      out.positional.push_back(a);
    } else if (flagOptions.count(a)) {
      out.flags.insert(a);
    } else if (valueOptions.count(a)) {
      if (i + 1 >= args.size()) {
        out.error = a + " needs a value";
        return out;
      }
      out.values[a].push_back(args[++i]);
    } else {
      out.error = "unknown option " + a;
      return out;
    }
  }
  return out;
}

// --sequence of a signed manifest; without it the current time in seconds,
// which grows from one build of a manifest to the next.
inline bool SequenceOption(const ParsedArgs& parsed, uint64_t& sequence, std::string& error) {
  sequence = static_cast<uint64_t>(std::time(nullptr));
  auto text = parsed.Value("--sequence");
  if (!text || emergency::ParseSequenceNumber(*text, sequence)) return true;
  error = "'--sequence " + *text + "' is not a number of up to 18 digits";
  return false;
}

}  // namespace nvpack
