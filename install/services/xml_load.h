// Parsing the XML documents of the suite (install descriptors, product
// descriptors, device files): in the encoding the suite wrote them in
// (platform/xml_encoding.h), by the rules for outside XML
// (xml/outside_xml.h), with the reason handed back instead of printed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct _xmlDoc xmlDoc;

namespace install {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const;
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// The parsed document with a root element, or null with the reason in error
// ("Opening and ending tag mismatch: a line 1 and b (line 1)", "the document
// declares the entity ...").
XmlDocPtr LoadSuiteXml(std::string_view bytes, std::string& error);

}  // namespace install
