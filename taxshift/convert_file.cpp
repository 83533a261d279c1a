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

// Writes the content as the converted file, replacing an older one.
bool WriteConverted(const std::string& path, const std::string& content) {
  if (platform::FileExists(path) && !platform::DeleteFile(path)) return false;
  return platform::WriteStringToFile(path, content);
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

std::optional<std::string> ConvertSession::ConvertFile(const std::string& path) {
  if (path.empty()) return std::string();
  if (!platform::FileExists(path)) return std::nullopt;
  // Archives travel through untouched; the host unpacks them itself.
  if (path.find("zip") != std::string::npos) return path;

  std::optional<std::string> bytes = platform::ReadFileToString(path);
  if (!bytes) return std::nullopt;
  XmlDocPtr data = ParseXmlFileBytes(*bytes);
  if (!data) return std::nullopt;

  FormId form = FormOfFileName(platform::ExtractFileName(path));
  const ConvertedForm* known = FindForm(form.code);
  if (!known) return std::nullopt;

  std::optional<std::string> converted = TransformFile(data.get(), StylesheetPath(SubAppFolder(), form), stylesheets_);
  if (!converted) return std::nullopt;

  std::string target = ConvertedPath(path, form.version);
  if (!WriteConverted(target, *converted)) return std::nullopt;
  if (known->fillsFields && form.version == kFieldsVersion && !FillFieldsOfConvertedFile(target)) {
    return std::nullopt;
  }
  return target;
}

}  // namespace taxshift
