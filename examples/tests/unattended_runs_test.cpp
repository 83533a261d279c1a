// Unattended runs of the demo package set as an administrator types them:
// the real Install program as a child process in a prefix of its own per run.
// A run that must refuse says why on the first line of standard error, exits
// with its code and changes no file and no registry value; a run that goes
// ahead installs what was asked for, and says what it added.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/services/log.h"
#include "install/services/sys_cfg.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/named_mutex.h"
#include "platform/processes.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/testing/prefix_snapshot.h"
#include "platform/testing/temp_prefix.h"
#include "platform/text.h"

namespace install {
namespace {
namespace fs = std::filesystem;
using platform::testing::BinDir;
using platform::testing::ReadHostFile;
using platform::testing::TempDir;
using platform::testing::TempPrefix;
using platform::testing::WriteHostFile;

constexpr char kInstallDir[] = "C:\\Program Files\\Norvane\\NorvaneTax";
constexpr char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

fs::path SuiteDir() { return BinDir().parent_path() / "demo-suite"; }

std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string FirstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// Runs a program of the build or of the prefix with its standard output and
// error kept apart.
RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  TempDir dir;
  const fs::path errFile = dir.path() / "stderr";
  std::string command = ShellQuoted(program.string());
  for (const auto& a : args) command += " " + ShellQuoted(a);
  command += " 2>" + ShellQuoted(errFile.string());
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadHostFile(errFile);
  return r;
}

// Everything in the prefix (files with their contents' digests, shortcuts,
// both registry roots) except the installer's logs: a refused run logs why.
std::string Snapshot(const TempPrefix& prefix) {
  return platform::testing::SnapshotPrefix(prefix, [](const std::string& rel) {
    const std::string name = rel.substr(rel.rfind('/') + 1);
    return name.rfind("Install", 0) == 0 && name.size() > 6 && name.ends_with("_.log");
  });
}

std::string RegString(const std::string& key, const std::string& name) {
  platform::RegKey k;
  if (platform::RegKey::Open(platform::RegRoot::kCurrentUser, key, k) != 0) return "<no key>";
  std::string v;
  return k.ReadString(name, v) == 0 ? v : "<no value>";
}

std::string DemoInstallId() { return ComputeInstallId("NT100", "3.2.1.20260301", "44"); }
std::string RecordDir() { return "C:\\Program Files\\NorvaneInstall\\" + DemoInstallId() + "\\"; }

// "; details in <folder>Install<yyyymm>_.log", the end of every failure text.
std::string Details(const std::string& programFolder) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return "; details in " + MainLogPathFor(programFolder + "Install", tm.tm_year + 1900, tm.tm_mon + 1);
}

