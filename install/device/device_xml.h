// The device's XML files (APPLIST.XML, APPINFO.XML, decrypted descriptors):
// read in the encoding they declare ("gb2312" read as GBK, the superset that
// the suite's files really use) by the rules for outside XML
// (xml/outside_xml.h), and written back in their own encoding.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace install::devicexml {

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// Null with errorText on a document that does not parse.
DocPtr Parse(std::string_view bytes, std::string& errorText);
DocPtr Load(std::string_view path, std::string& errorText);
bool Save(xmlDoc* doc, std::string_view path, std::string& errorText);
// The document's bytes in its declared encoding ("" when it cannot be written).
std::string Dump(xmlDoc* doc);
// A new document with a document element, saved in the given encoding.
DocPtr NewDocument(std::string_view rootName, std::string_view encoding);

// Element children of a node (by name, ASCII case ignored when asked).
std::vector<xmlNode*> Children(xmlNode* parent, std::string_view name, bool ignoreCase = false);
xmlNode* FirstChild(xmlNode* parent, std::string_view name);
std::string Attribute(xmlNode* node, std::string_view name);
std::string Text(xmlNode* node);  // "" for null
// Appends a child element with the attributes in order.
xmlNode* AppendElement(xmlNode* parent, std::string_view name,
                       const std::vector<std::pair<std::string, std::string>>& attributes);

}  // namespace install::devicexml
