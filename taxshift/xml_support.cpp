#include "taxshift/xml_support.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxslt/documents.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <mutex>

#include "platform/xml_encoding.h"
#include "xml/init.h"
#include "xml/outside_xml.h"

namespace taxshift {
namespace {

// Whitespace-only text between elements is dropped, as the suite's XML
// documents do by default.
constexpr int kLayout = XML_PARSE_NOBLANKS;

void Silent(void*, const char*, ...) {}

// libxslt asks for entity expansion and the DTD when it loads imported
// stylesheets and document() targets; those are outside input like any other
// and are read by the same rules.
xmlDocPtr SafeDocLoader(const xmlChar* uri, xmlDictPtr dict, int options, void*, xsltLoadType) {
  return nvxml::ReadOutsideXmlFile(reinterpret_cast<const char*>(uri), dict, options);
}

void InstallSafeDocLoader() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both libraries set up their globals here, on the calling thread,
    // before any worker of a request uses them.
    nvxml::InitLibxml();
    xsltInit();
    xsltSetLoaderFunc(SafeDocLoader);
  });
}

XmlDocPtr ParseWith(std::string_view bytes, const char* url, const char* encoding, int layout) {
  std::string error;  // the plug-in answers only true or false
  return XmlDocPtr(
      nvxml::ReadOutsideXml({.bytes = bytes, .encoding = encoding, .baseUrl = url, .layoutOptions = layout}, error)
          .release());
}

}  // namespace

XmlDocPtr ParseXmlFileBytes(std::string_view bytes, const char* baseUrl, int extraOptions) {
  // The suite's files say "gb2312" for GBK text, or nothing for text in the
  // machine's code page.
  const std::string encoding = platform::XmlDocumentEncoding(bytes);
  return ParseWith(bytes, baseUrl, encoding.empty() ? nullptr : encoding.c_str(), kLayout | extraOptions);
}

XmlDocPtr ParseXmlUtf8Text(std::string_view utf8) {
  return ParseWith(utf8, nullptr, "UTF-8", kLayout | XML_PARSE_IGNORE_ENC);
}

std::optional<std::string> SerializeGbk(xmlDoc* doc) {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &mem, &size, "GBK");
  if (!mem) return std::nullopt;
  std::string bytes(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return bytes;
}

std::string NodeText(const xmlNode* node) {
  xmlChar* text = xmlNodeGetContent(node);
  if (!text) return {};
  std::string out(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return out;
}

bool HasName(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

XmlQuietScope::XmlQuietScope() {
  InstallSafeDocLoader();
  thread_.emplace();
  xsltGeneric_ = xsltGenericError;
  xsltGenericContext_ = xsltGenericErrorContext;
  xsltSetGenericErrorFunc(nullptr, Silent);
}

XmlQuietScope::~XmlQuietScope() {
  xsltSetGenericErrorFunc(xsltGenericContext_, xsltGeneric_);
  thread_.reset();
}

}  // namespace taxshift
