#include "emergency/update_mgr.h"

#include <fmt/printf.h>

#include "emergency/area_filter.h"
#include "emergency/debug_log.h"
#include "emergency/download_mgr.h"
#include "emergency/file_digest.h"
#include "emergency/http_url.h"
#include "emergency/ini_lib.h"
#include "emergency/install_mgr.h"
#include "emergency/package_signature.h"
#include "emergency/http_client.h"
#include "emergency/process_utils.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace emergency {
namespace {
constexpr const char* kCompanionProgram = "norvanebgup.exe";
}  // namespace

TUpdateMgr::TUpdateMgr()
    : TUpdateMgr(platform::GetModuleDir(),
                 TUpdaterSettings::Load(platform::ChangeFileExt(platform::GetModuleFileName(), ".ini"))) {}

TUpdateMgr::TUpdateMgr(std::string appDir, TUpdaterSettings settings)
    : AppDir(platform::IncludeTrailingBackslash(appDir)), settings_(std::move(settings)) {
  ManifestFile = AppDir + "ZelEmergency.json";
  SealFile = ManifestFile + ".sig";
  PackageFile = AppDir + "ZelEmergency.dat";
  const std::string& builtIn = ReadNetType() == 0 ? settings_.manifestUrl : settings_.altManifestUrl;
  // A missing ZelEmergency.ini gives the empty address on purpose: such a
  // folder is not set up for emergency updates and the pass stops at the
  // manifest download.
  ManifestUrl = ReadIniString(AppDir + "ZelEmergency.ini", "system", "EmergencyConfigUrl", builtIn);
  // An update service with its own certificate authority names its bundle;
  // verification itself is never switched off.
  if (!settings_.caFile.empty()) GetHttpClient()->SetCaFile(settings_.caFile);
  GetHttpClient()->SetMaxDownloadSize(settings_.maxDownloadSize);
  GetHttpClient()->SetTimeLimits(settings_.downloadTimeoutSec * 1000, settings_.minSpeedBytesPerSec,
                                 settings_.minSpeedWindowSec * 1000);
}

TUpdateMgr& UpdateMgr() {
  static TUpdateMgr manager;
  return manager;
}

int TUpdateMgr::ReadNetType() const {
  return static_cast<int>(ReadIniInteger(AppDir + "IPD.DAT", "MAIN", "NETTYPE", 0));
}

TUpdateMgr::PassResult TUpdateMgr::Run() {
  // An update killed half way left a journal beside its backups: the folder
  // gets its old files back before anything else happens. While that fails
  // (or a work folder is a link) the pass changes nothing.
  TInstallMgr& installer = InstallMgr();
  installer.SetRootDir(AppDir);
  PassResult result = PassResult::kFailed;
  bool ok = installer.RecoverUnfinished();
  if (!settings_.requireSignature)
    WriteLog("警告: 签名校验已关闭 (RequireSignature=0), 清单和升级包不经签名即被接受.");
  for (const std::string& file : {ManifestFile, SealFile})
    if (platform::FileExists(file)) platform::DeleteFile(file);
  ok = ok && FetchManifest() && LoadSetupInfo() && SetupFileIsNotTheUpdater();
  // A region the update is not for, or files that are already current: the
  // pass ends without anything to do, which is no failure.
  if (ok && !(CheckArea() && CheckFiles())) {
    result = PassResult::kNothingToDo;
    ok = false;
  }
  if (ok && DownloadMgr().Download(SetupInfo.PackageUrl, PackageFile) != 0) {
    platform::DeleteFile(GetHttpClient()->GetTempFileName(PackageFile));
    ok = false;
  }
  ok = ok && CheckPackage();
  if (ok) {
    installer.SetCopyRetry(settings_.copyRetry);
    ok = installer.Install(PackageFile, AppDir) == kInstallOk;
  }
  if (ok) {
    DeletePackage();
    RestartProduct();
    result = PassResult::kUpdated;
  }
  if (result != PassResult::kFailed) RecordSequence();
  RunFile(AppDir + kCompanionProgram);
  return result;
}

// Signatures are required unless the settings turn that off: without a key
// to check them with, or a product to hold manifests to, nothing can be
// accepted.
bool TUpdateMgr::SignatureSettingsUsable() const {
  if (!settings_.requireSignature) return true;
  if (platform::Trim(settings_.packagePublicKey).empty()) {
    WriteLog("未设置升级公钥 [settings] PackagePublicKey, 拒绝升级.");
    return false;
  }
  if (settings_.product.empty()) {
    WriteLog("未设置本目录的产品代码 [settings] Product, 拒绝升级.");
    return false;
  }
  return true;
}

// What was fetched for a refused manifest is no file of the folder.
bool TUpdateMgr::RefuseManifest(const std::string& why) {
  WriteLogFmt("拒绝升级清单: %s. [%s]", why, MaskUrlPassword(ManifestUrl));
  for (const std::string& file : {ManifestFile, SealFile}) {
    platform::DeleteFile(file);
    platform::DeleteFile(GetHttpClient()->GetTempFileName(file));
  }
  manifestBytes_.clear();
  return false;
}

