// nvpack suite: assembles a shippable package set from its sources: a copy of
// Install with the data files it reads beside itself, and the source tree
// turned into what the suite ships. The sources stay text so that they can be
// reviewed and diffed; the binary parts are made here:
//   folder "X.7z" / "X.zip"   an archive X of the folder's contents
//   "X.app.in"                 a framed, enciphered product descriptor X.app
//                              (@SysCpid@ and @Version@ come from the
//                              package's ZelSetup.ini)
//   "X.ico.txt"                an icon X.ico drawn as text (palette + rows)
//   "X.part"                   a built file (a program, a library) taken
//                              from --parts; the file names it
//   *.ini *.js *.txt *.cfg *.xml   converted from UTF-8 to the suite's GBK
//   anything else              copied unchanged
// A ".nvpack-archive" file in an archive folder holds libarchive format
// options for that archive (for example "zip:hdrcharset=CP936" for a zip whose
// names are in the Chinese code page without the UTF-8 flag, as zips made on
// a Chinese Windows are).
#include <archive.h>
#include <unistd.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "install/services/app_descriptor.h"
#include "install/services/cipher_settings.h"
#include "install/services/des_file_crypt.h"
#include "platform/codepage.h"
#include "tools/nvpack/command.h"
#include "tools/nvpack/package_check.h"

namespace nvpack {

std::optional<std::string> ReadHostBytes(const std::string& path);
bool WriteHostBytes(const std::string& path, const std::string& data);
install::CipherSettings ToolCipherSettings();

namespace {

namespace fs = std::filesystem;

// The files that Install reads from its own folder; a shipped set needs them.
constexpr const char* kBesideInstall[] = {"ErrorTexts.txt", "Cipher.ini", "CompanionPrograms.ini"};
constexpr const char* kTextExtensions[] = {".ini", ".js", ".txt", ".cfg", ".xml"};
constexpr const char* kArchiveOptionsFile = ".nvpack-archive";
constexpr uint32_t kGbk = 936;
constexpr uint32_t kUtf8 = 65001;
// Entries carry one fixed time so that two builds of the same sources give the
// same archives.
constexpr time_t kEntryTime = 1772323200;  // 2026-03-01 00:00 UTC

// One status line on a terminal: the package being built or checked, its
// files and bytes so far. Nothing when standard error is not a terminal.
class Progress {
 public:
  void Package(const std::string& name) {
    package_ = name;
    files_ = 0;
    bytes_ = 0;
    Show();
  }
  void File(uintmax_t bytes) {
    ++files_;
    bytes_ += bytes;
    Show();
  }
  void Checking(const std::string& name, size_t i, size_t n) {
    std::fprintf(stderr, "\rchecking package %zu of %zu: %s\033[K", i + 1, n, name.c_str());
  }
  void Done() { std::fprintf(stderr, "\r\033[K"); }

