/*
 * Works out why RequestConvert answered false by checking the same inputs the plug-in uses.
 * ExplainFailure first takes the File paths out of the request's XML and reads the module
 * library's INI only after that succeeds. For each data file it then checks that the file exists,
 * takes the form code and version from the file's name, and checks the matching stylesheet and the
 * one required parameter. It returns the first problem it finds, or a general message when every
 * check passes.
 */
#include "tools/taxshift-host/explain.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"
#include "taxshift/reply_limit.h"
#include "xml/outside_xml.h"

namespace taxshift_host {
namespace {

// The forms the plug-in converts and whether a version needs the
// sub-application's parameters.
bool IsConvertedForm(const std::string& code) { return code == "10418" || code == "10419"; }

// found stays false when the INI could not be read, and subAppPath then stays empty.
struct ModuleLibConfig {
  std::string file;  // where it was looked for
  bool found = false;
  std::string subAppPath;
  std::map<std::string, std::string> params;  // lower-case name -> value
};

// A non-empty NORVANE_MODULELIB_INI, turned into a Windows path, replaces ModuleLib.ini in
// pluginDir; the file is read in the ANSI code page.
ModuleLibConfig ReadModuleLibConfig(const std::string& pluginDir) {
  ModuleLibConfig cfg;
  const char* env = std::getenv("NORVANE_MODULELIB_INI");
  cfg.file = env && *env ? platform::ToWindowsPath(env) : pluginDir + "ModuleLib.ini";
  auto bytes = platform::ReadFileToString(cfg.file);
  if (!bytes) return cfg;
  cfg.found = true;
  std::string section;
  for (const std::string& raw : platform::Split(platform::AnsiToUtf8(*bytes), '\n')) {
    const std::string line = platform::Trim(raw);
    // A header needs at least one character between its brackets: "[]" has size 2, falls through,
    // and is skipped because it has no '='.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = platform::LowerCase(line.substr(1, line.size() - 2));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = platform::LowerCase(platform::Trim(line.substr(0, eq)));
    const std::string value = platform::Trim(line.substr(eq + 1));
    // Section names and keys are lower-cased, so "[SubApp] Path=" matches too; lines before any
    // section are ignored, a later path replaces an earlier one, and emplace keeps the first value
    // of a repeated parameter.
    if (section == "subapp" && key == "path") cfg.subAppPath = platform::IncludeTrailingBackslash(value);
    if (section == "params") cfg.params.emplace(key, value);
  }
  return cfg;
}

// Only element nodes can match, so text and comment nodes are never taken for an element.
bool Named(xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

// xmlNodeGetContent returns a newly allocated copy of all the text beneath the node, which must be
// freed; a null result gives an empty string.
std::string TextOf(xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// The File texts of the request, or the reason it is no request.
std::optional<std::vector<std::string>> RequestFiles(const std::string& requestAnsi, std::string& why) {
  const std::string utf8 = platform::AnsiToUtf8(requestAnsi);
  std::string error;
  nvxml::DocPtr doc = nvxml::ReadOutsideXml(
      {.bytes = utf8, .encoding = "UTF-8", .layoutOptions = XML_PARSE_NOBLANKS | XML_PARSE_IGNORE_ENC}, error);
  if (!doc) {
    why = "the request is not well-formed XML or is refused: " + error;
    return std::nullopt;
  }
  std::vector<std::string> files;
  bool anyPackage = false;
  for (xmlNode* p = xmlDocGetRootElement(doc.get())->children; p; p = p->next) {
    if (!Named(p, "Package")) continue;
    anyPackage = true;
    xmlNode* list = nullptr;
    for (xmlNode* c = p->children; c && !list; c = c->next)
      if (Named(c, "Files")) list = c;
    if (!list) {
      why = "a Package of the request has no Files element";
      return std::nullopt;
    }
    for (xmlNode* f = list->children; f; f = f->next)
      if (Named(f, "File")) files.push_back(TextOf(f));
  }
  if (!anyPackage) why = "the request has no Package element";
  else if (files.empty()) why = "the request names no File";
  if (!why.empty()) return std::nullopt;
  return files;
}

// Characters 7 to 11 and 13 to 15 of the file name, counted in the machine's
// code page as the plug-in counts them.
std::string Cut(const std::string& ansi, size_t from, size_t count) {
  // Positions count from 1; a start beyond the end gives an empty string, and substr cuts count
  // short at the end. For "ABCDEF10418X001.xml", (7, 5) gives "10418" and (13, 3) gives "001".
  return from - 1 < ansi.size() ? platform::AnsiToUtf8(ansi.substr(from - 1, count)) : std::string();
}

}  // namespace

// The request is checked first, the INI is read once, and then each file goes through the checks
// in turn; the first check that fails gives the answer.
std::string ExplainFailure(const std::string& requestAnsi, const std::string& pluginDir) {
  std::string why;
  auto files = RequestFiles(requestAnsi, why);
  if (!files) return why;
  const ModuleLibConfig cfg = ReadModuleLibConfig(pluginDir);
  for (const std::string& path : *files) {
    // Empty paths, and paths with "zip" anywhere in them (case-sensitive), are passed over.
    if (path.empty() || path.find("zip") != std::string::npos) continue;
    if (!platform::FileExists(path)) return "data file " + path + " does not exist";
    const std::string ansiName = platform::Utf8ToAnsi(platform::ExtractFileName(path));
    const std::string code = Cut(ansiName, 7, 5), version = Cut(ansiName, 13, 3);
    if (!IsConvertedForm(code))
      return "data file " + path + ": form '" + code + "' (characters 7 to 11 of the name) is not one TaxShift " +
             "converts (10418, 10419)";
    if (!cfg.found)
      return cfg.file + " is missing: the module library names no sub-application, so there is no stylesheet " +
             "folder and no parameters";
    // For form 10418 version 001 this is subAppPath followed by config\convert\10418_001.xsl.
    const std::string stylesheet = cfg.subAppPath + "config\\convert\\" + code + "_" + version + ".xsl";
    if (!platform::FileExists(stylesheet))
      return "data file " + path + ": no stylesheet " + stylesheet + " for form " + code + " version " + version;
    // Only this form and version need a parameter; the keys were lower-cased when read, so the
    // lookup uses lower case.
    if (code == "10418" && version == "001" && !cfg.params.count("hdwsxx"))
      return "form 10418 version 001 needs the sub-application parameter hdwsxx, which " + cfg.file +
             " does not give ([Params] hdwsxx=...)";
  }
  return "RequestConvert answered false; the data files, stylesheets and parameters are all there (a data file or "
         "stylesheet that is not valid XML or declares entities stops it too, and so does a request whose reply "
         "would be longer than the request plus " + std::to_string(taxshift::kReplyFixedBytes) + " bytes)";
}

}  // namespace taxshift_host
