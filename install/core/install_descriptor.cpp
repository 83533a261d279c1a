/*
 * Binds a parsed libxml2 document to the descriptor interfaces. Every wrapper holds a shared
 * reference to one XmlDocument, so the tree lives as long as any wrapper does, and reads and
 * writes go straight to its nodes. The collections look up their container and items again on each
 * call, so Count, FILE and PATH see items added through any other wrapper. LoadINSTALL reads the
 * file and passes the text to LoadINSTALLFromText, which parses through LoadSuiteXml and throws
 * EXMLDocError when that fails.
 */
#include "install/core/install_descriptor.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <vector>

#include "install/services/xml_load.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

// Sole owner of the xmlDoc. Copying is deleted so the document is freed exactly once, when the
// last DocPtr releases it.
class XmlDocument {
 public:
  explicit XmlDocument(xmlDoc* doc) : doc_(doc) {}
  ~XmlDocument() { xmlFreeDoc(doc_); }
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;
  xmlDoc* get() const { return doc_; }

 private:
  xmlDoc* doc_;
};

namespace {

using DocPtr = std::shared_ptr<XmlDocument>;
// libxml2 takes unsigned char strings; this casts a C string for its calls.
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

std::string Attribute(xmlNode* node, const char* name) {
  if (!node) return {};
  // Matches the attribute only when it has no namespace. The returned copy is freed below, and an
  // absent attribute gives the empty text.
  xmlChar* v = xmlGetNoNsProp(node, X(name));
  if (!v) return {};
  std::string r(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return r;
}

void SetAttribute(xmlNode* node, const char* name, std::string_view value) {
  // The std::string copy supplies the terminating zero that a string_view need not have.
  // xmlSetProp replaces an existing attribute of that name or adds a new one.
  if (node) xmlSetProp(node, X(name), X(std::string(value).c_str()));
}

std::string NodeText(xmlNode* node) {
  if (!node) return {};
  // Returns the text of the node and all its descendants joined together, as a copy that must be
  // freed.
  xmlChar* v = xmlNodeGetContent(node);
  if (!v) return {};
  std::string r(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return r;
}

bool IsElement(xmlNode* n, const char* name) {
  return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, X(name)) == 0;
}

// Only element children of that name match, so text, comments and blank runs between elements are
// skipped; the first match wins.
xmlNode* FirstChild(xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (IsElement(n, name)) return n;
  return nullptr;
}

std::vector<xmlNode*> Children(xmlNode* parent, const char* name) {
  std::vector<xmlNode*> r;
  if (!parent) return r;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (IsElement(n, name)) r.push_back(n);
  return r;
}

class TXMLFILEType : public IXMLFILEType {
 public:
  TXMLFILEType(DocPtr doc, xmlNode* node) : doc_(std::move(doc)), node_(node) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IXMLFILEType>(iid); }
  std::string Get_replace() const override { return Attribute(node_, "replace"); }
  std::string Get_register() const override { return Attribute(node_, "register"); }
  std::string Get_Dir() const override { return Attribute(node_, "Dir"); }
  std::string Get_Uninstall() const override { return Attribute(node_, "Uninstall"); }
  std::string Get_targetdir() const override { return Attribute(node_, "targetdir"); }
  void Set_replace(std::string_view v) override { SetAttribute(node_, "replace", v); }
  void Set_register(std::string_view v) override { SetAttribute(node_, "register", v); }
  void Set_Dir(std::string_view v) override { SetAttribute(node_, "Dir", v); }
  void Set_Uninstall(std::string_view v) override { SetAttribute(node_, "Uninstall", v); }
  void Set_targetdir(std::string_view v) override { SetAttribute(node_, "targetdir", v); }
  std::string Text() const override { return NodeText(node_); }
  void SetText(std::string_view v) override {
    // xmlNodeSetContent reads entity references in its value, so &, < and > are escaped first and
    // the text is stored literally. The escaped copy is freed afterwards.
    xmlChar* escaped = xmlEncodeSpecialChars(doc_->get(), X(std::string(v).c_str()));
    xmlNodeSetContent(node_, escaped);
    xmlFree(escaped);
  }

 private:
  DocPtr doc_;
  xmlNode* node_;
};

class TXMLPATHType : public IXMLPATHType {
 public:
  TXMLPATHType(DocPtr doc, xmlNode* node) : doc_(std::move(doc)), node_(node) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IXMLPATHType>(iid); }
  std::string Get_dest() const override { return Attribute(node_, "dest"); }
  void Set_dest(std::string_view v) override { SetAttribute(node_, "dest", v); }

 private:
  DocPtr doc_;
  xmlNode* node_;
};

