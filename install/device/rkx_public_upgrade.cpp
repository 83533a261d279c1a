/*
 * Puts a built product package into the device's public upgrade folder in steps that the caller
 * can spread around other work. Stage zips the source folder, or merges it into a copy of the
 * package already waiting there, inside a GUID-named folder under the program's temp folder. It
 * then copies the result beside its final place under a "~…part" name and checks its CRC-32.
 * Commit moves the waiting package aside to a "~…old" name and renames the staged one into place;
 * Undo reverses that, and Finish deletes the copy set aside. staged_, kept_ and committed_ carry
 * the state between these calls.
 */
#include "install/device/rkx_public_upgrade.h"

#include <fmt/printf.h>

#include "install/device/upgrade_package.h"
#include "install/services/disk_info.h"
#include "install/services/log.h"
#include "install/services/version_text.h"
#include "install/services/zip_forge.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

// When both texts normalise, the normalised forms decide; when only one does, its normalised form
// is compared with the other's raw text. Equal keys return b, so LowerVersion(x, x) yields the
// second argument.
std::string LowerVersion(const std::string& a, const std::string& b) {
  // Versions compare in their normalised form, byte by byte; a text that does
  // not normalise compares as written.
  const std::string na = NormalizeVersion(a), nb = NormalizeVersion(b);
  const std::string& ka = na.empty() ? a : na;
  const std::string& kb = nb.empty() ? b : nb;
  return ka < kb ? a : b;
}

bool ReplacePublicFile(const std::string& source, const std::string& dest) {
  // The copy goes to dest plus ".part" first, so dest is touched only by the final rename;
  // clearing the part file's attributes keeps a read-only leftover from an interrupted run from
  // blocking the copy.
  const std::string beside = dest + ".part";
  platform::SetFileAttributes(beside, platform::kFileAttributeNormal);
  const auto want = platform::ReadFileToString(source);
  // The source is read whole and compared with the part file's bytes after copying; an unreadable
  // source fails before any copy is made.
  bool ok = want && platform::CopyFile(source, beside, false) && platform::ReadFileToString(beside) == want;
  if (ok) {
    platform::SetFileAttributes(dest, platform::kFileAttributeNormal);
    // Dest's attributes are cleared so that a read-only old file does not stop the replacing
    // rename.
    ok = platform::MoveFile(beside, dest, platform::kMoveFileReplaceExisting);
  }
  // On any failure the part file is removed; the copy itself never wrote to dest.
  if (!ok) platform::DeleteFile(beside);
  return ok;
}

TRKXPublicUpgrade::TRKXPublicUpgrade(std::string publicDrive, std::string sourceDir, PackagePtr package,
                                     std::string programDir)
    : publicDrive_(std::move(publicDrive)),
      sourceDir_(platform::IncludeTrailingBackslash(sourceDir)),
      package_(std::move(package)),
      programDir_(platform::IncludeTrailingBackslash(programDir)) {}

TRKXPublicUpgrade::~TRKXPublicUpgrade() {
  // After Commit, staged_ names a file already renamed to final_, so committed_ guards this
  // delete.
  if (!committed_ && !staged_.empty()) platform::DeleteFile(staged_);
}

// Builds the new package in a temporary folder of the program, then copies it
// into the upgrade folder under a name the package search never matches
// ("~" + its final name + ".part") and checks the copy's CRC-32.
bool TRKXPublicUpgrade::StageFile(const std::string& builtZip, const std::string& base,
                                  const std::string& productCode) {
  // The CRC goes into the package name, so it is taken before naming; a zip whose CRC cannot be
  // read gets a name without one and is refused below, after the copy.
  const auto crc = FileCrc32(builtZip);
  const std::string name = MakeUpgradePackageName(productCode, base, package_->Version(), crc ? CrcText(*crc) : "");
  final_ = upgradeDir_ + name;
  staged_ = upgradeDir_ + "~" + name + ".part";
  // A leftover staged file from an earlier run gets its attributes cleared so that the copy can
  // overwrite it.
  platform::SetFileAttributes(staged_, platform::kFileAttributeNormal);
  if (!platform::CopyFile(builtZip, staged_, false)) {
    errorText_ = "拷贝升级文件至开放区升级目录失败。";
    platform::DeleteFile(staged_);
    // staged_ is cleared on failure so the destructor has nothing to delete.
    staged_.clear();
    return false;
  }
  // The staged copy must match the built zip's CRC; this also rejects a build whose CRC could not
  // be read.
  if (!crc || FileCrc32(staged_) != crc) {
    errorText_ = "拷贝升级文件至开放区升级目录失败：升级包[" + staged_ + "]校验不符。";
    platform::DeleteFile(staged_);
    staged_.clear();
    return false;
  }
  return true;
}