// One prefix with the demo set in C:\Setup.
class DemoMachine {
 public:
  DemoMachine() {
    platform::Machine::Current();
    fs::copy(SuiteDir(), Setup(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Every handler keeps its work folders below C:\temp\ and removes them.
    fs::create_directories(prefix.driveC() / "temp");
  }
  fs::path Setup(const std::string& rel = "") const { return prefix.driveC() / "Setup" / rel; }
  fs::path Installed(const std::string& rel = "") const { return prefix.Host(std::string(kInstallDir) + "\\" + rel); }
  RunResult Install(const std::vector<std::string>& args) const { return RunProgram(Setup("Install"), args); }
  // The uninstall command that Windows keeps for a product, run as Windows would.
  RunResult RegisteredUninstall(const std::string& code) const {
    const std::string command = RegString(kUninstallRoot + DemoInstallId() + "_" + code, "UninstallString");
    return RunProgram(BinDir() / "nvrun", {command + " Silent=1;Operation=uninstall"});
  }
  TempPrefix prefix;
};

enum class Arrange { kNothing, kNoSysCfg, kNoPackages, kLowSpace, kInstalled, kBusy };

TEST(UnattendedRunsTest, RefusalsSayWhatFailedAndChangeNothing) {
  const std::string setup = Details("C:\\Setup\\");
  struct Case {
    const char* what;
    Arrange arrange;
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  };
  const std::string notInstalled =
      "this package set is not installed (no installed folder in HKEY_CURRENT_USER\\Software\\Norvane\\NorvaneTax, "
      "value InstalledPath)";
  const Case cases[] = {
      // Wrong use: exit 2 before the package set is even read.
      {"misspelt name in lower case", Arrange::kNothing, {"Silent=1;operation=uninstall"}, 2,
       "Install: unknown parameter 'operation' (did you mean Operation?)"},
      {"misspelt name", Arrange::kNothing, {"Silent=1;Operaton=uninstall"}, 2,
       "Install: unknown parameter 'Operaton' (did you mean Operation?)"},
      {"misspelt Silent", Arrange::kNothing, {"silent=1", "Operation=install"}, 2,
       "Install: unknown parameter 'silent' (did you mean Silent?)"},
      {"a name nobody knows", Arrange::kNothing, {"Silent=1;Operation=install;Force=1"}, 2,
       "Install: unknown parameter 'Force'"},
      {"no Operation", Arrange::kNothing, {"Silent=1"}, 2,
       "Install: Operation is missing: Silent=1 needs Operation=install, repair, uninstall or upgrade"},
      {"no Operation in the registered command", Arrange::kNothing, {"cmd=nvUninstall;RemoveProduct=NT100", "Silent=1"},
       2, "Install: Operation is missing: Silent=1 needs Operation=install, repair, uninstall or upgrade"},
      {"unknown operation", Arrange::kNothing, {"Silent=1;Operation=upgrad"}, 2,
       "Install: unknown Operation 'upgrad' (install, repair, uninstall or upgrade)"},
      {"Operation without Silent=1", Arrange::kNothing, {"Silent=0;Operation=install"}, 2,
       "Install: an unattended run needs Silent=1"},
      {"empty Products", Arrange::kNothing, {"Silent=1;Operation=install;Products="}, 2,
       "Install: Products= names no product"},
      // The package set.
      {"no Syscfg.ini", Arrange::kNoSysCfg, {"Silent=1;Operation=install"}, 1,
       "Install: no package set beside the installer: C:\\Setup\\Files\\Syscfg.ini is missing" + setup},
      {"no package", Arrange::kNoPackages, {"Silent=1;Operation=install"}, 1,
       "Install: no package in C:\\Setup\\Files\\Packages\\ (each package is a folder there holding ZelSetup.ini)" +
           setup},
      // The destination and the space.
      {"no drive D:", Arrange::kNothing, {"Silent=1;Operation=install;InstallPath=D:\\Apps"}, 1,
       "Install: InstallPath 'D:\\Apps': there is no drive D:" + setup},
      {"a name Windows refuses", Arrange::kNothing, {"Silent=1;Operation=install;InstallPath=C:\\bad|name"}, 1,
       "Install: InstallPath 'C:\\bad|name' is not a valid folder name (no < > : \" / | ? * in names)" + setup},
      {"a relative folder", Arrange::kNothing, {"Silent=1;Operation=install;InstallPath=relative\\dir"}, 1,
       "Install: InstallPath 'relative\\dir' is not an absolute folder such as C:\\Program Files\\Norvane" + setup},
      {"a folder below a file", Arrange::kNothing, {"Silent=1;Operation=install;InstallPath=C:\\Setup\\Install\\Apps"},
       1, "Install: InstallPath 'C:\\Setup\\Install\\Apps' cannot be made: C:\\Setup\\Install is a file" + setup},
      {"a chosen folder with a blank", Arrange::kNothing, {"Silent=1;Operation=install;InstallPath=C:\\My Apps"}, 1,
       "Install: InstallPath 'C:\\My Apps' contains a blank; choose a folder without blanks" + setup},
      {"1000 bytes free on C:", Arrange::kLowSpace, {"Silent=1;Operation=install"}, 1,
       "Install: not enough free space on drive C (20M needed, 0G free)" + setup},
      // The products.
      {"a product nobody ships", Arrange::kNothing, {"Silent=1;Operation=install;Products=NT200,NT999"}, 1,
       "Install: no product NT999 in this package set (NT100, NT200, NT300)" + setup},
      // The installation.
      {"uninstall of nothing", Arrange::kNothing, {"Silent=1;Operation=uninstall"}, 1,
       "Install: nothing to uninstall: " + notInstalled + setup},
      {"repair of nothing", Arrange::kNothing, {"Silent=1;Operation=repair"}, 1,
       "Install: nothing to repair: " + notInstalled + setup},
      {"the old README example", Arrange::kInstalled,
       {"cmd=nvUninstall;RemoveProduct=1001", "Silent=1;Operation=uninstall"}, 1,
       "Install: no product 1001 in this package set (NT100, NT200, NT300)" + setup},
      {"uninstall of a product that is not installed", Arrange::kInstalled,
       {"cmd=nvUninstall;RemoveProduct=NT300", "Silent=1;Operation=uninstall"}, 1,
       "Install: product NT300 诺瓦发票助手 is not installed in C:\\Program Files\\Norvane\\NorvaneTax: nothing to "
       "uninstall" + setup},
      {"repair of a product that is not installed", Arrange::kInstalled, {"Silent=1;Operation=repair;Products=NT300"},
       1,
       "Install: product NT300 诺瓦发票助手 is not installed in C:\\Program Files\\Norvane\\NorvaneTax: nothing to "
       "repair" + setup},
      {"uninstall of some products only", Arrange::kInstalled, {"Silent=1;Operation=uninstall;Products=NT200"}, 1,
       "Install: an uninstall removes the whole installation in C:\\Program Files\\Norvane\\NorvaneTax (NT100 "
       "诺瓦税务申报系统, NT200 诺瓦税务工具箱); name every product, or remove one product's registration with its "
       "uninstall command (RemoveProduct=<code>)" + setup},
      {"a second installation elsewhere", Arrange::kInstalled, {"Silent=1;Operation=install;InstallPath=C:\\Other"}, 1,
       "Install: the suite is already installed in C:\\Program Files\\Norvane\\NorvaneTax; repair or uninstall it "
       "there before installing into C:\\Other" + setup},
      {"uninstall of another folder", Arrange::kInstalled, {"Silent=1;Operation=uninstall;InstallPath=C:\\Other"}, 1,
       "Install: the installation is in C:\\Program Files\\Norvane\\NorvaneTax, not in C:\\Other" + setup},
      {"another installer runs", Arrange::kBusy, {"Silent=1;Operation=install"}, 3,
       "Install: another installer is running; try again when it has ended."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DemoMachine m;
    std::unique_ptr<platform::NamedMutex> held;
    switch (c.arrange) {
      case Arrange::kNothing:
        break;
      case Arrange::kNoSysCfg:
        fs::remove(m.Setup("Files/Syscfg.ini"));
        break;
      case Arrange::kNoPackages:
        fs::remove_all(m.Setup("Files/Packages"));
        break;
      case Arrange::kLowSpace: {
        // 3 MiB beside the base product's archives: 4 x round(1.5 x 3.02) = 20 M.
        WriteHostFile(m.Setup("Files/Packages/NorvaneTax/Padding.bin"), std::string(3 * 1048576, 'p'));
        platform::MachineConfig config = platform::Machine::Current().config();
        config.drives['C'].freeBytes = 1000;
        ASSERT_TRUE(platform::Machine::Current().SaveConfig(config));
        break;
      }
      case Arrange::kInstalled:
        ASSERT_EQ(m.Install({"Silent=1;Operation=install"}).exitCode, 0);
        break;
      case Arrange::kBusy: {
        bool existed = false;
        held = platform::NamedMutex::Create("[{EF693D72-BCA5-496B-8303-3DFD6DC78BE2}]", true, existed);
        ASSERT_TRUE(held);
        break;
      }
    }
    const std::string before = Snapshot(m.prefix);
    const RunResult r = m.Install(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.FirstErrorLine(), c.firstLine);
    EXPECT_EQ(Snapshot(m.prefix), before) << r.out;
  }
}

// The registered uninstall command of one product of two removes its
// registration; run again, it finds nothing to remove and leaves the other
// product alone instead of taking the whole installation with it.
TEST(UnattendedRunsTest, ARegisteredUninstallCommandRunTwiceRemovesNothingMore) {
  DemoMachine m;
  ASSERT_EQ(m.Install({"Silent=1;Operation=install"}).exitCode, 0);
  const RunResult first = m.RegisteredUninstall("NT200");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("uninstall: only NT200 诺瓦税务工具箱"), std::string::npos) << first.out;

  const std::string before = Snapshot(m.prefix);
  const RunResult again =
      RunProgram(BinDir() / "nvrun", {RecordDir() + "Install cmd=nvUninstall;RemoveProduct=NT200 Silent=1;Operation=uninstall"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.FirstErrorLine(), "Install: product NT200 诺瓦税务工具箱 is not installed in " +
                                        std::string(kInstallDir) + ": nothing to uninstall" + Details(RecordDir()));
  EXPECT_EQ(Snapshot(m.prefix), before);
  EXPECT_TRUE(fs::exists(m.Installed("NvTax.exe")));
  EXPECT_NE(RegString(kUninstallRoot + DemoInstallId() + "_NT100", "UninstallString"), "<no key>");
}

// What a run installs: the default set or the products named, and the
// products that cannot be left out, which the run names.
TEST(UnattendedRunsTest, TheSelectionFollowsThePackagesRules) {
  struct Case {
    const char* what;
    std::string args;
    std::string folder;  // Windows folder of the installation
    std::string added;   // the line that says what the run added, or ""
    std::set<std::string> programs;
  };
  const Case cases[] = {
      {"DefSelected decides without Products", "Silent=1;Operation=install", kInstallDir, "",
       {"NvTax.exe", "NvTools.exe"}},
      {"an add-on brings its base product", "Silent=1;Operation=install;Products=NT200", kInstallDir,
       "install: added NT100 诺瓦税务申报系统 (the base product, not installed yet)", {"NvTax.exe", "NvTools.exe"}},
      {"codes ignore letter case", "Silent=1;Operation=install;Products=NT300,nt100", kInstallDir, "",
       {"NvTax.exe", "NvInvoice.exe"}},
      {"a folder name holding ';' as &lim%", "Silent=1;Operation=install;InstallPath=C:\\Apps&lim%2026",
       "C:\\Apps;2026", "", {"NvTax.exe", "NvTools.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DemoMachine m;
    const RunResult r = m.Install({c.args});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("added") != std::string::npos, !c.added.empty()) << r.out;
    if (!c.added.empty()) {
      EXPECT_NE(r.out.find(c.added + "\n"), std::string::npos) << r.out;
    }
    std::set<std::string> programs;
    for (const char* exe : {"NvTax.exe", "NvTools.exe", "NvInvoice.exe"})
      if (fs::exists(m.prefix.Host(c.folder + "\\" + exe))) programs.insert(exe);
    EXPECT_EQ(programs, c.programs);
    EXPECT_EQ(RegString("Software\\Norvane\\NorvaneTax", "InstalledPath"), c.folder);
  }
}

// A package that fails after another was written: the text names the failed
// product and the one whose files are already in place, unregistered.
TEST(UnattendedRunsTest, AFailureAfterFilesWereWrittenNamesWhatIsInPlace) {
  DemoMachine m;
  // The packages run in folder listing order; the second one gets a damaged archive.
  std::vector<platform::FindData> folders;
  platform::FindFiles("C:\\Setup\\Files\\Packages\\*", folders);
  struct Product {
    std::string folder, archive, named;
  };
  const Product tax{"NorvaneTax", "NvTaxMain.7z", "NT100 诺瓦税务申报系统"};
  const Product tools{"税务 工具", "NvTools.zip", "NT200 诺瓦税务工具箱"};
  std::vector<Product> order;
  for (const auto& f : folders) {
    if (f.name == tax.folder) order.push_back(tax);
    if (f.name == tools.folder) order.push_back(tools);
  }
  ASSERT_EQ(order.size(), 2u);
  WriteHostFile(m.Setup("Files/Packages/" + order[1].folder + "/" + order[1].archive), "not an archive");

  const RunResult r = m.Install({"Silent=1;Operation=install;Products=NT100,NT200"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string name = order[1].named.substr(order[1].named.find(' ') + 1);
  EXPECT_EQ(r.FirstErrorLine(), "Install: install of " + order[1].named + " failed (处理产品[" + name +
                                    "]时发生异常，请联系服务商！ExtractCompressFile Failed. 未知的压缩文件类型[C:\\Setup\\Files\\"
                                    "Packages\\" + order[1].folder + "\\" + order[1].archive +
                                    "]); installed before it stopped: " + order[0].named +
                                    " (not registered)" + Details("C:\\Setup\\"));
  EXPECT_EQ(RegString("Software\\Norvane\\NorvaneTax", "InstalledPath"), "<no key>");
}

// A set whose products keep their folder only in keys of their own leaves no
// folder under the suite's key: the uninstall finds the installation in the
// set's default folder, as the engine does, instead of refusing it.
TEST(UnattendedRunsTest, UninstallFindsAnInstallationWithoutTheSuitesFolderValue) {
  DemoMachine m;
  ASSERT_EQ(m.Install({"Silent=1;Operation=install"}).exitCode, 0);
  ASSERT_TRUE(fs::exists(m.Installed("NvTax.exe")));
  {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::kCurrentUser, "Software\\Norvane\\NorvaneTax", key), 0u);
    ASSERT_EQ(key.DeleteValue("InstalledPath"), 0u);
  }
  const RunResult r = RunProgram(BinDir() / "nvrun", {RecordDir() + "Install Silent=1;Operation=uninstall"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(m.Installed("NvTax.exe")));
}

// The upgrade set beside the installed demo: newer products, run as the
// upgrade tool or as Operation=upgrade.
fs::path UpgradeSetDir() { return BinDir().parent_path() / "demo-upgrade"; }

// The cells of a table line ("  NT100 诺瓦税务申报系统   V3.2.001  ..."):
// columns are two or more blanks apart.
std::vector<std::string> TableRow(const std::string& out, const std::string& product) {
  const size_t at = out.find("\n  " + product + " ");
  if (at == std::string::npos) return {};
  const std::string line = out.substr(at + 3, out.find('\n', at + 1) - at - 3);
  std::vector<std::string> cells;
  size_t start = 0;
  while (start < line.size()) {
    size_t gap = line.find("  ", start);
    if (gap == std::string::npos) gap = line.size();
    cells.push_back(line.substr(start, gap - start));
    start = line.find_first_not_of(' ', gap);
    if (start == std::string::npos) break;
  }
  return cells;
}

class UpgradeMachine : public DemoMachine {
 public:
  UpgradeMachine() { fs::copy(UpgradeSetDir(), Upgrade(), fs::copy_options::recursive | fs::copy_options::copy_symlinks); }
  fs::path Upgrade(const std::string& rel = "") const { return prefix.driveC() / "Upgrade" / rel; }
  RunResult RunUpgrade(const std::vector<std::string>& args) const { return RunProgram(Upgrade("Install"), args); }
  // The demo's device, changed by edit, made and plugged in by nvpack.
  void PlugDevice(const std::function<void(std::string&)>& edit = nullptr) const {
    std::string text = ReadHostFile(NV_DEMO_DEVICE_INI);
    if (edit) edit(text);
    const fs::path ini = prefix.root() / "device.ini";
    WriteHostFile(ini, text);
    const RunResult r = RunProgram(BinDir() / "nvpack", {"device", ini.string(), "--plug"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  // The device's local mirror folder (Windows path, trailing backslash).
  std::string Mirror() const {
    for (const auto& e : fs::directory_iterator(prefix.driveC() / "RKXLocalMirror"))
      return "C:\\RKXLocalMirror\\" + e.path().filename().string() + "\\";
    return {};
  }
};

TEST(UnattendedUpgradeTest, BothFormsUpgradeTheInstallationAndListTheProductsFirst) {
  const std::vector<std::string> forms[] = {{"ZelUpdate", "Silent=1"}, {"Silent=1;Operation=upgrade"}};
  for (const auto& args : forms) {
    SCOPED_TRACE(args.front());
    UpgradeMachine m;
    ASSERT_EQ(m.Install({"Silent=1;Operation=install"}).exitCode, 0);
    const RunResult r = m.RunUpgrade(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("upgrade: the products installed in C:\\Program Files\\Norvane\\NorvaneTax\n"),
              std::string::npos) << r.out;
    using Row = std::vector<std::string>;
    EXPECT_EQ(TableRow(r.out, "NT100"), (Row{"NT100 诺瓦税务申报系统", "V3.2.001", "V3.3.000", "可升级"})) << r.out;
    EXPECT_EQ(TableRow(r.out, "NT200"),
              (Row{"NT200 诺瓦税务工具箱", "V1.4.007", "V1.6.000", "不可升级，版本不能低于V1.5.000"}));
    EXPECT_EQ(TableRow(r.out, "NT300"), (Row{"NT300 诺瓦发票助手", "-", "V2.1.000", "可安装"}));
    EXPECT_EQ(TableRow(r.out, "07040100030000"),
              (Row{"07040100030000 诺瓦漫钥盘办税", "-", "V1.1.000", "不可升级，版本信息不存在"}));
    EXPECT_NE(r.out.find("upgrade: 2 of 4 package(s) into C:\\Program Files\\Norvane\\NorvaneTax (installed)\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("] upgrade 诺瓦税务申报系统 (NT100)\n"), std::string::npos);
    EXPECT_NE(r.out.find("] upgrade 诺瓦发票助手 (NT300)\n"), std::string::npos);
    EXPECT_NE(r.out.find("upgrade: done\n"), std::string::npos);
    // NT100 and NT300 came from the upgrade set; NT200 stayed as it was.
    EXPECT_TRUE(fs::exists(m.Installed("帮助 文档/更新说明.txt")));
    EXPECT_TRUE(fs::exists(m.Installed("NvInvoice.exe")));
    EXPECT_TRUE(fs::exists(m.Installed("工具 说明.txt")));
    EXPECT_FALSE(fs::exists(m.Installed("更新说明.txt")));

    // Again: NT100 and NT300 are the newest, NT200 still cannot go, so there
    // is nothing to upgrade, and nothing changes.
    const std::string before = Snapshot(m.prefix);
    const RunResult again = m.RunUpgrade(args);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(TableRow(again.out, "NT100"),
              (Row{"NT100 诺瓦税务申报系统", "V3.3.000", "V3.3.000", "已经是最新版本，不用升级"}));
    EXPECT_EQ(again.FirstErrorLine(), "Install: nothing to upgrade: no product of this package set can be upgraded in "
                                      "C:\\Program Files\\Norvane\\NorvaneTax (the status column says why)" +
                                          Details("C:\\Upgrade\\"));
    EXPECT_EQ(Snapshot(m.prefix), before);
  }
}

TEST(UnattendedUpgradeTest, WithTheDevicePluggedInItsProductsAreUpgraded) {
  UpgradeMachine m;
  m.PlugDevice();
  const RunResult r = m.RunUpgrade({"ZelUpdate", "Silent=1"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  using Row = std::vector<std::string>;
  EXPECT_NE(r.out.find("upgrade: the products on the portable device\n"), std::string::npos) << r.out;
  EXPECT_EQ(TableRow(r.out, "NT100"), (Row{"NT100 诺瓦税务申报系统", "V3.2.001", "V3.3.0", "可升级"})) << r.out;
  EXPECT_EQ(TableRow(r.out, "NT200"), (Row{"NT200 诺瓦税务工具箱", "V1.5.000", "V1.6.0", "可升级"}));
  EXPECT_EQ(TableRow(r.out, "07040100030000"), (Row{"07040100030000 诺瓦漫钥盘办税", "V1.0.000", "V1.1.000", "可升级"}));
  EXPECT_NE(r.out.find("upgrade: 4 of 4 package(s) onto the portable device F: and into its products' folders\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("upgrade: done\n"), std::string::npos);

  // The device's program waits in the public area for its launcher; the
  // products are in their folders beside the device; nothing is installed
  // on the local disk.
  std::vector<std::string> waiting;
  for (const auto& e : fs::directory_iterator(m.prefix.root() / "devices/0/public/RoamKey/Upgrade"))
    waiting.push_back(e.path().filename().string());
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].rfind("07040100030000_V1.0.000~V1.1.000&", 0), 0u) << waiting[0];
  const std::string mirror = m.Mirror();
  EXPECT_TRUE(fs::exists(m.prefix.Host(mirror + "帮助 文档\\更新说明.txt")));            // NT100, linked
  EXPECT_TRUE(fs::exists(m.prefix.Host(mirror + "Apps\\NvTools\\Data\\更新说明.txt")));  // NT200
  EXPECT_TRUE(fs::exists(m.prefix.Host(mirror + "Apps\\RoamKey\\Data\\升级说明.txt")));  // the device's program
  EXPECT_FALSE(fs::exists(m.Installed("")));

  // The device now reads the new versions: the products' descriptors in
  // their folders, the waiting package in the public area. Run again, the
  // upgrade has nothing to do and changes nothing.
  const std::string before = Snapshot(m.prefix);
  const RunResult again = m.RunUpgrade({"ZelUpdate", "Silent=1"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  for (const char* code : {"NT100", "NT200", "NT300", "07040100030000"}) {
    const auto row = TableRow(again.out, code);
    ASSERT_EQ(row.size(), 4u) << again.out;
    EXPECT_EQ(row[3], "已经是最新版本，不用升级") << code;
  }
  EXPECT_NE(again.out.find("upgrade: nothing to do: every installed product on the portable device is up to date\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(Snapshot(m.prefix), before);
}

TEST(UnattendedUpgradeTest, RefusalsSayWhyAndTouchNothing) {
  const std::string details = Details("C:\\Upgrade\\");
  auto replace = [](std::string from, std::string to) {
    return [from, to](std::string& text) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
  };
  // The device product that runs is NT200 under a program name of its own:
  // the demo set's scripts end NvTools.exe by name, on the whole host, and
  // the other cases of this suite install and upgrade the demo set in their
  // own prefixes side by side with this one.
  const std::string runningProgram = "Apps\\NvTools\\NvToolsMain.exe";
  struct Case {
    const char* what;
    bool installed;
    std::function<void(std::string&)> device;  // plugs the demo device, changed by this, when set
    bool productRunning;                       // or, for "several": a second device as well
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;  // the start of the first line on standard error
    const char* deviceFault = nullptr;  // a call of the plugged device that always fails
  };
  const auto asIs = [](std::string&) {};
  const Case cases[] = {
      {"another operation with the upgrade tool", true, nullptr, false, {"ZelUpdate", "Silent=1;Operation=install"}, 2,
       "Install: Install ZelUpdate is the upgrade tool: Operation=install does not go with it (leave Operation out)"},
      {"a product that cannot be upgraded", true, nullptr, false, {"ZelUpdate", "Silent=1;Products=NT200"}, 1,
       "Install: product NT200 诺瓦税务工具箱 cannot be upgraded: 不可升级，版本不能低于V1.5.000" + details},
      {"a folder that does not exist", true, nullptr, false, {"ZelUpdate", "Silent=1;InstallPath=C:\\Nowhere"}, 1,
       "Install: InstallPath 'C:\\Nowhere' does not exist (安装路径不存在，请重新选择！)" + details},
      {"nothing installed", false, nullptr, false, {"ZelUpdate", "Silent=1;Products=NT100"}, 1,
       "Install: product NT100 诺瓦税务申报系统 cannot be upgraded: 不可升级，升级文件不完整" + details},
      {"a device version that is no number", false, replace("Version=V1.5.000", "Version=V1.x.000"), false,
       {"ZelUpdate", "Silent=1"}, 1,
       "Install: the products on the portable device could not be checked: "
       "过滤漫钥盘安装包失败：版本号[V1.x.000]中的[x]不是有效的数字" + details},
      {"a product the device does not have", false, replace("[Product NT300]", "[Product NT399]"), false,
       {"ZelUpdate", "Silent=1"}, 1,
       "Install: product NT300 诺瓦发票助手 is not on the portable device, so it cannot be put there by an upgrade; "
       "name the products to upgrade with Products=" + details},
      {"a device never started here", false, replace("Started=1", "Started=0"), false, {"ZelUpdate", "Silent=1"}, 1,
       "Install: 您尚未启动过漫钥盘，请启动后再进行升级！ ("},
      {"a device product running", true, replace("%SOFTPATH%NvTools.exe", "%SOFTPATH%NvToolsMain.exe"), true,
       {"ZelUpdate", "Silent=1"}, 1,
       "Install: 诺瓦税务工具箱软件正在运行，请关闭后再安装。 ("},
      {"a folder for the device", false, asIs, false, {"ZelUpdate", "Silent=1;InstallPath=C:\\Setup"}, 1,
       "Install: InstallPath= does not go with an upgrade onto the portable device: its products keep their folders" +
           details},
      {"several devices", true, asIs, false, {"ZelUpdate", "Silent=1"}, 1,
       "Install: several portable devices are plugged in; unplug all but one and run again."},
      // Not the local installation instead: the device's products are the ones to upgrade.
      {"a device that does not answer", true, asIs, false, {"ZelUpdate", "Silent=1"}, 1,
       "Install: the products on the portable device could not be checked: "
       "过滤漫钥盘安装包失败：初始化设备接口失败：设备无响应。" + details,
       "Init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpgradeMachine m;
    if (c.installed) {
      ASSERT_EQ(m.Install({"Silent=1;Operation=install"}).exitCode, 0);
    }
    if (c.device) m.PlugDevice(c.device);
    if (c.deviceFault) {
      const fs::path ini = m.prefix.root() / "devices/0/device.ini";
      WriteHostFile(ini, ReadHostFile(ini) + "[Fail]\r\n" + c.deviceFault + "=always\r\n");
    }
    if (std::string(c.what) == "several devices") {
      m.PlugDevice([](std::string& text) {
        text.replace(text.find("Number=0"), 8, "Number=1");
        text.replace(text.find("PublicDrive=F:"), 14, "PublicDrive=G:");
      });
    }
    std::optional<platform::ChildProcess> running;
    std::string program;
    if (c.productRunning) {
      program = m.Mirror() + runningProgram;
      fs::copy_file(BinDir() / "nv_test_sleeper", m.prefix.Host(program));
      running = platform::StartProgram(program, {"60000"});
      ASSERT_TRUE(running);
      // A started program runs its own image at once: the path the upgrade
      // looks for.
      ASSERT_EQ(platform::GetProcessImagePath(running->pid()), program);
    }
    const std::string before = Snapshot(m.prefix);
    const RunResult r = m.RunUpgrade(c.args);
    if (running) {
      // A refusal leaves the running program alone too.
      EXPECT_EQ(running->Wait(0), platform::WaitResult::kTimeout) << program << " ended during the upgrade";
      platform::TerminateProcess(running->pid(), 0);
      running->Wait(5000);
    }
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_EQ(r.FirstErrorLine().substr(0, c.firstLine.size()), c.firstLine) << r.err;
    EXPECT_EQ(Snapshot(m.prefix), before) << r.out;
  }
}

}  // namespace
}  // namespace install
