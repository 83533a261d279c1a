// libxml2 and libxslt as the plug-in uses them: owned documents, parsing by
// the rules for outside XML (xml/outside_xml.h: no network, no DTD, documents
// that declare entities refused), GBK output, and silence (the plug-in
// reports only through its result).
#pragma once

#include <libxml/tree.h>
#include <libxslt/xsltInternals.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xml/outside_xml.h"

namespace taxshift {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

struct XsltStylesheetDeleter {
  void operator()(xsltStylesheet* style) const { xsltFreeStylesheet(style); }
};
using XsltStylesheetPtr = std::unique_ptr<xsltStylesheet, XsltStylesheetDeleter>;

// Parses the bytes of a file on disk in the encoding the suite wrote it in
// (its declaration, where "gb2312" means GBK; the machine's code page for
// undeclared text that is not UTF-8). baseUrl resolves relative references
// such as xsl:import. Null on any error.
XmlDocPtr ParseXmlFileBytes(std::string_view bytes, const char* baseUrl = nullptr, int extraOptions = 0);
// Parses UTF-8 text whatever its declaration says (a request already converted
// from the caller's code page).
XmlDocPtr ParseXmlUtf8Text(std::string_view utf8);

// The document as bytes with the declaration encoding="GBK".
std::optional<std::string> SerializeGbk(xmlDoc* doc);

// The text of an element and its descendants (UTF-8).
std::string NodeText(const xmlNode* node);
bool HasName(const xmlNode* node, const char* name);

// While alive, parser errors of this thread go nowhere. libxml2 keeps its
// error handlers per thread: a worker thread that parses or transforms for a
// call silences its own (the call's XmlQuietScope covers the caller's).
using XmlThreadQuietScope = nvxml::ThreadQuietScope;

// While alive, parser and stylesheet errors of this thread go nowhere instead
// of standard error; the host's own handlers come back afterwards. Also makes
// sure that documents libxslt loads itself (xsl:import, document()) are read
// by the same rules as every outside document.
class XmlQuietScope {
 public:
  XmlQuietScope();
  ~XmlQuietScope();
  XmlQuietScope(const XmlQuietScope&) = delete;
  XmlQuietScope& operator=(const XmlQuietScope&) = delete;

 private:
  std::optional<XmlThreadQuietScope> thread_;
  xmlGenericErrorFunc xsltGeneric_;
  void* xsltGenericContext_;
};

}  // namespace taxshift
