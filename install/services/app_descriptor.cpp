/*
 * Reads and writes a small XML descriptor whose root holds a PRODUCTCODE and a VERSION element.
 * Parsing goes through LoadSuiteXml, and ChildText takes the trimmed text of the first direct
 * child element with a given name. ParaserAppXmlFiles reports either the version alone or
 * "code=version", and BuildAppDescriptorXml writes the same shape back with escaped values.
 */
#include "install/services/app_descriptor.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "install/services/log.h"
#include "install/services/xml_load.h"
#include "platform/text.h"

namespace install {
namespace {

// Only direct children are searched and the first match wins. Its content includes the text of
// nested elements, and a missing element gives "" just like an empty one.
std::string ChildText(xmlNode* parent, std::string_view name) {
  for (xmlNode* child = parent->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (name != reinterpret_cast<const char*>(child->name)) continue;
    xmlChar* content = xmlNodeGetContent(child);
    std::string value = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return platform::Trim(value);
  }
  return {};
}

// Apostrophes pass through, which XML allows in element text.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

// nullopt only when parsing fails, and the parser's reason is dropped. A missing child gives an
// empty string.
std::optional<std::string> ReadDocumentChildText(std::string_view xmlText, std::string_view childName) {
  std::string error;
  XmlDocPtr doc = LoadSuiteXml(xmlText, error);
  if (!doc) return std::nullopt;
  return ChildText(xmlDocGetRootElement(doc.get()), childName);
}

// Returns 0 on success and -1 on empty or unparsable input, with result left empty. For example,
// code "P1" and version "2.0" give "P1=2.0", or "2.0" with kVersionOnly.
int ParaserAppXmlFiles(std::string_view fileName, std::string_view xmlText, std::string& result, AppXmlResult form) {
  WriteLog("begin ParaserAppXmlFiles ");
  result.clear();
  int code = -1;
  std::string error;
  if (xmlText.empty()) {
    WriteLog("ParaserAppXmlFiles err input Param! aXmlFileContent is Empty ");
  } else if (XmlDocPtr doc = LoadSuiteXml(xmlText, error); !doc) {
    // The parser's reason goes to the log too: without it a descriptor that
    // stops every install tells nobody why.
    WriteLog("LoadXmlDocumentFromXML Faile ...");
    WriteLogFmt("ParaserAppXmlFiles  File:%s, err :%s", std::string(fileName), error);
  } else {
    xmlNode* root = xmlDocGetRootElement(doc.get());
    const std::string version = ChildText(root, "VERSION");
    // A missing element leaves its part empty, as in "=2.0".
    result = form == AppXmlResult::kVersionOnly ? version : fmt::sprintf("%s=%s", ChildText(root, "PRODUCTCODE"), version);
    code = 0;
  }
  WriteLog("end ParaserAppXmlFiles");
  return code;
}

// The layout is fixed with CR LF line ends; only the two values are escaped.
std::string BuildAppDescriptorXml(std::string_view productCode, std::string_view version) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<APPINFO>\r\n  <PRODUCTCODE>";
  AppendEscaped(xml, productCode);
  xml += "</PRODUCTCODE>\r\n  <VERSION>";
  AppendEscaped(xml, version);
  xml += "</VERSION>\r\n</APPINFO>\r\n";
  return xml;
}

}  // namespace install
