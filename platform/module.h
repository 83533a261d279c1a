// Loading libraries by their Windows names: "X.dll" loads X.dll when it is a
// host library, else libX.so or X.so in the same folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Module {
 public:
  Module();
  ~Module();  // frees the library
  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;

  // Last error 126 when nothing loads; errorText then has the loader's reason.
  static std::unique_ptr<Module> Load(std::string_view windowsPath, std::string* errorText = nullptr);
  // Null and last error 127 when the entry does not exist.
  void* GetProcAddress(std::string_view name) const;
  template <typename Fn>
  Fn Get(std::string_view name) const {
    return reinterpret_cast<Fn>(GetProcAddress(name));
  }
  const std::string& hostPath() const { return hostPath_; }

 private:
  void* handle_ = nullptr;
  std::string hostPath_;
};

}  // namespace platform
