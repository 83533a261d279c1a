#include "platform/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

struct FolderNames {
  timespec mtime{};
  // Lower-cased name -> the names on disk that fold to it.
  std::unordered_map<std::string, std::vector<std::string>> folded;
};

struct DriveTarget {
  char letter;
  std::string target;  // canonical host folder, no trailing '/'
  std::string link;    // <prefix>/dosdevices/x:
};

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, FolderNames> folders;
  std::string machineRoot;
  std::vector<DriveTarget> drives;  // longest target first, Z: last
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: used from exit-time code
  return *cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ListFolder(const std::string& dir, FolderNames& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  out.mtime = st.st_mtim;
  out.folded.clear();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    out.folded[FoldName(name)].push_back(std::move(name));
  }
  return true;
}

// Drive table of the current machine (rebuilt when the machine changes).
const std::vector<DriveTarget>& Drives(Cache& c, const Machine& m) {
  if (c.machineRoot == m.root().string() && !c.drives.empty()) return c.drives;
  c.machineRoot = m.root().string();
  c.drives.clear();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(m.dosdevices(), ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() != 2 || n[1] != ':') continue;
    const char letter = AsciiUpper(n[0]);
    if (letter < 'A' || letter > 'Z') continue;
    std::error_code ec2;
    fs::path target = fs::canonical(e.path(), ec2);
    if (ec2) continue;  // dangling: the drive is not there
    std::string t = target.string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    c.drives.push_back({letter, t, e.path().string()});
  }
  std::sort(c.drives.begin(), c.drives.end(), [](const DriveTarget& a, const DriveTarget& b) {
    if ((a.letter == 'Z') != (b.letter == 'Z')) return b.letter == 'Z';
    if (a.target.size() != b.target.size()) return a.target.size() > b.target.size();
    return a.letter < b.letter;
  });
  return c.drives;
}

bool HasInvalidChar(std::string_view component) {
  for (char ch : component) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 32 || ch == '<' || ch == '>' || ch == '"' || ch == '|' || ch == '?' || ch == '*' || ch == ':') return true;
  }
  return false;
}

bool Exists(const std::string& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0; }

// Finds the name on disk for one component of an existing folder. Returns the
// component unchanged when nothing matches; false on a case conflict.
// dirLstat, when given, is the caller's lstat of dir: a real folder's lstat is
// its stat, so the second look is saved on the common path.
bool MatchComponent(Cache& c, const std::string& dir, const std::string& component, std::string& out,
                    const struct stat* dirLstat = nullptr) {
  struct stat st {};
  if (dirLstat && !S_ISLNK(dirLstat->st_mode)) {
    st = *dirLstat;
  } else if (::stat(dir.c_str(), &st) != 0) {
    out = component;
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    out = component;
    return true;
  }
  auto it = c.folders.find(dir);
  if (it == c.folders.end() || !SameTime(it->second.mtime, st.st_mtim)) {
    FolderNames names;
    if (!ListFolder(dir, names)) {
      out = component;
      return true;
    }
    it = c.folders.insert_or_assign(dir, std::move(names)).first;
  }
  auto f = it->second.folded.find(FoldName(component));
  if (f == it->second.folded.end() || f->second.empty()) {
    out = component;
    return true;
  }
  if (f->second.size() > 1) return false;
  out = f->second.front();
  return true;
}

std::string CurrentHostDir() {
  std::error_code ec;
  return fs::current_path(ec).string();
}

}  // namespace

std::optional<fs::path> ToHostPath(std::string_view windowsPath) { return ToHostPath(windowsPath, nullptr); }

