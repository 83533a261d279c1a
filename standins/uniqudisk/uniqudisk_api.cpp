// libUniqUDiskAPI.so: our stand-in for the portable device maker's library.
// It keeps the maker's ten entry points, their arguments and results: 0 for
// success, and a zero-terminated message in the machine's ANSI code page in
// the 5120-byte buffer that every call passes last. The devices are the
// emulated ones of the machine prefix (emulated_device.h).
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/winpath.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "standins/uniqudisk/emulated_device.h"

// C linkage and default visibility export the entry points under the maker's names.
#define UNIQUDISK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
namespace fs = std::filesystem;

// The size of the message buffer every call passes; Reply writes at most this many bytes,
// terminator included.
constexpr size_t kMessageSize = 5120;
// The listing buffer GetFileList writes into; a longer listing is refused rather than written.
constexpr size_t kListingSize = 1232896;
// Every entry point returns 0 on success and -1 on failure.
constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;

// State shared by all entry points of the process; Guarded holds lock for every call, so
// initialised and selected change only under it.
struct LibraryState {
  std::mutex lock;
  bool initialised = false;
  int selected = 0;
};
LibraryState& State() {
  static LibraryState state;
  return state;
}

// The host program may switch prefixes between calls (its tests do); the
// library follows NORVANE_PREFIX as a child process would.
fs::path CurrentPrefix() {
  // The prefix is checked at every call; when the wanted folder is not the same as the current
  // machine root, or either cannot be checked, the machine switches to it.
  const fs::path wanted = platform::DefaultPrefixPath();
  std::error_code ec;
  if (!fs::equivalent(wanted, platform::Machine::Current().root(), ec)) platform::UsePrefix(wanted, nullptr);
  return platform::Machine::Current().root();
}

// Converts to ANSI and then keeps at most 5119 bytes plus the terminator; a null buffer only skips
// the message. It returns the status so callers can return Reply directly.
int32_t Reply(char* msg, bool ok, std::string_view utf8Text) {
  if (msg) {
    const std::string ansi = platform::Utf8ToAnsi(utf8Text);
    const size_t n = std::min(ansi.size(), kMessageSize - 1);
    std::memcpy(msg, ansi.data(), n);
    msg[n] = '\0';
  }
  return ok ? kOk : kFailed;
}

// A null argument reads as an empty path, which ResolvePrivatePath maps to the private area
// itself.
std::string Arg(const char* text) { return text ? platform::AnsiToUtf8(text) : std::string(); }

// The device that later calls address.
std::optional<uniqudisk::EmulatedDevice> SelectedDevice(std::string& why) {
  auto& s = State();
  if (!s.initialised) {
    why = "设备接口尚未初始化。";
    return std::nullopt;
  }
  auto devices = uniqudisk::PluggedDevices(CurrentPrefix());
  // selected indexes the plugged devices as they are now, not a fixed device: unplugging a
  // lower-numbered device shifts which device it names.
  if (s.selected < 0 || static_cast<size_t>(s.selected) >= devices.size()) {
    why = "未找到所选设备[" + std::to_string(s.selected) + "]，设备可能已拔出。";
    return std::nullopt;
  }
  return devices[static_cast<size_t>(s.selected)];
}

template <typename Body>
int32_t Guarded(char* msg, Body&& body) {
  std::lock_guard guard(State().lock);
  try {
    return body();
  } catch (const std::exception& e) {
    return Reply(msg, false, std::string("设备接口内部错误：") + e.what());
  }
}

// A call that addresses the selected device: the body gets the device.
template <typename Body>
int32_t OnSelected(char* msg, Body&& body) {
  return Guarded(msg, [&] {
    std::string why;
    auto device = SelectedDevice(why);
    if (!device) return Reply(msg, false, why);
    return body(*device);
  });
}

// '=' and ';' separate the listing's fields, so they are escaped in names: "a=b;c" becomes
// "a&eq%b&lim%c".
std::string EncodeValue(std::string_view v) {
  return platform::ReplaceAll(platform::ReplaceAll(v, "=", "&eq%"), ";", "&lim%");
}

std::optional<std::string> ReadHost(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error before end of file counts as no file; a missing or non-regular path gives nullopt
  // earlier.
  if (!in && !in.eof()) return std::nullopt;
  return data;
}

}  // namespace

