#include "emergency/update_mgr.h"

#include "emergency/http_client.h"

#include "emergency/area_filter.h"
#include "emergency/debug_log.h"
#include "emergency/download_mgr.h"
#include "emergency/file_digest.h"
#include "emergency/ini_lib.h"
#include "emergency/install_mgr.h"
#include "emergency/package_signature.h"
#include "emergency/process_utils.h"
#include "platform/files.h"
#include "platform/paths.h"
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
  PackageFile = AppDir + "ZelEmergency.dat";
  const std::string& builtIn = ReadNetType() == 0 ? settings_.manifestUrl : settings_.altManifestUrl;
  // A missing ZelEmergency.ini gives the empty address on purpose: such a
  // folder is not set up for emergency updates and the pass stops at the
  // manifest download.
  ManifestUrl = ReadIniString(AppDir + "ZelEmergency.ini", "system", "EmergencyConfigUrl", builtIn);
  // An update service with its own certificate authority names its bundle;
  // verification itself is never switched off.
  if (!settings_.caFile.empty()) GetHttpClient()->SetCaFile(settings_.caFile);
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
  // gets its old files back before anything else happens. When that fails the
  // install step tries once more and refuses to go on.
  TInstallMgr& installer = InstallMgr();
  installer.SetRootDir(AppDir);
  installer.Backups().RecoverUnfinished();
  if (platform::FileExists(ManifestFile)) platform::DeleteFile(ManifestFile);
  PassResult result = PassResult::kFailed;
  bool ok = DownloadMgr().Download(ManifestUrl, ManifestFile) == 0 && LoadSetupInfo();
  // A region the update is not for, or files that are already current: the
  // pass ends without anything to do, which is no failure.
  if (ok && !(CheckArea() && CheckFiles())) {
    result = PassResult::kNothingToDo;
    ok = false;
  }
  ok = ok && DownloadMgr().Download(SetupInfo.PackageUrl, PackageFile) == 0 && CheckPackage();
  if (ok) {
    installer.SetCopyRetry(settings_.copyRetry);
    ok = installer.Install(PackageFile, AppDir) == kInstallOk;
  }
  if (ok) {
    DeletePackage();
    RestartProduct();
    result = PassResult::kUpdated;
  }
  RunFile(AppDir + kCompanionProgram);
  return result;
}

bool TUpdateMgr::LoadSetupInfo() {
  SetupInfo.Clear();
  SetupInfo.NetType = ReadNetType();
  return SetupInfo.LoadFromFile(ManifestFile);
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
  if (VerifyPackage(PackageFile, SetupInfo.PackageSha256, SetupInfo.PackageSignature, settings_.packagePublicKey,
                    error))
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
  if (SetupInfo.RestartIfRunning && FindRunningProduct(program, pid)) KillProcessAndWait(pid, settings_.killWaitMs);
  RunFile(program);
}

}  // namespace emergency
