#include "taxshift/convert_file.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/winpath.h"
#include "taxshift/form_fields.h"
#include "taxshift/sub_app.h"

namespace taxshift {
namespace {

struct ConvertedForm {
  const char* code;
  bool fillsFields;  // only together with kFieldsVersion
};
constexpr ConvertedForm kConvertedForms[] = {{"10418", true}, {"10419", false}};
constexpr std::string_view kFieldsVersion = "001";

const ConvertedForm* FindForm(std::string_view code) {
  for (const ConvertedForm& form : kConvertedForms) {
    if (code == form.code) return &form;
  }
  return nullptr;
}

std::string CutBytes(std::string_view s, size_t firstOneBased, size_t count) {
  if (s.size() < firstOneBased) return {};
  return std::string(s.substr(firstOneBased - 1, count));
}

// Writes the content as the converted file, replacing an older one. The old
// file is overwritten where it lies and cut to the new length, rather than
// deleted (or emptied) first: the outcome is the same file (a read-only or
// locked one refuses either way), and freeing and allocating its blocks again
// waits on the file system's journal, which a busy disk makes slow. A
// converted file is usually rewritten with about the same length.
bool WriteConverted(const std::string& path, const std::string& content) {
  auto file = platform::File::Open(path, platform::FileAccess::kWrite, platform::kShareRead,
                                   platform::FileDisposition::kOpenAlways);
  if (!file || !file->WriteAll(content.data(), content.size())) return false;
  const auto length = static_cast<int64_t>(content.size());
  return file->Size() == length || file->Truncate(length);
}

// Loads the converted file again and fills the four fields of 10418/001.
bool FillFieldsOfConvertedFile(const std::string& convertedPath) {
  std::optional<std::string> bytes = platform::ReadFileToString(convertedPath);
  if (!bytes) return false;
  XmlDocPtr doc = ParseXmlFileBytes(*bytes);
  if (!doc) return false;
  std::optional<std::string> paramText = ReadSubAppParam("hdwsxx", "");
  if (!paramText) return false;
  FillForm10418Fields(doc.get(), *paramText);
  std::optional<std::string> filled = SerializeGbk(doc.get());
  return filled && platform::WriteStringToFile(convertedPath, *filled);
}

}  // namespace

FormId FormOfFileName(std::string_view fileName) {
  std::string ansi = platform::Utf8ToAnsi(fileName);
  return {platform::AnsiToUtf8(CutBytes(ansi, 7, 5)), platform::AnsiToUtf8(CutBytes(ansi, 13, 3))};
}

std::string ConvertedPath(std::string_view dataPath, std::string_view version) {
  return platform::ExtractFilePath(dataPath) + std::string(version) + "Toxml.xml";
}

std::string StylesheetPath(std::string_view subAppFolder, const FormId& form) {
  return std::string(subAppFolder) + "config\\convert\\" + form.code + "_" + form.version + ".xsl";
}

const std::string& ConvertSession::SubAppFolder() {
  if (!subAppFolder_) subAppFolder_ = GetSubAppFolder(GetCurrentSubAppCode());
  return *subAppFolder_;
}

std::optional<std::string> ConvertSession::ConvertFile(const std::string& path) { return Commit(Prepare(path)); }

PreparedFile ConvertSession::Prepare(const std::string& path) {
  PreparedFile out;
  out.path = path;
  if (path.empty()) {
    out.ok = true;
    return out;
  }
  if (!platform::FileExists(path)) return out;
  // Archives travel through untouched; the host unpacks them itself.
  if (path.find("zip") != std::string::npos) {
    out.ok = true;
    return out;
  }

  std::optional<std::string> bytes = platform::ReadFileToString(path);
  if (!bytes) return out;
  XmlDocPtr data = ParseXmlFileBytes(*bytes);
  if (!data) return out;

  FormId form = FormOfFileName(platform::ExtractFileName(path));
  const ConvertedForm* known = FindForm(form.code);
  if (!known) return out;

  out.content = TransformFile(data.get(), StylesheetPath(SubAppFolder(), form), stylesheets_);
  if (!out.content) return out;
  out.target = ConvertedPath(path, form.version);
  out.fillsFields = known->fillsFields && form.version == kFieldsVersion;
  out.ok = true;
  return out;
}

std::optional<std::string> ConvertSession::Commit(const PreparedFile& prepared) {
  if (!prepared.ok) return std::nullopt;
  if (!prepared.content) return prepared.path;
  if (!WriteConverted(prepared.target, *prepared.content)) return std::nullopt;
  if (prepared.fillsFields && !FillFieldsOfConvertedFile(prepared.target)) return std::nullopt;
  return prepared.target;
}

}  // namespace taxshift
