// The wrappers of the device library's entry points and the device choice.
#include <atomic>
#include <exception>
#include <string>

#include "install/device/vobl_library.h"
#include "install/device/vobl_rw.h"
#include "install/services/system_utils.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace install {

namespace {
// Reset to -1 at the start of each Vobl_RW_InitDevice and set only when exactly one installer
// device is found.
std::atomic<int> g_selectedDevice{-1};
}

using vobl::Ansi;
using vobl::Entries;
using vobl::Entry;

bool Vobl_RW_Init(std::string_view text, std::string& msg) {
  const auto init = Entry(&Entries::Init, "Vobl_Init", msg);
  if (!init) return false;
  // The library learns the application window from the pre-filled buffer;
  // there is no window handle here, so it reads 0.
  vobl::MessageBuffer buffer;
  const std::string handle = "FAppHandle=0;";
  // No terminator is copied; the zero-filled buffer ends the text, and the library's reply then
  // overwrites it.
  std::copy(handle.begin(), handle.end(), buffer.data());
  const bool ok = init(Ansi(text).c_str(), buffer.data()) == 0;
  msg = buffer.Text();
  return ok;
}

bool Vobl_RW_Free(std::string& msg) {
  const auto free = Entry(&Entries::Free, "Vobl_Free", msg);
  if (!free) return false;
  vobl::MessageBuffer buffer;
  const bool ok = free(buffer.data()) == 0;
  msg = buffer.Text();
  return ok;
}

bool Vobl_RW_GetDeviceCount(int& count, std::string& msg) {
  count = 0;
  const auto getDeviceCount = Entry(&Entries::GetDeviceCount, "Vobl_GetDeviceCount", msg);
  if (!getDeviceCount) return false;
  vobl::MessageBuffer buffer;
  int32_t n = 0;
  const bool ok = getDeviceCount(&n, buffer.data()) == 0;
  msg = buffer.Text();
  // When the call fails, count still takes whatever n holds.
  count = n;
  return ok;
}

bool Vobl_RW_SelectDevice(int index, std::string& msg) {
  const auto selectDevice = Entry(&Entries::SelectDevice, "Vobl_SelectDevice", msg);
  if (!selectDevice) return false;
  vobl::MessageBuffer buffer;
  const bool ok = selectDevice(index, buffer.data()) == 0;
  msg = buffer.Text();
  return ok;
}

bool Vobl_RW_FileIsExist(std::string_view deviceFile, bool& exists, std::string& msg) {
  exists = false;
  const auto fileIsExist = Entry(&Entries::FileIsExist, "Vobl_FileIsExist", msg);
  if (!fileIsExist) return false;
  vobl::MessageBuffer buffer;
  uint8_t flag = 0;
  // The answer is the flag; the library's return value says nothing more.
  fileIsExist(Ansi(deviceFile).c_str(), &flag, buffer.data());
  msg = buffer.Text();
  exists = flag != 0;
  // True whenever the entry point exists, whatever the library returned.
  return true;
}

bool Vobl_RW_GetPublicBF(int index, std::string& drive, std::string& msg) {
  drive.clear();
  const auto getPublicBFOfSingle = Entry(&Entries::GetPublicBFOfSingle, "Vobl_GetPublicBFOfSingle", msg);
  if (!getPublicBFOfSingle) return false;
  vobl::MessageBuffer buffer;
  vobl::MessageBuffer driveBuffer;
  // Here only -1 means failure, unlike the other entry points, which succeed only on 0. drive is
  // filled only on success.
  const bool ok = getPublicBFOfSingle(driveBuffer.data(), index, buffer.data()) != -1;
  msg = buffer.Text();
  if (ok) drive = driveBuffer.Text();
  return ok;
}

// "a/b\c" creates "a\", then "a\b\", then "a\b\c\". Empty parts from leading or doubled separators
// are skipped. It stops at the first failure, with that step's message; an empty folder creates
// nothing and gives true.
bool Vobl_RW_CreateDirectories(std::string_view deviceDir, std::string& msg) {
  const auto createDirectory = Entry(&Entries::CreateDirectory, "Vobl_CreateDirectory", msg);
  if (!createDirectory) return false;
  std::string prefix;
  for (const std::string& part : platform::Split(platform::ReplaceAll(deviceDir, "/", "\\"), '\\')) {
    if (part.empty()) continue;
    prefix += part + "\\";
    vobl::MessageBuffer buffer;
    const bool ok = createDirectory(Ansi(prefix).c_str(), buffer.data()) == 0;
    msg = buffer.Text();
    if (!ok) return false;
  }
  return true;
}

int Vobl_RW_SelectedDevice() { return g_selectedDevice; }

// The Init entry point serves as the probe: a loaded library that lacks it is still unusable.
bool VoblLibraryUsable(std::string& why) { return vobl::Entry(&vobl::Entries::Init, "Vobl_Init", why) != nullptr; }

int Vobl_RW_InitDevice(std::string& msg) {
  msg.clear();
  g_selectedDevice = -1;
  if (!Vobl_RW_Init("", msg)) {
    if (msg.empty()) msg = "初始化U盘设备失败，原因未知。";
    return kDeviceChoiceError;
  }
  // On the Win9x family the count is not asked, so only index 0 is examined.
  int count = 1;
  if (!IsWin9xFamily(GetWindowsVersionCode())) {
    if (!Vobl_RW_GetDeviceCount(count, msg)) {
      if (msg.empty()) msg = "初始化U盘设备成功后获取所有设备数量时失败，原因未知。";
      return kDeviceChoiceError;
    }
  }
  int found = 0;
  int foundIndex = -1;
  std::string scanMsg;
  std::string silentMsg;  // why a plugged device did not answer
  bool silent = false;
  try {
    for (int index = 0; index < count; ++index) {
      std::string stepMsg;
      std::vector<TfileInfor> root;
      // Listing "\" is recursive, so the size tested below counts entries of the whole tree. Only
      // the first silent device's reason is kept.
      if (!Vobl_RW_SelectDevice(index, stepMsg) || !Vobl_RW_GetFileList("\\", root, stepMsg)) {
        silent = true;
        if (silentMsg.empty()) silentMsg = stepMsg;
        continue;
      }
      // A device of the installer has its product files in the private area.
      if (root.size() >= 2) {
        ++found;
        foundIndex = index;
      }
    }
  } catch (const std::exception& e) {
    // The devices not yet examined do not count.
    if (scanMsg.empty()) scanMsg = std::string("选择设备失败。") + e.what();
  }
  msg = scanMsg;
  // The scan leaves the last tried index selected, so the one found device is selected again.
  if (found == 1) {
    std::string selectMsg;
    if (!Vobl_RW_SelectDevice(foundIndex, selectMsg)) {
      msg = "选择设备失败。";
      return kDeviceChoiceError;
    }
    g_selectedDevice = foundIndex;
  }
  // A message from an exception during the scan takes precedence over the silent device's reason.
  if (found == 0 && silent) {
    if (msg.empty()) msg = "漫钥盘设备无响应：" + (silentMsg.empty() ? std::string("原因未知。") : silentMsg);
    return kDeviceChoiceError;
  }
  if (found == 0) return kDeviceChoiceNone;
  // Two or more found gives Several, and no device is recorded as selected.
  return found == 1 ? kDeviceChoiceOne : kDeviceChoiceSeveral;
}

}  // namespace install
