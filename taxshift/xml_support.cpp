#include "taxshift/xml_support.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxslt/documents.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <mutex>

#include "platform/xml_encoding.h"

namespace taxshift {
namespace {

// No network, no external entities, no external DTD. Whitespace-only text
// between elements is dropped, as the suite's XML documents do by default.
constexpr int kSafeOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;
constexpr int kUnsafeOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID;

void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

xsltDocLoaderFunc g_libxsltLoader = nullptr;

// libxslt asks for entity expansion and the DTD when it loads imported
// stylesheets and document() targets; those are outside input like any other.
xmlDocPtr SafeDocLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* ctxt, xsltLoadType type) {
  options = (options & ~kUnsafeOptions) | XML_PARSE_NONET;
  return g_libxsltLoader(uri, dict, options, ctxt, type);
}

void InstallSafeDocLoader() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both libraries set up their globals here, on the calling thread,
    // before any worker of a request uses them.
    xmlInitParser();
    xsltInit();
    if (!xsltDocDefaultLoader) xsltSetLoaderFunc(nullptr);  // libxslt's own loader
    g_libxsltLoader = xsltDocDefaultLoader;
    xsltSetLoaderFunc(SafeDocLoader);
  });
}

XmlDocPtr ParseWith(std::string_view bytes, const char* url, const char* encoding, int options) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  XmlDocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), url, encoding, options));
  if (doc && !xmlDocGetRootElement(doc.get())) return nullptr;
  return doc;
}

}  // namespace

XmlDocPtr ParseXmlFileBytes(std::string_view bytes, const char* baseUrl, int extraOptions) {
  // The suite's files say "gb2312" for GBK text, or nothing for text in the
  // machine's code page.
  const std::string encoding = platform::XmlDocumentEncoding(bytes);
  return ParseWith(bytes, baseUrl, encoding.empty() ? nullptr : encoding.c_str(),
                   (kSafeOptions | extraOptions) & ~kUnsafeOptions);
}

XmlDocPtr ParseXmlUtf8Text(std::string_view utf8) {
  return ParseWith(utf8, nullptr, "UTF-8", kSafeOptions | XML_PARSE_IGNORE_ENC);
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

XmlThreadQuietScope::XmlThreadQuietScope() {
  generic_ = xmlGenericError;
  genericContext_ = xmlGenericErrorContext;
  structured_ = xmlStructuredError;
  structuredContext_ = xmlStructuredErrorContext;
  xmlSetGenericErrorFunc(nullptr, Silent);
  xmlSetStructuredErrorFunc(nullptr, SilentStructured);
}

XmlThreadQuietScope::~XmlThreadQuietScope() {
  xmlSetGenericErrorFunc(genericContext_, generic_);
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
}

}  // namespace taxshift
