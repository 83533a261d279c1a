/*
 * Tests the registry service that stores a product's install folder, id, name and version under a
 * current-user key, reads them back and deletes them, and that also manages an uninstall entry.
 * Each test gets a fresh TempPrefix so registry writes stay inside it, and calls the service only
 * through IRegServ. FakePackage is a plain struct with just the getters and setters that
 * registration uses. Values and Exists read the registry directly to check what the service wrote,
 * in enumeration order.
 */
#include "install/services/reg_serv.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

using platform::RegKey;
using platform::RegRoot;

// The package getters and setters that registration uses.
struct FakePackage {
  // rootRegPath names the product key. regAppPathKey names the value that holds the install
  // folder, which lets several products share one key.
  std::string rootRegPath{}, regAppPathKey{}, installedPath{}, sysCpid{}, displayName{}, version{};
  std::string RootRegPath() const { return rootRegPath; }
  std::string RegAppPathKey() const { return regAppPathKey; }
  std::string InstalledPath() const { return installedPath; }
  std::string SysCpid() const { return sysCpid; }
  std::string DisplayName() const { return displayName; }
  std::string Version() const { return version; }
  void SetInstalledPath(std::string_view v) { installedPath = v; }
  void SetSysCpid(std::string_view v) { sysCpid = v; }
  void SetDisplayName(std::string_view v) { displayName = v; }
  void SetVersion(std::string_view v) { version = v; }
};

class RegServTest : public ::testing::Test {
 protected:
  platform::testing::TempPrefix prefix;
  std::shared_ptr<IRegServ> serv = std::make_shared<TInstallRegServ>();

  // Returns name and text pairs in EnumValues order, or an empty list if the key cannot be opened,
  // so assertions also check the order of writes.
  static std::vector<std::pair<std::string, std::string>> Values(const std::string& path) {
    RegKey key;
    std::vector<std::pair<std::string, std::string>> out;
    if (RegKey::Open(RegRoot::kCurrentUser, path, key) != 0) return out;
    std::vector<platform::RegValue> values;
    key.EnumValues(values);
    for (const auto& v : values) out.emplace_back(v.name, v.text);
    return out;
  }
  static bool Exists(const std::string& path) { return RegKey::KeyExists(RegRoot::kCurrentUser, path); }
};

TEST_F(RegServTest, WriteAndReadProduct) {
  FakePackage p{"SOFTWARE\\Norvane\\Tax\\A", "InstalledPath", "C:\\Program Files\\Tax", "10001", "税务申报", "V1.2.003"};
  // WriteProductReg reports success as 1.
  EXPECT_EQ(serv->WriteProductReg(p), 1);
  using V = std::vector<std::pair<std::string, std::string>>;
  // The folder value, which marks the product as registered, comes last.
  EXPECT_EQ(Values("SOFTWARE\\Norvane\\Tax\\A"), (V{{"PID", "10001"},
                                                     {"Name", "税务申报"},
                                                     {"Version", "V1.2.003"},
                                                     {"InstalledPath", "C:\\Program Files\\Tax"}}));

  // A leading backslash on the path is accepted. Only the path and the value name are given, and
  // the read fills in the other four fields.
  FakePackage read{.rootRegPath = "\\SOFTWARE\\Norvane\\Tax\\A", .regAppPathKey = "InstalledPath"};
  EXPECT_EQ(serv->ReadProductReg(read), 1);
  EXPECT_EQ(read.installedPath, "C:\\Program Files\\Tax");
  EXPECT_EQ(read.sysCpid, "10001");
  EXPECT_EQ(read.displayName, "税务申报");
  EXPECT_EQ(read.version, "V1.2.003");

  // A key that does not exist is not created and nothing is stored.
  FakePackage none{"SOFTWARE\\Norvane\\None", "InstalledPath", "keep", "keep", "keep", "keep"};
  // Reading a missing key leaves every field at "keep" and does not create the key.
  serv->ReadProductReg(none);
  EXPECT_EQ(none.installedPath, "keep");
  EXPECT_EQ(none.sysCpid, "keep");
  EXPECT_FALSE(Exists("SOFTWARE\\Norvane\\None"));

  // An empty path value name is the key's default value.
  FakePackage def{"SOFTWARE\\Norvane\\Def", "", "D:\\x", "2", "n", "v"};
  serv->WriteProductReg(def);
  // An empty value name writes the default value, which enumerates as the last pair, with an empty
  // name.
  EXPECT_EQ(Values("SOFTWARE\\Norvane\\Def").back(), (std::pair<std::string, std::string>{"", "D:\\x"}));
}

