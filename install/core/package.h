// One installable product as it lies in the installer's folder
// (Files\Packages\<folder>\ with ZelSetup.ini, install.xml, its archives and
// an optional Script.js), plus the run-time state of an operation: selection,
// installed version and folder, status text. Everything else in the installer
// reads packages through IPackage and the ordered list IPackages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/core/install_descriptor.h"
#include "install/core/pack_meta.h"
#include "install/services/interfaces.h"

namespace install {

// Callers read and edit a package through this interface. Every getter returns by value, so no
// caller holds a reference into the package.
class IPackage : public virtual IInterface {
 public:
  // The identifier that Implements is compared against; each interface here has its own.
  static constexpr Guid kIid = ParseGuid("{3F7B5C36-8604-4724-BE82-68C5C0CDBE9F}");

  // The product id that FindByCpid and ReplaceByCpid match, ignoring case.
  virtual std::string SysCpid() const = 0;
  // In TPackage, MinVer and Version may return the run-time values instead of the setup file's
  // texts.
  virtual std::string MinVer() const = 0;
  virtual std::string Version() const = 0;
  virtual std::string SrcPath() const = 0;
  virtual std::string DisplayName() const = 0;
  virtual std::string SysCpType() const = 0;
  virtual bool Selected() const = 0;
  virtual std::string ImageExplain() const = 0;
  virtual std::string InstallXmlFile() const = 0;
  virtual std::string SetupFile() const = 0;
  // Null until the install document has been loaded or set.
  virtual std::shared_ptr<IXMLINSTALLType> InstallXml() const = 0;
  virtual std::string ThirdPart() const = 0;
  virtual std::string AppsCode() const = 0;
  virtual std::string installType() const = 0;
  virtual std::string VerControlFile() const = 0;
  virtual std::string TempDataBase() const = 0;
  virtual std::string ReNameDataBase() const = 0;
  virtual std::string RegAppPathKey() const = 0;
  virtual std::string RootRegPath() const = 0;
  virtual std::string InstalledPath() const = 0;
  virtual std::string Open() const = 0;
  virtual std::string NeedRemoveShortcut() const = 0;
  virtual std::string NeedRunShortcut() const = 0;
  virtual std::string RunShortcutDirName() const = 0;
  virtual std::string ShortcutIcon() const = 0;
  virtual std::string ShortcutRunFile() const = 0;
  virtual std::string ShortcutRunParam() const = 0;
  virtual std::string RunShortcutName() const = 0;
  virtual std::string RemoveShortcutName() const = 0;
  virtual std::string InstalledVer() const = 0;
  // The room expected for the unpacked product, in the unit GetDirSize returns. TPackage starts it
  // at one and a half times the folder size.
  virtual int64_t PackSize() const = 0;
  virtual bool Installed() const = 0;
  virtual bool MustSelected() const = 0;
  virtual bool DefSelected() const = 0;
  virtual bool CanUpdate() const = 0;
  virtual std::string UpgradeStatus() const = 0;

