#include "emergency/setup_info.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "emergency/archive_reader.h"
#include "emergency/debug_log.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {
namespace {

using nlohmann::json;

const json* Find(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Values are taken in their text form, so a code written as 4403 and one
// written as "4403" are the same.
std::string TextOf(const json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

bool BoolOf(const json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) return platform::SameText(value->get<std::string>(), "true");
  return false;
}

const json& Required(const json& object, const char* key, json::value_t type, const char* typeName) {
  const json* value = Find(object, key);
  if (!value) throw std::runtime_error(std::string("缺少 \"") + key + "\"");
  if (value->type() != type) throw std::runtime_error(std::string("\"") + key + "\" 不是" + typeName);
  return *value;
}

// A manifest names files relative to the updated folder. "." and ".."
// components are folded first ("./a.txt" and ".\\App.exe" are files of the
// folder), so that the name is the one Windows would open and the one a
// running program's path is compared with; a name that still points outside
// the folder (absolute path, drive letter, a ".." above it) is refused as a
// whole.
std::string CheckRelative(const std::string& name, const char* what) {
  if (name.empty()) return name;
  const bool rooted = platform::IsPathDelimiter(name.front()) || name.find(':') != std::string::npos;
  std::string normal = rooted ? name : platform::NormalizeWindowsPath(name);
  if (rooted || !IsSafeEntryName(normal))
    throw std::runtime_error(std::string(what) + " [" + name + "] 不在更新目录之内");
  return normal;
}

// At most `bytes` bytes of UTF-8 text, never half a character.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

TFileInfo& TFileList::Add(TFileInfo info) {
  items_.push_back(std::make_unique<TFileInfo>(std::move(info)));
  return *items_.back();
}

const TFileInfo* TFileList::Items(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void TFileList::Clear() {
  while (!items_.empty()) items_.pop_back();
}

bool TCodeList::Contains(std::string_view code) const {
  for (const std::string& c : codes_)
    if (platform::SameText(c, code)) return true;
  return false;
}

void TSetupInfo::Clear() {
  RestartIfRunning = false;
  SetupFile.clear();
  EnableCodes.Clear();
  ExceptCodes.Clear();
  Files.Clear();
  PackageUrl.clear();
  PackageSha256.clear();
  PackageSignature.clear();
}

bool TSetupInfo::LoadFromText(const std::string& text, std::string& error) {
  try {
    json root = json::parse(text);
    const json& setup = Required(root, "isetupinfo", json::value_t::object, "对象");
    RestartIfRunning = BoolOf(Find(setup, "restartifrunning"));
    SetupFile = CheckRelative(TextOf(Find(setup, "setupfile")), "setupfile");

    const json& files = Required(root, "files", json::value_t::array, "数组");
    for (const json& item : files) {
      TFileInfo info{CheckRelative(TextOf(Find(item, "filename")), "filename"), TextOf(Find(item, "md5"))};
      Files.Add(std::move(info));
    }

    const json& area = Required(root, "areainfo", json::value_t::object, "对象");
    for (const json& code : Required(area, "enablecode", json::value_t::array, "数组")) EnableCodes.Add(TextOf(&code));
    for (const json& code : Required(area, "exceptcode", json::value_t::array, "数组")) ExceptCodes.Add(TextOf(&code));

    const json& urls = Required(root, "urls", json::value_t::array, "数组");
    const json* chosen = nullptr;
    for (const json& item : urls) {
      bool ordinary = platform::SameText(TextOf(Find(item, "nettype")), "0");
      if (ordinary == (NetType == 0)) {
        chosen = &item;
        break;
      }
    }
    if (!chosen && !urls.empty()) chosen = &urls.front();
    if (chosen) {
      PackageUrl = TextOf(Find(*chosen, "url"));
      PackageSha256 = TextOf(Find(*chosen, "sha256"));
      PackageSignature = TextOf(Find(*chosen, "signature"));
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool TSetupInfo::LoadFromFile(std::string_view fileName) {
  std::optional<std::string> bytes = platform::ReadFileToString(fileName);
  if (!bytes) {
    WriteLogFmt("非法的配置文件. 错误信息：%s.文件内容:%s.", "无法读取文件 " + std::string(fileName), "");
    return false;
  }
  return LoadFromBytes(*bytes);
}

bool TSetupInfo::LoadFromBytes(std::string_view bytes) {
  const std::string text = platform::AnsiToUtf8(bytes);
  std::string error;
  if (LoadFromText(text, error)) return true;
  // The manifest comes from the network: the log gets its beginning, enough
  // to recognise it, never megabytes of whatever a server sent.
  WriteLogFmt("非法的配置文件. 错误信息：%s.文件内容:%s.", error, CutUtf8(text, kLoggedManifestBytes));
  return false;
}

}  // namespace emergency
