// Windows command lines: CommandLineToArgvW's splitting and the quoting that
// undoes it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/processes.h"

namespace platform {

namespace {

// Blanks between arguments: only space and tab, as the Windows run-time has it.
bool IsArgumentBlank(char c) { return c == ' ' || c == '\t'; }
// The program name (the first token) ends at any control character or blank.
bool EndsProgramName(char c) { return c != '\0' && static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::vector<std::string> CommandLineToArgv(std::string_view line) {
  std::vector<std::string> argv;
  // An empty command line stands for the running program itself.
  if (line.empty()) {
    argv.push_back(GetModuleFileName());
    return argv;
  }

  // The program name follows its own rules: a leading quote runs to the next
  // quote whatever lies between; otherwise it runs to the first blank. No
  // backslash is special here, so "C:\dir\" stays as written.
  const size_t n = line.size();
  size_t i = 0;
  std::string program;
  if (line[0] == '"') {
    ++i;
    while (i < n && line[i] != '"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !EndsProgramName(line[i])) program += line[i++];
  }
  argv.push_back(std::move(program));
  // The character that ended the name belongs to neither; blanks then lead to
  // the first argument, as between the others. A control character there
  // starts the argument: it is no separator.
  if (i < n && EndsProgramName(line[i])) ++i;
  while (i < n && IsArgumentBlank(line[i])) ++i;

  // The arguments:
  // - 2n backslashes before a quote give n backslashes, and the quote opens
  //   or closes a quoted part;
  // - 2n+1 backslashes before a quote give n backslashes and a literal quote;
  // - backslashes not before a quote are literal;
  // - inside a quoted part, two quotes give one literal quote and end the
  //   quoted part.
  std::string current;
  bool inArgument = false;
  bool inQuotes = false;
  while (i < n) {
    const char c = line[i];
    if (IsArgumentBlank(c) && !inQuotes) {
      if (inArgument) {
        argv.push_back(std::move(current));
        current.clear();
        inArgument = false;
      }
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      size_t count = 0;
      while (i < n && line[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < n && line[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
          ++i;
        }
        // With an even count the quote is handled as a quote next round.
      } else {
        current.append(count, '\\');
      }
      continue;
    }
    if (c == '"') {
      ++i;
      if (!inQuotes) {
        inQuotes = true;
      } else {
        if (i < n && line[i] == '"') {
          current += '"';
          ++i;
        }
        inQuotes = false;
      }
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument) argv.push_back(std::move(current));
  return argv;
}

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  for (size_t i = 0; i < arg.size();) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Before the closing quote every backslash is doubled.
      out.append(backslashes * 2, '\\');
    } else if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      ++i;
    } else {
      out.append(backslashes, '\\');
      out += arg[i];
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace platform