// The manifest and its signature file are fetched and checked before a
// single field of the manifest is read; what is parsed afterwards are the
// very bytes that were checked.
bool TUpdateMgr::FetchManifest() {
  manifestBytes_.clear();
  sealed_ = false;
  const int fetched = DownloadMgr().Download(ManifestUrl, ManifestFile, settings_.maxManifestSize);
  if (fetched != 0) {
    platform::DeleteFile(GetHttpClient()->GetTempFileName(ManifestFile));
    return false;
  }
  if (!SignatureSettingsUsable()) return RefuseManifest("无法校验清单签名");
  std::optional<std::string> bytes = platform::ReadFileToString(ManifestFile);
  if (!bytes) return RefuseManifest("无法读取清单文件");
  if (!settings_.requireSignature) {
    manifestBytes_ = std::move(*bytes);
    return true;
  }
  if (DownloadMgr().Download(ManifestSealUrl(ManifestUrl), SealFile, kMaxSealSize) != 0)
    return RefuseManifest("没有清单签名文件 " + ManifestSealUrl(MaskUrlPassword(ManifestUrl)));
  std::optional<std::string> sealText = platform::ReadFileToString(SealFile);
  std::string error;
  TManifestSeal seal;
  if (!sealText || !VerifyManifest(settings_.packagePublicKey, *bytes, *sealText, seal, error))
    return RefuseManifest(sealText ? error : "无法读取清单签名文件");
  if (seal.product != settings_.product)
    return RefuseManifest(fmt::sprintf("清单是产品[%s]的, 不是本目录的产品[%s]", seal.product, settings_.product));
  // An older manifest, even one genuinely signed, would take the folder back
  // to what an earlier pass replaced.
  if (seal.sequence < settings_.manifestSequence)
    return RefuseManifest(fmt::sprintf("清单序号 %d 低于已接受的序号 %d, 是旧清单", seal.sequence,
                                       settings_.manifestSequence));
  manifestBytes_ = std::move(*bytes);
  sealed_ = true;
  seal_ = std::move(seal);
  return true;
}

bool TUpdateMgr::LoadSetupInfo() {
  SetupInfo.Clear();
  SetupInfo.NetType = ReadNetType();
  return SetupInfo.LoadFromBytes(manifestBytes_);
}

// A pass that would start the updater again as the product program would
// start a pass of its own, and so on: such a manifest is refused.
bool TUpdateMgr::SetupFileIsNotTheUpdater() const {
  if (SetupInfo.SetupFile.empty() || !platform::SameText(AppDir + SetupInfo.SetupFile, platform::GetModuleFileName()))
    return true;
  WriteLogFmt("清单的setupfile [%s] 是升级程序自身, 拒绝升级.", SetupInfo.SetupFile);
  return false;
}

// The sequence number of a manifest this folder accepted is kept in its
// settings, so that no older one is accepted again; only a pass that did not
// fail writes it.
void TUpdateMgr::RecordSequence() {
  if (!sealed_ || seal_.sequence <= settings_.manifestSequence || settings_.file.empty()) return;
  if (!WriteIniString(settings_.file, "settings", "ManifestSequence", std::to_string(seal_.sequence))) {
    WriteLogFmt("写入清单序号到 %s 失败. 错误号: %d", settings_.file, platform::GetLastError());
    return;
  }
  settings_.manifestSequence = seal_.sequence;
}

bool TUpdateMgr::CheckArea() {
  std::string code;
  GetAreaCode(code);
  bool allowed = AreaEnabled(code, SetupInfo.EnableCodes) && !AreaExcepted(code, SetupInfo.ExceptCodes);
  if (!allowed) WriteLogFmt("当前地区[%s]不能升级.", code);
  return allowed;
}

bool TUpdateMgr::CheckFiles() {
  for (int i = 0; i < SetupInfo.Files.Count(); ++i) {
    const TFileInfo* info = SetupInfo.Files.Items(i);
    std::string path = AppDir + info->FileName;
    if (!platform::FileExists(path)) return true;
    if (GetFileMd5(path) != info->Md5) return true;
  }
  WriteLog("MD5码与本地文件比较完全相同，不需要升级.");
  return false;
}

void TUpdateMgr::DeletePackage() { platform::DeleteFile(PackageFile); }

// The package comes from the network: when the manifest gives its digest or
// the settings require a signature, a package that does not match is deleted
// and nothing of it is installed.
bool TUpdateMgr::CheckPackage() {
  std::string error;
  const std::string key = settings_.requireSignature ? settings_.packagePublicKey : std::string();
  if (VerifyPackage(PackageFile, SetupInfo.PackageSha256, SetupInfo.PackageSignature, key, error))
    return true;
  WriteLogFmt("升级包校验失败, 不予安装: %s. [%s]", error, SetupInfo.PackageUrl);
  DeletePackage();
  return false;
}

// The product program as it was started. Windows keeps the path a process
// was started from, so the running product is found by that path even after
// the install moved its image aside into _DeleteFiles\ (a running image can
// be renamed but not replaced). This host reports an image by where it lies
// now, so a product that was moved aside is looked for at its new place.
bool TUpdateMgr::FindRunningProduct(const std::string& program, uint32_t& pid) const {
  if (FindProcessByPath(program, pid)) return true;
  const std::string aside = InstallMgr().MovedAsideTo(program);
  return !aside.empty() && FindProcessByPath(aside, pid);
}

void TUpdateMgr::RestartProduct() {
  if (SetupInfo.SetupFile.empty()) return;
  std::string program = AppDir + SetupInfo.SetupFile;
  if (!platform::FileExists(program)) return;
  uint32_t pid = 0;
  if (StartedByRestart) {
    WriteLogFmt("本次升级由升级后重启的程序启动, 不再重启 [%s].", program);
    return;
  }
  if (SetupInfo.RestartIfRunning && FindRunningProduct(program, pid)) KillProcessAndWait(pid, settings_.killWaitMs);
  RunFileMarkedAsRestart(program);
}

}  // namespace emergency