std::optional<fs::path> ToHostPath(std::string_view windowsPath, PathLook* look) {
  if (look) *look = PathLook{};
  std::string_view p = windowsPath;
  // The long-path prefix changes nothing here.
  if (p.size() >= 4 && IsPathDelimiter(p[0]) && IsPathDelimiter(p[1]) && p[2] == '?' && IsPathDelimiter(p[3]))
    p.remove_prefix(4);
  if (p.empty()) {
    FailWith(kErrorPathNotFound);
    return std::nullopt;
  }
  if (p.size() >= 2 && IsPathDelimiter(p[0]) && IsPathDelimiter(p[1])) {
    FailWith(kErrorBadNetPath);  // no network shares on this machine
    return std::nullopt;
  }

  // Outside the cache lock: opening the machine may clear the cache.
  const Machine& machine = Machine::Current();
  const bool rootedOnCurrentDrive = !DriveLetterOf(p) && IsPathDelimiter(p[0]);
  // "C:sub\file" and "C:" name the drive's current folder: the process's
  // current folder when it is on that drive, else the drive's root.
  const bool driveRelative = DriveLetterOf(p) && (p.size() == 2 || !IsPathDelimiter(p[2]));
  const std::string cwdWindows =
      rootedOnCurrentDrive || driveRelative ? ToWindowsPath(CurrentHostDir()) : std::string();

  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);

  std::string base;  // host folder the components are resolved in
  std::string rest;
  char letter = DriveLetterOf(p);
  if (letter && driveRelative && DriveLetterOf(cwdWindows) == letter) {
    base = CurrentHostDir();
    rest = std::string(p.substr(2));
    letter = 0;
  } else if (letter) {
    rest = std::string(p.substr(2));
  } else if (p.size() >= 2 && p[1] == ':') {
    FailWith(kErrorInvalidName);
    return std::nullopt;
  } else if (IsPathDelimiter(p[0])) {
    // Rooted on the current folder's drive.
    letter = DriveLetterOf(cwdWindows);
    rest = std::string(p);
  } else {
    base = CurrentHostDir();
    rest = std::string(p);
  }
  if (letter) {
    for (const auto& d : Drives(c, machine)) {
      if (d.letter == letter) {
        base = d.target;
        break;
      }
    }
    if (base.empty()) {
      FailWith(kErrorPathNotFound);
      return std::nullopt;
    }
  }

  // Components, with "." and ".." folded (never above the drive's root).
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || IsPathDelimiter(rest[i])) {
      if (cur == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!cur.empty() && cur != ".") {
        if (HasInvalidChar(cur)) {
          FailWith(kErrorInvalidName);
          return std::nullopt;
        }
        // Windows drops the trailing dots and blanks of the last name (of a
        // folder named before it, one trailing dot only).
        const bool last = i == rest.size();
        if (last) {
          while (!cur.empty() && (cur.back() == '.' || cur.back() == ' ')) cur.pop_back();
        } else if (cur.size() > 1 && cur.back() == '.' && cur[cur.size() - 2] != '.') {
          cur.pop_back();
        }
        if (cur.empty()) {
          FailWith(kErrorInvalidName);
          return std::nullopt;
        }
        parts.push_back(cur);
      }
      cur.clear();
    } else {
      cur += rest[i];
    }
  }

  // Fast path: the exact spelling exists.
  std::string exact = base;
  size_t parentEnd = exact.size();  // where the last component starts in exact
  for (const auto& part : parts) {
    if (exact.empty() || exact.back() != '/') exact += '/';
    parentEnd = exact.size();
    exact += part;
  }
  struct stat st {};
  if (parts.empty()) {
    SetLastError(kErrorSuccess);
    return fs::path(exact);
  }
  if (Exists(exact, st)) {
    if (look) {
      look->found = true;
      look->st = st;
    }
    SetLastError(kErrorSuccess);
    return fs::path(exact);
  }
  // Whatever resolves to the exact spelling after all is known to be absent.
  const bool exactMissing = errno == ENOENT;
  bool parentIsDir = false;
  auto result = [&](std::string host) {
    if (look) {
      look->missing = exactMissing && host == exact;
      look->parentIsDir = look->missing && parentIsDir;
    }
    SetLastError(kErrorSuccess);
    return std::optional<fs::path>(fs::path(std::move(host)));
  };

  // Next most common: a new name in a folder spelt exactly (every file an
  // install creates). Its folder exists, so the walk below would keep every
  // folder component as written; only the last one needs the case-folding
  // lookup. This saves two lstat calls per component of a deep path.
  const std::string parent = exact.substr(0, parentEnd > 1 ? parentEnd - 1 : parentEnd);
  if (Exists(parent, st)) {
    parentIsDir = S_ISDIR(st.st_mode);
    std::string name;
    if (!MatchComponent(c, parent, parts.back(), name, &st)) {
      FailWith(kErrorAlreadyExists);
      return std::nullopt;
    }
    return result(exact.substr(0, parentEnd) + name);
  }

  std::string host = base;
  bool folderExists = true;
  for (const auto& part : parts) {
    std::string name = part;
    if (folderExists) {
      const std::string candidate = (host.back() == '/' ? host : host + '/') + part;
      // One lstat per component: when the spelling as written is there, the
      // folder walked into exists too.
      if (!Exists(candidate, st)) {
        if (!MatchComponent(c, host, part, name)) {
          FailWith(kErrorAlreadyExists);
          return std::nullopt;
        }
        if (name == part) folderExists = false;  // no entry under any case
      }
    }
    if (host.back() != '/') host += '/';
    host += name;
    if (folderExists && name != part && !Exists(host, st)) folderExists = false;
  }
  return result(std::move(host));
}

