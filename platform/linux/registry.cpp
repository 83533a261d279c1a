/*
 * Keeps registry keys and values in SQLite tables: reg_keys rows hold an id, a parent id and a
 * name, and reg_values rows hold a key id, a name, a type and data. The two roots are fixed key
 * ids, and paths are resolved by walking child rows one name at a time from the root. Every call
 * runs inside a registry_store read or write transaction. A RegKey holds the resolved id, the
 * stored path and the registry file it was opened in. Each value call first checks, in the same
 * transaction, that the file is still current and the key row still exists.
 */
#include "platform/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "platform/delay_load.h"
#include "platform/last_error.h"
#include "platform/registry_store.h"
#include "platform/text.h"

namespace platform {

using registry_store::Statement;
using registry_store::TxKind;

namespace {

// Current user is id 1 and any other root is id 2; Resolve starts every walk here, and CheckHandle
// on a root handle looks for a reg_keys row with this id.
constexpr int64_t RootId(RegRoot root) { return root == RegRoot::kCurrentUser ? 1 : 2; }

struct RootName {
  const char* name;
  RegRoot root;
};
// Long and short spellings map to the same root; the classes root is not listed because
// ParseRegKeyName sends it to ClassesRootKey before this table is consulted.
constexpr RootName kRootNames[] = {
    {"HKEY_CURRENT_USER", RegRoot::kCurrentUser},
    {"HKCU", RegRoot::kCurrentUser},
    {"HKEY_LOCAL_MACHINE", RegRoot::kLocalMachine},
    {"HKLM", RegRoot::kLocalMachine},
};

// Key names between '\'; empty parts (leading, trailing or doubled '\') are
// ignored, as the Windows calls ignore a leading one.
std::vector<std::string> SplitKeyPath(std::string_view path) {
  // For example "\\Software\\\\X\\" gives {"Software", "X"}, and an empty or all-separator path
  // gives no parts, which callers treat as the root itself.
  std::vector<std::string> parts;
  for (auto& part : Split(path, '\\')) {
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

struct Resolved {
  int64_t id = 0;
  // Built from the names the rows return, not from the caller's text, so an opened handle reports
  // the stored spelling.
  std::string path;  // the stored names, joined by '\'
};

// Yields nullopt when no row matches; stored, when given, receives the name column of the matching
// row.
std::optional<int64_t> FindChild(sqlite3* db, int64_t parent, std::string_view name, std::string* stored) {
  Statement st(db, "SELECT id, name FROM reg_keys WHERE parent = ?1 AND name = ?2");
  st.Bind(1, parent).BindText(2, name);
  if (!st.Step()) return std::nullopt;
  if (stored) *stored = st.Text(1);
  return st.Int(0);
}

// Walks the path from the root; creates the missing keys when create is set.
std::optional<Resolved> Resolve(sqlite3* db, RegRoot root, std::string_view path, bool create) {
  Resolved r{RootId(root), {}};
  for (const auto& part : SplitKeyPath(path)) {
    std::string stored;
    auto child = FindChild(db, r.id, part, &stored);
    // Once one part is missing, every later part is missing too; with create each is inserted
    // under the previous one. For example, with "A\\B\\C" where only A exists, B is inserted under
    // A and C under B. Without create the walk ends at B with nullopt.
    if (!child) {
      if (!create) return std::nullopt;
      Statement ins(db, "INSERT INTO reg_keys(parent, name) VALUES(?1, ?2)");
      ins.Bind(1, r.id).BindText(2, part).Run();
      child = sqlite3_last_insert_rowid(db);
      stored = part;
    }
    r.id = *child;
    if (!r.path.empty()) r.path += '\\';
    r.path += stored;
  }
  return r;
}

// A handle keeps only an id, so a key deleted through another handle or path is caught here.
bool KeyAlive(sqlite3* db, int64_t id) {
  Statement st(db, "SELECT 1 FROM reg_keys WHERE id = ?1");
  st.Bind(1, id);
  return st.Step();
}

// A handle belongs to the registry file it was opened in: after a switch to
// another prefix it must not reach a key there that happens to share its id.
uint32_t CheckHandle(sqlite3* db, const std::string& file, int64_t id) {
  // Callers return any nonzero result at once; a stale file reports an invalid handle, and a
  // missing row reports a deleted key.
  if (file != registry_store::CurrentFile()) return kErrorInvalidHandle;
  return KeyAlive(db, id) ? kErrorSuccess : kErrorKeyDeleted;
}

// LIMIT 1 because only whether a child exists matters.
bool HasSubKeys(sqlite3* db, int64_t id) {
  Statement st(db, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1");
  st.Bind(1, id);
  return st.Step();
}

// Removes the values and sub-keys below id, and id itself unless keepSelf.
void DeleteBelow(sqlite3* db, int64_t id, bool keepSelf) {
  // The recursive query gathers id and all its descendants. ?2 set to 1 excludes the seed row
  // itself, so a root can be emptied and kept. Values are deleted first: once the key rows are
  // gone, the same tree query would find only the seed and leave orphaned values behind.
  static constexpr const char* kTree =
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
      "SELECT k.id FROM reg_keys k JOIN tree t ON k.parent = t.id) ";
  Statement values(db, std::string(kTree) + "DELETE FROM reg_values WHERE key IN tree AND (?2 = 0 OR key <> ?1)");
  values.Bind(1, id).Bind(2, keepSelf ? 1 : 0).Run();
  Statement keys(db, std::string(kTree) + "DELETE FROM reg_keys WHERE id IN tree AND (?2 = 0 OR id <> ?1)");
  keys.Bind(1, id).Bind(2, keepSelf ? 1 : 0).Run();
}

// Columns run name, type, data from nameCol on. DWORD and QWORD data are read as integers and
// every other type as text. A QWORD above INT64_MAX was stored through a signed cast, so
// 0xFFFFFFFFFFFFFFFF is held as -1 and comes back as the same bits.
RegValue ValueFromRow(const Statement& st, int nameCol) {
  RegValue v;
  v.name = st.Text(nameCol);
  v.type = static_cast<RegType>(st.Int(nameCol + 1));
  if (v.type == RegType::kDword) {
    v.dword = static_cast<uint32_t>(st.Int(nameCol + 2));
  } else if (v.type == RegType::kQword) {
    v.qword = static_cast<uint64_t>(st.Int(nameCol + 2));
  } else {
    v.text = st.Text(nameCol + 2);
  }
  return v;
}

// Sets the last error and returns the same code, so callers can write return Fail(...).
uint32_t Fail(uint32_t code) {
  SetLastError(code);
  return code;
}

}  // namespace

std::optional<RegRoot> ParseRegRoot(std::string_view name) {
  for (const auto& r : kRootNames) {
    if (SameText(name, r.name)) return r.root;
  }
  return std::nullopt;
}

std::string RegRootName(RegRoot root) {
  return root == RegRoot::kCurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// For example "a\0b\0\0c" gives {"a", "b"}: the empty text between the two NULs stops the loop,
// and "c" is never read.
std::vector<std::string> MultiStrings(std::string_view text) {
  std::vector<std::string> strings;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    // An empty text ends the list, as the terminating double NUL does.
    if (end == start) break;
    strings.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

// Each string is followed by one NUL with no extra final NUL, which MultiStrings reads back the
// same. For example {"a", "", "b"} gives "a\0".
std::string JoinMultiStrings(const std::vector<std::string>& strings) {
  std::string text;
  for (const auto& s : strings) {
    if (s.empty()) break;  // cannot be stored: it would end the list
    text += s;
    text.push_back('\0');
  }
  return text;
}

bool IsClassesRootName(std::string_view name) {
  return SameText(name, "HKEY_CLASSES_ROOT") || SameText(name, "HKCR");
}

RegKeyName ClassesRootKey(std::string_view path) {
  std::string below = "Software\\Classes";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // "text" + std::string at -O2.
  if (!path.empty()) below.append("\\").append(path);
  // Uses the current user's key when it exists; otherwise it picks local machine, even when that
  // key is missing too, and leaves the failure to the later open.
  if (RegKey::KeyExists(RegRoot::kCurrentUser, below)) return {RegRoot::kCurrentUser, below};
  return {RegRoot::kLocalMachine, below};
}

std::optional<RegKeyName> ParseRegKeyName(std::string_view fullName) {
  const size_t sep = fullName.find('\\');
  const std::string_view rootName = fullName.substr(0, sep);
  // "HKLM" alone gives an empty path, which is the root; "HKCR\\.txt" goes to
  // ClassesRootKey(".txt").
  const std::string_view path = sep == std::string_view::npos ? std::string_view() : fullName.substr(sep + 1);
  if (IsClassesRootName(rootName)) return ClassesRootKey(path);
  auto root = ParseRegRoot(rootName);
  if (!root) return std::nullopt;
  return RegKeyName{*root, std::string(path)};
}

struct RegKey::Impl {
  RegRoot root;
  int64_t id;
  std::string path;
  std::string file;  // the registry file the handle belongs to
};

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;

uint32_t RegKey::OpenOrCreate(RegRoot root, std::string_view path, bool create, RegKey& out) {
  std::optional<Resolved> found;
  std::string file;
  const uint32_t code =
      registry_store::RunTransaction(create ? TxKind::kWrite : TxKind::kRead, [&](sqlite3* db) -> uint32_t {
        // The file is read in the same transaction as the lookup, so the handle is bound to the
        // registry the id came from.
        file = registry_store::CurrentFile();
        found = Resolve(db, root, path, create);
        return found ? kErrorSuccess : kErrorFileNotFound;
      });
  // out is changed only on success; a failed open leaves any handle it already held.
  if (code == kErrorSuccess) out.impl_ = std::make_unique<Impl>(Impl{root, found->id, found->path, file});
  return code;
}

uint32_t RegKey::Open(RegRoot root, std::string_view path, RegKey& out) { return OpenOrCreate(root, path, false, out); }

uint32_t RegKey::Create(RegRoot root, std::string_view path, RegKey& out) {
  return OpenOrCreate(root, path, true, out);
}

uint32_t RegKey::DeleteKey(RegRoot root, std::string_view path) {
  // The roots themselves cannot be deleted, as on Windows.
  if (SplitKeyPath(path).empty()) return Fail(kErrorAccessDenied);
  // Refuses a key that has sub-keys; otherwise it removes the key's values and then its row.
  return registry_store::RunTransaction(TxKind::kWrite, [&](sqlite3* db) -> uint32_t {
    auto found = Resolve(db, root, path, false);
    if (!found) return kErrorFileNotFound;
    if (HasSubKeys(db, found->id)) return kErrorAccessDenied;
    DeleteBelow(db, found->id, false);
    return kErrorSuccess;
  });
}

uint32_t RegKey::DeleteTree(RegRoot root, std::string_view path) {
  // For a root this empties it and keeps the root, as RegDeleteTree does for a
  // key handle with no sub-key name.
  bool isRoot = SplitKeyPath(path).empty();
  return registry_store::RunTransaction(TxKind::kWrite, [&](sqlite3* db) -> uint32_t {
    auto found = Resolve(db, root, path, false);
    if (!found) return kErrorFileNotFound;
    DeleteBelow(db, found->id, isRoot);
    return kErrorSuccess;
  });
}

bool RegKey::KeyExists(RegRoot root, std::string_view path) {
  RegKey key;
  return Open(root, path, key) == kErrorSuccess;
}

bool RegKey::IsOpen() const { return impl_ != nullptr; }

// An unopened key reports the current-user root and an empty path, so these accessors never fail.
RegRoot RegKey::root() const { return impl_ ? impl_->root : RegRoot::kCurrentUser; }

const std::string& RegKey::path() const {
  static const std::string kEmpty;
  return impl_ ? impl_->path : kEmpty;
}

uint32_t RegKey::ReadValue(std::string_view name, RegValue& out) const {
  if (!impl_) return Fail(kErrorInvalidHandle);
  return registry_store::RunTransaction(TxKind::kRead, [&](sqlite3* db) -> uint32_t {
    if (uint32_t bad = CheckHandle(db, impl_->file, impl_->id)) return bad;
    Statement st(db, "SELECT name, type, data FROM reg_values WHERE key = ?1 AND name = ?2");
    st.Bind(1, impl_->id).BindText(2, name);
    if (!st.Step()) return kErrorFileNotFound;
    out = ValueFromRow(st, 0);
    return kErrorSuccess;
  });
}

uint32_t RegKey::ReadString(std::string_view name, std::string& out) const {
  RegValue v;
  uint32_t code = ReadValue(name, v);
  if (code != kErrorSuccess) return code;
  // Read as a string, a value of another type is bad data (the run-time's
  // TRegistry raises for it too).
  if (v.type != RegType::kSz && v.type != RegType::kExpandSz) return Fail(kErrorInvalidData);
  out = std::move(v.text);
  return kErrorSuccess;
}

uint32_t RegKey::ReadDword(std::string_view name, uint32_t& out) const {
  RegValue v;
  uint32_t code = ReadValue(name, v);
  if (code != kErrorSuccess) return code;
  if (v.type != RegType::kDword) return Fail(kErrorInvalidData);
  out = v.dword;
  return kErrorSuccess;
}

bool RegKey::ValueExists(std::string_view name) const {
  RegValue v;
  return ReadValue(name, v) == kErrorSuccess;
}

namespace {

// Insert or overwrite: an existing value keeps the case of its name and its
// place in the value order, as on Windows.
uint32_t StoreValue(const std::string& file, int64_t key, std::string_view name, RegType type,
                    std::optional<std::string_view> bytes, int64_t number) {
  return registry_store::RunTransaction(TxKind::kWrite, [&](sqlite3* db) -> uint32_t {
    if (uint32_t bad = CheckHandle(db, file, key)) return bad;
    // The upsert updates an existing row in place, so its id, and with it its place in EnumValues'
    // ORDER BY id, stays the same; this needs a unique constraint on (key, name).
    Statement st(db,
                 "INSERT INTO reg_values(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                 "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    st.Bind(1, key).BindText(2, name).Bind(3, static_cast<int64_t>(type));
    // Strings, binary and multi-strings are bound as blobs; DWORD and QWORD are bound as integers.
    if (bytes) {
      st.BindBlob(4, *bytes);
    } else {
      st.Bind(4, number);
    }
    st.Run();
    return kErrorSuccess;
  });
}

}  // namespace

uint32_t RegKey::WriteString(std::string_view name, std::string_view value, RegType type) {
  if (!impl_) return Fail(kErrorInvalidHandle);
  if (type != RegType::kSz && type != RegType::kExpandSz) return Fail(kErrorInvalidParameter);
  return StoreValue(impl_->file, impl_->id, name, type, value, 0);
}

uint32_t RegKey::WriteDword(std::string_view name, uint32_t value) {
  if (!impl_) return Fail(kErrorInvalidHandle);
  return StoreValue(impl_->file, impl_->id, name, RegType::kDword, std::nullopt, value);
}

uint32_t RegKey::WriteBinary(std::string_view name, std::string_view bytes) {
  if (!impl_) return Fail(kErrorInvalidHandle);
  return StoreValue(impl_->file, impl_->id, name, RegType::kBinary, bytes, 0);
}

uint32_t RegKey::WriteMultiString(std::string_view name, const std::vector<std::string>& strings) {
  if (!impl_) return Fail(kErrorInvalidHandle);
  for (const auto& s : strings) {
    // An empty string, or one holding a NUL, would end the list early when read back by
    // MultiStrings, so it is rejected before anything is stored.
    if (s.empty() || s.find('\0') != std::string::npos) return Fail(kErrorInvalidParameter);
  }
  return StoreValue(impl_->file, impl_->id, name, RegType::kMultiSz, JoinMultiStrings(strings), 0);
}

uint32_t RegKey::WriteQword(std::string_view name, uint64_t value) {
  if (!impl_) return Fail(kErrorInvalidHandle);
  return StoreValue(impl_->file, impl_->id, name, RegType::kQword, std::nullopt, static_cast<int64_t>(value));
}

uint32_t RegKey::DeleteValue(std::string_view name) {
  if (!impl_) return Fail(kErrorInvalidHandle);
  return registry_store::RunTransaction(TxKind::kWrite, [&](sqlite3* db) -> uint32_t {
    if (uint32_t bad = CheckHandle(db, impl_->file, impl_->id)) return bad;
    Statement st(db, "DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
    st.Bind(1, impl_->id).BindText(2, name).Run();
    // sqlite3_changes counts the rows removed by this DELETE; zero means no value had that name.
    return sqlite3_changes(db) > 0 ? kErrorSuccess : kErrorFileNotFound;
  });
}

uint32_t RegKey::EnumSubKeys(std::vector<std::string>& names) const {
  if (!impl_) return Fail(kErrorInvalidHandle);
  std::vector<std::string> found;
  uint32_t code = registry_store::RunTransaction(TxKind::kRead, [&](sqlite3* db) -> uint32_t {
    if (uint32_t bad = CheckHandle(db, impl_->file, impl_->id)) return bad;
    Statement st(db, "SELECT name FROM reg_keys WHERE parent = ?1");
    st.Bind(1, impl_->id);
    while (st.Step()) found.push_back(st.Text(0));
    return kErrorSuccess;
  });
  // Sub-keys come in the order of their upper-cased names, as Windows lists
  // them: '[', '_' and '~' after the letters.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(found.size());
  for (auto& name : found) keyed.emplace_back(FoldName(name), std::move(name));
  // Pairs sort by folded name first and then by the stored name, so two names that fold alike
  // still come out in a fixed order. The sort runs after the transaction has ended.
  std::sort(keyed.begin(), keyed.end());
  found.clear();
  for (auto& k : keyed) found.push_back(std::move(k.second));
  // names is replaced only on success; on failure the caller's vector is left as it was.
  if (code == kErrorSuccess) names = std::move(found);
  return code;
}

uint32_t RegKey::EnumValues(std::vector<RegValue>& values) const {
  if (!impl_) return Fail(kErrorInvalidHandle);
  std::vector<RegValue> found;
  uint32_t code = registry_store::RunTransaction(TxKind::kRead, [&](sqlite3* db) -> uint32_t {
    if (uint32_t bad = CheckHandle(db, impl_->file, impl_->id)) return bad;
    // Values come in the order they were created, as Windows lists them.
    Statement st(db, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id");
    st.Bind(1, impl_->id);
    while (st.Step()) found.push_back(ValueFromRow(st, 0));
    return kErrorSuccess;
  });
  if (code == kErrorSuccess) values = std::move(found);
  return code;
}

uint32_t RegKey::EnumValueNames(std::vector<std::string>& names) const {
  std::vector<RegValue> values;
  uint32_t code = EnumValues(values);
  if (code != kErrorSuccess) return code;
  // Cleared only after EnumValues succeeded, so a failed call leaves the caller's names untouched.
  names.clear();
  for (auto& v : values) names.push_back(std::move(v.name));
  return kErrorSuccess;
}

void CloseRegistry() { registry_store::Close(); }

bool OpenRegistry(std::string* error) {
  // The store is opened only after the library loads; error is filled by whichever step failed
  // first.
  return LoadLateLibrary("libsqlite3.so", error) && registry_store::Open(error);
}

std::string RegistryErrorText() { return registry_store::LastErrorText(); }

}  // namespace platform
