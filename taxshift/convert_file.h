// Conversion of one data file named by a request.
//
// The file name's characters 7 to 11 are the form code, 13 to 15 the form
// version ("SB000110418_001.xml"). The stylesheet is
// <sub-application folder>config\convert\<code>_<version>.xsl and the result
// is written beside the data file as <version>Toxml.xml, replacing what is
// there (two files of one version in one folder share that name).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "taxshift/transform_file.h"

namespace taxshift {

struct FormId {
  std::string code;
  std::string version;
};

// Cut from the file name's bytes in the machine's code page, as the suite
// counts characters; short names give short parts.
FormId FormOfFileName(std::string_view fileName);
// Folder of the data file + version + "Toxml.xml".
std::string ConvertedPath(std::string_view dataPath, std::string_view version);
// Sub-application folder + "config\convert\" + code + "_" + version + ".xsl".
std::string StylesheetPath(std::string_view subAppFolder, const FormId& form);

// Work shared by the files of one request: compiled stylesheets and the
// sub-application's folder, looked up once.
class ConvertSession {
 public:
  // The converted path, or nothing when the file cannot be converted. Paths
  // are Windows paths (UTF-8).
  std::optional<std::string> ConvertFile(const std::string& path);

 private:
  const std::string& SubAppFolder();

  StylesheetCache stylesheets_;
  std::optional<std::string> subAppFolder_;
};

}  // namespace taxshift
