#include "install/device/vobl_library.h"

#include <memory>
#include <mutex>
#include <vector>

#include "install/device/vobl_rw.h"
#include "install/services/log.h"
#include "install/services/system_utils.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {
namespace vobl {

namespace {

struct LibraryState {
  std::mutex lock;
  std::string path;  // empty: the program folder's default
  std::unique_ptr<platform::Module> module;
  // The library keeps process-wide objects of its own: a library once loaded
  // stays loaded, also when another path is chosen.
  std::vector<std::unique_ptr<platform::Module>> retired;
  Entries entries;
  std::string loadError;
};

// Never destroyed: a loaded library stays loaded until the process is gone,
// as on Windows. Unloading it while the program exits would take away the
// objects it made for itself while they are still referred to.
LibraryState& State() {
  static auto* state = new LibraryState;
  return *state;
}

// The file counts as present when the loader would find something for it:
// the name itself or the host library beside it.
bool LibraryFileExists(const std::string& path) {
  if (platform::FileExists(path)) return true;
  const std::string dir = platform::ExtractFilePath(path);
  std::string stem = platform::ExtractFileName(path);
  if (platform::EndsWithText(stem, ".dll")) stem.resize(stem.size() - 4);
  return !stem.empty() && (platform::FileExists(dir + "lib" + stem + ".so") || platform::FileExists(dir + stem + ".so"));
}

void BindEntries(const platform::Module& m, Entries& e) {
  e.Init = m.Get<InitFn>("Vobl_Init");
  e.Free = m.Get<FreeFn>("Vobl_Free");
  e.GetDeviceCount = m.Get<GetDeviceCountFn>("Vobl_GetDeviceCount");
  e.SelectDevice = m.Get<SelectDeviceFn>("Vobl_SelectDevice");
  e.GetFileList = m.Get<GetFileListFn>("Vobl_GetFileList");
  e.FileIsExist = m.Get<FileIsExistFn>("Vobl_FileIsExist");
  e.CreateDirectory = m.Get<CreateDirectoryFn>("Vobl_CreateDirectory");
  e.WriteFile = m.Get<WriteFileFn>("Vobl_WriteFile");
  e.ReadFile = m.Get<ReadFileFn>("Vobl_ReadFile");
  e.GetPublicBFOfSingle = m.Get<GetPublicBFOfSingleFn>("Vobl_GetPublicBFOfSingle");
}

std::string DefaultPath() { return GetProgramDir() + "Resource\\UniqUDiskAPI.dll"; }

}  // namespace

const Entries* Library(std::string& msg) {
  LibraryState& s = State();
  std::lock_guard guard(s.lock);
  if (s.module) return &s.entries;
  const std::string path = s.path.empty() ? DefaultPath() : s.path;
  try {
    if (!LibraryFileExists(path)) {
      s.loadError = "读写实现接口文件[" + path + "]不存在，请检查。";
    } else {
      std::string why;
      s.module = platform::Module::Load(path, &why);
      if (!s.module) {
        s.loadError = "加载动态链接库文件[" + path + "]失败。";
        WriteYearLog(s.loadError + why);
      } else {
        s.loadError.clear();
        s.entries = Entries{};
        BindEntries(*s.module, s.entries);
        return &s.entries;
      }
    }
  } catch (const std::exception& e) {
    s.module.reset();
    s.loadError = "加载动态链接库文件[" + path + "]时出现异常：" + e.what();
  }
  msg = s.loadError;
  return nullptr;
}

MessageBuffer::MessageBuffer() : buffer_(kMessageBufferSize, '\0') {}

std::string MessageBuffer::Text() const { return platform::AnsiToUtf8(buffer_.c_str()); }

std::string Ansi(std::string_view utf8) { return platform::Utf8ToAnsi(utf8); }

std::string MissingEntryText(const char* entryName) {
  return std::string("读写实现接口文件中未找到函数") + entryName + "。";
}

}  // namespace vobl

std::string VoblLibraryPath() {
  auto& s = vobl::State();
  std::lock_guard guard(s.lock);
  return s.path.empty() ? vobl::DefaultPath() : s.path;
}

void SetVoblLibraryPath(std::string_view path) {
  auto& s = vobl::State();
  std::lock_guard guard(s.lock);
  s.path = std::string(path);
  if (s.module) s.retired.push_back(std::move(s.module));
  s.entries = vobl::Entries{};
  s.loadError.clear();
}

std::string VoblLoadErrorText() {
  auto& s = vobl::State();
  std::lock_guard guard(s.lock);
  return s.loadError;
}

}  // namespace install
