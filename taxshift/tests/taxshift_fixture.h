// A machine prefix with a sub-application, its conversion stylesheets and GBK
// data files, and the module library stand-in configured to serve it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_prefix.h"

namespace taxshift::testing {

// Where the fixture puts things (Windows paths, with Chinese folder names).
inline const std::string kSubAppDir = "C:\\软件\\申报子系统\\";
inline const std::string kDataDir = "C:\\数据\\2016年\\";
inline const std::string kOtherDataDir = "C:\\数据\\2017年\\";

// Text of one field in a data file and in a converted file.
struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};
inline void PrintTo(const Field& f, std::ostream* os) { *os << f.name << "=" << f.value; }

// The module library stand-in's configuration for one test.
struct SubAppConfig {
  std::optional<std::string> code = "SB_QYSDS";  // nothing: no [SubApp] Code
  std::string path = kSubAppDir;
  bool byPath = true;
  std::optional<std::string> hdwsxx = std::nullopt;  // nothing: no [Params] section at all
  std::vector<std::pair<std::string, std::string>> extraParams = {};
};

class TaxShiftTest : public ::testing::Test {
 protected:
  TaxShiftTest();
  ~TaxShiftTest() override;

  // Writes the stand-in's INI (in GBK, as the suite's INI files are).
  void ConfigureSubApp(const SubAppConfig& config);
  // A stylesheet that turns every <Item code=".."> of a data file into
  // <Field name=".." value=".."/> below a <Form> root, written in GBK with
  // Chinese text of its own.
  void WriteStylesheet(const std::string& form, const std::string& folder = kSubAppDir);
  // A GBK data file with the given items; returns its Windows path.
  std::string WriteDataFile(const std::string& folder, const std::string& name, const std::vector<Field>& items);
  // Any bytes at a Windows path inside the prefix.
  void WriteRaw(const std::string& windowsPath, const std::string& bytes);
  bool Exists(const std::string& windowsPath) const;

  // A request naming files in one package (texts in UTF-8).
  static std::string Request(const std::string& targetName, const std::vector<std::string>& files);
  // The converted file's fields, in order, and its raw bytes.
  std::vector<Field> ReadFields(const std::string& windowsPath) const;
  std::string ReadRaw(const std::string& windowsPath) const;

  static std::string ToGbk(const std::string& utf8);
  static std::string FromGbk(const std::string& gbk);

  platform::testing::TempPrefix prefix_;
  platform::testing::TempDir iniDir_;
};

}  // namespace taxshift::testing