 private:
  void Show() {
    std::fprintf(stderr, "\rbuilding %s: %ju files, %.1f MB\033[K", package_.c_str(), files_,
                 static_cast<double>(bytes_) / 1e6);
  }
  std::string package_;
  uintmax_t files_ = 0, bytes_ = 0;
};

struct SuiteOptions {
  fs::path source, install, output, parts, dataFrom;
  int compressionLevel = 6;
  Progress* progress = nullptr;
};

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool EndsWithNoCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

std::string ReadOrFail(const fs::path& p) {
  auto bytes = ReadHostBytes(p.string());
  if (!bytes) throw Failure("cannot read " + p.string());
  return *bytes;
}

// One output file: either bytes made here or a host file to stream.
struct Product {
  std::string name;
  std::optional<std::string> bytes;
  fs::path from;
  int mode = 0644;
};

// Values of the package being built, for the descriptor templates.
struct PackageValues {
  std::string sysCpid, version;
};

// The two keys the descriptor templates need, from a UTF-8 ZelSetup.ini source.
PackageValues ReadPackageValues(const fs::path& setupFile) {
  PackageValues v;
  std::string section, line;
  std::ifstream in(setupFile);
  auto trim = [](std::string s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    const auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (section == "SytemInfo" && key == "SysCpid") v.sysCpid = value;
    if (section == "SetupInfo" && key == "Version") v.version = value;
  }
  return v;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string ToGbk(const std::string& utf8, const fs::path& source) {
  std::string text = utf8;
  // An XML document names its encoding; the converted one must say GBK.
  if (EndsWithNoCase(source.string(), ".xml")) text = ReplaceAll(text, "encoding=\"UTF-8\"", "encoding=\"GBK\"");
  std::string gbk;
  if (!platform::TryConvertCodePage(text, kUtf8, kGbk, gbk))
    throw Failure(source.string() + " is not UTF-8 text that GBK can hold");
  return gbk;
}

void PutLe16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutLe32(std::string& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

// A 32-bit icon from its text form: "c=#rrggbb" lines name the colours of the
// characters, every other non-comment line is one row of pixels, "." is
// transparent.
std::string IconFromText(const std::string& text, const fs::path& source) {
  std::map<char, uint32_t> palette;
  std::vector<std::string> rows;
  size_t start = 0, lineNumber = 0;
  while (start <= text.size()) {
    ++lineNumber;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line.size() > 2 && line[1] == '=' && line[2] == '#') {
      const std::string hex = line.substr(3);
      if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw Failure(source.string() + ": line " + std::to_string(lineNumber) + ": colour '" + line +
                      "' is not c=#rrggbb");
      palette[line[0]] = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      continue;
    }
    rows.push_back(line);
  }
  const size_t h = rows.size(), w = h ? rows[0].size() : 0;
  if (w == 0 || w > 256 || h > 256) throw Failure(source.string() + ": an icon needs 1 to 256 rows");
  for (const auto& r : rows)
    if (r.size() != w) throw Failure(source.string() + ": icon rows differ in length");

  std::string pixels, mask;
  const size_t maskRow = (w + 31) / 32 * 4;
  for (size_t y = h; y-- > 0;) {  // bottom-up, as bitmaps are stored
    std::string maskBits(maskRow, '\0');
    for (size_t x = 0; x < w; ++x) {
      const char c = rows[y][x];
      if (c == '.') {
        PutLe32(pixels, 0);
        maskBits[x / 8] = static_cast<char>(maskBits[x / 8] | (0x80 >> (x % 8)));
        continue;
      }
      auto it = palette.find(c);
      if (it == palette.end()) throw Failure(source.string() + ": no colour for '" + std::string(1, c) + "'");
      PutLe32(pixels, 0xFF000000u | it->second);  // BGRA in memory = 0xAARRGGBB little-endian
    }
    mask += maskBits;
  }
  std::string dib;
  PutLe32(dib, 40);
  PutLe32(dib, static_cast<uint32_t>(w));
  PutLe32(dib, static_cast<uint32_t>(h * 2));  // colour and mask halves
  PutLe16(dib, 1);
  PutLe16(dib, 32);
  PutLe32(dib, 0);
  PutLe32(dib, static_cast<uint32_t>(pixels.size() + mask.size()));
  for (int i = 0; i < 4; ++i) PutLe32(dib, 0);
  dib += pixels + mask;

  std::string ico;
  PutLe16(ico, 0);
  PutLe16(ico, 1);  // icon
  PutLe16(ico, 1);  // one image
  ico.push_back(static_cast<char>(w == 256 ? 0 : w));
  ico.push_back(static_cast<char>(h == 256 ? 0 : h));
  ico.push_back(0);
  ico.push_back(0);
  PutLe16(ico, 1);
  PutLe16(ico, 32);
  PutLe32(ico, static_cast<uint32_t>(dib.size()));
  PutLe32(ico, 6 + 16);
  return ico + dib;
}

int ModeOf(const fs::path& file, const std::string& outName) {
  std::error_code ec;
  const auto perms = fs::status(file, ec).permissions();
  const bool exec = (!ec && (perms & fs::perms::owner_exec) != fs::perms::none) || EndsWithNoCase(outName, ".exe");
  return exec ? 0755 : 0644;
}

class SuiteBuilder {
 public:
  explicit SuiteBuilder(const SuiteOptions& o) : options_(o), passphrase_(ToolCipherSettings().framedPassphrase) {}

  // The output form of one source file.
  Product Make(const fs::path& file, const PackageValues& package) const {
    const std::string name = file.filename().string();
    Product p;
    if (EndsWithNoCase(name, ".app.in")) {
      p.name = name.substr(0, name.size() - 3);
      if (package.sysCpid.empty()) throw Failure(file.string() + ": needs the product code, and the package's ZelSetup.ini gives no [SytemInfo] SysCpid");
      const std::string xml = ReplaceAll(ReplaceAll(ReadOrFail(file), "@SysCpid@", package.sysCpid), "@Version@",
                                         package.version);
      p.bytes = install::EncryptFramedText(xml, passphrase_);
    } else if (EndsWithNoCase(name, ".ico.txt")) {
      p.name = name.substr(0, name.size() - 4);
      p.bytes = IconFromText(ReadOrFail(file), file);
    } else if (EndsWithNoCase(name, ".part")) {
      p.name = name.substr(0, name.size() - 5);
      std::string partName = ReadOrFail(file);
      while (!partName.empty() && (partName.back() == '\n' || partName.back() == '\r' || partName.back() == ' '))
        partName.pop_back();
      if (options_.parts.empty()) throw Failure(file.string() + " needs --parts");
      p.from = options_.parts / partName;
      if (!fs::is_regular_file(p.from)) throw Failure("built part " + p.from.string() + " is missing");
      p.mode = ModeOf(p.from, p.name);
      return p;
    } else if (std::any_of(std::begin(kTextExtensions), std::end(kTextExtensions),
                           [&](const char* ext) { return EndsWithNoCase(name, ext); })) {
      p.name = name;
      p.bytes = ToGbk(ReadOrFail(file), file);
    } else {
      p.name = name;
      p.from = file;
    }
    p.mode = ModeOf(file, p.name);
    return p;
  }

  void BuildTree(const fs::path& src, const fs::path& dst, PackageValues package) {
    fs::create_directories(dst);
    if (fs::exists(src / "ZelSetup.ini")) {
      package = ReadPackageValues(src / "ZelSetup.ini");
      if (options_.progress) options_.progress->Package(src.filename().string());
    }
    for (const auto& e : SortedEntries(src)) {
      const std::string name = e.filename().string();
      if (fs::is_directory(e)) {
        if (EndsWithNoCase(name, ".7z") || EndsWithNoCase(name, ".zip")) {
          WriteArchive(e, dst / name, package);
        } else {
          BuildTree(e, dst / name, package);
        }
        continue;
      }
      if (name == kArchiveOptionsFile) continue;
      const Product p = Make(e, package);
      const fs::path out = dst / p.name;
      if (options_.progress) options_.progress->File(p.bytes ? p.bytes->size() : fs::file_size(p.from));
      if (p.bytes) {
        if (!WriteHostBytes(out.string(), *p.bytes)) throw Failure("cannot write " + out.string());
      } else {
        fs::copy_file(p.from, out, fs::copy_options::overwrite_existing);
      }
      fs::permissions(out, static_cast<fs::perms>(p.mode));
    }
  }

 private:
  // A link in the sources is left out with a word on standard error: what it
  // leads to is not the source tree's, and a link back up would never end.
  static std::vector<fs::path> SortedEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.is_symlink()) {
        std::fprintf(stderr, "nvpack: left out the link %s\n", e.path().c_str());
        continue;
      }
      entries.push_back(e.path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  struct ArchiveWriter {
    struct archive* a = archive_write_new();
    ~ArchiveWriter() { archive_write_free(a); }
    void Check(int rc, const std::string& what) {
      if (rc < ARCHIVE_OK) {
        const char* why = archive_error_string(a);
        throw Failure(what + ": " + (why ? why : "archive error"));
      }
    }
  };

  struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
  };

  void AddEntries(ArchiveWriter& w, const fs::path& root, const fs::path& folder, const PackageValues& package) {
    for (const auto& e : SortedEntries(folder)) {
      const std::string rel = fs::relative(e, root).generic_string();
      if (rel == kArchiveOptionsFile) continue;
      // Owned until the header is written; a failure further down (a
      // sub-folder's entry) must not free it a second time.
      std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
      archive_entry_set_mtime(entry.get(), kEntryTime, 0);
      if (fs::is_directory(e)) {
        archive_entry_set_pathname_utf8(entry.get(), (rel + "/").c_str());
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        archive_entry_set_perm(entry.get(), 0755);
        w.Check(archive_write_header(w.a, entry.get()), rel);
        entry.reset();
        AddEntries(w, root, e, package);
        continue;
      }
      const Product p = Make(e, package);
      const std::string entryName = (fs::path(rel).parent_path() / p.name).generic_string();
      const std::string data = p.bytes ? *p.bytes : std::string();
      archive_entry_set_pathname_utf8(entry.get(), entryName.c_str());
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), static_cast<mode_t>(p.mode));
      const uintmax_t size = p.bytes ? data.size() : fs::file_size(p.from);
      if (options_.progress) options_.progress->File(size);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
      w.Check(archive_write_header(w.a, entry.get()), entryName);
      if (p.bytes) {
        if (!data.empty() && archive_write_data(w.a, data.data(), data.size()) < 0) w.Check(ARCHIVE_FATAL, entryName);
      } else {
        std::ifstream in(p.from, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in) {
          in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          const auto n = in.gcount();
          if (n > 0 && archive_write_data(w.a, buffer.data(), static_cast<size_t>(n)) < 0)
            w.Check(ARCHIVE_FATAL, entryName);
        }
        if (in.bad()) throw Failure("cannot read " + p.from.string());
      }
    }
  }

