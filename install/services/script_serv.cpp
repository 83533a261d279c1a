#include "install/services/script_serv.h"

#include <duktape.h>

#include <fmt/printf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "install/services/duktape/time_limit.h"
#include "install/services/log.h"
#include "install/services/script_settings.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace {

constexpr char kLibKey[] = "\xFF" "nvScriptLib";

// The clock of the call, which the heap carries as its user data.
ScriptClock* ClockOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<ScriptClock*>(functions.udata);
}

// Makes the library's globals reachable by their names in any letter case, as
// the dispatch interface behind them matched names ignoring case: the script
// runs as "with (__nvEnv) { eval(src) }", and the proxy answers only for names
// that are missing exactly but match a library name ignoring case, so ordinary
// lookups are untouched. The script's own names and the language's globals
// keep their case, as they did in JScript: a hook spelt "finish" is not the
// "Finish" that the installer calls.
constexpr char kEnvPrelude[] = R"JS(
(function (g) {
  var hasOwn = Object.prototype.hasOwnProperty;
  var lib = g.TScriptLib;
  var folded = {};
  var names = Object.getOwnPropertyNames(lib).concat(['TScriptLib']);
  for (var i = 0; i < names.length; i++) folded[names[i].toLowerCase()] = names[i];
  function find(k) {
    if (typeof k !== 'string' || (k in g)) return undefined;
    var l = k.toLowerCase();
    return (hasOwn.call(folded, l) && (folded[l] in g)) ? folded[l] : undefined;
  }
  // Members of the library object answer in any letter case too.
  g.TScriptLib = new Proxy(lib, {
    get: function (t, k) {
      if (typeof k !== 'string' || (k in t)) return t[k];
      var names = Object.getOwnPropertyNames(t), l = k.toLowerCase();
      for (var i = 0; i < names.length; i++) if (names[i].toLowerCase() === l) return t[names[i]];
      return undefined;
    }
  });
  g.__nvEnv = new Proxy({}, {
    has: function (t, k) { return find(k) !== undefined; },
    get: function (t, k) { var n = find(k); return n === undefined ? undefined : g[n]; },
    set: function (t, k, v) { var n = find(k); if (n === undefined) return false; g[n] = v; return true; }
  });
})(this);
)JS";

void FatalHandler(void*, const char* msg) {
  WriteLogFmt("TRunScriptServ.RunScript err :%s", msg ? msg : "fatal script engine error");
  std::fprintf(stderr, "script engine fatal error: %s\n", msg ? msg : "");
  std::abort();
}

TScriptLib* LibOf(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kLibKey);
  auto* lib = static_cast<TScriptLib*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  return lib;
}

// The one native function behind every library member; the magic value is
// the member's dispatch identifier. No C++ object with a destructor may be
// alive when the engine raises an error (it unwinds with longjmp).
duk_ret_t Dispatch(duk_context* ctx) {
  const int dispId = duk_get_current_magic(ctx);
  TScriptLib* lib = LibOf(ctx);
  bool returnsBool = false;
  bool waitsForPerson = false;
  bool result = false;
  bool failed = false;
  char message[512] = {0};
  {
    int paramCount = 0;
    for (const auto& m : ScriptLibMethods()) {
      if (m.dispId == dispId) {
        paramCount = m.paramCount;
        returnsBool = m.returnsBool;
        waitsForPerson = m.waitsForPerson;
      }
    }
    const int passed = duk_get_top(ctx);
    // Arguments the script left out arrive as null.
    std::vector<std::optional<std::string>> args;
    for (int i = 0; i < paramCount; ++i) {
      if (i >= passed || duk_is_null_or_undefined(ctx, i)) {
        args.emplace_back(std::nullopt);
      } else {
        args.emplace_back(std::string(duk_safe_to_string(ctx, i)));
      }
    }
    const auto called = std::chrono::steady_clock::now();
    try {
      result = lib ? InvokeScriptMethod(*lib, dispId, args) : false;
    } catch (const std::exception& e) {
      failed = true;
      std::snprintf(message, sizeof message, "%s", e.what());
    }
    ScriptClock* clock = ClockOf(ctx);
    if (waitsForPerson && clock) clock->deadline += std::chrono::steady_clock::now() - called;
  }
  if (failed) return duk_error(ctx, DUK_ERR_ERROR, "%s", message);
  if (returnsBool) {
    duk_push_boolean(ctx, result);
    return 1;
  }
  return 0;
}

// The message of the error on the stack top, with its line when known.
std::string ErrorText(duk_context* ctx) {
  std::string line;
  if (duk_is_object(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "lineNumber");
    if (duk_is_number(ctx, -1)) line = std::to_string(static_cast<long long>(duk_get_number(ctx, -1)));
    duk_pop(ctx);
  }
  std::string text = duk_safe_to_string(ctx, -1);
  if (!line.empty()) text += " (line " + line + ")";
  return text;
}

