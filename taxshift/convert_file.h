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

// One file's conversion up to the point where something is written: what
// the file becomes, held in memory.
struct PreparedFile {
  bool ok = false;
  std::string path;                    // the request's path; the reply's entry for a pass-through
  std::string target;                  // the converted path
  std::optional<std::string> content;  // to write to target; none for a pass-through
  bool fillsFields = false;            // form 10418 version 001
};

// Work shared by the files of one request: compiled stylesheets and the
// sub-application's folder, looked up once.
class ConvertSession {
 public:
  // The converted path, or nothing when the file cannot be converted. Paths
  // are Windows paths (UTF-8).
  std::optional<std::string> ConvertFile(const std::string& path);

  // ConvertFile in two steps. Prepare reads, parses and transforms, and
  // writes nothing: it may run on several threads at once (once the folder
  // below is known). Commit writes the converted file and fills the fields
  // of 10418/001; it gives the reply's entry, or nothing on failure.
  PreparedFile Prepare(const std::string& path);
  std::optional<std::string> Commit(const PreparedFile& prepared);

  // The sub-application's folder, asked of the module library once.
  const std::string& SubAppFolder();

 private:
  StylesheetCache stylesheets_;
  std::optional<std::string> subAppFolder_;
};


}  // namespace taxshift
