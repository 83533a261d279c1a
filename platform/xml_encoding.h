// The encoding in which to read an XML document that the suite wrote. Its
// programs wrote XML in the machine's ANSI code page whatever the document
// declared: a "gb2312" label stands for GBK (the files hold characters that
// GB2312 lacks, such as the 喆 of a company name), and a document without a
// declared encoding that is not valid UTF-8 is in the ANSI code page. XML
// parsers take the encoding from the document itself unless they are given
// one; this tells which one to give.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The iconv name of the encoding to read the document in ("CP936"), or empty
// when the document's byte order mark or declaration applies as it stands.
std::string XmlDocumentEncoding(std::string_view bytes);

}  // namespace platform
