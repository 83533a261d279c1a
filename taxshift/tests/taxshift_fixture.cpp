/*
 * Sets up what the plug-in under test reads. That is a GBK INI named through
 * NORVANE_MODULELIB_INI, plus stylesheets, data files and raw bytes at Windows paths that prefix_
 * maps to host files. Requests are built as UTF-8 text, and converted files are read back with
 * libxml2 as name and value pairs.
 */
#include "taxshift/tests/taxshift_fixture.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>

#include "platform/codepage.h"
#include "platform/testing/child_process.h"
#include "xml/init.h"

namespace taxshift::testing {
namespace fs = std::filesystem;

namespace {

// Escapes only &, < and the double quote, which is enough for element text and double-quoted
// attributes; "A&B" becomes "A&amp;B".
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

}  // namespace

TaxShiftTest::TaxShiftTest() {
  // ReadFields reads the converted GBK files with libxml2 directly.
  nvxml::InitLibxml();
  // Every test starts from the defaults: code SB_QYSDS, path kSubAppDir and no [Params] section.
  ConfigureSubApp(SubAppConfig{});
}

TaxShiftTest::~TaxShiftTest() { platform::testing::RemoveEnvironmentVariable("NORVANE_MODULELIB_INI"); }

// Code page 65001 is UTF-8 and 936 is GBK.
std::string TaxShiftTest::ToGbk(const std::string& utf8) { return platform::ConvertCodePage(utf8, 65001, 936); }
std::string TaxShiftTest::FromGbk(const std::string& gbk) { return platform::ConvertCodePage(gbk, 936, 65001); }

void TaxShiftTest::ConfigureSubApp(const SubAppConfig& config) {
  // Lines end in CRLF, and optional entries appear only when set; the defaults give just the Code
  // and Path lines.
  std::string ini = "; served to the plug-in under test\r\n[SubApp]\r\n";
  if (config.code) ini += "Code=" + *config.code + "\r\n";
  ini += "Path=" + config.path + "\r\n";
  if (!config.byPath) ini += "ByPath=0\r\n";
  if (config.hdwsxx) {
    ini += "[Params]\r\n";
    // extraParams are written only together with hdwsxx, and before it.
    for (const auto& [name, value] : config.extraParams) ini += name + "=" + value + "\r\n";
    ini += "hdwsxx=" + *config.hdwsxx + "\r\n";
  }
  fs::path file = iniDir_.path() / "ModuleLib.ini";
  // The whole text, Chinese values included, is written in GBK before the variable points at it.
  platform::testing::WriteHostFile(file, ToGbk(ini));
  platform::testing::SetEnvironmentVariable("NORVANE_MODULELIB_INI", file.string());
}

void TaxShiftTest::WriteStylesheet(const std::string& form, const std::string& folder) {
  std::string xsl =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
      "  <xsl:output method=\"xml\" indent=\"yes\"/>\n"
      "  <xsl:template match=\"/\">\n"
      "    <Form title=\"企业所得税申报表 " + form + "\">\n"
      "      <xsl:for-each select=\"/SBData/Item\">\n"
      "        <Field name=\"{@code}\" value=\"{.}\"/>\n"
      "      </xsl:for-each>\n"
      "    </Form>\n"
      "  </xsl:template>\n"
      "</xsl:stylesheet>\n";
  WriteRaw(folder + "config\\convert\\" + form + ".xsl", ToGbk(xsl));
}

std::string TaxShiftTest::WriteDataFile(const std::string& folder, const std::string& name,
                                        const std::vector<Field>& items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<SBData>\n";
  for (const Field& f : items) xml += "  <Item code=\"" + XmlEscape(f.name) + "\">" + XmlEscape(f.value) + "</Item>\n";
  xml += "</SBData>\n";
  // folder is joined as it is, so it must end in a backslash, as kDataDir does.
  std::string path = folder + name;
  WriteRaw(path, ToGbk(xml));
  return path;
}

void TaxShiftTest::WriteRaw(const std::string& windowsPath, const std::string& bytes) {
  platform::testing::WriteHostFile(prefix_.Host(windowsPath), bytes);
}

bool TaxShiftTest::Exists(const std::string& windowsPath) const {
  return fs::exists(prefix_.Host(windowsPath));
}

std::string TaxShiftTest::ReadRaw(const std::string& windowsPath) const {
  return platform::testing::ReadHostFile(prefix_.Host(windowsPath));
}

std::string TaxShiftTest::Request(const std::string& targetName, const std::vector<std::string>& files) {
  // The text declares GBK but is built in UTF-8; tests pass it through ToGbk before calling
  // RequestConvert.
  std::string r = "<?xml version=\"1.0\" encoding=\"GBK\"?><Request><Package><TargetName>" + XmlEscape(targetName) +
                  "</TargetName><JYM>0F3A</JYM><Files>";
  for (const std::string& f : files) r += "<File>" + XmlEscape(f) + "</File>";
  return r + "</Files></Package></Request>";
}

std::vector<Field> TaxShiftTest::ReadFields(const std::string& windowsPath) const {
  std::string bytes = ReadRaw(windowsPath);
  std::vector<Field> fields;
  // The encoding comes from the bytes' own declaration; only network access is turned off.
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) {
    // The failure is not fatal: the test goes on and compares an empty list.
    ADD_FAILURE() << windowsPath << " is not an XML document";
    return fields;
  }
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
    // Only element children of the root count; a missing name or value attribute reads as empty.
    if (n->type != XML_ELEMENT_NODE) continue;
    xmlChar* name = xmlGetProp(n, BAD_CAST "name");
    xmlChar* value = xmlGetProp(n, BAD_CAST "value");
    fields.push_back({name ? reinterpret_cast<char*>(name) : "", value ? reinterpret_cast<char*>(value) : ""});
    xmlFree(name);
    xmlFree(value);
  }
  xmlFreeDoc(doc);
  return fields;
}

}  // namespace taxshift::testing