// Two products share a key under different folder value names. Deleting a removes its folder value
// and the shared PID, Name and Version values. The key stays while b's folder value remains, and
// deleting b then removes the key.
TEST_F(RegServTest, SharedProductKeySurvivesTheFirstDelete) {
  const std::string key = "SOFTWARE\\Norvane\\Suite";
  FakePackage a{key, "TaxInstalledPath", "C:\\Suite", "A1", "A", "V1.0.001"};
  FakePackage b{key, "FinInstalledPath", "C:\\Suite", "B2", "B", "V2.0.001"};
  serv->WriteProductReg(a);
  serv->WriteProductReg(b);
  serv->DeleteProductReg(a);
  ASSERT_TRUE(Exists(key));
  EXPECT_EQ(Values(key), (std::vector<std::pair<std::string, std::string>>{{"FinInstalledPath", "C:\\Suite"}}));
  serv->DeleteProductReg(b);
  EXPECT_FALSE(Exists(key));
}

// A subkey keeps the product key in place, even though all of its values are removed.
TEST_F(RegServTest, ProductKeyWithSubKeyIsKept) {
  const std::string key = "SOFTWARE\\Norvane\\Sub";
  FakePackage p{key, "InstalledPath", "C:\\S", "1", "n", "v"};
  serv->WriteProductReg(p);
  RegKey child;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, key + "\\Settings", child), 0u);
  // Resetting child closes its handle before the delete.
  child = RegKey();
  serv->DeleteProductReg(p);
  EXPECT_TRUE(Exists(key));
  EXPECT_TRUE(Values(key).empty());
}

TEST_F(RegServTest, ReadRegStringLeavesAMissingKeyAlone) {
  std::string value = "stale";
  // A missing key clears the output to "" and creates neither the subkey nor its parent.
  serv->ReadRegString("\\Software\\Norvane\\", "Fresh", value, "InstalledPath");
  EXPECT_EQ(value, "");
  EXPECT_FALSE(Exists("Software\\Norvane\\Fresh"));
  EXPECT_FALSE(Exists("Software\\Norvane"));

  FakePackage p{"SOFTWARE\\Norvane\\Fresh", "InstalledPath", "E:\\Apps\\Tax", "1", "n", "v"};
  serv->WriteProductReg(p);
  // The key name and the value name are matched regardless of letter case.
  serv->ReadRegString("\\Software\\Norvane\\", "fresh", value, "installedpath");
  EXPECT_EQ(value, "E:\\Apps\\Tax");
}

TEST_F(RegServTest, UninstallEntry) {
  const std::string key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\abc_10001";
  const std::string exe = "C:\\Program Files\\NorvaneInstall\\abc\\Install";
  TRegInstall entry;
  entry.SetKey(key);
  entry.SetDisplayIcon(exe);
  entry.SetDisplayName("卸载税务申报");
  entry.SetUninstallString(exe + " cmd=nvUninstall;RemoveProduct=10001");
  // WriteUninstallReg reports success as 0, unlike WriteProductReg, and writes its three values in
  // the order shown.
  EXPECT_EQ(serv->WriteUninstallReg(entry), 0);
  using V = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Values(key), (V{{"DisplayIcon", exe},
                            {"DisplayName", "卸载税务申报"},
                            {"UninstallString", exe + " cmd=nvUninstall;RemoveProduct=10001"}}));

  // Other values do not keep the entry alive...
  RegKey k;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, key, k), 0u);
  k.WriteString("Publisher", "Norvane");
  k = RegKey();
  // With only the entry's own values and an extra Publisher, the whole key is removed.
  EXPECT_TRUE(serv->DeleteUninstallReg(key));
  EXPECT_FALSE(Exists(key));

  // ...but a value whose name contains DisplayIcon does.
  serv->WriteUninstallReg(entry);
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, key, k), 0u);
  // A value whose name contains "displayicon" in any letter case makes the delete keep the key.
  // Only the entry's three values are removed, and this one stays.
  k.WriteString("OldDISPLAYICONx", "1");
  k = RegKey();
  serv->DeleteUninstallReg(key);
  EXPECT_TRUE(Exists(key));
  EXPECT_EQ(Values(key), (V{{"OldDISPLAYICONx", "1"}}));
}

// TRegInstall returns each text as set and reports IRegInstall, not IRegServ, as implemented.
TEST(RegInstall, HoldsItsFourTexts) {
  TRegInstall r;
  r.SetKey("k");
  r.SetDisplayIcon("i");
  r.SetDisplayName("n");
  r.SetUninstallString("u");
  EXPECT_EQ(r.Key() + r.DisplayIcon() + r.DisplayName() + r.UninstallString(), "kinu");
  EXPECT_TRUE(r.Implements(IRegInstall::kIid));
  EXPECT_FALSE(r.Implements(IRegServ::kIid));
}

}  // namespace
}  // namespace install
