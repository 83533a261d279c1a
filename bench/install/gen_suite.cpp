// Writes the sources of a large package set for the install benchmark, in the
// form that "nvpack suite" assembles (see examples/suite for the small demo):
// a few packages, each with a 7z archive of large files (half incompressible,
// half text-like, as product packages are) and a zip archive of many small
// files, a descriptor per product and a few install instructions.
//   bench_install_gen OUT_DIR [total MiB] [small files] [packages]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders first, and throws with the path when the stream has failed;
// main's catch turns that into exit code 1.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Fills the file with 64-bit words from the shared generator, 65536 words per block. The last
// block is cut to what remains, so the file has exactly bytes bytes, and zero bytes gives an empty
// file.
void WriteRandom(const fs::path& p, size_t bytes, std::mt19937_64& rng) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 16);
  while (bytes > 0) {
    for (auto& v : block) v = rng();
    const size_t n = std::min(bytes, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Repeats numbered rows until bytes is reached. The last row is cut wherever the count ends,
// possibly inside a multi-byte character, so the size is exact.
void WriteText(const fs::path& p, size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  size_t row = 0;
  while (bytes > 0) {
    const std::string line = "report form row " + std::to_string(row++) + ",纳税人,1,2,3,4,5,6,7,8,9\n";
    const size_t n = std::min(bytes, line.size());
    out.write(line.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// MainPid and CompleteRun name package 1's product code (B101) and program (Bench1.exe), as
// SetupIni and main produce them.
constexpr const char* kSyscfg =
    "[Setup]\nappType=NTAX\nappVer=9.0.0\nareaCode=44\nCompleteInfo=\nInnerVersion=9.0.0.1\n"
    "InstallPath=C:\\Program Files\\Norvane\nMainPid=B101\nRootRegPath=NorvaneBench\n"
    "RegAppPathKey=InstalledPath\nCompleteRun=Bench1.exe\n";

// Only package 1 is must-select with SysCpType 1; the others get 0 and 2. Open names the two
// folders main fills for each package.
std::string SetupIni(int k) {
  const std::string code = "B10" + std::to_string(k);
  return "[SytemInfo]\nSysCpid=" + code + "\nDisplayName=基准产品" + std::to_string(k) +
         "\n\n[SetupInfo]\nDefSelected=1\nMustSelected=" + (k == 1 ? "1" : "0") +
         "\nOpen=Data.7z|Files.zip\nSysCpType=" + (k == 1 ? "1" : "2") + "\nCanUpdate=1\nVersion=9.0." +
         std::to_string(k) + "\n\n[RegInfo]\nRegAppPathKey=InstalledPath\nRootRegPath=&RootReg&\\" + code +
         "\n\n[shotcut]\nNeedRemoveShortcut=1\nNeedRunShortcut=1\nRemoveShortcutName=卸载基准产品" +
         std::to_string(k) + "\nRunShortcutDirName=基准\nShortcutIcon=\nRunShortcutName=基准产品" +
         std::to_string(k) + "\nShortcutRunFile=Bench" + std::to_string(k) + ".exe\nShortcutRunParam=\n";
}

// Both entries name files main writes for package k: Config\BenchK.ini in Data.7z, and the first
// small file (j = 0) in Files.zip.
std::string InstallXml(int k) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<INSTALL>\n  <FILES>\n"
         "    <FILE replace=\"0\" Uninstall=\"1\">\\Config\\Bench" + std::to_string(k) + ".ini</FILE>\n"
         "    <FILE replace=\"0\">\\res" + std::to_string(k) + "\\group0\\item0.png</FILE>\n"
         "  </FILES>\n</INSTALL>\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_install_gen OUT_DIR [total MiB] [small files] [packages]\n");
    return 2;
  }
  const fs::path out = argv[1];
  const size_t totalMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
  const int smallFiles = argc > 3 ? std::atoi(argv[3]) : 4000;
  const int packages = argc > 4 ? std::atoi(argv[4]) : 3;
  // strtoul and atoi give 0 on unreadable text, so a bad count fails here. Requiring one small
  // file per package guarantees the item0.png that install.xml names.
  if (packages < 1 || smallFiles < packages) {
    std::fprintf(stderr, "bench_install_gen: need at least one package and one small file per package\n");
    return 2;
  }
  try {
    // The output folder is wiped first, and the fixed seed makes repeated runs write the same
    // bytes.
    fs::remove_all(out);
    std::mt19937_64 rng(20260301);
    Write(out / "Files" / "Syscfg.ini", kSyscfg);
    // Small files take their share of the total; the rest is large files.
    const size_t smallBytes = static_cast<size_t>(smallFiles) * 4608;
    // With the defaults, 300 MiB is 314,572,800 bytes; minus 4000 × 4608 = 18,432,000 this leaves
    // 296,140,800, or 98,713,600 for each of 3 packages, and each of the four large files gets
    // 24,678,400. A small-file share above the total gives 0 rather than wrapping.
    const size_t bigPerPackage =
        (totalMiB * 1048576 > smallBytes ? totalMiB * 1048576 - smallBytes : 0) / static_cast<size_t>(packages);
    for (int k = 1; k <= packages; ++k) {
      const std::string n = std::to_string(k);
      // Package 2 gets a non-ASCII name with a blank, the others BenchN.
      const fs::path pkg = out / "Files" / "Packages" / (k == 2 ? "基准 包" + n : "Bench" + n);
      Write(pkg / "ZelSetup.ini", SetupIni(k));
      Write(pkg / "install.xml", InstallXml(k));
      // Data.7z and Files.zip are written as folders holding the sources to be packed.
      const fs::path data = pkg / "Data.7z";
      Write(data / ("Bench" + n + ".exe"), "#!/bin/sh\necho Bench" + n + "\n");
      Write(data / "AppComs" / "Main" / ("Bench" + n + ".app.in"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<APPLICATION><PRODUCTCODE>@SysCpid@</PRODUCTCODE>"
            "<VERSION>@Version@</VERSION></APPLICATION>\n");
      Write(data / "Config" / ("Bench" + n + ".ini"), "[Bench]\nRuns=0\n");
      const size_t quarter = bigPerPackage / 4;
      WriteRandom(data / "bin" / ("core" + n + ".dll"), quarter, rng);
      WriteRandom(data / "bin" / ("ui" + n + ".dll"), quarter, rng);
      WriteText(data / "data" / ("templates" + n + ".dat"), quarter);
      WriteText(data / "data" / ("forms" + n + ".csv"), quarter);
      const fs::path files = pkg / "Files.zip";
      // Small files are dealt round-robin: with 3 packages, package 1 takes i = 0, 3, 6, and
      // package 2 takes 1, 4, 7. j numbers them within the package and spreads them over 100 group
      // folders.
      for (int i = k - 1, j = 0; i < smallFiles; i += packages, ++j) {
        // Sizes run from 512 to 8703 bytes; i = 1 gives 549.
        const size_t size = 512 + static_cast<size_t>(i * 37) % 8192;
        WriteRandom(files / ("res" + n) / ("group" + std::to_string(j % 100)) / ("item" + std::to_string(j) + ".png"),
                    size, rng);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_install_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
