#include "install/services/xml_load.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>

#include "platform/text.h"
#include "platform/xml_encoding.h"

namespace install {

void XmlDocFree::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

XmlDocPtr LoadSuiteXml(std::string_view bytes, std::string& error) {
  error.clear();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = "the document is too large";
    return nullptr;
  }
  const std::string encoding = platform::XmlDocumentEncoding(bytes);
  xmlResetLastError();
  XmlDocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                              encoding.empty() ? nullptr : encoding.c_str(),
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    const xmlError* e = xmlGetLastError();
    error = e && e->message ? platform::TrimRight(e->message) + " (line " + std::to_string(e->line) + ")"
                            : std::string("not a well-formed XML document");
    return nullptr;
  }
  if (!xmlDocGetRootElement(doc.get())) {
    error = "the document has no root element";
    return nullptr;
  }
  return doc;
}

}  // namespace install
