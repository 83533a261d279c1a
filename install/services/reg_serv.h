// Product registration in the current user's registry: the product key below
// "SOFTWARE\Norvane\" (installed path, "PID", "Name", "Version") and the
// Windows uninstall entry that starts the record folder's copy of the
// installer. No operation reports an error: a key that cannot be opened
// leaves the registry as it was, a value that cannot be read is empty.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "install/services/interfaces.h"
#include "platform/registry.h"

namespace install {

// The package fields that registration reads and writes. The package model
// lives above this module; packages are handed over through this view.
struct ProductRegFields {
  std::string keyPath;        // RootRegPath: the product key, already expanded
  std::string pathValueName;  // RegAppPathKey (empty: the key's default value)
  std::string installedPath;
  std::string sysCpid;
  std::string displayName;
  std::string version;
};

// Anything with the package getters (IPackage and test doubles).
template <typename Package>
ProductRegFields ProductRegFieldsOf(const Package& p) {
  return {std::string(p.RootRegPath()), std::string(p.RegAppPathKey()), std::string(p.InstalledPath()),
          std::string(p.SysCpid()),     std::string(p.DisplayName()),   std::string(p.Version())};
}

class IRegInstall : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{ADAD0AC8-8113-406E-9CBD-67A8A5EF3876}");
  virtual std::string Key() const = 0;
  virtual std::string DisplayIcon() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual std::string UninstallString() const = 0;
  virtual void SetKey(std::string_view v) = 0;
  virtual void SetDisplayIcon(std::string_view v) = 0;
  virtual void SetDisplayName(std::string_view v) = 0;
  virtual void SetUninstallString(std::string_view v) = 0;
};

// One uninstall entry.
class TRegInstall : public IRegInstall {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRegInstall>(iid); }
  std::string Key() const override { return key_; }
  std::string DisplayIcon() const override { return displayIcon_; }
  std::string DisplayName() const override { return displayName_; }
  std::string UninstallString() const override { return uninstallString_; }
  void SetKey(std::string_view v) override { key_ = v; }
  void SetDisplayIcon(std::string_view v) override { displayIcon_ = v; }
  void SetDisplayName(std::string_view v) override { displayName_ = v; }
  void SetUninstallString(std::string_view v) override { uninstallString_ = v; }

 private:
  std::string key_, displayIcon_, displayName_, uninstallString_;
};

class IRegServ : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{435BD7B9-84C4-46EF-A14B-08D6F7C97EEC}");

  // Writes path value, "PID", "Name", "Version" in that order; returns 1.
  virtual int WriteProductReg(const ProductRegFields& package) = 0;
  // Removes those values, and the key unless it has sub-keys or still holds
  // an installed-path value of another product; returns 1.
  virtual int DeleteProductReg(const ProductRegFields& package) = 0;
  // Writes DisplayIcon, DisplayName, UninstallString; returns 0.
  virtual int WriteUninstallReg(const IRegInstall& entry) = 0;
  // Removes the entry's values and the key unless it has sub-keys or still
  // holds a DisplayIcon-like value; returns true.
  virtual bool DeleteUninstallReg(std::string_view key) = 0;
  // The four product values from the package's key (not created); nullopt
  // when the key cannot be opened.
  virtual std::optional<ProductRegFields> ReadProductValues(const ProductRegFields& package) = 0;
  // The string value of rootPath + subKey (the key is created when absent);
  // empty when it is missing.
  virtual void ReadRegString(std::string_view rootPath, std::string_view subKey, std::string& value,
                             std::string_view valueName) = 0;

  // The package forms used by the installer core.
  template <typename Package>
  int WriteProductReg(const Package& p) {
    return WriteProductReg(ProductRegFieldsOf(p));
  }
  template <typename Package>
  int DeleteProductReg(const Package& p) {
    return DeleteProductReg(ProductRegFieldsOf(p));
  }
  // Stores installed path, SysCpid, Version and DisplayName into the package
  // when its key exists; returns 1.
  template <typename Package>
  int ReadProductReg(Package& p) {
    if (auto values = ReadProductValues(ProductRegFieldsOf(p))) {
      p.SetInstalledPath(values->installedPath);
      p.SetSysCpid(values->sysCpid);
      p.SetVersion(values->version);
      p.SetDisplayName(values->displayName);
    }
    return 1;
  }
};

// The registry worker: root key, the seven value names and their values.
class TRegeditServ {
 public:
  TRegeditServ() { Reset({}); }

  // HKEY_CURRENT_USER, default value names, then the path value name.
  void Reset(std::string_view pathValueName);

  void WriteProduct(const ProductRegFields& package);
  void DeleteProduct(const ProductRegFields& package);
  void WriteUninstall(const IRegInstall& entry);
  void DeleteUninstall(std::string_view key);
  std::optional<ProductRegFields> ReadProduct(const ProductRegFields& package);
  std::string ReadString(std::string_view keyPath, std::string_view valueName);

 private:
  enum Slot { kPath, kPid, kName, kVersion, kDisplayIcon, kDisplayName, kUninstallString, kSlots };
  static std::string KeyPath(std::string_view path);
  // Deletes the named values, then the key when it has no sub-keys and none
  // of the remaining value names (joined, upper case) contains keepMarker.
  void DeleteValuesAndKey(std::string_view keyPath, std::initializer_list<Slot> slots, std::string_view keepMarker);

  platform::RegRoot root_ = platform::RegRoot::kCurrentUser;
  std::string names_[kSlots];
  std::string values_[kSlots];
};

class TInstallRegServ : public IRegServ {
 public:
  using IRegServ::DeleteProductReg;
  using IRegServ::ReadProductReg;
  using IRegServ::WriteProductReg;

  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRegServ>(iid); }
  int WriteProductReg(const ProductRegFields& package) override;
  int DeleteProductReg(const ProductRegFields& package) override;
  int WriteUninstallReg(const IRegInstall& entry) override;
  bool DeleteUninstallReg(std::string_view key) override;
  std::optional<ProductRegFields> ReadProductValues(const ProductRegFields& package) override;
  void ReadRegString(std::string_view rootPath, std::string_view subKey, std::string& value,
                     std::string_view valueName) override;

 private:
  std::unique_ptr<TRegeditServ> regedit_ = std::make_unique<TRegeditServ>();
};

}  // namespace install