bool TRKXPublicUpgrade::MergeZipFile(const std::string& packageFile, const std::string& productCode) {
  WriteLog("begin MergerZipFile");
  // The waiting package's name yields its base version; a name that does not parse leaves old
  // empty, and the new package's MinVer is used.
  const auto old = ParseUpgradePackageName(platform::ExtractFileName(packageFile));
  // Each call works in its own GUID-named folder, removed at the end whatever the outcome; only
  // the staged copy in the upgrade folder survives.
  const std::string temp = programDir_ + "temp\\" + NewGuidText() + "\\";
  platform::ForceDirectories(temp);
  const std::string copy = temp + "mergePackage.zip";
  bool ok = false;
  std::string error;
  // The waiting package is merged in a copy: it stays whole until the new
  // one is in place.
  if (!platform::CopyFile(packageFile, copy, false)) {
    errorText_ = fmt::sprintf("升级文件%s压缩至升级包%s失败", sourceDir_, packageFile);
    WriteLog(errorText_ + ":" + GetLastErrorText(platform::GetLastError()));
  } else if (!ForgeReplaceZipFiles(copy, sourceDir_, kZipReplaceAlways, "*.*", error)) {
    // The new package's files replace the waiting package's whatever their
    // times: the new package is the later version.
    errorText_ = fmt::sprintf("升级文件%s压缩至升级包%s失败", sourceDir_, packageFile);
    WriteLog(errorText_ + ":" + error);
  } else {
    const std::string minVer = package_->MinVer();
    // The merged package also carries the waiting package's files, so it is named for the lower
    // base: a waiting package based on V2.1.003 merged with MinVer V2.1.005 keeps V2.1.003 if that
    // sorts lower.
    const std::string base = old && !old->baseVersion.empty() ? LowerVersion(old->baseVersion, minVer) : minVer;
    ok = StageFile(copy, base, productCode);
  }
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(temp));
  return ok;
}

bool TRKXPublicUpgrade::NewZipFile(const std::string& productCode) {
  const std::string temp = programDir_ + "temp\\" + NewGuidText() + "\\";
  platform::ForceDirectories(temp);
  const std::string zip = temp + "tempPakcage.zip";
  bool ok = false;
  std::string error;
  if (!ForgeZipFiles(sourceDir_, zip, error, "*.*")) {
    errorText_ = "压缩文件[" + sourceDir_ + "]失败";
    WriteLog(errorText_ + ":" + error);
  } else {
    // A new package's base is simply the package's minimum version.
    ok = StageFile(zip, package_->MinVer(), productCode);
  }
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(temp));
  return ok;
}

bool TRKXPublicUpgrade::Stage(const std::string& productCode) {
  errorText_.clear();
  // Nothing to deliver counts as success, and staged_ is left empty so that Commit and the
  // destructor also do nothing.
  if (!package_ || !package_->Selected() || !platform::DirectoryExists(sourceDir_)) return true;
  WriteLog("begin PackageUpgrade:" + productCode);
  if (publicDrive_.empty()) {
    errorText_ = "未找到漫钥盘开放区盘符，无法写入升级包。";
    return false;
  }
  // For example, public drive "F:" gives the folder "F:\RoamKey\Upgrade\".
  upgradeDir_ = publicDrive_ + "\\RoamKey\\Upgrade\\";
  platform::ForceDirectories(upgradeDir_);
  std::string searchError;
  waiting_ = FindUpgradePackage(upgradeDir_, productCode, searchError);
  // A failed search is only logged; whatever FindUpgradePackage returned still decides between
  // merging and making a new package.
  if (!searchError.empty()) {
    WriteLog("获取目录[" + upgradeDir_ + "]的产品升级包失败:" + searchError);
  }
  return waiting_.empty() ? NewZipFile(productCode) : MergeZipFile(waiting_, productCode);
}

bool TRKXPublicUpgrade::Commit() {
  // When Stage found nothing to deliver, the commit counts as success.
  if (staged_.empty()) return true;
  // The waiting package goes aside first, so that a failed rename leaves it
  // where it was and the device reads the version it had.
  if (!waiting_.empty()) {
    kept_ = upgradeDir_ + "~" + platform::ExtractFileName(waiting_) + ".old";
    platform::SetFileAttributes(kept_, platform::kFileAttributeNormal);
    // A leftover copy from an earlier run is removed first so that the rename can take its name.
    platform::DeleteFile(kept_);
    if (!platform::MoveFile(waiting_, kept_)) {
      errorText_ = fmt::sprintf("重命名文件%s为%s失败", waiting_, kept_);
      kept_.clear();
      return false;
    }
  }
  if (!platform::MoveFile(staged_, final_, platform::kMoveFileReplaceExisting)) {
    errorText_ = fmt::sprintf("重命名文件%s为%s失败", staged_, final_);
    // The copy set aside is moved back, so the folder again holds the waiting package under its
    // own name.
    if (!kept_.empty()) platform::MoveFile(kept_, waiting_);
    kept_.clear();
    return false;
  }
  committed_ = true;
  WriteLog("end PackageUpgrade");
  return true;
}

void TRKXPublicUpgrade::Undo() {
  if (!committed_) return;
  // Only the committed package is removed; staged_ is cleared too, since no file exists under that
  // name any more.
  platform::DeleteFile(final_);
  if (!kept_.empty() && !platform::MoveFile(kept_, waiting_))
    WriteLog("恢复开放区升级包[" + waiting_ + "]失败：" + GetLastErrorText(platform::GetLastError()));
  kept_.clear();
  committed_ = false;
  staged_.clear();
}

void TRKXPublicUpgrade::Finish() {
  // The waiting package is part of the new one now.
  if (committed_ && !kept_.empty()) platform::DeleteFile(kept_);
  kept_.clear();
}

bool TRKXPublicUpgrade::UpgradePubUpdateFiles(const std::string& productCode) {
  // Finish runs straight after Commit, so this path leaves no chance to Undo.
  if (!Stage(productCode) || !Commit()) return false;
  Finish();
  return true;
}

}  // namespace install
