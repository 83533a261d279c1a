// The package-set checks. Each check reads a file the way Install does (the
// same archive reader, descriptor loader, cipher and version rules) and says,
// for the packager, what Install would do wrong with it. Names are compared
// as Install compares them: Syscfg.ini's section and keys exactly, ZelSetup.ini's
// sections ignoring case and its keys exactly, paths ignoring case.
#include "tools/nvpack/package_check.h"
#include "tools/nvpack/scratch_prefix.h"

#include <duktape.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "install/core/install_descriptor.h"
#include "install/services/app_descriptor.h"
#include "install/services/archive_extract.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "install/services/ini_file.h"
#include "install/services/log.h"
#include "install/services/version_text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/text.h"

namespace nvpack {

// Declared here for the Checker below: ReadHostBytes gives a file's bytes or nullopt when it
// cannot be read, and ToolCipherSettings gives the cipher settings used when the set has no
// settings file of its own.
std::optional<std::string> ReadHostBytes(const std::string& path);
install::CipherSettings ToolCipherSettings();

namespace {

namespace fs = std::filesystem;

// Source and target code pages handed to TryConvertCodePage in ReadGbkText.
constexpr uint32_t kGbk = 936;
constexpr uint32_t kUtf8 = 65001;

// The keys Install reads, by section. Syscfg.ini has one section.
constexpr std::array<const char*, 10> kSyscfgKeys = {"appType",     "appVer",    "areaCode",    "CompleteInfo",
                                                     "InnerVersion", "InstallPath", "MainPid", "RootRegPath",
                                                     "RegAppPathKey", "CompleteRun"};
// Without these Install cannot name the destination folder, the record folder
// or the registry value that finds the installation again.
constexpr std::array<const char*, 5> kSyscfgRequired = {"InstallPath", "RootRegPath", "RegAppPathKey", "MainPid",
                                                        "InnerVersion"};

// One ZelSetup.ini section that Install reads, with its key names; CheckSetupNames matches the
// section ignoring case and the keys exactly.
struct SectionKeys {
  const char* section;
  std::vector<const char*> keys;
};
// Built on the first call and kept for the process; CheckSetupNames files every accepted value
// under these spellings of the section names, whatever case the file itself uses.
const std::vector<SectionKeys>& SetupSections() {
  static const std::vector<SectionKeys> sections = {
      {"SytemInfo", {"SysCpid", "DisplayName"}},
      {"SetupInfo",
       {"DefSelected", "ImageExplain", "MinVer", "MustSelected", "Open", "SysCpType", "CanUpdate", "Version"}},
      {"RegInfo", {"RegAppPathKey", "RootRegPath"}},
      {"ExtraInfo", {"AppsCode", "installType", "ReNameDataBase", "TempDataBase", "ThirdPart", "VerControlFile"}},
      {"shotcut",
       {"NeedRemoveShortcut", "NeedRunShortcut", "RemoveShortcutName", "RunShortcutDirName", "ShortcutIcon",
        "RunShortcutName", "ShortcutRunFile", "ShortcutRunParam"}},
  };
  return sections;
}

// Levenshtein distance ignoring ASCII case, kept in one row: row[j] holds the distance between the
// first i characters of a and the first j of b, and diagonal keeps the previous row's row[j-1]
// before it is overwritten. "InstalPath" against "InstallPath" gives 1, and "appver" against
// "appVer" gives 0.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const bool same = platform::AsciiLower(a[i - 1]) == platform::AsciiLower(b[j - 1]);
      // Deletion, insertion, or substitution, which costs nothing when the two characters match
      // case-insensitively.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// " (did you mean X?)" for a name close to one Install reads.
template <typename Names>
std::string Hint(const std::string& name, const Names& known, const char* open = "", const char* close = "") {
  // Returns the first known name, in the order given, that is within two edits, so a name close to
  // two known ones is hinted as the earlier of them.
  for (const char* k : known)
    if (EditDistance(name, k) <= 2) return std::string(" (did you mean ") + open + k + close + "?)";
  return {};
}

// Folds a path into the form every Tree lookup uses on both sides: '/' becomes '\\', leading and
// trailing backslashes are dropped and ASCII letters are lowered, so "/Bin/App.EXE/" becomes
// "bin\\app.exe".
std::string FoldPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.front() == '\\') path.erase(path.begin());
  while (!path.empty() && path.back() == '\\') path.pop_back();
  for (char& c : path) c = platform::AsciiLower(c);
  return path;
}

