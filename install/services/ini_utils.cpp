/*
 * Wraps IniFile so that each call loads the file, acts on it and saves it, and turns failures into
 * Chinese error texts built from the host layer's last error. Reads load the file and ask it for
 * the key. Writes go through OpenForWrite, which starts an empty IniFile when the file is missing,
 * so saving creates the file. A write of several keys is applied to one loaded copy and saved
 * once. No state is kept between calls.
 */
#include "install/services/ini_utils.h"

#include "install/services/ini_file.h"
#include "install/services/log.h"
#include "platform/files.h"
#include "platform/last_error.h"

namespace install {

namespace {
// Falls back to the decimal code when the shipped table has no text for it, so the message never
// ends empty after its colon.
std::string LastErrorMessage() {
  uint32_t code = platform::GetLastError();
  std::string text = GetLastErrorText(code);
  return text.empty() ? std::to_string(code) : text;
}

// The file as it is, or a new empty one when it does not exist yet (writing a
// key into a missing file creates it, as the system's INI writer does).
std::optional<IniFile> OpenForWrite(std::string_view file) {
  // The existence check comes first because Load of a missing file fails with error 2. The new
  // IniFile matches section names exactly, the same as Load's default.
  if (!platform::FileExists(file)) return IniFile();
  return IniFile::Load(file);
}
}  // namespace

bool ReadIniValue(std::string_view file, std::string_view section, std::string_view key, std::string& errorText,
                  std::string& value) {
  // Cleared first so that each false return leaves the caller an empty value.
  value.clear();
  if (!platform::FileExists(file)) {
    errorText = "ini文件[" + std::string(file) + "]不存在，无法进行相关节点值的读取。";
    return false;
  }
  auto ini = IniFile::Load(file);
  if (!ini) {
    errorText = "读取ini文件[" + std::string(file) + "]的指定节点[" + std::string(section) + "][" +
                std::string(key) + "]值时出现异常:" + LastErrorMessage();
    return false;
  }
  // An absent key or section gives the empty text, and the result is still true.
  value = ini->ReadString(section, key, "");
  return true;
}

bool WriteIniValue(std::string_view file, std::string_view section, std::string_view key, std::string& errorText,
                   std::string_view value) {
  auto ini = OpenForWrite(file);
  if (ini) {
    ini->WriteString(section, key, value);
    if (ini->Save(file)) return true;
  }
  // Reached both when loading failed and when Save failed; either step leaves the last error that
  // names the cause.
  errorText = "写入ini文件[" + std::string(file) + "]的指定节点[" + std::string(section) + "][" + std::string(key) +
              "][" + std::string(value) + "]值时出现异常:" + LastErrorMessage();
  return false;
}

bool ReadIniString(std::string_view file, std::string_view section, std::string_view key, std::string& value,
                   std::string_view defaultValue) {
  // Set before any check, so each false return hands back the default; a load failure returns
  // false without an error text.
  value = std::string(defaultValue);
  if (!platform::FileExists(file)) return false;
  auto ini = IniFile::Load(file);
  if (!ini) return false;
  value = ini->ReadString(section, key, defaultValue);
  return true;
}

bool WriteIniString(std::string_view file, std::string_view section, std::string_view key, std::string& errorText,
                    std::string_view value) {
  // Goes through WriteIniStrings, so a failure reports its generic text naming only the file, not
  // the section or key.
  return WriteIniStrings(file, section, {{std::string(key), std::string(value)}}, errorText);
}

bool WriteIniStrings(std::string_view file, std::string_view section,
                     const std::vector<std::pair<std::string, std::string>>& values, std::string& errorText) {
  auto ini = OpenForWrite(file);
  if (ini) {
    // When a key is listed twice, the later WriteString changes the same line, so the later value
    // is the one saved.
    for (const auto& [key, value] : values) ini->WriteString(section, key, value);
    if (ini->Save(file)) return true;
  }
  errorText = "对文件[" + std::string(file) + "]进行写操作时失败！";
  return false;
}

}  // namespace install
