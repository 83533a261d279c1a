// The suite's code pages as libxml2 reads and writes them: through iconv on
// Linux, through the host layer's conversions where libxml2 has no iconv
// (Windows). Both must give the same documents.
#include "xml/code_page_encodings.h"

#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <string>

#include "platform/codepage.h"
#include "xml/init.h"
#include "xml/outside_xml.h"

namespace nvxml {
namespace {

std::string Gbk(const std::string& utf8) { return platform::ConvertCodePage(utf8, 65001, 936); }

std::string RootText(const DocPtr& doc) {
  xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc.get()));
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return out;
}

// libxml2 converts a document piece by piece, the first piece a short one:
// wherever a piece ends, inside a character of two bytes too, the text reads
// whole. Each name the suite's files declare reads as GBK (喆 is not in
// GB2312 proper).
TEST(CodePageEncodings, DocumentsInGbkReadWholeWhereverAPieceEnds) {
  const std::string chinese = "纳税人喆申报表";
  for (const char* declared : {"GBK", "gb2312", "CP936"}) {
    for (size_t pad = 0; pad < 200; ++pad) {
      const std::string text = std::string(pad, 'x') + chinese;
      const std::string bytes =
          "<?xml version=\"1.0\" encoding=\"" + std::string(declared) + "\"?><R>" + Gbk(text) + "</R>";
      std::string error;
      DocPtr doc = ReadOutsideXml({.bytes = bytes, .encoding = declared[0] == 'g' ? "GBK" : nullptr}, error);
      ASSERT_NE(doc, nullptr) << declared << " " << pad << ": " << error;
      EXPECT_EQ(RootText(doc), text) << declared << " " << pad;
    }
  }
  // Larger than the pieces libxml2 converts at once.
  std::string large;
  while (large.size() < 400 * 1024) large += chinese + "x";
  std::string error;
  DocPtr doc = ReadOutsideXml({.bytes = "<?xml version=\"1.0\" encoding=\"GBK\"?><R>" + Gbk(large) + "</R>"}, error);
  ASSERT_NE(doc, nullptr) << error;
  EXPECT_EQ(RootText(doc), large);
}

// Written in GBK, a character that GBK lacks becomes a character reference;
// the text around it stays.
TEST(CodePageEncodings, WritingGbkKeepsWhatGbkLacksAsCharacterReferences) {
  InitLibxml();
  DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "R", BAD_CAST "中文\xF0\x9F\x98\x80喆 ok");
  xmlDocSetRootElement(doc.get(), root);
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc.get(), &mem, &size, "GBK");
  ASSERT_NE(mem, nullptr);
  const std::string bytes(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<R>" + Gbk("中文") + "&#128512;" + Gbk("喆 ok") + "</R>\n");
}

// The conversions on their own: a piece that ends inside a character leaves
// that character for the next piece, in both directions; bytes that are no
// text of the code page fail.
TEST(CodePageEncodings, PiecesThatEndInsideACharacterLeaveItForTheNext) {
  struct Case {
    bool toUtf8;
    std::string in;
    int taken;
    std::string written;
    int result;
  } cases[] = {
      {true, "a" + Gbk("中"), 3, "a中", 0},
      {true, "a" + Gbk("中").substr(0, 1), 1, "a", 0},
      {false, "a中", 4, "a" + Gbk("中"), 0},
      {false, "a" + std::string("中").substr(0, 2), 1, "a", 0},
      {false, "ab\xF0\x9F\x98\x80" "c", 2, "ab", -2},
  };
  for (const Case& c : cases) {
    unsigned char out[64];
    int outlen = sizeof out;
    int inlen = static_cast<int>(c.in.size());
    const auto* in = reinterpret_cast<const unsigned char*>(c.in.data());
    const int result = c.toUtf8 ? CodePageToUtf8(936, out, &outlen, in, &inlen) : Utf8ToCodePage(936, out, &outlen, in, &inlen);
    EXPECT_EQ(result, c.result) << c.in;
    EXPECT_EQ(inlen, c.taken) << c.in;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(outlen)), c.written) << c.in;
  }
}

}  // namespace
}  // namespace nvxml