// What a package's archives put into the installation folder.
struct Tree {
  std::set<std::string> files, folders;  // folded relative paths
  std::vector<std::string> descriptors;  // relative paths ('/') of "*.app" product descriptors
};

// Runs every check on one package set and collects the problems; use one object per run, because
// Run moves problems_ out. Constructing it also constructs scratch_, which points the platform
// layer at a fresh scratch prefix before any archive is unpacked.
class Checker {
 public:
  Checker(fs::path set, const CheckProgress& progress) : set_(std::move(set)), progress_(progress) {}

  // Order matters: cipher_ must be loaded before CheckPackage decrypts descriptors, and
  // CompleteRun must be read before the package loop. A missing Syscfg.ini or [Setup] section
  // leaves completeRun empty, which skips the CompleteRun check but not the packages.
  std::vector<Problem> Run() {
    const auto cipherIni = set_ / install::kCipherSettingsFile;
    // The set's own cipher settings file, when present, takes the place of the tool's settings.
    cipher_ = fs::is_regular_file(cipherIni) ? install::LoadCipherSettings(platform::ToWindowsPath(cipherIni))
                                             : ToolCipherSettings();
    const std::optional<std::string> completeRun = CheckSyscfg();
    CheckScript(set_ / "Script.js");
    const fs::path packages = set_ / "Files" / "Packages";
    std::vector<fs::path> folders;
    std::error_code ec;
    // A missing or unreadable Files/Packages sets ec and leaves the loop empty, which is then
    // reported as "no package". Folders without a ZelSetup.ini are skipped without a report.
    for (const auto& e : fs::directory_iterator(packages, ec))
      if (e.is_directory() && fs::is_regular_file(e.path() / "ZelSetup.ini")) folders.push_back(e.path());
    // Sorting makes the report and progress order stable. It also decides which package is
    // reported when two share a SysCpid: the later one in this order.
    std::sort(folders.begin(), folders.end());
    if (folders.empty()) Add(packages, "no package: no folder below Files/Packages holds a ZelSetup.ini");
    // Shared by every CheckPackage call, so duplicate product codes are found across packages.
    std::map<std::string, std::string> codes;  // folded SysCpid -> package file
    bool runFileFound = false;
    for (size_t i = 0; i < folders.size(); ++i) {
      if (progress_) progress_(folders[i].filename().string(), i, folders.size());
      const Tree tree = CheckPackage(folders[i], codes);
      // The run file is looked for in every package's tree, and one package holding it is enough.
      if (completeRun && tree.files.count(FoldPath(*completeRun))) runFileFound = true;
    }
    // Reported only when CompleteRun is set, at least one package was checked, and none of their
    // archives holds that path.
    if (completeRun && !completeRun->empty() && !folders.empty() && !runFileFound)
      Add(set_ / "Files" / "Syscfg.ini", "CompleteRun=" + *completeRun + " names a file that no package installs");
    return std::move(problems_);
  }

 private:
  // A problem names its file relative to the set, with '/' separators; when that fails or gives an
  // empty path, the full path is used instead.
  void Add(const fs::path& file, std::string reason) {
    std::error_code ec;
    fs::path rel = fs::relative(file, set_, ec);
    problems_.push_back({(ec || rel.empty()) ? file.generic_string() : rel.generic_string(), std::move(reason)});
  }

