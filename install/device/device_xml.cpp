/*
 * Reads and writes the device's XML documents through libxml2, keeping the encoding name each file
 * declares. Parse finds the declared encoding in the first bytes, reads a gb2312 file as GBK, then
 * puts gb2312 back on the document. Dump does the reverse: it writes GBK bytes and swaps the name
 * in the declaration back, so a document loaded by Parse or Load, or made by NewDocument, is saved
 * as it was named. The small accessors walk element children and read attributes and text,
 * answering empty on a null node.
 */
#include "install/device/device_xml.h"

#include <regex>

#include "platform/files.h"
#include "platform/text.h"
#include "xml/outside_xml.h"

namespace install::devicexml {

namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// The encoding named by the XML declaration, if any.
std::string DeclaredEncoding(std::string_view bytes) {
  // Only the first 200 bytes are searched, which is enough for a declaration at the start of the
  // file.
  const std::string head(bytes.substr(0, 200));
  // Leading whitespace is allowed, and the name may be in single or double quotes.
  static const std::regex decl(R"(^\s*<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._-]+)["'])");
  std::smatch m;
  return std::regex_search(head, m, decl) ? m[1].str() : std::string();
}

}  // namespace

DocPtr Parse(std::string_view bytes, std::string& errorText) {
  const std::string declared = DeclaredEncoding(bytes);
  // GB2312 is the name the files carry; their bytes are GBK.
  const char* encoding = platform::SameText(declared, "gb2312") ? "GBK" : nullptr;
  DocPtr doc(nvxml::ReadOutsideXml({.bytes = bytes, .encoding = encoding}, errorText).release());
  if (!doc) return nullptr;
  // Saved again under the name it had.
  if (encoding) {
    // The encoding field is replaced with the declared name so that Dump later writes gb2312
    // again, not GBK.
    xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = xmlStrdup(X(declared));
  }
  return doc;
}

DocPtr Load(std::string_view path, std::string& errorText) {
  auto bytes = platform::ReadFileToString(path);
  if (!bytes) {
    errorText = "读取文件[" + std::string(path) + "]失败";
    return nullptr;
  }
  return Parse(*bytes, errorText);
}

std::string Dump(xmlDoc* doc) {
  xmlChar* out = nullptr;
  int size = 0;
  // A document without an encoding is written as UTF-8.
  const std::string declared = doc->encoding ? reinterpret_cast<const char*>(doc->encoding) : "UTF-8";
  const bool gbk = platform::SameText(declared, "gb2312");
  xmlDocDumpFormatMemoryEnc(doc, &out, &size, gbk ? "GBK" : declared.c_str(), 1);
  if (!out) return {};
  std::string text(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  xmlFree(out);
  // libxml2 writes the GBK name into the declaration; it is swapped back for the name the document
  // carried.
  if (gbk) text = platform::ReplaceAll(text, "encoding=\"GBK\"", "encoding=\"" + declared + "\"");
  return text;
}

bool Save(xmlDoc* doc, std::string_view path, std::string& errorText) {
  const std::string text = Dump(doc);
  // An empty Dump is taken as a failed serialisation.
  if (text.empty()) {
    errorText = "保存XML文档失败";
    return false;
  }
  if (!platform::WriteStringToFile(path, text)) {
    errorText = "写入文件[" + std::string(path) + "]失败";
    return false;
  }
  return true;
}

DocPtr NewDocument(std::string_view rootName, std::string_view encoding) {
  // The encoding is set on the document directly, so Dump writes in it.
  DocPtr doc(xmlNewDoc(X("1.0")));
  xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, X(std::string(rootName))));
  doc->encoding = xmlStrdup(X(std::string(encoding)));
  return doc;
}

std::vector<xmlNode*> Children(xmlNode* parent, std::string_view name, bool ignoreCase) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* c = parent->children; c; c = c->next) {
    // Text, comment and other non-element nodes are skipped.
    if (c->type != XML_ELEMENT_NODE) continue;
    const std::string_view n = reinterpret_cast<const char*>(c->name);
    if (ignoreCase ? platform::SameText(n, name) : n == name) out.push_back(c);
  }
  return out;
}

xmlNode* FirstChild(xmlNode* parent, std::string_view name) {
  auto all = Children(parent, name);
  return all.empty() ? nullptr : all.front();
}

std::string Attribute(xmlNode* node, std::string_view name) {
  if (!node) return {};
  xmlChar* v = xmlGetProp(node, X(std::string(name)));
  std::string value = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return value;
}

std::string Text(xmlNode* node) {
  if (!node) return {};
  xmlChar* v = xmlNodeGetContent(node);
  std::string value = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  // The content includes the text of all descendants and is trimmed.
  return platform::Trim(value);
}

xmlNode* AppendElement(xmlNode* parent, std::string_view name,
                       const std::vector<std::pair<std::string, std::string>>& attributes) {
  xmlNode* node = xmlNewChild(parent, nullptr, X(std::string(name)), nullptr);
  for (const auto& [k, v] : attributes) xmlNewProp(node, X(k), X(v));
  return node;
}

}  // namespace install::devicexml
