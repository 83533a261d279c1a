/*
 * Parses a suite XML document in the encoding detected from its bytes, through the outside-XML
 * reader. The result is wrapped so that xmlFreeDoc frees it.
 */
#include "install/services/xml_load.h"

#include <libxml/tree.h>

#include "platform/xml_encoding.h"
#include "xml/outside_xml.h"

namespace install {

void XmlDocFree::operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }

XmlDocPtr LoadSuiteXml(std::string_view bytes, std::string& error) {
  const std::string encoding = platform::XmlDocumentEncoding(bytes);
  // Ownership moves from the reader's returned pointer into XmlDocPtr, so the document is freed
  // only once.
  return XmlDocPtr(
      nvxml::ReadOutsideXml({.bytes = bytes, .encoding = encoding.empty() ? nullptr : encoding.c_str()}, error)
          .release());
}

}  // namespace install