  virtual void SetNeedRemoveShortcut(std::string_view v) = 0;
  virtual void SetNeedRunShortcut(std::string_view v) = 0;
  virtual void SetRunShortcutDirName(std::string_view v) = 0;
  virtual void SetShortcutIcon(std::string_view v) = 0;
  virtual void SetShortcutRunFile(std::string_view v) = 0;
  virtual void SetRunShortcutName(std::string_view v) = 0;
  virtual void SetShortcutRunParam(std::string_view v) = 0;
  virtual void SetSelected(bool v) = 0;
  // In TPackage these setters also drop any run-time override, so the getters return the new text.
  virtual void SetMinVer(std::string_view v) = 0;
  virtual void SetVersion(std::string_view v) = 0;
  virtual void SetSrcPath(std::string_view v) = 0;
  virtual void SetDisplayName(std::string_view v) = 0;
  virtual void SetSysCpid(std::string_view v) = 0;
  virtual void SetImageExplain(std::string_view v) = 0;
  virtual void SetSetupFile(std::string_view v) = 0;
  virtual void SetInstallXmlFile(std::string_view v) = 0;
  virtual void SetInstallXml(std::shared_ptr<IXMLINSTALLType> v) = 0;
  virtual void SetThirdPart(std::string_view v) = 0;
  virtual void SetAppsCode(std::string_view v) = 0;
  virtual void SetinstallType(std::string_view v) = 0;
  virtual void SetVerControlFile(std::string_view v) = 0;
  virtual void SetTempDataBase(std::string_view v) = 0;
  virtual void SetReNameDataBase(std::string_view v) = 0;
  virtual void SetRegAppPathKey(std::string_view v) = 0;
  virtual void SetRootRegPath(std::string_view v) = 0;
  virtual void SetInstalledPath(std::string_view v) = 0;
  virtual void SetOpen(std::string_view v) = 0;
  virtual void SetRemoveShortcutName(std::string_view v) = 0;
  virtual void SetInstalledVer(std::string_view v) = 0;
  virtual void SetCanUpdate(bool v) = 0;
  virtual void SetUpgradeStatus(std::string_view v) = 0;
  virtual void SetPackSize(int64_t v) = 0;
  virtual void SetInstalled(bool v) = 0;
  virtual void SetMustSelected(bool v) = 0;
  virtual void SetDefSelected(bool v) = 0;

  // 0 on success, -1 on failure (logged).
  virtual int Load() = 0;
  // Writes the setup file and, if one is loaded, the install document; it uses the same return
  // values as Load.
  virtual int SavePck() = 0;
};

using PackagePtr = std::shared_ptr<IPackage>;

// An ordered list of packages. Members that take an index treat an index outside 0..Count()-1 as a
// no-op or a null result.
class IPackages : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{0C6B0A09-7E03-46A7-B2CE-F780C7881FF3}");
  virtual int Count() const = 0;
  virtual PackagePtr Items(int index) const = 0;
  virtual PackagePtr FindByCpid(std::string_view code) const = 0;
  virtual void Put(int index, PackagePtr package) = 0;
  virtual void ReplaceByCpid(std::string_view code, PackagePtr package) = 0;
  // Creates a package with the given id and no folder, appends it, returns its index and hands it
  // back through the out parameter.
  virtual int AddNew(std::string_view code, PackagePtr& package) = 0;
  virtual int Add(PackagePtr package) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  // Returns null for an index outside 0..Count()-1, Count() itself included.
  virtual PackagePtr InsertNew(int index, std::string_view code) = 0;
};

using PackagesPtr = std::shared_ptr<IPackages>;

// A package backed by a TPackMeta that holds the setup file's sections. Most getters and setters
// forward to one of those sections. Paths, selection, installed state, installed version, size and
// status text live in the object itself, and SavePck does not write them.
class TPackage : public IPackage {
 public:
  // folder: the package folder (a trailing backslash is added); empty for a
  // package without folder.
  explicit TPackage(std::string_view folder);
  ~TPackage() override;