  // The file's text in UTF-8 (the set keeps it in GBK), or nullopt after
  // reporting why it cannot be read.
  std::optional<std::string> ReadGbkText(const fs::path& file) {
    auto bytes = ReadHostBytes(file.string());
    if (!bytes) {
      Add(file, "cannot be read");
      return std::nullopt;
    }
    std::string utf8;
    if (!platform::TryConvertCodePage(*bytes, kGbk, kUtf8, utf8)) {
      Add(file, "is not GBK text, as Install reads it");
      return std::nullopt;
    }
    return utf8;
  }

  // Reports Syscfg.ini's problems and returns its CompleteRun value, which is empty when unset, or
  // nullopt when the file or its [Setup] section cannot be read.
  std::optional<std::string> CheckSyscfg() {
    const fs::path file = set_ / "Files" / "Syscfg.ini";
    if (!fs::is_regular_file(file)) {
      Add(file, "missing: Install reads the destination and the product identity from it");
      return std::nullopt;
    }
    auto text = ReadGbkText(file);
    if (!text) return std::nullopt;
    // Install's own reader, as Install reads this file: section names exact.
    const install::IniFile ini = install::IniFile::Parse(*text);
    for (const auto& name : ini.Sections())
      if (name != "Setup") Add(file, "section [" + name + "] is not read by Install (it reads [Setup], spelt exactly so)");
    if (!ini.HasSection("Setup")) {
      Add(file, "no [Setup] section");
      return std::nullopt;
    }
    // Keys compare exactly, so "appver" is reported as unknown, with the hint appVer because the
    // edit distance ignores case.
    for (const auto& [key, unused] : ini.Entries("Setup"))
      if (std::find(kSyscfgKeys.begin(), kSyscfgKeys.end(), key) == kSyscfgKeys.end())
        Add(file, "key " + key + " of [Setup] is not read by Install" + Hint(key, kSyscfgKeys));
    auto value = [&](const char* key) { return ini.ReadString("Setup", key); };
    for (const char* key : kSyscfgRequired)
      if (value(key).empty()) Add(file, std::string("[Setup] ") + key + " is missing or empty");
    const std::string installPath = value("InstallPath");
    // A full path here means a letter, a colon and a backslash: "D:\\Apps" passes, while "D:/Apps"
    // and "Apps" are reported.
    if (!installPath.empty() && !(installPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(installPath[0])) &&
                                  installPath[1] == ':' && installPath[2] == '\\'))
      Add(file, "InstallPath=" + installPath + " is not a full Windows path such as C:\\Program Files\\Norvane");
    return value("CompleteRun");
  }

  // Compiles the script without running it, so only syntax errors are found; a set or package
  // without a Script.js is not reported. Each call uses its own engine heap, which is freed
  // whether or not compilation succeeded.
  void CheckScript(const fs::path& file) {
    if (!fs::exists(file)) return;
    auto source = ReadGbkText(file);
    if (!source) return;
    duk_context* ctx = duk_create_heap_default();
    // Thrown rather than reported, so it ends the whole check.
    if (!ctx) throw std::runtime_error("cannot start the JavaScript engine");
    duk_push_string(ctx, "Script.js");
    // The file name pushed first is the name the engine uses in its message; on failure the error
    // is left on top of the stack.
    if (duk_pcompile_lstring_filename(ctx, 0, source->data(), source->size()) != 0) {
      // The engine's message names the line.
      Add(file, std::string("does not compile: ") + duk_safe_to_string(ctx, -1));
    }
    duk_destroy_heap(ctx);
  }

  // The sections and keys of ZelSetup.ini, as Install reads them: a value
  // under a misspelt name is simply never seen.
  std::map<std::string, std::string> CheckSetupNames(const fs::path& file, const install::IniFile& ini) {
    // Values are filed under the table's spelling of the section, so Open under [setupinfo] is
    // found as "SetupInfo.Open"; when a name appears twice, emplace keeps the first value.
    std::map<std::string, std::string> values;  // "Section.Key" with the names Install uses
    std::vector<const char*> sectionNames;
    for (const auto& s : SetupSections()) sectionNames.push_back(s.section);
    for (const auto& name : ini.Sections()) {
      const SectionKeys* known = nullptr;
      for (const auto& s : SetupSections())
        if (platform::SameText(name, s.section)) known = &s;
      if (!known) {
        Add(file, "section [" + name + "] is not read by Install" + Hint(name, sectionNames, "[", "]") +
                      "; its keys are ignored");
        continue;
      }
      for (const auto& [key, value] : ini.Entries(name)) {
        if (std::find_if(known->keys.begin(), known->keys.end(), [&](const char* k) { return key == k; }) ==
            known->keys.end()) {
          Add(file, "key " + key + " of [" + name + "] is not read by Install" + Hint(key, known->keys));
          continue;
        }
        values.emplace(std::string(known->section) + "." + key, value);
      }
    }
    return values;
  }

  // All archives of one package are extracted into the same fresh scratch folder, so later
  // archives overlay earlier ones and the tree is their union. An archive named in Open but absent
  // from the folder is reported against ZelSetup.ini and skipped.
  Tree Unpack(const fs::path& package, const std::vector<std::string>& archives, const fs::path& setupFile) {
    Tree tree;
    const std::string work = scratch_.NewFolder();
    for (const auto& name : archives) {
      const fs::path archive = package / name;
      if (!fs::is_regular_file(archive)) {
        Add(setupFile, "Open names " + name + ", which is not in the package folder");
        continue;
      }
      std::string error;
      if (!install::ExtractCompressFile(platform::ToWindowsPath(archive), work, error, "*.*"))
        Add(archive, "cannot be unpacked by Install: " + (error.empty() ? std::string("unknown error") : error));
    }
    const auto host = platform::ToHostPath(work);
    std::error_code ec;
    // Without a host path for the scratch folder, the tree stays empty and the descriptors go
    // unchecked; an error while walking ends the walk at that point.
    if (host) {
      for (auto it = fs::recursive_directory_iterator(*host, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), *host).generic_string();
        // A symlink, even one to a folder, is recorded as a file.
        if (it->is_directory() && !it->is_symlink()) {
          tree.folders.insert(FoldPath(rel));
        } else {
          tree.files.insert(FoldPath(rel));
          const std::string name = it->path().filename().string();
          // A file whose name ends in ".app", in any case, is a product descriptor, except one
          // named application.app.
          if (name.size() > 4 && platform::SameText(name.substr(name.size() - 4), ".app") &&
              !platform::SameText(name, "application.app"))
            tree.descriptors.push_back(rel);
        }
      }
      // Must run before the scratch folder is deleted below, because it reads the unpacked
      // descriptors.
      CheckDescriptors(package, *host, tree);
    }
    platform::DeleteFolderTree(work);
    return tree;
  }

  // Each descriptor is reported under <package>/(archives)/<path in the archive>, a path that
  // exists only in the report.
  void CheckDescriptors(const fs::path& package, const fs::path& unpacked, const Tree& tree) {
    for (const auto& rel : tree.descriptors) {
      const fs::path where = package / ("(archives)/" + rel);
      auto bytes = ReadHostBytes((unpacked / rel).string());
      std::string plain;
      // A descriptor that cannot be read is reported as a failed decryption.
      const int code = bytes ? install::DecryptFramedText(*bytes, cipher_.framedPassphrase, plain) : install::kDesFailed;
      if (code != install::kDesOk) {
        Add(where, "product descriptor does not decrypt: " + install::GetDesErrorText(code) +
                       " (code " + std::to_string(code) + ")");
        continue;
      }
      // If either field is missing, the text is taken not to be an XML document; an empty
      // PRODUCTCODE is reported separately.
      auto productCode = install::ReadDocumentChildText(plain, "PRODUCTCODE");
      auto version = install::ReadDocumentChildText(plain, "VERSION");
      if (!productCode || !version) {
        Add(where, "product descriptor is not an XML document after decryption");
        continue;
      }
      if (productCode->empty()) Add(where, "product descriptor has no PRODUCTCODE");
      if (install::NormalizeVersion(*version).empty())
        Add(where, "VERSION '" + *version + "' is not a version Install can compare (a.b.c, each below 1000)");
    }
  }

  // Checks one package folder and returns its unpacked tree for the CompleteRun check. An
  // unreadable ZelSetup.ini returns an empty tree at once, so nothing else in that package is
  // checked.
  Tree CheckPackage(const fs::path& package, std::map<std::string, std::string>& codes) {
    const fs::path setupFile = package / "ZelSetup.ini";
    Tree tree;
    auto text = ReadGbkText(setupFile);
    if (!text) return tree;
    // Install's own reader, as Install reads this file: section names in any case.
    auto values = CheckSetupNames(setupFile, install::IniFile::Parse(*text, install::IniNameMatch::kIgnoreCase));
    auto value = [&](const char* key) {
      auto it = values.find(key);
      return it == values.end() ? std::string() : it->second;
    };

    const std::string sysCpid = value("SytemInfo.SysCpid");
    if (sysCpid.empty()) {
      Add(setupFile, "[SytemInfo] SysCpid is missing or empty: the package has no product code");
    } else if (auto [it, fresh] = codes.emplace(platform::LowerCase(sysCpid), setupFile.string()); !fresh) {
      Add(setupFile, "SysCpid " + sysCpid + " is also the code of " + fs::relative(it->second, set_).generic_string());
    }
    if (value("SytemInfo.DisplayName").empty()) Add(setupFile, "[SytemInfo] DisplayName is missing or empty");
    const std::string version = value("SetupInfo.Version");
    if (version.empty()) {
      Add(setupFile, "[SetupInfo] Version is missing or empty");
    } else if (install::NormalizeVersion(version).empty()) {
      Add(setupFile, "Version '" + version + "' is not a version Install can compare (a.b.c, each below 1000)");
    }
    const std::string minVer = value("SetupInfo.MinVer");
    if (!minVer.empty() && install::NormalizeVersion(minVer).empty())
      Add(setupFile, "MinVer '" + minVer + "' is not a version Install can compare (a.b.c, each below 1000)");

    std::vector<std::string> archives;
    const std::string open = value("SetupInfo.Open");
    // Splits Open at '|', trims each name and drops empty ones, so "a.zip| b.zip||" gives a.zip
    // and b.zip. The <= bound runs the loop once more after the last bar, so the part after it is
    // not lost.
    for (size_t start = 0; start <= open.size();) {
      size_t bar = open.find('|', start);
      if (bar == std::string::npos) bar = open.size();
      if (std::string name = platform::Trim(std::string_view(open).substr(start, bar - start)); !name.empty())
        archives.push_back(name);
      start = bar + 1;
    }
    if (archives.empty()) Add(setupFile, "[SetupInfo] Open names no archive: the package installs nothing");
    // Runs even with no archives, giving an empty tree, so the checks below still compare
    // install.xml and the shortcut entries against it.
    tree = Unpack(package, archives, setupFile);

    CheckInstallXml(package, tree);
    CheckScript(package / "Script.js");
    CheckShortcuts(package, setupFile, values, tree);
    return tree;
  }

  // Each FILE entry of install.xml must name something the archives hold: a folder when Dir is
  // "1", a file otherwise. An exception from the loader becomes a reported problem instead of
  // ending the check.
  void CheckInstallXml(const fs::path& package, const Tree& tree) {
    const fs::path file = package / "install.xml";
    if (!fs::is_regular_file(file)) {
      Add(file, "missing: a package without it does not load");
      return;
    }
    std::shared_ptr<install::IXMLINSTALLType> xml;
    try {
      xml = install::LoadINSTALL(platform::ToWindowsPath(file));
    } catch (const std::exception& e) {
      Add(file, std::string("cannot be read: ") + e.what());
      return;
    }
    auto files = xml ? xml->FILES() : nullptr;
    for (int i = 0; files && i < files->Count(); ++i) {
      auto entry = files->FILE(i);
      const std::string name = entry->Text();
      const std::string folded = FoldPath(name);
      const bool dir = entry->Get_Dir() == "1";
      if (folded.empty()) {
        // Entries are numbered from 1 in the report.
        Add(file, "FILE " + std::to_string(i + 1) + " names no path");
      } else if (dir && !tree.folders.count(folded)) {
        Add(file, "FILE " + name + " (Dir=\"1\") names a folder that the archives do not hold");
      } else if (!dir && !tree.files.count(folded)) {
        Add(file, "FILE " + name + " names a file that the archives do not hold" +
                      (tree.folders.count(folded) ? std::string(" (it is a folder: add Dir=\"1\")") : std::string()));
      }
    }
  }

  // Shortcut values come from [shotcut] as CheckSetupNames filed them; a flag counts as set only
  // when it is exactly "1".
  void CheckShortcuts(const fs::path& package, const fs::path& setupFile, const std::map<std::string, std::string>& values,
                      const Tree& tree) {
    auto value = [&](const char* key) {
      auto it = values.find(std::string("shotcut.") + key);
      return it == values.end() ? std::string() : it->second;
    };
    if (value("NeedRunShortcut") == "1") {
      for (const char* key : {"RunShortcutName", "ShortcutRunFile"})
        if (value(key).empty()) Add(setupFile, std::string("NeedRunShortcut=1 but [shotcut] ") + key + " is empty");
      const std::string run = value("ShortcutRunFile");
      // The run file must be a file held by the archives, compared in folded form.
      if (!run.empty() && !tree.files.count(FoldPath(run)))
        Add(setupFile, "ShortcutRunFile=" + run + " names a file that the archives do not hold");
    }
    if (value("NeedRemoveShortcut") == "1" && value("RemoveShortcutName").empty())
      Add(setupFile, "NeedRemoveShortcut=1 but [shotcut] RemoveShortcutName is empty");
    const std::string icon = value("ShortcutIcon");
    if (icon.empty()) return;
    // The icon is looked for in the package folder itself, not in the archives.
    const fs::path iconFile = package / icon;
    auto bytes = ReadHostBytes(iconFile.string());
    if (!bytes) {
      Add(setupFile, "ShortcutIcon=" + icon + " is not in the package folder");
    } else if (bytes->size() < 22 || bytes->compare(0, 4, std::string("\0\0\1\0", 4)) != 0) {
      Add(iconFile, "is not an icon (.ico) file");
    }
  }

  fs::path set_;
  // A reference to the caller's callback, so a Checker must not outlive the CheckProgress it was
  // given.
  const CheckProgress& progress_;
  install::CipherSettings cipher_;
  std::vector<Problem> problems_;
  // Declared last, so it is constructed after the other members and destroyed before them; an
  // exception from its constructor ends CheckPackageSet.
  ScratchPrefix scratch_;
};

}  // namespace

// The set path is made absolute so that paths in problems can be made relative to it; a path that
// is not a folder gives one problem, naming the path as given.
std::vector<Problem> CheckPackageSet(const fs::path& setFolder, const CheckProgress& progress) {
  const fs::path set = fs::absolute(setFolder);
  if (!fs::is_directory(set)) return {{setFolder.generic_string(), "is not a folder"}};
  return Checker(set, progress).Run();
}

// One "file: reason" line per problem; an empty list gives an empty string.
std::string FormatProblems(const std::vector<Problem>& problems) {
  std::string out;
  for (const auto& p : problems) out += p.file + ": " + p.reason + "\n";
  return out;
}

}  // namespace nvpack
