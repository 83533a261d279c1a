// The one way XML from outside the program is read: install descriptors,
// product and device files, TaxShift's data files, requests and stylesheets.
// Such a document may be hostile, and what it costs must stay near its own
// size. So it is read without network access, without loading any DTD,
// without XInclude, with libxml2's size and depth limits in force, and a
// document that declares entities, refers to an external DTD or uses
// XInclude is refused with the reason: entity references are what let a few
// kilobytes expand to gigabytes (when a document is transformed, copied or
// its text read), and the suite's documents never use them. Character
// references and the five predefined entities (&amp; ...) are plain XML and
// read as usual.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace nvxml {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// The only parser options a reader may add: they change how the tree looks,
// never what is read. Every other option is dropped.
constexpr int kLayoutOptions = XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;

struct OutsideXml {
  std::string_view bytes;
  // The iconv name to read the bytes in; null: as the document declares.
  const char* encoding = nullptr;
  // Resolves relative references (a stylesheet's xsl:import); null: none.
  const char* baseUrl = nullptr;
  int layoutOptions = 0;  // from kLayoutOptions
};

// The document with a root element, or null with the reason in error
// ("the document declares the entity \"a\"; ...", or the parser's own
// "Opening and ending tag mismatch: a line 1 and b (line 1)"). Parser
// messages never reach standard error.
DocPtr ReadOutsideXml(const OutsideXml& source, std::string& error);

// While alive, libxml2's reports on this thread go nowhere instead of standard
// error (libxml2 keeps its error handlers per thread); the handlers before it
// come back afterwards. The readers above keep their parser quiet with it;
// code that transforms or writes documents uses it too.
class ThreadQuietScope {
 public:
  ThreadQuietScope();
  ~ThreadQuietScope();
  ThreadQuietScope(const ThreadQuietScope&) = delete;
  ThreadQuietScope& operator=(const ThreadQuietScope&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* genericContext_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
};

// The same rules for a document that libxslt loads itself (xsl:import,
// document()): uri as libxslt hands it, the dictionary the stylesheet's
// documents share (may be null). Null on any refusal or error.
xmlDoc* ReadOutsideXmlFile(const char* uri, xmlDict* dict, int layoutOptions);

}  // namespace nvxml