  // Answers only for IPackage.
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IPackage>(iid); }

  std::string SysCpid() const override { return meta_->SytemInfo().SysCpid(); }
  std::string MinVer() const override;
  std::string Version() const override;
  std::string SrcPath() const override { return srcPath_; }
  std::string DisplayName() const override { return meta_->SytemInfo().DisplayName(); }
  std::string SysCpType() const override { return meta_->SetUpInfo().SysCpType(); }
  bool Selected() const override { return selected_; }
  std::string ImageExplain() const override { return meta_->SetUpInfo().ImageExplain(); }
  std::string InstallXmlFile() const override { return installXmlFile_; }
  std::string SetupFile() const override { return setupFile_; }
  std::shared_ptr<IXMLINSTALLType> InstallXml() const override { return installXml_; }
  std::string ThirdPart() const override { return meta_->ExtraInfo().ThirdPart(); }
  std::string AppsCode() const override { return meta_->ExtraInfo().AppsCode(); }
  std::string installType() const override { return meta_->ExtraInfo().installType(); }
  std::string VerControlFile() const override { return meta_->ExtraInfo().VerControlFile(); }
  std::string TempDataBase() const override { return meta_->ExtraInfo().TempDataBase(); }
  std::string ReNameDataBase() const override { return meta_->ExtraInfo().ReNameDataBase(); }
  std::string RegAppPathKey() const override { return meta_->RegInfo().RegAppPathKey(); }
  std::string RootRegPath() const override { return meta_->RegInfo().RootRegPath(); }
  std::string InstalledPath() const override { return installedPath_; }
  std::string Open() const override { return meta_->SetUpInfo().Open(); }
  std::string NeedRemoveShortcut() const override { return meta_->ShortCut().NeedRemoveShortcut(); }
  std::string NeedRunShortcut() const override { return meta_->ShortCut().NeedRunShortcut(); }
  std::string RunShortcutDirName() const override { return meta_->ShortCut().RunShortcutDirName(); }
  std::string ShortcutIcon() const override { return meta_->ShortCut().ShortcutIcon(); }
  std::string ShortcutRunFile() const override { return meta_->ShortCut().ShortcutRunFile(); }
  std::string ShortcutRunParam() const override { return meta_->ShortCut().ShortcutRunParam(); }
  std::string RunShortcutName() const override { return meta_->ShortCut().RunShortcutName(); }
  std::string RemoveShortcutName() const override { return meta_->ShortCut().RemoveShortcutName(); }
  std::string InstalledVer() const override;
  int64_t PackSize() const override { return packSize_; }
  bool Installed() const override { return installed_; }
  // MustSelected, DefSelected and CanUpdate come from the setup file, whereas Selected is this
  // run's choice and starts as true.
  bool MustSelected() const override { return meta_->SetUpInfo().MustSelected(); }
  bool DefSelected() const override { return meta_->SetUpInfo().DefSelected(); }
  bool CanUpdate() const override { return meta_->SetUpInfo().CanUpdate(); }
  std::string UpgradeStatus() const override { return upgradeStatus_; }

  void SetNeedRemoveShortcut(std::string_view v) override { meta_->ShortCut().SetNeedRemoveShortcut(v); }
  void SetNeedRunShortcut(std::string_view v) override { meta_->ShortCut().SetNeedRunShortcut(v); }
  void SetRunShortcutDirName(std::string_view v) override { meta_->ShortCut().SetRunShortcutDirName(v); }
  void SetShortcutIcon(std::string_view v) override { meta_->ShortCut().SetShortcutIcon(v); }
  void SetShortcutRunFile(std::string_view v) override { meta_->ShortCut().SetShortcutRunFile(v); }
  void SetRunShortcutName(std::string_view v) override { meta_->ShortCut().SetRunShortcutName(v); }
  void SetShortcutRunParam(std::string_view v) override { meta_->ShortCut().SetShortcutRunParam(v); }
  void SetSelected(bool v) override { selected_ = v; }
  void SetMinVer(std::string_view v) override;
  void SetVersion(std::string_view v) override;
  // Changing the source path leaves setupFile_ and installXmlFile_ unchanged; they keep the paths
  // the constructor worked out until they are set themselves.
  void SetSrcPath(std::string_view v) override { srcPath_ = v; }
  void SetDisplayName(std::string_view v) override { meta_->SytemInfo().SetDisplayName(v); }
  void SetSysCpid(std::string_view v) override { meta_->SytemInfo().SetSysCpid(v); }
  void SetImageExplain(std::string_view v) override { meta_->SetUpInfo().SetImageExplain(v); }
  // meta_ receives the new path only at the next Load, since LoadMetaData hands setupFile_ to it
  // again.
  void SetSetupFile(std::string_view v) override { setupFile_ = v; }
  void SetInstallXmlFile(std::string_view v) override { installXmlFile_ = v; }
  // Replaces the document that SavePck writes. With null, SavePck skips the install document.
  void SetInstallXml(std::shared_ptr<IXMLINSTALLType> v) override { installXml_ = std::move(v); }
  void SetThirdPart(std::string_view v) override { meta_->ExtraInfo().SetThirdPart(v); }
  void SetAppsCode(std::string_view v) override { meta_->ExtraInfo().SetAppsCode(v); }
  void SetinstallType(std::string_view v) override { meta_->ExtraInfo().SetinstallType(v); }
  void SetVerControlFile(std::string_view v) override { meta_->ExtraInfo().SetVerControlFile(v); }
  void SetTempDataBase(std::string_view v) override { meta_->ExtraInfo().SetTempDataBase(v); }
  void SetReNameDataBase(std::string_view v) override { meta_->ExtraInfo().SetReNameDataBase(v); }
  void SetRegAppPathKey(std::string_view v) override { meta_->RegInfo().SetRegAppPathKey(v); }
  void SetRootRegPath(std::string_view v) override { meta_->RegInfo().SetRootRegPath(v); }
  void SetInstalledPath(std::string_view v) override { installedPath_ = v; }
  void SetOpen(std::string_view v) override { meta_->SetUpInfo().SetOpen(v); }
  void SetRemoveShortcutName(std::string_view v) override { meta_->ShortCut().SetRemoveShortcutName(v); }
  void SetInstalledVer(std::string_view v) override { installedVer_ = v; }
  void SetCanUpdate(bool v) override { meta_->SetUpInfo().SetCanUpdate(v); }
  void SetUpgradeStatus(std::string_view v) override { upgradeStatus_ = v; }
  // Replaces the estimate made by the constructor.
  void SetPackSize(int64_t v) override { packSize_ = v; }
  void SetInstalled(bool v) override { installed_ = v; }
  void SetMustSelected(bool v) override { meta_->SetUpInfo().SetMustSelected(v); }
  void SetDefSelected(bool v) override { meta_->SetUpInfo().SetDefSelected(v); }

  int Load() override;
  int SavePck() override;

  // Setting the version through this reference leaves any run-time override in place, unlike
  // SetVersion and SetMinVer.
  TPackMeta& Meta() { return *meta_; }

  // The versions of this run (the normalised forms that the handlers compare),
  // kept in memory only: the setup file keeps the texts its author wrote, so
  // that the package set stays as shipped. A later setter replaces them.
  void SetRunVersions(std::string_view version, std::string_view minVer);
  // The version as the package set ships it, whatever this run compares.
  std::string ShippedVersion() const;

 private:
  // Both are called only from Load, the setup file first.
  int LoadMetaData();
  int LoadInstallXml();

  // A new package counts as selected until SetSelected(false); DoProcess deletes every package for
  // which this is false.
  bool selected_ = true;
  // The package folder with a trailing backslash, or empty. SetSrcPath stores whatever it
  // receives.
  std::string srcPath_;
  std::string installedPath_;
  // Worked out from the folder by the constructor, and read from by LoadInstallXml and SavePck.
  std::string installXmlFile_;
  std::string installedVer_;
  // Worked out from the folder by the constructor; LoadMetaData hands it to meta_.
  std::string setupFile_;
  // Created in the constructor and never reset here, so the forwarding members can dereference it.
  std::unique_ptr<TPackMeta> meta_;
  // Engaged only by SetRunVersions. SetVersion and SetMinVer disengage them.
  std::optional<std::string> runVersion_;
  std::optional<std::string> runMinVer_;
  std::shared_ptr<IXMLINSTALLType> installXml_;
  // The constructor's estimate, or 0 for a package without a folder.
  int64_t packSize_ = 0;
  bool installed_ = false;
  std::string upgradeStatus_;
};

// A vector-backed list whose order is insertion order, which is the order the handlers walk.
class TPackages : public IPackages {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IPackages>(iid); }
  int Count() const override { return static_cast<int>(items_.size()); }
  PackagePtr Items(int index) const override;
  PackagePtr FindByCpid(std::string_view code) const override;
  void Put(int index, PackagePtr package) override;
  void ReplaceByCpid(std::string_view code, PackagePtr package) override;
  int AddNew(std::string_view code, PackagePtr& package) override;
  int Add(PackagePtr package) override;
  void Clear() override { items_.clear(); }
  void Delete(int index) override;
  PackagePtr InsertNew(int index, std::string_view code) override;

 private:
  // A negative index and one at or beyond Count() fail. For example, with 3 items, 0 to 2 pass and
  // 3 fails.
  bool InRange(int index) const { return index >= 0 && index < Count(); }
  // May hold null entries, which FindByCpid and ReplaceByCpid skip.
  std::vector<PackagePtr> items_;
};

}  // namespace install