  void WriteArchive(const fs::path& folder, const fs::path& out, const PackageValues& package) {
    ArchiveWriter w;
    const bool sevenZip = EndsWithNoCase(out.string(), ".7z");
    w.Check(sevenZip ? archive_write_set_format_7zip(w.a) : archive_write_set_format_zip(w.a), out.string());
    const std::string level = std::to_string(options_.compressionLevel);
    if (sevenZip) {
      w.Check(archive_write_set_options(w.a, ("7zip:compression=lzma2,7zip:compression-level=" + level).c_str()),
              out.string());
    } else {
      w.Check(archive_write_set_options(w.a, ("zip:hdrcharset=UTF-8,zip:compression-level=" + level).c_str()),
              out.string());
    }
    if (fs::exists(folder / kArchiveOptionsFile)) {
      std::string extra = ReadOrFail(folder / kArchiveOptionsFile);
      while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) extra.pop_back();
      w.Check(archive_write_set_options(w.a, extra.c_str()), (folder / kArchiveOptionsFile).string());
    }
    w.Check(archive_write_open_filename(w.a, out.c_str()), out.string());
    AddEntries(w, folder, folder, package);
    w.Check(archive_write_close(w.a), out.string());
  }

  SuiteOptions options_;
  std::string passphrase_;
};

