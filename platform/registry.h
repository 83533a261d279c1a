// The registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE kept in the prefix's
// registry.db (SQLite, WAL journal, one connection per process, one
// transaction per write so that several processes at once lose nothing).
// Key and value names ignore case and keep the case they were created with.
// Results are Windows error codes (0 = success, 2 = not found, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { kCurrentUser, kLocalMachine };
enum class RegType : uint32_t { kNone = 0, kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7, kQword = 11 };

// "HKEY_CURRENT_USER" / "HKCU" / "HKEY_LOCAL_MACHINE" / "HKLM".
std::optional<RegRoot> ParseRegRoot(std::string_view name);
std::string RegRootName(RegRoot root);  // "HKEY_CURRENT_USER"

struct RegValue {
  std::string name;  // empty for the default value
  RegType type = RegType::kNone;
  // kSz, kExpandSz (UTF-8), kBinary (raw bytes), kMultiSz (UTF-8 texts, each
  // ended by a NUL; see MultiStrings).
  std::string text;
  uint32_t dword = 0;  // kDword
  uint64_t qword = 0;  // kQword
};

// The texts of a REG_MULTI_SZ value's text, and the other way round.
std::vector<std::string> MultiStrings(std::string_view text);
std::string JoinMultiStrings(const std::vector<std::string>& strings);

// A full key name: "HKEY_CURRENT_USER\Software\X", "HKLM\...", or
// "HKEY_CLASSES_ROOT\X" (HKCR), which Windows merges from
// HKCU\Software\Classes\X and HKLM\Software\Classes\X: the user's key
// where it exists, else the machine's.
struct RegKeyName {
  RegRoot root;
  std::string path;
};
std::optional<RegKeyName> ParseRegKeyName(std::string_view fullName);
// Whether a root name is HKEY_CLASSES_ROOT or HKCR.
bool IsClassesRootName(std::string_view name);
// The key that HKEY_CLASSES_ROOT\path stands for now.
RegKeyName ClassesRootKey(std::string_view path);

class RegKey {
 public:
  RegKey();
  ~RegKey();
  RegKey(RegKey&&) noexcept;
  RegKey& operator=(RegKey&&) noexcept;

  // path uses '\' between key names; leading/trailing '\' are ignored.
  static uint32_t Open(RegRoot root, std::string_view path, RegKey& out);
  static uint32_t Create(RegRoot root, std::string_view path, RegKey& out);
  // Deletes a key; fails with 5 (as Windows does) when it has sub-keys.
  static uint32_t DeleteKey(RegRoot root, std::string_view path);
  // Deletes a key with everything below it.
  static uint32_t DeleteTree(RegRoot root, std::string_view path);
  static bool KeyExists(RegRoot root, std::string_view path);

  bool IsOpen() const;
  RegRoot root() const;
  const std::string& path() const;  // as stored (with its case)

  uint32_t ReadValue(std::string_view name, RegValue& out) const;
  uint32_t ReadString(std::string_view name, std::string& out) const;
  uint32_t ReadDword(std::string_view name, uint32_t& out) const;
  bool ValueExists(std::string_view name) const;
  uint32_t WriteString(std::string_view name, std::string_view value, RegType type = RegType::kSz);
  uint32_t WriteDword(std::string_view name, uint32_t value);
  uint32_t WriteBinary(std::string_view name, std::string_view bytes);
  uint32_t WriteMultiString(std::string_view name, const std::vector<std::string>& strings);
  uint32_t WriteQword(std::string_view name, uint64_t value);
  uint32_t DeleteValue(std::string_view name);
  uint32_t EnumSubKeys(std::vector<std::string>& names) const;
  uint32_t EnumValueNames(std::vector<std::string>& names) const;
  uint32_t EnumValues(std::vector<RegValue>& values) const;

 private:
  struct Impl;
  // Open, or with create also make, in one transaction.
  static uint32_t OpenOrCreate(RegRoot root, std::string_view path, bool create, RegKey& out);
  std::unique_ptr<Impl> impl_;
};

// Closes the process's registry connection (tests switch prefixes with it).
void CloseRegistry();
// Opens the process's registry connection now (calls open it on first use);
// false with a message naming registry.db when it cannot be used. A damaged
// file is reported (calls then fail with 1015), never emptied or recreated.
// The registry's own library, which the program loads late, is loaded here
// (LoadLateLibrary): a missing one fails the opening, before anything is
// touched.
bool OpenRegistry(std::string* error);
// The message of the registry's last failure in this process.
std::string RegistryErrorText();

}  // namespace platform
