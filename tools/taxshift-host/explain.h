// Why a conversion failed, for the person at the host's terminal. The plug-in
// answers only true or false (its contract with the suite's hosts); the host
// looks at the same inputs the plug-in had, in the plug-in's order, and names
// the first one that stops it.
#pragma once

#include <string>

namespace taxshift_host {

// requestAnsi: the request as handed to RequestConvert. pluginDir: the
// plug-in's folder as a Windows path with a trailing backslash (the module
// library and its ModuleLib.ini lie beside it). Returns one or more lines.
std::string ExplainFailure(const std::string& requestAnsi, const std::string& pluginDir);

}  // namespace taxshift_host