// A collection element (FILES of FILE, ROUTLINE of PATH). The element itself
// is created on the first Add when the document lacks it.
template <typename Interface, typename ItemClass, typename ItemInterface>
class TXMLCollection : public Interface {
 public:
  TXMLCollection(DocPtr doc, xmlNode* root, const char* tag, const char* itemTag)
      : doc_(std::move(doc)), root_(root), tag_(tag), itemTag_(itemTag) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<Interface>(iid); }

  // Scans the container's children on every call, so an index is a position among the item
  // elements only. With no container, Children gets null and the count is 0.
  int Count() const { return static_cast<int>(Children(Node(), itemTag_).size()); }
  std::shared_ptr<ItemInterface> ItemAt(int index) const {
    auto items = Children(Node(), itemTag_);
    // Out of range, negative or past the end, gives null rather than throwing.
    if (index < 0 || index >= static_cast<int>(items.size())) return nullptr;
    return std::make_shared<ItemType>(doc_, items[static_cast<size_t>(index)]);
  }
  std::shared_ptr<ItemInterface> AddItem() {
    // EnsureNode creates the container first when it is missing, so the first Add on a document
    // without FILES appends a new <FILES> as the root's last child, then the item inside it.
    xmlNode* n = xmlNewChild(EnsureNode(), nullptr, X(itemTag_), nullptr);
    return std::make_shared<ItemType>(doc_, n);
  }
  std::shared_ptr<ItemInterface> InsertItem(int index) {
    auto items = Children(Node(), itemTag_);
    // A negative index or one past the end appends instead: with three FILE items, Insert(3) and
    // Insert(-1) both act as Add.
    if (index < 0 || index >= static_cast<int>(items.size())) return AddItem();
    xmlNode* n = xmlNewNode(nullptr, X(itemTag_));
    // The new node is made unlinked and placed before the item at index, so it takes that position
    // and the items after it move up by one.
    xmlAddPrevSibling(items[static_cast<size_t>(index)], n);
    return std::make_shared<ItemType>(doc_, n);
  }

 private:
  using ItemType = ItemClass;
  // The first element named tag_ under the root; any later element of the same name is ignored.
  xmlNode* Node() const { return FirstChild(root_, tag_); }
  xmlNode* EnsureNode() {
    xmlNode* n = Node();
    return n ? n : xmlNewChild(root_, nullptr, X(tag_), nullptr);
  }
  DocPtr doc_;
  xmlNode* root_;
  const char* tag_;
  const char* itemTag_;
};

class TXMLFILESType : public TXMLCollection<IXMLFILESType, TXMLFILEType, IXMLFILEType> {
 public:
  TXMLFILESType(DocPtr doc, xmlNode* root) : TXMLCollection(std::move(doc), root, "FILES", "FILE") {}
  int Count() const override { return TXMLCollection::Count(); }
  std::shared_ptr<IXMLFILEType> FILE(int index) const override { return ItemAt(index); }
  std::shared_ptr<IXMLFILEType> Add() override { return AddItem(); }
  std::shared_ptr<IXMLFILEType> Insert(int index) override { return InsertItem(index); }
};

class TXMLROUTLINEType : public TXMLCollection<IXMLROUTLINEType, TXMLPATHType, IXMLPATHType> {
 public:
  TXMLROUTLINEType(DocPtr doc, xmlNode* root) : TXMLCollection(std::move(doc), root, "ROUTLINE", "PATH") {}
  int Count() const override { return TXMLCollection::Count(); }
  std::shared_ptr<IXMLPATHType> PATH(int index) const override { return ItemAt(index); }
  std::shared_ptr<IXMLPATHType> Add() override { return AddItem(); }
  std::shared_ptr<IXMLPATHType> Insert(int index) override { return InsertItem(index); }
};

class TXMLINSTALLType : public IXMLINSTALLType {
 public:
  explicit TXMLINSTALLType(DocPtr doc) : doc_(std::move(doc)) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IXMLINSTALLType>(iid); }
  std::shared_ptr<IXMLFILESType> FILES() const override {
    // Each call makes a fresh wrapper over the current root element, so nothing goes stale after a
    // change.
    return std::make_shared<TXMLFILESType>(doc_, xmlDocGetRootElement(doc_->get()));
  }
  std::shared_ptr<IXMLROUTLINEType> ROUTLINE() const override {
    return std::make_shared<TXMLROUTLINEType>(doc_, xmlDocGetRootElement(doc_->get()));
  }
  std::string XML() const override {
    xmlChar* mem = nullptr;
    int size = 0;
    // xmlDocDumpMemory allocates the serialized text and reports its length. That length, not a
    // terminator, sizes the returned string.
    xmlDocDumpMemory(doc_->get(), &mem, &size);
    std::string r(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    return r;
  }

 private:
  DocPtr doc_;
};

}  // namespace

std::shared_ptr<IXMLINSTALLType> LoadINSTALLFromText(std::string_view xml, std::string_view nameForErrors) {
  std::string error;
  XmlDocPtr doc = LoadSuiteXml(xml, error);
  // The message is the given name followed by LoadSuiteXml's reason.
  if (!doc) throw EXMLDocError(std::string(nameForErrors) + ": " + error);
  // The root element is bound as INSTALL whatever it is called: descriptors
  // written as <install> load like any other.
  return std::make_shared<TXMLINSTALLType>(std::make_shared<XmlDocument>(doc.release()));
}

std::shared_ptr<IXMLINSTALLType> LoadINSTALL(std::string_view fileName) {
  auto text = platform::ReadFileToString(fileName);
  if (!text) {
    // The platform's last error is read right after the failed read and shown as a number.
    throw EXMLDocError(std::string(fileName) + ": cannot be read (error " +
                       std::to_string(platform::GetLastError()) + ")");
  }
  return LoadINSTALLFromText(*text, fileName);
}

int FindFileEntry(const IXMLINSTALLType& descriptor, std::string_view extractDir, std::string_view entryPath) {
  auto files = descriptor.FILES();
  const int count = files->Count();
  for (int i = 0; i < count; ++i) {
    std::string text = files->FILE(i)->Text();
    size_t b = 0;
    while (b < text.size() && text[b] == '\\') ++b;
    // With extractDir "C:\w\" and FILE text "\bin\x.dll", the leading backslash is dropped and
    // "C:\w\bin\x.dll" is compared with entryPath through SameText.
    if (platform::SameText(std::string(extractDir) + text.substr(b), entryPath)) return i;
  }
  // Also the result for a descriptor without FILES, where Count is 0.
  return -1;
}

}  // namespace install