struct Heap {
  duk_context* ctx;
  explicit Heap(ScriptClock* clock) : ctx(duk_create_heap(nullptr, nullptr, nullptr, clock, FatalHandler)) {}
  ~Heap() {
    if (ctx) duk_destroy_heap(ctx);
  }
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
};

bool EvalGlobal(duk_context* ctx, const char* code, std::string& error) {
  if (duk_peval_string(ctx, code) != 0) {
    error = ErrorText(ctx);
    duk_pop(ctx);
    return false;
  }
  duk_pop(ctx);
  return true;
}

// JScript never knew strict mode: a leading "use strict" was a plain string
// statement. Turning it back into one keeps the script's functions global.
std::string WithoutStrictDirective(const std::string& src) {
  size_t i = 0;
  while (i < src.size() && static_cast<unsigned char>(src[i]) <= ' ') ++i;
  const std::string_view rest(src.data() + i, src.size() - i);
  if (rest.starts_with("\"use strict\"") || rest.starts_with("'use strict'")) return ";" + src;
  return src;
}

std::string TimeLimitText(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                   : std::to_string(limit.count()) + " ms";
}

}  // namespace

ScriptResult RunScriptText(TScriptLib& lib, const std::string& sourceUtf8, const std::string& statement,
                           std::chrono::milliseconds timeLimit, std::string& error) {
  ScriptClock clock{std::chrono::steady_clock::now() + timeLimit};
  Heap heap(&clock);
  duk_context* ctx = heap.ctx;
  if (!ctx) {
    error = "cannot create the script engine";
    return ScriptResult::kFailed;
  }
  duk_push_global_stash(ctx);
  duk_push_pointer(ctx, &lib);
  duk_put_prop_string(ctx, -2, kLibKey);
  duk_pop(ctx);

  // TScriptLib as an object, and its members as globals.
  duk_push_global_object(ctx);
  duk_push_object(ctx);
  for (const auto& m : ScriptLibMethods()) {
    duk_push_c_function(ctx, Dispatch, DUK_VARARGS);
    duk_set_magic(ctx, -1, m.dispId);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -4, m.name);  // global
    duk_put_prop_string(ctx, -2, m.name);  // member
  }
  duk_put_prop_string(ctx, -2, "TScriptLib");
  duk_push_string(ctx, WithoutStrictDirective(sourceUtf8).c_str());
  duk_put_prop_string(ctx, -2, "__nvSrc");
  duk_push_string(ctx, statement.c_str());
  duk_put_prop_string(ctx, -2, "__nvCall");
  duk_pop(ctx);

  // The script's top-level statements run now, then the hook's statement.
  if (EvalGlobal(ctx, kEnvPrelude, error) && EvalGlobal(ctx, "with (__nvEnv) { eval(__nvSrc); }", error) &&
      EvalGlobal(ctx, "with (__nvEnv) { eval(__nvCall); }", error)) {
    return ScriptResult::kDone;
  }
  return clock.expired ? ScriptResult::kTimedOut : ScriptResult::kFailed;
}

void TRunScriptServ::SetScriptFile(std::string_view path) {
  enabled_ = platform::FileExists(path);
  if (enabled_) scriptFile_ = path;
}

int TRunScriptServ::RunScript(std::string_view functionName, std::string_view argument) {
  MethodLog log("TRunScriptServ", "RunScript");
  if (!enabled_) return 0;
  auto bytes = platform::ReadFileToString(scriptFile_);
  if (!bytes) {
    log.Error("cannot read " + scriptFile_ + ": " + GetLastErrorText(platform::GetLastError()));
    return -1;
  }
  // Scripts are written in the ANSI code page; one saved as UTF-8 with a
  // byte-order mark is taken as it is.
  std::string source;
  if (bytes->starts_with("\xEF\xBB\xBF")) {
    source = bytes->substr(3);
  } else {
    source = platform::AnsiToUtf8(*bytes);
  }
  // The argument goes between the quotes unchanged, as the hooks always did.
  const std::string statement =
      std::string(functionName) + "('" + std::string(argument) + "');";
  std::string error;
  const std::chrono::milliseconds limit = timeLimit();
  switch (RunScriptText(lib_, source, statement, limit, error)) {
    case ScriptResult::kDone:
      return 0;
    case ScriptResult::kTimedOut:
      log.Error(fmt::sprintf("%s: %s did not end within the time limit of %s and was stopped", scriptFile_,
                             std::string(functionName), TimeLimitText(limit)));
      return -1;
    case ScriptResult::kFailed:
      break;
  }
  log.Error(error);
  return -1;
}

std::shared_ptr<TRunScriptServ> GetScriptServ() {
  static std::shared_ptr<TRunScriptServ> serv = std::make_shared<TRunScriptServ>();
  return serv;
}

int RunHookScript(std::string_view folder, std::string_view appPath, std::string_view hook,
                  std::string_view operation) {
  auto script = GetScriptServ();
  script->SetAppPath(appPath);
  script->SetScriptFile(platform::IncludeTrailingBackslash(folder) + "Script.js");
  return script->RunScript(hook, operation);
}

}  // namespace install
