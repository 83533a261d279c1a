/*
 * Tests RegKey against the registry file of a temporary prefix. Values of each RegType are
 * written, the connection is closed and reopened, and the values are read back. Other tests cover
 * names that ignore case but keep their spelling, enumeration order, deleting keys and trees,
 * forked processes writing at once, and a damaged file. Every call returns 0 on success or one of
 * the kError codes, and some failures also set GetLastError. CloseRegistry separates phases,
 * because the next call reconnects to whatever prefix is current then.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/machine.h"
#include "platform/testing/temp_prefix.h"

namespace platform {
namespace {

using testing::ReadHostFile;
using testing::TempPrefix;
using testing::WriteHostFile;

class RegistryTest : public ::testing::Test {
 protected:
  // The connection belongs to the previous prefix until it is closed.
  RegistryTest() { CloseRegistry(); }
  // The destructor body runs before prefix_ is destroyed, so the connection is closed while its
  // file still exists.
  ~RegistryTest() override { CloseRegistry(); }

  // Members are built before the constructor body runs, so that body's CloseRegistry drops any
  // connection left open under an earlier test's prefix before this test's calls begin.
  TempPrefix prefix_;
};

TEST_F(RegistryTest, ValuesOfEveryTypeSurviveReopening) {
  // One value per case: text holds the data of both string types and of binary values, and dword
  // is used only for kDword.
  struct Case {
    const char* name;
    RegType type;
    std::string text;
    uint32_t dword;
  };
  // The empty name is the key's default value. The first binary case is built with an explicit
  // length of 4 because it holds zero bytes that a C string would stop at. The next case stores a
  // zero-length blob.
  const std::vector<Case> cases = {
      {"", RegType::kSz, "default value", 0},
      {"Path", RegType::kSz, "C:\\Program Files\\Norvane\\\xe7\xa8\x8e", 0},
      {"Home", RegType::kExpandSz, "%USERPROFILE%\\Norvane", 0},
      {"Blob", RegType::kBinary, std::string("\x00\x01\xff\x00", 4), 0},
      {"Empty", RegType::kBinary, "", 0},
      {"Count", RegType::kDword, "", 0xDEADBEEF},
  };
  {
    RegKey key;
    // Created with leading and trailing backslashes but opened later without them, so both
    // spellings must reach the same key.
    ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "\\Software\\Norvane\\", key), 0u);
    for (const auto& c : cases) {
      // Both string types go through WriteString with the case's type passed on.
      uint32_t code = c.type == RegType::kDword    ? key.WriteDword(c.name, c.dword)
                      : c.type == RegType::kBinary ? key.WriteBinary(c.name, c.text)
                                                   : key.WriteString(c.name, c.text, c.type);
      ASSERT_EQ(code, 0u) << c.name;
    }
  }
  // The reads below must then come through a new connection, so they check what was stored and not
  // what the first connection still held.
  CloseRegistry();

  RegKey key;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Norvane", key), 0u);
  for (const auto& c : cases) {
    RegValue v;
    // ReadValue fills in the name and type as well as the data, so each of them is compared.
    ASSERT_EQ(key.ReadValue(c.name, v), 0u) << c.name;
    EXPECT_EQ(v.name, c.name);
    EXPECT_EQ(v.type, c.type) << c.name;
    if (c.type == RegType::kDword) {
      EXPECT_EQ(v.dword, c.dword);
    } else {
      EXPECT_EQ(v.text, c.text) << c.name;
    }
  }
  std::string s;
  uint32_t d = 0;
  EXPECT_EQ(key.ReadString("", s), 0u);
  EXPECT_EQ(s, "default value");
  EXPECT_EQ(key.ReadDword("Count", d), 0u);
  EXPECT_EQ(d, 0xDEADBEEFu);
  // Wrong type and missing values.
  EXPECT_EQ(key.ReadDword("Path", d), uint32_t{kErrorInvalidData});
  EXPECT_EQ(key.ReadString("Count", s), uint32_t{kErrorInvalidData});
  // A missing value returns kErrorFileNotFound and also leaves it as the last error.
  EXPECT_EQ(key.ReadString("Missing", s), uint32_t{kErrorFileNotFound});
  EXPECT_EQ(GetLastError(), uint32_t{kErrorFileNotFound});
  // WriteString accepts only string types; kDword is rejected as a parameter error.
  EXPECT_EQ(key.WriteString("x", "y", RegType::kDword), uint32_t{kErrorInvalidParameter});
  // The two roots are separate trees.
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kLocalMachine, "Software\\Norvane"));

  // After a switch to another prefix the handle reaches nothing there, not
  // even the key that has the same place in the other file.
  TempPrefix other;
  // After the new TempPrefix, this close makes the next Create connect to the new prefix's file.
  CloseRegistry();
  RegKey there;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane", there), 0u);
  // The old handle gets kErrorInvalidHandle for both writes and reads.
  EXPECT_EQ(key.WriteString("Path", "elsewhere"), uint32_t{kErrorInvalidHandle});
  EXPECT_EQ(key.ReadString("", s), uint32_t{kErrorInvalidHandle});
  // The new key at the same path has no Path value, so the stale write reached neither file.
  EXPECT_FALSE(there.ValueExists("Path"));
  // Closed before other leaves scope, so the connection does not outlive its prefix.
  CloseRegistry();
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  RegKey key;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\Product", key), 0u);
  ASSERT_EQ(key.WriteString("InstalledPath", "C:\\A"), 0u);
  ASSERT_EQ(key.WriteString("PID", "1001"), 0u);

  RegKey again;
  // Create on an existing key spelled in other case opens that key, and path() reports the
  // spelling it was first created with.
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "SOFTWARE\\norvane\\PRODUCT", again), 0u);
  EXPECT_EQ(again.path(), "Software\\Norvane\\Product");
  // Overwriting through another spelling keeps the first name and its place.
  ASSERT_EQ(again.WriteString("INSTALLEDPATH", "C:\\B"), 0u);
  std::string s;
  EXPECT_EQ(key.ReadString("installedpath", s), 0u);
  EXPECT_EQ(s, "C:\\B");
  std::vector<std::string> names;
  // Still two names: the upper-case overwrite replaced the value in place and did not add an
  // entry.
  ASSERT_EQ(again.EnumValueNames(names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"InstalledPath", "PID"}));

  // Only ASCII letters fold: these are two different keys.
  RegKey parent, a, b;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane", parent), 0u);
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\\xc3\x84x", a), 0u);
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\\xc3\xa4x", b), 0u);
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\beta", a), 0u);
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Norvane\\Alpha", a), 0u);
  // Sub-keys in name order ignoring case; values in the order they were made.
  ASSERT_EQ(parent.EnumSubKeys(names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Product", "\xc3\x84x", "\xc3\xa4x"}));
  // Upper-cased names decide the order: '[', '_' and '~' come after the letters.
  for (const char* name : {"~z", "_y", "[x", "zz"}) {
    ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, std::string("Software\\Norvane\\") + name, a), 0u);
  }
  ASSERT_EQ(parent.EnumSubKeys(names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Product", "zz", "[x", "_y", "~z", "\xc3\x84x",
                                             "\xc3\xa4x"}));
  // Value names are written in non-alphabetical order so that insertion order can be told apart
  // from sorted order.
  ASSERT_EQ(parent.WriteDword("Zeta", 1), 0u);
  ASSERT_EQ(parent.WriteDword("alpha", 2), 0u);
  ASSERT_EQ(parent.WriteDword("Mid", 3), 0u);
  ASSERT_EQ(parent.EnumValueNames(names), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "alpha", "Mid"}));
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  RegKey child, parent;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\P\\Child", child), 0u);
  ASSERT_EQ(child.WriteString("v", "1"), 0u);
  // Software\P was made implicitly by the Create of Child, so Open finds it.
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\P", parent), 0u);
  ASSERT_EQ(parent.WriteString("w", "2"), 0u);

  // A key with sub-keys is refused, as on Windows, and stays whole.
  EXPECT_EQ(RegKey::DeleteKey(RegRoot::kCurrentUser, "software\\p"), uint32_t{kErrorAccessDenied});
  EXPECT_TRUE(parent.ValueExists("w"));
  // The empty path names the root itself, which is refused the same way.
  EXPECT_EQ(RegKey::DeleteKey(RegRoot::kCurrentUser, ""), uint32_t{kErrorAccessDenied});
  EXPECT_EQ(RegKey::DeleteKey(RegRoot::kCurrentUser, "Software\\Nothing"), uint32_t{kErrorFileNotFound});

  // DeleteValue matches names regardless of case, so "V" removes "v", and a second delete finds
  // nothing.
  EXPECT_EQ(child.DeleteValue("V"), 0u);
  EXPECT_EQ(child.DeleteValue("v"), uint32_t{kErrorFileNotFound});
  // Child now has no sub-keys, so a plain DeleteKey is allowed.
  EXPECT_EQ(RegKey::DeleteKey(RegRoot::kCurrentUser, "Software\\P\\Child"), 0u);
  // A handle to a deleted key reports it.
  EXPECT_EQ(child.WriteString("v", "again"), uint32_t{kErrorKeyDeleted});
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\P\\Child"));

  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\P\\A\\B\\C", child), 0u);
  ASSERT_EQ(child.WriteDword("deep", 7), 0u);
  // DeleteTree removes P with A, B and C beneath it, matching the path regardless of case, and
  // leaves the parent Software in place.
  EXPECT_EQ(RegKey::DeleteTree(RegRoot::kCurrentUser, "SOFTWARE\\P"), 0u);
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software\\P"));
  EXPECT_TRUE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software"));
  EXPECT_EQ(RegKey::DeleteTree(RegRoot::kCurrentUser, "Software\\P"), uint32_t{kErrorFileNotFound});
  // Nothing of the deleted tree comes back under a new key of the same name.
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\P\\A\\B\\C", child), 0u);
  EXPECT_FALSE(child.ValueExists("deep"));
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kPerChild = 200;
  {
    // The parent's own open connection must not disturb the children.
    RegKey key;
    ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\Race", key), 0u);
  }
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, so the parent's gtest state and static destructors do not run a
    // second time; its only result is exit status 0 or 1.
    if (pid == 0) {
      RegKey key;
      int failures = RegKey::Create(RegRoot::kCurrentUser, "Software\\Race", key) == 0 ? 0 : 1;
      for (int i = 0; i < kPerChild; ++i) {
        std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
        if (key.WriteString(name, name + "=" + std::to_string(i * 7))) ++failures;
        // Both also rewrite one shared value and create shared sub-keys.
        if (key.WriteDword("Shared", static_cast<uint32_t>(i))) ++failures;
        RegKey sub;
        // i % 10 gives Sub0 to Sub9, so each child creates each sub-key 20 times, and creating one
        // that already exists must succeed.
        if (RegKey::Create(RegRoot::kCurrentUser, "Software\\Race\\Sub" + std::to_string(i % 10), sub)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  RegKey key;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Race", key), 0u);
  std::vector<RegValue> values;
  ASSERT_EQ(key.EnumValues(values), 0u);
  // 2 × 200 distinct names plus the one Shared value makes 401.
  EXPECT_EQ(values.size(), 2u * kPerChild + 1);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kPerChild; ++i) {
      std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
      std::string text;
      ASSERT_EQ(key.ReadString(name, text), 0u) << name;
      EXPECT_EQ(text, name + "=" + std::to_string(i * 7));
    }
  }
  std::vector<std::string> subKeys;
  ASSERT_EQ(key.EnumSubKeys(subKeys), 0u);
  // 400 Create calls over both children leave exactly 10 sub-keys.
  EXPECT_EQ(subKeys.size(), 10u);
}

// Eight processes start at once on a registry file that does not exist yet,
// each writing 1000 values into one shared key and 1000 into its own, and
// reading its own back while the others still write: every call succeeds
// (no busy or locked failure reaches a caller) and nothing is lost.
TEST_F(RegistryTest, EightProcessesUnderLoadLoseNothingAndNeverSeeBusy) {
  constexpr int kProcesses = 8;
  constexpr int kValues = 1000;
  // The pipe is a start barrier: read returns only when every write end is closed. That is why
  // each child closes its inherited copy and the parent closes its own after forking them all.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kProcesses; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char byte;
      (void)!::read(start[0], &byte, 1);  // all begin together when the parent closes its end
      int failures = 0;
      uint32_t firstError = 0;
      // Counts failed calls and keeps the first nonzero code for the report printed at exit.
      auto check = [&](uint32_t rc) {
        if (rc == 0) return;
        if (failures++ == 0) firstError = rc;
      };
      RegKey shared, own;
      // These first calls race to create a registry file that does not exist yet in the fresh
      // prefix.
      check(RegKey::Create(RegRoot::kCurrentUser, "Software\\Load\\Shared", shared));
      check(RegKey::Create(RegRoot::kCurrentUser, "Software\\Load\\P" + std::to_string(c), own));
      // The loops stop early if a key failed to open; the failure was already counted by check.
      for (int i = 0; i < kValues && shared.IsOpen() && own.IsOpen(); ++i) {
        const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
        check(shared.WriteString(name, name + "=" + std::to_string(i)));
        // i * 8 + c is unique for each process and index; for example, c = 3 and i = 2 give 19.
        check(own.WriteDword("v" + std::to_string(i), static_cast<uint32_t>(i * kProcesses + c)));
      }
      for (int i = 0; i < kValues && own.IsOpen(); ++i) {
        uint32_t value = 0;
        check(own.ReadDword("v" + std::to_string(i), value));
        // A wrong value read back is counted as kErrorInvalidData, so it fails the child like an
        // error code.
        if (value != static_cast<uint32_t>(i * kProcesses + c)) check(kErrorInvalidData);
      }
      if (failures) std::fprintf(stderr, "process %d: %d failures, first error %u\n", c, failures, firstError);
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  RegKey shared;
  ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Load\\Shared", shared), 0u);
  std::vector<RegValue> values;
  ASSERT_EQ(shared.EnumValues(values), 0u);
  // Eight processes of 1000 distinct names each make 8000 values in the shared key.
  EXPECT_EQ(values.size(), static_cast<size_t>(kProcesses * kValues));
  for (int c = 0; c < kProcesses; ++c) {
    RegKey own;
    ASSERT_EQ(RegKey::Open(RegRoot::kCurrentUser, "Software\\Load\\P" + std::to_string(c), own), 0u);
    for (int i = 0; i < kValues; ++i) {
      const std::string name = "p" + std::to_string(c) + "_" + std::to_string(i);
      std::string text;
      ASSERT_EQ(shared.ReadString(name, text), 0u) << name;
      EXPECT_EQ(text, name + "=" + std::to_string(i));
      uint32_t value = 0;
      ASSERT_EQ(own.ReadDword("v" + std::to_string(i), value), 0u);
      EXPECT_EQ(value, static_cast<uint32_t>(i * kProcesses + c));
    }
  }
}

TEST_F(RegistryTest, MissingFileIsCreatedDamagedFileIsReportedAndKept) {
  const auto file = Machine::Current().registryFile();
  // Removing the file means the Create below must make it again.
  std::filesystem::remove(file);
  RegKey key;
  ASSERT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\New", key), 0u);
  EXPECT_TRUE(std::filesystem::exists(file));
  CloseRegistry();

  // Removing the -wal and -shm side files leaves only the overwritten main file for the next open.
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
  const std::string garbage(4096, 'x');
  WriteHostFile(file, garbage);

  std::string error;
  // OpenRegistry reports failure and fills error with text naming the file and the word "damaged".
  EXPECT_FALSE(OpenRegistry(&error));
  EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  // Later calls fail with kErrorRegCorrupt and set the last error, and RegistryErrorText still
  // names the file.
  EXPECT_EQ(RegKey::Create(RegRoot::kCurrentUser, "Software\\New", key), uint32_t{kErrorRegCorrupt});
  EXPECT_EQ(GetLastError(), uint32_t{kErrorRegCorrupt});
  EXPECT_NE(RegistryErrorText().find(file.string()), std::string::npos);
  // KeyExists answers false instead of reporting the damage.
  EXPECT_FALSE(RegKey::KeyExists(RegRoot::kCurrentUser, "Software"));
  // The file is left for the user to look at, not emptied or replaced.
  EXPECT_EQ(ReadHostFile(file), garbage);
}

}  // namespace
}  // namespace platform