fs::path HostPathOrEmpty(std::string_view windowsPath) {
  auto p = ToHostPath(windowsPath);
  return p ? *p : fs::path();
}

std::string ToWindowsPath(const fs::path& hostPath) {
  std::error_code ec;
  fs::path abs = hostPath.is_absolute() ? hostPath : fs::absolute(hostPath, ec);
  fs::path canon = fs::weakly_canonical(abs, ec);
  if (ec) canon = abs.lexically_normal();
  std::string h = canon.string();
  while (h.size() > 1 && h.back() == '/') h.pop_back();

  const Machine& machine = Machine::Current();
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  for (const auto& d : Drives(c, machine)) {
    for (const std::string* root : {&d.target, &d.link}) {
      const std::string& t = *root;
      std::string tail;
      if (t == "/") {
        tail = h.substr(1);
      } else if (h == t) {
        tail.clear();
      } else if (h.size() > t.size() && h.compare(0, t.size(), t) == 0 && h[t.size()] == '/') {
        tail = h.substr(t.size() + 1);
      } else {
        continue;
      }
      std::string r(1, d.letter);
      r += ":\\";
      for (char ch : tail) r += (ch == '/') ? '\\' : ch;
      return r;
    }
  }
  std::string r = "Z:\\";
  for (char ch : h.substr(1)) r += (ch == '/') ? '\\' : ch;
  return r;
}

std::string GetModuleFileName() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : ToWindowsPath(exe);
}

std::string GetModuleDir() { return ExtractFilePath(GetModuleFileName()); }

std::string GetModuleFileNameOf(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  return ToWindowsPath(info.dli_fname);
}

std::string GetModuleDirOf(const void* address) {
  Dl_info info{};
  if (address && ::dladdr(address, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
    return ExtractFilePath(ToWindowsPath(info.dli_fname));
  }
  return GetModuleDir();
}

std::string GetCurrentDirectory() {
  std::string w = ToWindowsPath(CurrentHostDir());
  if (w.size() > 3) w = ExcludeTrailingBackslash(w);
  return w;
}

bool SetCurrentDirectory(std::string_view windowsPath) {
  auto host = ToHostPath(windowsPath);
  if (!host) return false;
  if (::chdir(host->c_str()) != 0) return FailWithErrno(errno);
  SetLastError(kErrorSuccess);
  return true;
}

namespace {

// Applies one of the layer's own changes to the cached listing of the changed
// name's folder and takes the folder's new time as seen, so the listing stays
// valid without listing the folder again. An uncached folder needs nothing.
template <typename Update>
void UpdateCachedFolder(Cache& c, const fs::path& hostPath, Update update) {
  const std::string dir = hostPath.parent_path().string();
  auto it = c.folders.find(dir);
  if (it == c.folders.end()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    c.folders.erase(it);
    return;
  }
  update(it->second.folded, hostPath.filename().string());
  it->second.mtime = st.st_mtim;
}

}  // namespace

void NotePathAdded(const fs::path& hostPath) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  UpdateCachedFolder(c, hostPath, [](auto& folded, const std::string& name) {
    auto& names = folded[FoldName(name)];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  });
}

void NotePathRemoved(const fs::path& hostPath) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  UpdateCachedFolder(c, hostPath, [](auto& folded, const std::string& name) {
    auto f = folded.find(FoldName(name));
    if (f == folded.end()) return;
    std::erase(f->second, name);
    if (f->second.empty()) folded.erase(f);
  });
  // A removed folder takes its own listing with it.
  c.folders.erase(hostPath.string());
}

void InvalidatePathCache(const fs::path& hostDir) {
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  c.folders.erase(hostDir.string());
}

void ClearPathCache() {
  Cache& c = TheCache();
  std::lock_guard lock(c.mutex);
  c.folders.clear();
  c.drives.clear();
  c.machineRoot.clear();
}

}  // namespace platform
