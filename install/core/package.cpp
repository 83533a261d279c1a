/*
 * Implements a package that reads its setup file and install document from its own folder, and the
 * ordered list that holds packages by shared pointer. The constructor works out both file paths
 * and a size estimate from the folder. Load reads the setup file before the install document and
 * stops at the first one that is missing, and SavePck writes both back. Version and MinVer prefer
 * the run-time values given to SetRunVersions until a setter clears them. The list's members that
 * take an index ignore, or answer null for, an index outside 0..Count()-1.
 */
#include "install/core/package.h"

#include "install/services/archive_extract.h"
#include "install/services/disk_info.h"
#include "install/services/dir_tree.h"
#include "install/services/event_threads.h"
#include "install/services/log.h"
#include "install/services/version_text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

namespace {
constexpr char kSetupFileName[] = "ZelSetup.ini";
constexpr char kInstallXmlName[] = "install.xml";
// A printf-style message that takes the full path of the missing file; both load steps log it.
constexpr char kMissingParamFile[] = "未找到参数配置文件[%s]，请检查。";
}  // namespace

// With an empty folder, as AddNew and InsertNew pass, every path stays empty and packSize_ stays
// 0, so such a package gets its fields only through the setters.
TPackage::TPackage(std::string_view folder) : meta_(std::make_unique<TPackMeta>()) {
  if (!folder.empty()) {
    srcPath_ = platform::IncludeTrailingBackslash(folder);
    installXmlFile_ = srcPath_ + kInstallXmlName;
    setupFile_ = srcPath_ + kSetupFileName;
    // This points the meta object at the setup file before any Load. LoadMetaData sets the path
    // again in case SetSetupFile has changed it.
    meta_->SetFileName(setupFile_);
    // Room for the unpacked product: one and a half times the archives, from
    // the folder's full 64-bit size (packages beyond 2 GB are counted whole).
    packSize_ = GetDirSize(srcPath_, false) * 3 / 2;
  }
}

TPackage::~TPackage() = default;

// installedVer_ is stored as given and passed through AddVersionPrefix on every read.
std::string TPackage::InstalledVer() const { return AddVersionPrefix(installedVer_); }

std::string TPackage::MinVer() const {
  // For example, after SetRunVersions("2.1", "1.0") this returns "1.0" through AddVersionPrefix.
  // After a later SetMinVer it falls back to the setup file's text.
  return runMinVer_ ? AddVersionPrefix(*runMinVer_) : meta_->SetUpInfo().MinVer();
}

std::string TPackage::Version() const {
  return runVersion_ ? AddVersionPrefix(*runVersion_) : meta_->SetUpInfo().Version();
}

void TPackage::SetMinVer(std::string_view v) {
  // Dropping the run value first makes the new setup-file text show in MinVer at once. Without the
  // reset, MinVer would keep returning the run value.
  runMinVer_.reset();
  meta_->SetUpInfo().SetMinVer(v);
}

void TPackage::SetVersion(std::string_view v) {
  runVersion_.reset();
  meta_->SetUpInfo().SetVersion(v);
}

std::string TPackage::ShippedVersion() const { return meta_->SetUpInfo().Version(); }

// Both values are engaged together, so an empty minVer still overrides the setup file's value.
void TPackage::SetRunVersions(std::string_view version, std::string_view minVer) {
  runVersion_ = std::string(version);
  runMinVer_ = std::string(minVer);
}

int TPackage::LoadMetaData() {
  // Returns whatever meta_->Load returns when the file exists. Otherwise it logs the path and
  // gives -1.
  return LoggedStep("TPackage", "LoadMetaData", [&] {
    meta_->SetFileName(setupFile_);
    if (platform::FileExists(setupFile_)) return meta_->Load();
    WriteLogFmt(kMissingParamFile, setupFile_);
    return -1;
  });
}

int TPackage::LoadInstallXml() {
  return LoggedStep("TPackage", "LoadInstallXml", [&] {
    if (platform::FileExists(installXmlFile_)) {
      // The loaded document replaces any earlier one, and the step reports 0 whatever LoadINSTALL
      // produced.
      installXml_ = LoadINSTALL(installXmlFile_);
      return 0;
    }
    WriteLogFmt(kMissingParamFile, installXmlFile_);
    return -1;
  });
}

int TPackage::Load() {
  // The install document is read only after the setup file loaded with 0. Any nonzero result is
  // reported as -1.
  if (LoadMetaData() != 0) return -1;
  if (LoadInstallXml() != 0) return -1;
  return 0;
}

int TPackage::SavePck() {
  return LoggedStep("TPackage", "SavePck", [&](const MethodLog& log) {
    // The setup file is saved first in every case, and its result is not looked at; only a failed
    // write of the install document makes this return -1.
    meta_->Save();
    if (installXml_) {
      // The document is written as it declares itself, so that its encoding
      // declaration and its bytes agree.
      const std::string xml = installXml_->XML();
      // The folder is created first, so the document can be written even if its folder no longer
      // exists.
      platform::ForceDirectories(platform::ExtractFileDir(installXmlFile_));
      if (!platform::WriteStringToFile(installXmlFile_, xml)) {
        // The system error text is read straight after the failed write, before another call can
        // change it.
        log.Error("cannot write " + installXmlFile_ + ": " + GetLastErrorText(platform::GetLastError()));
        return -1;
      }
    }
    return 0;
  });
}

// An out-of-range index gives nullptr. An entry may itself be null, for example after Put with
// nullptr.
PackagePtr TPackages::Items(int index) const { return InRange(index) ? items_[static_cast<size_t>(index)] : nullptr; }

PackagePtr TPackages::FindByCpid(std::string_view code) const {
  // Returns the first match in list order, comparing the ids with SameText and skipping null
  // entries.
  for (const auto& p : items_)
    if (p && platform::SameText(p->SysCpid(), code)) return p;
  return nullptr;
}

// An index outside 0..Count()-1 is ignored, so Put never grows the list.
void TPackages::Put(int index, PackagePtr package) {
  if (InRange(index)) items_[static_cast<size_t>(index)] = std::move(package);
}

// Only the first matching entry is replaced. If nothing matches, the package is dropped and the
// list stays as it was.
void TPackages::ReplaceByCpid(std::string_view code, PackagePtr package) {
  for (auto& p : items_) {
    if (p && platform::SameText(p->SysCpid(), code)) {
      p = std::move(package);
      return;
    }
  }
}

// The new package has no folder and carries only the given id until its setters are called. Its
// index is returned, and the package itself is handed back through the out parameter.
int TPackages::AddNew(std::string_view code, PackagePtr& package) {
  package = std::make_shared<TPackage>("");
  package->SetSysCpid(code);
  return Add(package);
}

int TPackages::Add(PackagePtr package) {
  items_.push_back(std::move(package));
  // The new item is last, so a list that held 3 items returns index 3.
  return Count() - 1;
}

void TPackages::Delete(int index) {
  // Later items shift down by one, so a caller deleting several items walks from the end, as
  // DoProcess does.
  if (InRange(index)) items_.erase(items_.begin() + index);
}

PackagePtr TPackages::InsertNew(int index, std::string_view code) {
  // InRange excludes Count(), so this can only insert before an existing item and cannot append.
  // An out-of-range index returns nullptr and inserts nothing.
  if (!InRange(index)) return nullptr;
  auto package = std::make_shared<TPackage>("");
  package->SetSysCpid(code);
  items_.insert(items_.begin() + index, package);
  return package;
}

}  // namespace install
