#include "install/device/rkx_public_upgrade.h"

#include <fmt/printf.h>

#include "install/device/upgrade_package.h"
#include "install/services/disk_info.h"
#include "install/services/log.h"
#include "install/services/version_text.h"
#include "install/services/zip_forge.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

std::string LowerVersion(const std::string& a, const std::string& b) {
  // Versions compare in their normalised form, byte by byte; a text that does
  // not normalise compares as written.
  const std::string na = NormalizeVersion(a), nb = NormalizeVersion(b);
  const std::string& ka = na.empty() ? a : na;
  const std::string& kb = nb.empty() ? b : nb;
  return ka < kb ? a : b;
}

TRKXPublicUpgrade::TRKXPublicUpgrade(std::string publicDrive, std::string sourceDir, PackagePtr package,
                                     std::string programDir)
    : publicDrive_(std::move(publicDrive)),
      sourceDir_(platform::IncludeTrailingBackslash(sourceDir)),
      package_(std::move(package)),
      programDir_(platform::IncludeTrailingBackslash(programDir)) {}

bool TRKXPublicUpgrade::MergeZipFile(const std::string& upgradeDir, const std::string& packageFile,
                                     const std::string& productCode) {
  WriteLog("begin MergerZipFile");
  const auto old = ParseUpgradePackageName(platform::ExtractFileName(packageFile));
  std::string error;
  // The new package's files replace the waiting package's whatever their
  // times: the new package is the later version.
  if (!ForgeReplaceZipFiles(packageFile, sourceDir_, kZipReplaceAlways, "*.*", error)) {
    errorText_ = fmt::sprintf("升级文件%s压缩至升级包%s失败", sourceDir_, packageFile);
    WriteLog(errorText_ + ":" + error);
    return false;
  }
  const std::string minVer = package_->MinVer();
  const std::string base = old && !old->baseVersion.empty() ? LowerVersion(old->baseVersion, minVer) : minVer;
  const auto crc = FileCrc32(packageFile);
  const std::string newName =
      upgradeDir + MakeUpgradePackageName(productCode, base, package_->Version(), crc ? CrcText(*crc) : "");
  if (newName != packageFile && !platform::MoveFile(packageFile, newName, platform::kMoveFileReplaceExisting)) {
    errorText_ = fmt::sprintf("重命名文件%s为%s失败", packageFile, newName);
    return false;
  }
  return true;
}

bool TRKXPublicUpgrade::NewZipFile(const std::string& upgradeDir, const std::string& productCode) {
  const std::string temp = programDir_ + "temp\\" + NewGuidText() + "\\";
  platform::ForceDirectories(temp);
  const std::string zip = temp + "tempPakcage.zip";
  bool ok = false;
  std::string error;
  if (!ForgeZipFiles(sourceDir_, zip, error, "*.*")) {
    errorText_ = "压缩文件[" + sourceDir_ + "]失败";
    WriteLog(errorText_ + ":" + error);
  } else {
    const auto crc = FileCrc32(zip);
    const std::string name = MakeUpgradePackageName(productCode, package_->MinVer(), package_->Version(),
                                                    crc ? CrcText(*crc) : "");
    if (!platform::MoveFile(zip, temp + name)) {
      errorText_ = fmt::sprintf("重命名文件%s为%s失败", zip, temp + name);
    } else if (!platform::CopyFile(temp + name, upgradeDir + name, false)) {
      errorText_ = "拷贝升级文件至开放区升级目录失败。";
    } else {
      ok = true;
    }
  }
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(temp));
  return ok;
}

bool TRKXPublicUpgrade::UpgradePubUpdateFiles(const std::string& productCode) {
  errorText_.clear();
  if (!package_ || !package_->Selected() || !platform::DirectoryExists(sourceDir_)) return true;
  WriteLog("begin PackageUpgrade:" + productCode);
  if (publicDrive_.empty()) {
    errorText_ = "未找到漫钥盘开放区盘符，无法写入升级包。";
    return false;
  }
  const std::string upgradeDir = publicDrive_ + "\\RoamKey\\Upgrade\\";
  platform::ForceDirectories(upgradeDir);
  std::string searchError;
  const std::string existing = FindUpgradePackage(upgradeDir, productCode, searchError);
  if (!searchError.empty()) {
    WriteLog("获取目录[" + upgradeDir + "]的产品升级包失败:" + searchError);
  }
  const bool ok = existing.empty() ? NewZipFile(upgradeDir, productCode) : MergeZipFile(upgradeDir, existing, productCode);
  if (ok) WriteLog("end PackageUpgrade");
  return ok;
}

}  // namespace install