// The output folder is replaced as a whole; refuse to remove a folder that is
// not an earlier package set (a mistyped -o must not cost anybody's files).
void ReplaceOutput(const fs::path& staging, const fs::path& output, const std::string& installName) {
  if (fs::exists(output)) {
    const bool empty = fs::is_directory(output) && fs::is_empty(output);
    const bool earlierSet = fs::exists(output / installName) && fs::is_directory(output / "Files");
    if (!empty && !earlierSet)
      throw Failure(output.string() + " exists and is not a package set; remove it or choose another -o");
    fs::remove_all(output);
  }
  fs::rename(staging, output);
}

void Assemble(const SuiteOptions& o) {
  if (!fs::is_directory(o.source / "Files" / "Packages"))
    throw Failure(o.source.string() + " has no Files/Packages folder");
  if (!fs::is_regular_file(o.install)) throw Failure("no installer program " + o.install.string());
  const fs::path dataFrom = o.dataFrom.empty() ? o.install.parent_path() : o.dataFrom;
  for (const char* name : kBesideInstall)
    if (!fs::is_regular_file(dataFrom / name)) throw Failure("missing " + (dataFrom / name).string());
  const std::string installName = o.install.filename().string();
  fs::path staging = o.output;
  staging += ".partial";
  fs::remove_all(staging);
  fs::create_directories(staging);
  try {
    fs::copy_file(o.install, staging / installName);
    fs::permissions(staging / installName, static_cast<fs::perms>(0755));
    for (const char* name : kBesideInstall) fs::copy_file(dataFrom / name, staging / name);
    SuiteBuilder(o).BuildTree(o.source, staging, {});
    if (o.progress) o.progress->Done();
    // The set is checked as Install will read it before it replaces anything.
    const auto problems = CheckPackageSet(staging, [&](const std::string& package, size_t i, size_t n) {
      if (o.progress) o.progress->Checking(package, i, n);
    });
    if (o.progress) o.progress->Done();
    if (!problems.empty()) {
      std::string text = FormatProblems(problems);
      // Problems name the files of the set; the packager edits the sources.
      throw Failure("the package set would not install as it should; nothing was written to " + o.output.string() +
                    ":\n" + text.substr(0, text.size() - 1));
    }
    ReplaceOutput(staging, o.output, installName);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
}

constexpr const char* kUsage =
    "usage: nvpack suite --source DIR -o DIR [--install PROGRAM] [--parts DIR] [--data-from DIR] [--level N]\n"
    "Assembles a package set: PROGRAM (default: the Install beside nvpack) with the data files it reads beside\n"
    "itself (ErrorTexts.txt, Cipher.ini, CompanionPrograms.ini, from --data-from or\n"
    "PROGRAM's folder) and the source tree DIR built into the shipped form: folders\n"
    "named *.7z/*.zip become archives, *.app.in enciphered descriptors, *.ico.txt\n"
    "icons, *.part files built parts from --parts (default: examples/parts beside\n"
    "PROGRAM's folder, as in a build folder), text files GBK.\n"
    "--level sets the compression level of the archives (0-9, default 6).\n"
    "The set is then checked as 'nvpack check' does; a set with problems is not written.\n";

int RunSuite(const std::vector<std::string>& args) {
  SuiteOptions o;
  std::optional<std::string> source, install, output, parts, dataFrom, level;
  const std::pair<const char*, std::optional<std::string>*> options[] = {
      {"--source", &source}, {"--install", &install}, {"-o", &output},
      {"--parts", &parts},   {"--data-from", &dataFrom}, {"--level", &level}};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    bool known = false;
    for (const auto& [name, target] : options) {
      if (args[i] != name) continue;
      if (i + 1 >= args.size()) return UsageError("suite", std::string("'") + name + "' needs a value", kUsage);
      *target = args[++i];
      known = true;
      break;
    }
    if (!known) return UsageError("suite", "unexpected argument '" + args[i] + "'", kUsage);
  }
  for (const auto& [name, target] : {std::pair{"--source", &source}, {"-o", &output}})
    if (!*target) return UsageError("suite", std::string("'") + name + "' is missing", kUsage);
  // An installed nvpack lies beside the (stripped) Install it ships.
  if (!install) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    install = (ec ? fs::path("Install") : self.parent_path() / "Install").string();
  }
  o.source = *source;
  o.install = *install;
  o.output = *output;
  // In a build folder the demo's parts lie in examples/parts beside bin/.
  if (parts) {
    o.parts = *parts;
  } else if (fs::is_directory(o.install.parent_path() / ".." / "examples" / "parts")) {
    o.parts = o.install.parent_path() / ".." / "examples" / "parts";
  }
  if (dataFrom) o.dataFrom = *dataFrom;
  if (level) {
    if (level->size() != 1 || (*level)[0] < '0' || (*level)[0] > '9') {
      return UsageError("suite", "'--level " + *level + "': the level is 0 to 9", kUsage);
    }
    o.compressionLevel = (*level)[0] - '0';
  }
  Progress progress;
  if (isatty(STDERR_FILENO)) o.progress = &progress;
  try {
    Assemble(o);
  } catch (const std::exception& e) {
    if (o.progress) o.progress->Done();
    std::fprintf(stderr, "nvpack suite: %s\n", e.what());
    return 1;
  }
  return 0;
}

const bool registered = RegisterCommand({"suite", "assemble a package set from its sources", RunSuite});

}  // namespace
}  // namespace nvpack