UNIQUDISK_EXPORT int32_t Vobl_Init(const char* initText, char* msg) {
  return Guarded(msg, [&] {
    // The caller hands its window in the message buffer ("FAppHandle=N;");
    // the emulated devices need no window.
    for (const auto& d : uniqudisk::PluggedDevices(CurrentPrefix()))
      if (uniqudisk::TakeFailure(d, "Init"))
        return Reply(msg, false, uniqudisk::FailsQuietly(d, "Init") ? "" : "初始化设备接口失败：设备无响应。");
    // Init always selects the first plugged device again.
    State().initialised = true;
    State().selected = 0;
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_Free(char* msg) {
  return Guarded(msg, [&] {
    // Only the flag is cleared; selected is kept until the next Init resets it.
    State().initialised = false;
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_GetDeviceCount(int32_t* count, char* msg) {
  return Guarded(msg, [&] {
    if (!State().initialised) return Reply(msg, false, "设备接口尚未初始化。");
    auto devices = uniqudisk::PluggedDevices(CurrentPrefix());
    // Any plugged device whose count fails makes the whole call fail, before the count is written.
    for (const auto& d : devices)
      if (uniqudisk::TakeFailure(d, "GetDeviceCount")) return Reply(msg, false, "获取设备数量失败。");
    // A null count pointer is allowed; the call then only reports success.
    if (count) *count = static_cast<int32_t>(devices.size());
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_SelectDevice(int32_t index, char* msg) {
  return Guarded(msg, [&] {
    if (!State().initialised) return Reply(msg, false, "设备接口尚未初始化。");
    auto devices = uniqudisk::PluggedDevices(CurrentPrefix());
    if (index < 0 || static_cast<size_t>(index) >= devices.size())
      return Reply(msg, false, "设备序号[" + std::to_string(index) + "]超出范围。");
    if (uniqudisk::TakeFailure(devices[static_cast<size_t>(index)], "SelectDevice"))
      return Reply(msg, false, "选择设备[" + std::to_string(index) + "]失败。");
    // The selection changes only after the range and failure checks pass.
    State().selected = index;
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_GetFileList(const char* dir, char* listing, char* msg) {
  return OnSelected(msg, [&](const uniqudisk::EmulatedDevice& device) {
    const std::string path = Arg(dir);
    // The failure is taken before the folder is checked, so a [Fail] count is used up even for a
    // missing folder.
    if (uniqudisk::TakeFailure(device, "GetFileList")) return Reply(msg, false, "读取目录[" + path + "]失败。");
    auto host = uniqudisk::ResolvePrivatePath(device, path);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec)) return Reply(msg, false, "目录[" + path + "]不存在。");
    // Entries are named by their full path in the private area, so that a
    // caller can list a sub-folder by the name it was given.
    std::string base = "\\";
    // The base is rebuilt from the resolved path with backslashes, so it has the case on disk:
    // private/a/b gives "\a\b\", the area itself gives "\".
    for (const auto& part : fs::relative(*host, device.privateArea(), ec))
      if (part != ".") base += part.string() + "\\";
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(*host, ec)) {
      // A link to a folder is skipped; a link to a file is listed as a file, since is_regular_file
      // follows links.
      const bool isDir = e.is_directory(ec) && !e.is_symlink(ec);
      if (!isDir && !e.is_regular_file(ec)) continue;
      const uint32_t size = isDir ? 0 : static_cast<uint32_t>(e.file_size(ec));
      // Gives lines such as "File=\a\x.txt;Size=12;IsDir=0", later joined with CRLF and no
      // trailing separator.
      lines.push_back("File=" + EncodeValue(base + e.path().filename().string()) + ";Size=" + std::to_string(size) +
                      ";IsDir=" + (isDir ? "1" : "0"));
    }
    const std::string text = platform::Utf8ToAnsi(platform::Join(lines, "\r\n"));
    // One byte more is needed for the terminator.
    if (text.size() + 1 > kListingSize) return Reply(msg, false, "目录[" + path + "]的文件列表超出缓冲区大小。");
    if (listing) {
      std::memcpy(listing, text.data(), text.size());
      listing[text.size()] = '\0';
    }
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_FileIsExist(const char* file, uint8_t* exists, char* msg) {
  // Cleared before any check, so every failure reports 0.
  if (exists) *exists = 0;
  return OnSelected(msg, [&](const uniqudisk::EmulatedDevice& device) {
    const std::string path = Arg(file);
    if (uniqudisk::TakeFailure(device, "FileIsExist")) return Reply(msg, false, "查询文件[" + path + "]失败。");
    auto host = uniqudisk::ResolvePrivatePath(device, path);
    std::error_code ec;
    // Only a regular file counts: a folder of that name, or an unresolvable path, gives 0 with
    // success.
    if (exists) *exists = host && fs::is_regular_file(*host, ec) ? 1 : 0;
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_CreateDirectory(const char* dir, char* msg) {
  return OnSelected(msg, [&](const uniqudisk::EmulatedDevice& device) {
    const std::string path = Arg(dir);
    if (uniqudisk::TakeFailure(device, "CreateDirectory")) return Reply(msg, false, "创建目录[" + path + "]失败。");
    auto host = uniqudisk::ResolvePrivatePath(device, path);
    if (!host) return Reply(msg, false, "目录名[" + path + "]不正确。");
    std::error_code ec;
    // Missing parent folders are made as well; success is judged by whether the folder exists
    // afterwards, so one that already existed succeeds.
    fs::create_directories(*host, ec);
    if (!fs::is_directory(*host, ec)) return Reply(msg, false, "创建目录[" + path + "]失败。");
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_WriteFile(const char* localSource, const char* deviceDest, char* msg) {
  return OnSelected(msg, [&](const uniqudisk::EmulatedDevice& device) {
    const std::string source = Arg(localSource), dest = Arg(deviceDest);
    // The source is read before any failure is taken, so a count is not used up when the local
    // file or the device name is bad.
    auto data = platform::ReadFileToString(source);
    if (!data) return Reply(msg, false, "读取本地文件[" + source + "]失败。");
    auto host = uniqudisk::ResolvePrivatePath(device, dest);
    std::error_code ec;
    // The name must not end in a separator and its folder must already exist; only the last name
    // is ever created.
    if (!host || platform::ExtractFileName(dest).empty() || !fs::is_directory(host->parent_path(), ec))
      return Reply(msg, false, "私密区文件名[" + dest + "]不正确或其目录不存在。");
    // A failing write stops half way, as a pulled-out stick would: the device
    // file is left truncated.
    const bool fail = uniqudisk::TakeFailure(device, "WriteFile");
    // Half the bytes, rounded down: a 5-byte file leaves 2 on the device.
    const std::string_view written = fail ? std::string_view(*data).substr(0, data->size() / 2) : *data;
    {
      std::ofstream out(*host, std::ios::binary | std::ios::trunc);
      out.write(written.data(), static_cast<std::streamsize>(written.size()));
      if (!out) return Reply(msg, false, "写入私密区文件[" + dest + "]失败。");
    }
    if (fail) return Reply(msg, false, "写入私密区文件[" + dest + "]时设备中断。");
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_ReadFile(const char* deviceSource, const char* localDest, char* msg) {
  return OnSelected(msg, [&](const uniqudisk::EmulatedDevice& device) {
    const std::string source = Arg(deviceSource), dest = Arg(localDest);
    auto host = uniqudisk::ResolvePrivatePath(device, source);
    std::optional<std::string> data;
    if (host) data = ReadHost(*host);
    if (!data) return Reply(msg, false, "私密区文件[" + source + "]不存在。");
    const bool fail = uniqudisk::TakeFailure(device, "ReadFile");
    // The local file likewise gets only the first half, rounded down, when the failure is taken.
    const std::string_view read = fail ? std::string_view(*data).substr(0, data->size() / 2) : *data;
    // The local file is written even on a taken failure, so the caller finds it truncated.
    if (!platform::WriteStringToFile(dest, read))
      return Reply(msg, false, "写入本地文件[" + dest + "]失败，错误码：" + std::to_string(platform::GetLastError()));
    if (fail) return Reply(msg, false, "读取私密区文件[" + source + "]时设备中断。");
    return Reply(msg, true, "");
  });
}

UNIQUDISK_EXPORT int32_t Vobl_GetPublicBFOfSingle(char* drive, int32_t index, char* msg) {
  // Needs no Init and ignores the selection; index counts the plugged devices.
  return Guarded(msg, [&] {
    // The drive text is emptied first, so every failure leaves an empty string.
    if (drive) drive[0] = '\0';
    auto devices = uniqudisk::PluggedDevices(CurrentPrefix());
    if (index < 0 || static_cast<size_t>(index) >= devices.size())
      return Reply(msg, false, "未找到设备[" + std::to_string(index) + "]。");
    const auto& device = devices[static_cast<size_t>(index)];
    if (uniqudisk::TakeFailure(device, "GetPublicBF")) return Reply(msg, false, "读取设备开放区盘符失败。");
    // The PublicDrive text goes out as written, converted to ANSI and limited to the message size,
    // so the drive buffer must hold up to that many bytes.
    Reply(drive, true, uniqudisk::ReadDeviceSetting(device, "Device", "PublicDrive"));
    return Reply(msg, true, "");
  });
}
