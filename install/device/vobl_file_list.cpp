// The recursive listing of the private area.
#include <exception>
#include <string>

#include "install/device/vobl_library.h"
#include "install/device/vobl_rw.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace install {

namespace {

// The library writes "=" inside a value as "&eq%" and ";" as "&lim%", because those two characters
// separate names and fields; for example "a&eq%b&lim%c" becomes "a=b;c".
std::string DecodeValue(std::string_view v) {
  return platform::ReplaceAll(platform::ReplaceAll(v, "&eq%", "="), "&lim%", ";");
}

// An empty path becomes "\" (the root), and a path ending in "/" is kept as it is. ListTree relies
// on this form when it compares folder prefixes.
std::string WithTrailingBackslash(std::string_view dir) {
  std::string d(dir);
  if (d.empty() || (d.back() != '\\' && d.back() != '/')) d += '\\';
  return d;
}

// One level of the folder.
bool ListOne(vobl::GetFileListFn getFileList, const std::string& dir, std::vector<TfileInfor>& out, std::string& msg) {
  // The library fills a zero-filled buffer of fixed size, so the listing text ends at the first
  // NUL. A nonzero return counts as failure, and msg takes the library's text in both cases.
  vobl::MessageBuffer buffer;
  std::string listing(vobl::kListingBufferSize, '\0');
  const bool ok = getFileList(vobl::Ansi(dir).c_str(), listing.data(), buffer.data()) == 0;
  msg = buffer.Text();
  if (!ok) return false;
  listing.resize(listing.find('\0'));
  out = ParseFileListText(platform::AnsiToUtf8(listing));
  return true;
}

// Walks depth first, so each folder's descendants come right after its own entry. ok turns false
// only when this folder itself cannot be listed; a subfolder that fails adds no entries, its name
// goes in front of msg, and the walk goes on with the next sibling.
void ListTree(vobl::GetFileListFn getFileList, const std::string& dir, std::vector<TfileInfor>& list, std::string& msg,
              bool& ok) {
  std::vector<TfileInfor> level;
  std::string levelMsg;
  if (!ListOne(getFileList, dir, level, levelMsg)) {
    ok = false;
    msg = levelMsg;
    return;
  }
  for (const TfileInfor& entry : level) {
    list.push_back(entry);
    if (!entry.IsDir) continue;
    // With dir "\A\", the entry "\A\B" gives "\A\B\", which is longer and starts with dir, so it
    // is walked. An entry "\A\" or "\X\" is skipped.
    const std::string sub = WithTrailingBackslash(entry.File);
    // A folder is listed only below the one that named it, so that an odd
    // listing cannot send the walk round in a circle.
    if (sub.size() <= dir.size() || !platform::StartsWithText(sub, dir)) continue;
    std::vector<TfileInfor> children;
    std::string subMsg;
    bool subOk = true;
    ListTree(getFileList, sub, children, subMsg, subOk);
    if (!subOk) msg = " 获取目录" + sub + "的文件列表失败" + msg;
    list.insert(list.end(), children.begin(), children.end());
  }
}

}  // namespace

// Each non-blank line becomes one entry, even a line with no known field. Fields without "=" and
// unknown names are ignored, as in "File=\a.txt;Size=12;IsDir=0".
std::vector<TfileInfor> ParseFileListText(std::string_view text) {
  std::vector<TfileInfor> out;
  for (std::string line : platform::Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (platform::Trim(line).empty()) continue;
    TfileInfor entry;
    for (const std::string& field : platform::Split(line, ';')) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = field.substr(0, eq);
      const std::string value = DecodeValue(field.substr(eq + 1));
      if (name == "File") {
        entry.File = value;
      } else if (name == "Size") {
        // A size that does not parse leaves Size at 0.
        long long size = 0;
        // The library reports sizes as 32-bit decimal numbers.
        if (platform::TryParseInt(platform::Trim(value), size)) entry.Size = static_cast<uint32_t>(size);
      } else if (name == "IsDir") {
        // Only the exact value "1" marks a folder.
        entry.IsDir = value == "1";
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The list is cleared first. When an exception stops the walk, the entries gathered so far stay in
// the list.
bool Vobl_RW_GetFileList(std::string_view deviceDir, std::vector<TfileInfor>& list, std::string& msg) {
  list.clear();
  // Resolving the entry point loads the library; a null result leaves the reason in msg.
  const auto getFileList = vobl::Entry(&vobl::Entries::GetFileList, "Vobl_GetFileList", msg);
  if (!getFileList) return false;
  bool ok = true;
  try {
    ListTree(getFileList, WithTrailingBackslash(deviceDir), list, msg, ok);
  } catch (const std::exception& e) {
    msg = std::string("获取文件列表时出现异常：") + e.what();
    return false;
  }
  return ok;
}

}  // namespace install
