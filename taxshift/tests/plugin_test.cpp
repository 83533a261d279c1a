// The plug-in as hosts see it: libTaxShift.so loaded at run time, called
// through its export, and taxshift-host run as a child process.
#include <gtest/gtest.h>

#include <functional>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/module.h"
#include "platform/paths.h"
#include "platform/testing/child_process.h"
#include "taxshift/reply_limit.h"
#include "taxshift/request_convert_abi.h"
#include "taxshift/tests/taxshift_fixture.h"
#include "xml/testing/hostile_documents.h"

namespace taxshift::testing {
namespace {

using taxshift::RequestConvertFn;

using platform::testing::RunProgram;
using platform::testing::RunResult;

class TaxShiftPlugin : public TaxShiftTest {
 protected:
  TaxShiftPlugin() {
    WriteStylesheet("10419_002");
    data_ = WriteDataFile(kDataDir, "SB000110419_002.xml", {{"NSRMC", "诺凡"}});
  }
  // The plug-in as a host loads it, and its export.
  void LoadPlugin() {
    std::string error;
    plugin_ = platform::Module::Load(platform::ToWindowsPath(platform::testing::BinDir() / "TaxShift.dll"), &error);
    ASSERT_TRUE(plugin_) << error;
    convert_ = plugin_->Get<RequestConvertFn>("RequestConvert");
    ASSERT_TRUE(convert_);
  }
  std::unique_ptr<platform::Module> plugin_;
  RequestConvertFn convert_ = nullptr;
  std::string host_ = (platform::testing::BinDir() / "taxshift-host").string();
  std::string data_;
  // What the host expects back, in GBK, byte for byte.
  std::string expected_ = ToGbk("<?xml version=\"1.0\" encoding=\"GBK\"?><Packages><Package><TargetName>申报 2016"
                                "</TargetName><Files><File>" + kDataDir + "002Toxml.xml"
                                "</File></Files></Package></Packages>");
};

TEST_F(TaxShiftPlugin, ExportCopiesTheReplyWithoutZeroAndLeavesTheBufferAloneOnFailure) {
  ASSERT_NO_FATAL_FAILURE(LoadPlugin());
  auto convert = convert_;
  // Nothing of the plug-in's insides is visible to its host.
  EXPECT_EQ(plugin_->GetProcAddress("_ZN8platform6GetACPEv"), nullptr);

  std::vector<char> buffer(64 * 1024, 'Z');
  std::string request = ToGbk(Request("申报 2016", {data_}));
  ASSERT_TRUE(convert(request.c_str(), buffer.data(), 0));
  EXPECT_EQ(std::string(buffer.data(), expected_.size()), expected_);
  EXPECT_EQ(buffer[expected_.size()], 'Z') << "the reply is copied without a terminating zero";

  std::vector<char> untouched(4096, 'Z');
  for (const std::string& bad : {ToGbk(Request("t", {kDataDir + "SB000110419_009.xml"})), std::string("<x>"),
                                 ToGbk(Request("t", {}))}) {
    std::vector<char> buf = untouched;
    EXPECT_FALSE(convert(bad.c_str(), buf.data(), 0)) << bad;
    EXPECT_EQ(buf, untouched) << bad;
  }
  EXPECT_FALSE(convert(nullptr, buffer.data(), 0));
}

// A host's buffer of exactly ReplyLimit bytes (on the heap, where the address
// checks of the test build see every byte past it) holds any reply; the
// request that once made the plug-in write 20 MB into a 16 MB buffer is
// refused without a byte written.
TEST_F(TaxShiftPlugin, RepliesFitABufferOfTheLimitThatTheRequestSets) {
  ASSERT_NO_FATAL_FAILURE(LoadPlugin());

  std::string expanding = "<!DOCTYPE Request [<!ENTITY t \"" + std::string(20000, 'x') +
                          "\">]><Request><Package><TargetName>";
  for (int i = 0; i < 1000; ++i) expanding += "&t;";
  expanding += "</TargetName><Files><File/></Files></Package></Request>";
  struct Case {
    const char* what;
    std::string request;  // GBK
    bool answered;
  } cases[] = {
      {"an ordinary request", ToGbk(Request("申报 2016", {data_})), true},
      {"entity references", expanding, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t size = ReplyLimit(c.request.size());
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memset(buffer.get(), 'Z', size);
    EXPECT_EQ(convert_(c.request.c_str(), buffer.get(), 0), c.answered);
    if (c.answered) {
      EXPECT_EQ(std::string(buffer.get(), expected_.size()), expected_);
    } else {
      EXPECT_EQ(std::string(buffer.get(), size), std::string(size, 'Z'));
    }
  }
}

// The host says why a hostile request is refused.
TEST_F(TaxShiftPlugin, HostNamesTheReasonForAHostileRequest) {
  ConfigureSubApp(SubAppConfig{});
  for (const auto& hostile : nvxml::testing::HostileDocuments(
           "Request", "", "<Package><TargetName>t</TargetName><Files><File/></Files></Package>")) {
    RunResult r = RunProgram({host_}, hostile.text);
    EXPECT_EQ(r.exitCode, 1) << hostile.what;
    EXPECT_EQ(r.out, "") << hostile.what;
    EXPECT_NE(r.err.find(hostile.reason), std::string::npos) << hostile.what << ": " << r.err;
  }
}

TEST_F(TaxShiftPlugin, HostPrintsTheReplyFromStandardInputOrAFile) {
  std::string request = ToGbk(Request("申报 2016", {data_}));
  RunResult fromStdin = RunProgram({host_}, request);
  EXPECT_EQ(fromStdin.exitCode, 0);
  EXPECT_EQ(fromStdin.out, expected_ + "\n");

  platform::testing::WriteHostFile(iniDir_.path() / "request.xml", request);
  RunResult fromFile = RunProgram({host_, (iniDir_.path() / "request.xml").string()}, "");
  EXPECT_EQ(fromFile.exitCode, 0);
  EXPECT_EQ(fromFile.out, expected_ + "\n");
}

// The plug-in answers only false; the host says why on standard error, and
// tells wrong use (2) from a failed conversion (1).
TEST_F(TaxShiftPlugin, HostExitCodesAndReasons) {
  const std::string missingIni = (iniDir_.path() / "none.ini").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string request;  // UTF-8
    std::function<void()> arrange;
    int exitCode;
    std::string reason;  // on standard error
  };
  const Case cases[] = {
      {"no stylesheet for the version", {host_, "-"}, Request("t", {kDataDir + "SB000110419_009.xml"}),
       [&] { WriteDataFile(kDataDir, "SB000110419_009.xml", {{"A", "1"}}); }, 1,
       "no stylesheet " + kSubAppDir + "config\\convert\\10419_009.xsl"},
      {"a missing data file", {host_}, Request("t", {kDataDir + "SB000110419_008.xml"}), [] {}, 1,
       "data file " + kDataDir + "SB000110419_008.xml does not exist"},
      {"a form TaxShift does not convert", {host_}, Request("t", {kDataDir + "SB000110420_002.xml"}),
       [&] { WriteDataFile(kDataDir, "SB000110420_002.xml", {{"A", "1"}}); }, 1, "form '10420'"},
      {"no ModuleLib.ini", {host_}, Request("t", {data_}),
       [&] { platform::testing::SetEnvironmentVariable("NORVANE_MODULELIB_INI", missingIni); }, 1, "none.ini is missing"},
      {"no parameter for form 10418 version 001", {host_}, Request("t", {kDataDir + "SB000110418_001.xml"}),
       [&] {
         WriteStylesheet("10418_001");
         WriteDataFile(kDataDir, "SB000110418_001.xml", {{"A", "1"}});
       },
       1, "needs the sub-application parameter hdwsxx"},
      {"a request that is no XML", {host_}, "<r>", [] {}, 1, "not well-formed XML or is refused: Premature end"},
      {"a plug-in that cannot be loaded", {host_, "--plugin", (iniDir_.path() / "libNothing.so").string()}, "<r/>",
       [] {}, 1, "cannot load"},
      {"an unknown option", {host_, "--frob"}, "", [] {}, 2, "unexpected argument '--frob'"},
      {"an option without its value", {host_, "--plugin"}, "", [] {}, 2, "'--plugin' needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigureSubApp(SubAppConfig{});
    c.arrange();
    RunResult r = RunProgram(c.args, ToGbk(c.request));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace taxshift::testing
