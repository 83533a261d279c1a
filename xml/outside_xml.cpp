#include "xml/outside_xml.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/xinclude.h>
#include <libxml/xmlerror.h>

#include <climits>

#include "platform/text.h"
#include "xml/init.h"

namespace nvxml {
namespace {

// No network, and the parser's own reports stay off standard error (the
// reader gets the reason). Left out on purpose, whatever a caller asks:
// XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_DTDVALID,
// XML_PARSE_XINCLUDE and XML_PARSE_HUGE (which would lift the limits on
// text size and nesting depth).
constexpr int kAlwaysOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

int OptionsFor(int layoutOptions) { return kAlwaysOptions | (layoutOptions & kLayoutOptions); }

std::string Text(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// The first reason to refuse the document (the parser stops at once, before
// anything declared can be used), and the parser's first error: what
// follows it ("Premature end of data") is only its consequence.
struct Refusal {
  std::string reason;
  std::string firstError;
};

std::string ErrorText(const xmlError* e) {
  return platform::TrimRight(e->message) + " (line " + std::to_string(e->line) + ")";
}

void OnError(void* ctx, xmlErrorPtr error) {
  auto* refusal = static_cast<Refusal*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (error && error->level >= XML_ERR_ERROR && error->message && refusal->firstError.empty()) {
    refusal->firstError = ErrorText(error);
  }
}

void Refuse(void* ctx, std::string reason) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  auto* refusal = static_cast<Refusal*>(ctxt->_private);
  if (refusal->reason.empty()) refusal->reason = std::move(reason);
  xmlStopParser(ctxt);
}

void OnEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  Refuse(ctx, "the document declares the entity \"" + Text(name) + "\"; documents that declare entities are refused");
}

void OnDoctype(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
  if (publicId || systemId) {
    Refuse(ctx, "the document refers to an external DTD (\"" + Text(systemId ? systemId : publicId) +
                    "\"), which is never read; such documents are refused");
    return;
  }
  xmlSAX2InternalSubset(ctx, name, publicId, systemId);
}

void OnStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                    int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                    const xmlChar** attributes) {
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                        attributes);
  if (uri && (xmlStrEqual(uri, XINCLUDE_NS) || xmlStrEqual(uri, XINCLUDE_OLD_NS))) {
    Refuse(ctx, "the document uses XInclude (<" + Text(localname) +
                    ">), which is never processed; such documents are refused");
  }
}

void Silent(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

// One parse: a parser context whose handlers refuse what outside documents
// may not hold. Reports that come without a context (bytes that do not fit
// the encoding) are silenced for the parse too.
class Parser {
 public:
  explicit Parser(xmlDict* dict) {
    InitLibxml();
    ctxt_ = xmlNewParserCtxt();
    if (!ctxt_) return;
    if (dict) {
      // Documents of one transformation share the stylesheet's names.
      // The context's own names for the xml prefix and namespace came from
      // the dictionary it is losing.
      xmlDictFree(ctxt_->dict);
      ctxt_->dict = dict;
      xmlDictReference(dict);
      ctxt_->str_xml = xmlDictLookup(dict, BAD_CAST "xml", 3);
      ctxt_->str_xmlns = xmlDictLookup(dict, BAD_CAST "xmlns", 5);
      ctxt_->str_xml_ns = xmlDictLookup(dict, XML_XML_NAMESPACE, 36);
    }
    ctxt_->_private = &refusal_;
    ctxt_->sax->entityDecl = OnEntityDecl;
    ctxt_->sax->internalSubset = OnDoctype;
    ctxt_->sax->startElementNs = OnStartElement;
    ctxt_->sax->serror = OnError;
  }
  ~Parser() {
    if (ctxt_) {
      xmlFreeDoc(ctxt_->myDoc);
      ctxt_->myDoc = nullptr;
      xmlFreeParserCtxt(ctxt_);
    }
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  xmlParserCtxtPtr ctxt() const { return ctxt_; }

  // The parsed document, or null with the reason.
  DocPtr Finish(DocPtr doc, std::string& error) {
    if (!refusal_.reason.empty()) {
      error = refusal_.reason;
      return nullptr;
    }
    if (!doc) {
      const xmlError* e = ctxt_ ? xmlCtxtGetLastError(ctxt_) : nullptr;
      error = !refusal_.firstError.empty() ? refusal_.firstError
              : e && e->message            ? ErrorText(e)
                                           : std::string("not a well-formed XML document");
      return nullptr;
    }
    if (!xmlDocGetRootElement(doc.get())) {
      error = "the document has no root element";
      return nullptr;
    }
    return doc;
  }

 private:
  ThreadQuietScope quiet_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  Refusal refusal_;
};

}  // namespace

ThreadQuietScope::ThreadQuietScope()
    : generic_(xmlGenericError),
      genericContext_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, Silent);
  xmlSetStructuredErrorFunc(nullptr, SilentStructured);
}

ThreadQuietScope::~ThreadQuietScope() {
  xmlSetGenericErrorFunc(genericContext_, generic_);
  xmlSetStructuredErrorFunc(structuredContext_, structured_);
}

DocPtr ReadOutsideXml(const OutsideXml& source, std::string& error) {
  error.clear();
  if (source.bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = "the document is too large";
    return nullptr;
  }
  Parser parser(nullptr);
  if (!parser.ctxt()) {
    error = "out of memory";
    return nullptr;
  }
  DocPtr doc(xmlCtxtReadMemory(parser.ctxt(), source.bytes.data(), static_cast<int>(source.bytes.size()),
                               source.baseUrl, source.encoding, OptionsFor(source.layoutOptions)));
  return parser.Finish(std::move(doc), error);
}

xmlDoc* ReadOutsideXmlFile(const char* uri, xmlDict* dict, int layoutOptions) {
  Parser parser(dict);
  xmlParserCtxtPtr ctxt = parser.ctxt();
  if (!ctxt || !uri) return nullptr;
  // The options first: they decide whether the file may come over the network.
  xmlCtxtUseOptions(ctxt, OptionsFor(layoutOptions));
  xmlParserInputPtr input = xmlLoadExternalEntity(uri, nullptr, ctxt);
  if (!input) return nullptr;
  inputPush(ctxt, input);
  if (!ctxt->directory) ctxt->directory = xmlParserGetDirectory(uri);
  xmlParseDocument(ctxt);
  // A document that is not well-formed stays with the context, which frees it.
  DocPtr doc;
  if (ctxt->wellFormed) {
    doc.reset(ctxt->myDoc);
    ctxt->myDoc = nullptr;
  }
  std::string error;
  return parser.Finish(std::move(doc), error).release();
}

}  // namespace nvxml
