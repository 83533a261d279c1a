/*
 * Drives taxshift::RequestConvert end to end on files made by the TaxShiftTest fixture: requests
 * are written in UTF-8 and sent in GBK, and replies are read back in UTF-8. The cases cover the
 * reply's layout and escaping, and where converted files land (one <version>Toxml.xml per folder).
 * They also cover which inputs fail, zip pass-through, the limit the request sets on the reply's
 * size, and how the sub-application code and its hdwsxx parameter fill fields of form 10418
 * version 001.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "taxshift/reply_limit.h"
#include "taxshift/request_convert.h"
#include "taxshift/tests/taxshift_fixture.h"

namespace taxshift::testing {
namespace {

// Chinese text, an empty value and the markup characters & < > all have to survive conversion.
const std::vector<Field> kItems = {
    {"NSRMC", "北京诺凡科技有限公司"},
    {"HZ_QYLB_DM", "old"},
    {"YJFS_DM", ""},
    {"BZ", "A&B <含特殊字符>"},
};

class TaxShiftRequestConvert : public TaxShiftTest {
 protected:
  // Only these three stylesheets exist per case, so versions such as 003 or 009 fail for lack of
  // one.
  TaxShiftRequestConvert() {
    WriteStylesheet("10418_001");
    WriteStylesheet("10418_002");
    WriteStylesheet("10419_002");
  }

  // RequestConvert with a request written in UTF-8; the reply back in UTF-8.
  std::optional<std::string> Convert(const std::string& requestUtf8) {
    auto reply = taxshift::RequestConvert(ToGbk(requestUtf8));
    if (!reply) return std::nullopt;
    // A failed conversion is passed on as nullopt; only a reply is decoded.
    return FromGbk(*reply);
  }

  // Builds the exact expected reply, with one File per path in request order. Texts go in as
  // given, so callers pass them already escaped.
  static std::string Reply(const std::string& target, const std::vector<std::string>& paths) {
    std::string r = "<?xml version=\"1.0\" encoding=\"GBK\"?><Packages><Package><TargetName>" + target +
                    "</TargetName><Files>";
    for (const auto& p : paths) r += "<File>" + p + "</File>";
    return r + "</Files></Package></Packages>";
  }
};

TEST_F(TaxShiftRequestConvert, ConvertsFilesOfBothFormsAndAnswersWithTheirPaths) {
  ConfigureSubApp({.hdwsxx = "10418.WSXXS.[YJFS_DM]=1"});
  std::string a = WriteDataFile(kDataDir, "SB000110419_002.xml", kItems);
  // A suffix after the version still yields form 10418 version 002.
  std::string b = WriteDataFile(kOtherDataDir, "SB000110418_002_备份.xml", kItems);

  auto reply = Convert(Request("企业所得税 2016", {a, b}));
  ASSERT_TRUE(reply);
  // Both files are version 002, so each folder gets its own 002Toxml.xml.
  EXPECT_EQ(*reply, Reply("企业所得税 2016", {kDataDir + "002Toxml.xml", kOtherDataDir + "002Toxml.xml"}));

  for (const std::string& converted : {kDataDir + "002Toxml.xml", kOtherDataDir + "002Toxml.xml"}) {
    std::string bytes = ReadRaw(converted);
    // rfind from 0 checks that the file begins with the declaration.
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>", 0), 0u) << converted;
    // GBK on disk: the Chinese text is there in GBK bytes, not in UTF-8.
    EXPECT_NE(bytes.find(ToGbk("北京诺凡科技有限公司")), std::string::npos);
    EXPECT_NE(FromGbk(bytes).find("title=\"企业所得税申报表"), std::string::npos);
    EXPECT_EQ(ReadFields(converted), kItems);  // version 002 keeps every value as the data file had it
  }
}

// The suite wrote its data files in GBK whatever they declared: "gb2312"
// (which lacks the 喆 of this company name) reads as GBK, and a file without
// a declared encoding that is not UTF-8 reads in the machine's code page.
TEST_F(TaxShiftRequestConvert, DataFilesInTheSuitesCodePageConvert) {
  // Form 10419/002 needs no parameters, so an empty configuration suffices.
  ConfigureSubApp({});
  const char* declarations[] = {
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n",
      "<?xml version=\"1.0\" encoding=\"GB2312\" standalone=\"yes\"?>\n",
      "<?xml version=\"1.0\"?>\n",
      "",
  };
  const std::string path = kDataDir + "SB000110419_002.xml";
  for (const char* declaration : declarations) {
    // Every variant is written as GBK bytes, whatever its declaration says.
    WriteRaw(path, ToGbk(std::string(declaration) + "<SBData>\n  <Item code=\"NSRMC\">张喆公司</Item>\n</SBData>\n"));
    ASSERT_TRUE(Convert(Request("t", {path}))) << declaration;
    EXPECT_EQ(ReadFields(kDataDir + "002Toxml.xml"), (std::vector<Field>{{"NSRMC", "张喆公司"}})) << declaration;
  }
}

TEST_F(TaxShiftRequestConvert, FailsWithoutWritingAReply) {
  std::string good = WriteDataFile(kDataDir, "SB000110419_002.xml", kItems);
  std::string noStylesheet = WriteDataFile(kDataDir, "SB000110419_003.xml", kItems);
  std::string unknownForm = WriteDataFile(kDataDir, "SB000110420_002.xml", kItems);
  std::string notXml = kDataDir + "SB000110419_002_broken.xml";
  WriteRaw(notXml, "<SBData><Item>");
  // The name is shorter than a form code read from its fixed place needs.
  std::string shortName = WriteDataFile(kDataDir, "SB10419.xml", kItems);

  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"missing file", Request("t", {kDataDir + "SB000110419_009.xml"})},
      {"no stylesheet", Request("t", {noStylesheet})},
      {"unknown form code", Request("t", {unknownForm})},
      {"data file not XML", Request("t", {notXml})},
      {"name too short for a form code", Request("t", {shortName})},
      {"a folder, not a file", Request("t", {kDataDir})},
      {"no Package", "<Request><package><Files><File>" + good + "</File></Files></package></Request>"},
      {"Package without Files", "<Request><Package><TargetName>t</TargetName><File>" + good + "</File></Package></Request>"},
      {"empty file list", Request("t", {})},
      {"request not XML", "<Request><Package>"},
  };
  // Each case fails on its own, with no reply.
  for (const Case& c : cases) EXPECT_FALSE(Convert(c.request)) << c.what;
  // The 003 file has no stylesheet, so nothing may be written for it.
  EXPECT_FALSE(Exists(kDataDir + "003Toxml.xml"));
}

TEST_F(TaxShiftRequestConvert, SecondFileMissingFailsAfterTheFirstWasConverted) {
  std::string first = WriteDataFile(kDataDir, "SB000110419_002.xml", kItems);
  // The second path is a file that was never written.
  EXPECT_FALSE(Convert(Request("t", {first, kOtherDataDir + "SB000110419_002.xml"})));
  // What was converted before the failure stays on disk.
  EXPECT_EQ(ReadFields(kDataDir + "002Toxml.xml"), kItems);
}

TEST_F(TaxShiftRequestConvert, PathsWithZipPassThroughUnchanged) {
  std::string archive = kDataDir + "SB000110419_002.zip";
  WriteRaw(archive, "PK\x03\x04 not converted");
  // The path passes through because its folder name contains "zip", although 10420 is no known
  // form.
  std::string inZipFolder = WriteDataFile("C:\\zipped\\", "SB000110420_002.xml", kItems);  // not even a known form

  // An empty path passes through too and comes back as an empty File element.
  auto reply = Convert(Request("t", {archive, inZipFolder, ""}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply("t", {archive, inZipFolder, ""}));
  // The archive is not converted, so no 002Toxml.xml appears.
  EXPECT_FALSE(Exists(kDataDir + "002Toxml.xml"));
  EXPECT_FALSE(Convert(Request("t", {kDataDir + "missing.zip"}))) << "a missing archive still fails";
  WriteRaw(kDataDir + "SB000110419_002.ZIP", "PK\x03\x04");
  EXPECT_FALSE(Convert(Request("t", {kDataDir + "SB000110419_002.ZIP"}))) << "\"zip\" matches in exact case";
}

TEST_F(TaxShiftRequestConvert, SameVersionInOneFolderOverwritesTheConvertedFile) {
  std::string first = WriteDataFile(kDataDir, "SB000110419_002_a.xml", {{"N", "第一个"}});
  std::string second = WriteDataFile(kDataDir, "SB000110419_002_b.xml", {{"N", "第二个"}});
  // A stale converted file must be replaced, not appended to.
  WriteRaw(kDataDir + "002Toxml.xml", "stale");

  auto reply = Convert(Request("t", {first, second}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply("t", {kDataDir + "002Toxml.xml", kDataDir + "002Toxml.xml"}));
  // The later file of the same version in the same folder wins.
  EXPECT_EQ(ReadFields(kDataDir + "002Toxml.xml"), (std::vector<Field>{{"N", "第二个"}}));
}

TEST_F(TaxShiftRequestConvert, TextsInTheReplyAreEscaped) {
  std::string folder = "C:\\R&D 2016\\";
  WriteDataFile(folder, "SB000110419_002.xml", kItems);
  // A target name holding closing tags and & must not break the reply's structure.
  auto reply = Convert(Request("</TargetName><Files>A&B", {folder + "SB000110419_002.xml"}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply("&lt;/TargetName&gt;&lt;Files&gt;A&amp;B", {"C:\\R&amp;D 2016\\002Toxml.xml"}));
}

// A request of 23 KB whose target name would expand to 20 MB: one entity of
// 20,000 characters used 1,000 times.
std::string EntityExpandingRequest() {
  std::string r = "<?xml version=\"1.0\" encoding=\"GBK\"?><!DOCTYPE Request [<!ENTITY t \"" +
                  std::string(20000, 'x') + "\">]><Request><Package><TargetName>";
  // Each &t; costs 3 bytes of request but stands for 20,000 characters of text.
  for (int i = 0; i < 1000; ++i) r += "&t;";
  return r + "</TargetName><Files><File/></Files></Package></Request>";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Hosts size the reply buffer from the request: no request gets a reply
// longer than itself plus the reply's fixed parts (reply_limit.h). Requests
// of the suite's hosts keep well within it; those that only entities or the
// short forms of XML could make outgrow it are refused before anything is
// converted.
TEST_F(TaxShiftRequestConvert, RepliesKeepWithinTheLimitThatTheRequestSets) {
  const std::string data = WriteDataFile(kDataDir, "SB000110419_002.xml", kItems);
  const std::string archive = kDataDir + "SB000110419_002.zip";
  WriteRaw(archive, "PK\x03\x04");
  // Keeps one real data file in every request, so that only the target text and the extra File
  // elements vary.
  auto wrap = [&](const std::string& target, const std::string& files) {
    return "<r><Package><TargetName>" + target + "</TargetName><Files><File>" + data + "</File>" + files +
           "</Files></Package></r>";
  };
  // Accepted cases grow by escaping no more than their input allows. For example, &#x7533; is 8
  // bytes and decodes to 2 GBK bytes, and &#38; is 5 bytes and returns to &amp;, also 5. Refused
  // ones outgrow it: each 7-byte <File/> becomes 13 bytes as <File></File>, a literal > of 1 byte
  // becomes &gt; of 4, and CDATA holds raw & and < that must be escaped.
  struct Case {
    const char* what;
    std::string request;  // UTF-8
    bool answered;
  } cases[] = {
      {"an ordinary request", Request("申报 2016", {data, archive, ""}), true},
      {"long texts that are escaped in the reply", Request(Repeat("申报&<", 5000), {data, archive}), true},
      {"texts as character references", wrap(Repeat("&#x7533;&#38;", 1000), ""), true},
      {"a short request with an empty file", "<r><Package><Files><File/></Files></Package></r>", true},
      {"entity references", EntityExpandingRequest(), false},
      {"many empty files in the short form", wrap("t", Repeat("<File/>", 100)), false},
      {"literal > in the target name", wrap(std::string(200, '>'), ""), false},
      {"& and < in a CDATA section", wrap("<![CDATA[" + Repeat("&<", 100) + "]]>", ""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's output, so a refused case can be checked for writing nothing.
    std::filesystem::remove(prefix_.Host(kDataDir + "002Toxml.xml"));
    const std::string request = ToGbk(c.request);
    const std::optional<std::string> reply = taxshift::RequestConvert(request);
    EXPECT_EQ(reply.has_value(), c.answered);
    if (reply) {
      // The bound is the GBK request size, the same size a host sizes its buffer from.
      EXPECT_LE(reply->size(), ReplyLimit(request.size()));
    } else {
      // A refused request converts nothing.
      EXPECT_FALSE(Exists(kDataDir + "002Toxml.xml"));
    }
  }
}

TEST_F(TaxShiftRequestConvert, Form10418Version001GetsItsFourFieldsFromTheParameters) {
  // The value of KDQSSZYQY_BZ comes from the key ending in _SZSDS, matched ignoring case, not from
  // the key named [KDQSSZYQY_BZ]. HZ_QYLB_DM has an empty value, which counts as no match.
  ConfigureSubApp({.hdwsxx =
                       "10418.WSXXS.[YJFS_DM]=2;"
                       "10418.WSXXS.[CYQYJB]=a&eq%b;"
                       "10418.WSXXS.[KDQSSZYQY_BZ]=wrong key;"
                       "10418.wsxxs.[kdqsszyqy_bz_szsds]=是&lim%否;"
                       "10418.WSXXS.[HZ_QYLB_DM]=;",
                   .extraParams = {{"other", "x"}}});
  std::string data = WriteDataFile(kDataDir, "SB000110418_001.xml",
                                   {{"HZ_QYLB_DM", "old"},
                                    {"KDQSSZYQY_BZ", "old"},
                                    {"CYQYJB", "old"},
                                    {"YJFS_DM", ""},
                                    {"NSRMC", "北京"},
                                    {"yjfs_dm", "names match exactly"}});
  ASSERT_TRUE(Convert(Request("t", {data})));
  // The four fields are overwritten even with an empty value: &eq% and &lim% decode to = and ;.
  // The lower-case yjfs_dm is left alone because field names match exactly.
  EXPECT_EQ(ReadFields(kDataDir + "001Toxml.xml"), (std::vector<Field>{{"HZ_QYLB_DM", ""},
                                                                      {"KDQSSZYQY_BZ", "是;否"},
                                                                      {"CYQYJB", "a=b"},
                                                                      {"YJFS_DM", "2"},
                                                                      {"NSRMC", "北京"},
                                                                      {"yjfs_dm", "names match exactly"}}));
  // The file is still declared GBK after the fields step rewrote it.
  EXPECT_EQ(ReadRaw(kDataDir + "001Toxml.xml").rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>", 0), 0u);
}

TEST_F(TaxShiftRequestConvert, OtherFormsAndVersionsKeepTheirFields) {
  // Parameters exist for both forms, yet only version 001 of 10418 is rewritten.
  ConfigureSubApp({.hdwsxx = "10418.WSXXS.[YJFS_DM]=2;10419.WSXXS.[YJFS_DM]=2"});
  WriteStylesheet("10419_001");
  std::string a = WriteDataFile(kDataDir, "SB000110418_002.xml", {{"YJFS_DM", "1"}});
  std::string b = WriteDataFile(kOtherDataDir, "SB000110419_001.xml", {{"YJFS_DM", "1"}});
  ASSERT_TRUE(Convert(Request("t", {a, b})));
  EXPECT_EQ(ReadFields(kDataDir + "002Toxml.xml"), (std::vector<Field>{{"YJFS_DM", "1"}}));
  EXPECT_EQ(ReadFields(kOtherDataDir + "001Toxml.xml"), (std::vector<Field>{{"YJFS_DM", "1"}}));
}

// Without a sub-application code the stylesheets are looked up below the
// current folder, and the fields of 10418/001 cannot be filled.
TEST_F(TaxShiftRequestConvert, MissingSubApplicationCode) {
  ConfigureSubApp({.code = std::nullopt, .hdwsxx = "10418.WSXXS.[YJFS_DM]=2"});
  std::string cwd = "C:\\工作目录\\";
  WriteStylesheet("10419_002", cwd);
  WriteStylesheet("10418_001", cwd);
  std::string previous = platform::GetCurrentDirectory();
  // With no code, the stylesheet lookups below use relative paths from this folder.
  ASSERT_TRUE(platform::SetCurrentDirectory(cwd));

  std::string plain = WriteDataFile(kDataDir, "SB000110419_002.xml", kItems);
  std::string fields = WriteDataFile(kOtherDataDir, "SB000110418_001.xml", {{"YJFS_DM", "old"}});
  auto reply = Convert(Request("t", {plain}));
  bool withFields = Convert(Request("t", {fields})).has_value();
  // Restored before any assertion, because a failing ASSERT returns early and would leave the
  // folder changed.
  platform::SetCurrentDirectory(previous);

  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply("t", {kDataDir + "002Toxml.xml"}));
  // The plain form converts, but 10418/001 fails because its parameters cannot be read without a
  // code.
  EXPECT_FALSE(withFields);
  // The transformation itself was written before the fields step failed.
  EXPECT_EQ(ReadFields(kOtherDataDir + "001Toxml.xml"), (std::vector<Field>{{"YJFS_DM", "old"}}));
}

TEST_F(TaxShiftRequestConvert, NoInformationRecordFailsOnlyTheFieldsStep) {
  // Without an information record, ReadSubAppParam gives nothing.
  ConfigureSubApp({.hdwsxx = std::nullopt});
  std::string fields = WriteDataFile(kDataDir, "SB000110418_001.xml", {{"YJFS_DM", "old"}});
  std::string plain = WriteDataFile(kOtherDataDir, "SB000110418_002.xml", {{"YJFS_DM", "old"}});
  EXPECT_FALSE(Convert(Request("t", {fields})));
  // Version 002 needs no parameters, so it still converts.
  EXPECT_TRUE(Convert(Request("t", {plain})));
}

// When the module library knows no module record for the plug-in's file, the
// current sub-application's code is used instead.
TEST_F(TaxShiftRequestConvert, CodeFromTheCurrentSubApplication) {
  // With no module record for the plug-in's path, the fallback to the current code must supply the
  // code; the value 3 shows the parameter was read.
  ConfigureSubApp({.byPath = false, .hdwsxx = "10418.WSXXS.[YJFS_DM]=3"});
  std::string data = WriteDataFile(kDataDir, "SB000110418_001.xml", {{"YJFS_DM", "old"}});
  ASSERT_TRUE(Convert(Request("t", {data})));
  EXPECT_EQ(ReadFields(kDataDir + "001Toxml.xml"), (std::vector<Field>{{"YJFS_DM", "3"}}));
}

}  // namespace
}  // namespace taxshift::testing
