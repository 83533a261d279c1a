/*
 * Performs the private-area side of adding a sub-application on a worker thread. It works in
 * steps: merge the source files into the product's archive, record the apps code and files in
 * RKXBASE.zip and the local mirror, rename the database, commit the public area through the
 * caller's callback, then register the product in the device's XML lists. Each step writes
 * message_ on failure, and the chain stops at the first false. All files pass through a work
 * folder under the program folder, which the destructor deletes after joining the thread.
 */
#include "install/device/rkx_add_sub_app_thread.h"

#include <exception>
#include <functional>
#include <vector>

#include <fmt/printf.h>

#include "install/device/device_xml.h"
#include "install/device/rkx_public_upgrade.h"
#include "install/device/vobl_rw.h"
#include "install/device/device_names.h"
#include "install/services/dir_tree.h"
#include "install/services/disk_info.h"
#include "install/services/ini_utils.h"
#include "install/services/log.h"
#include "install/services/zip_forge.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/winpath.h"

namespace install {

// workDir_ is fixed per program folder, not per run, so two workers with one programDir would
// share it.
TRKXAddSubAppThread::TRKXAddSubAppThread(std::string publicDrive, std::string sourceDir, PackagePtr package,
                                         RKXApplistRecPtr record, std::string localMirror, std::string programDir)
    : publicDrive_(std::move(publicDrive)),
      sourceDir_(platform::IncludeTrailingBackslash(sourceDir)),
      package_(std::move(package)),
      record_(std::move(record)),
      localMirror_(std::move(localMirror)),
      workDir_(platform::IncludeTrailingBackslash(programDir) + "Addsubapptemp\\") {}

// Joining first keeps the work folder in place while Execute may still use it.
TRKXAddSubAppThread::~TRKXAddSubAppThread() {
  if (thread_.joinable()) thread_.join();
  platform::DeleteFolderTree(platform::ExcludeTrailingBackslash(workDir_));
}

// Starts the thread only once; a second call while the thread is joinable does nothing.
void TRKXAddSubAppThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TRKXAddSubAppThread::SetPublicStep(std::function<bool(std::string&)> commit, std::function<void()> undo) {
  commitPublic_ = std::move(commit);
  undoPublic_ = std::move(undo);
}

// A thrown exception counts as failure with its text as the message. The public undo runs only
// when the public commit had succeeded, and completed_ is set after that, so the waiting caller
// sees the final state.
void TRKXAddSubAppThread::Execute() {
  try {
    success_ = AddToSoftArchive() && UpdateRKXDifference() && RenameDataBase() && CommitPublic() && RegisterApp();
  } catch (const std::exception& e) {
    success_ = false;
    message_ = e.what();
  }
  if (!success_ && publicCommitted_ && undoPublic_) undoPublic_();
  completed_ = true;
}

// With no commit callback the step succeeds, and no undo will be attempted.
bool TRKXAddSubAppThread::CommitPublic() {
  if (!commitPublic_) return true;
  if (!commitPublic_(message_)) return false;
  publicCommitted_ = true;
  return true;
}

bool TRKXAddSubAppThread::ReadPrivate(const std::string& name, const std::string& local) {
  currentFile_ = local;
  std::string msg;
  if (Vobl_RW_ReadFile(name, local, msg)) return true;
  message_ = "从私密区读取文件[" + name + "失败：" + msg;
  return false;
}

// The archive is named by the record's descriptor. It is checked with IsPlainName before it
// becomes a local path, and every source file replaces its copy in the archive.
bool TRKXAddSubAppThread::AddToSoftArchive() {
  platform::ForceDirectories(workDir_);
  if (!record_) {
    message_ = "漫钥盘上未找到产品[" + package_->SysCpid() + "]的安装信息。";
    return false;
  }
  archiveName_ = record_->SoftCfg.RevertFileName;
  if (!IsPlainName(archiveName_)) {
    message_ = "从私密区读取文件[" + archiveName_ + "失败：文件名不正确。";
    return false;
  }
  const std::string local = workDir_ + archiveName_;
  if (!ReadPrivate(archiveName_, local)) return false;
  std::string error, msg;
  if (!ForgeReplaceZipFiles(local, sourceDir_, kZipReplaceAlways, "*.*", error)) {
    message_ = fmt::sprintf("升级文件%s压缩至升级包%s失败", sourceDir_, local);
    WriteLog(message_ + ":" + error);
    return false;
  }
  if (!Vobl_RW_WriteFile(local, archiveName_, msg)) {
    message_ = "办税软件包写入私密区失败。";
    WriteLog(message_ + msg);
    return false;
  }
  return true;
}

// Only RKXStatic.cfg is unpacked from the base. It is edited in a staging folder together with the
// sub-application's files under AppsLib\<code>\, and the staging folder is zipped back over the
// base.
bool TRKXAddSubAppThread::UpdateRKXDifference() {
  const std::string appsCode = package_->AppsCode();
  if (!IsPlainName(appsCode)) {
    message_ = "产品包的AppsCode[" + appsCode + "]不正确。";
    return false;
  }
  const std::string base = workDir_ + "RKXBASE.zip";
  if (!ReadPrivate("RKXBASE.zip", base)) return false;
  const std::string unpacked = workDir_ + "base\\";
  std::string error, msg;
  if (!ForgeUnZipFiles(base, unpacked, error, "RKXStatic.cfg")) {
    message_ = error;
    return false;
  }
  // The archive's copy of the static configuration learns the new apps code.
  const std::string stage = workDir_ + "stage\\";
  const std::string cfg = stage + "AppConfig\\AppInfo\\RKXStatic.cfg";
  platform::ForceDirectories(platform::ExtractFilePath(cfg));
  platform::CopyFile(unpacked + "AppConfig\\AppInfo\\RKXStatic.cfg", cfg, false);
  std::string oldCode;
  ReadIniString(cfg, "StaticInfo", "AppsCode", oldCode, "");
  oldCode = platform::Trim(oldCode);
  // An upgrade run again, or the same sub-application upgraded once more,
  // does not list its code twice.
  bool listed = false;
  for (const std::string& code : platform::Split(oldCode, '-')) listed = listed || code == appsCode;
  // Codes are joined with "-". For example "A-B" plus "C" gives "A-B-C", "A-B" plus "B" stays
  // "A-B", and "" plus "C" gives "C".
  const std::string newCode = listed ? oldCode : oldCode.empty() ? appsCode : oldCode + "-" + appsCode;
  if (!WriteIniString(cfg, "StaticInfo", "AppsCode", error, newCode)) {
    message_ = error;
    return false;
  }
  const std::string appsLib = "AppConfig\\Difference\\AppsLib\\" + appsCode + "\\";
  CopyDirTree(sourceDir_, stage + appsLib);
  if (!ForgeReplaceZipFiles(base, stage, kZipReplaceAlways, "*.*", error)) {
    message_ = error;
    return false;
  }
  // The mirror gets the AppsLib folder from the updated base before the base is written to the
  // device.
  if (!localMirror_.empty()) {
    const std::string scratch = workDir_ + "mirror\\";
    if (!ForgeUnZipFiles(base, scratch, error, "*.*")) {
      message_ = error;
      return false;
    }
    CopyDirTree(scratch + appsLib, platform::IncludeTrailingBackslash(localMirror_) + appsLib);
  }
  if (!Vobl_RW_WriteFile(base, "RKXBASE.zip", msg)) {
    message_ = "UpdateRKXDifference 私密区写入文件：RKXBASE.zip失败";
    WriteLog(message_);
    WriteLog(msg);
    return false;
  }
  return true;
}

// Always succeeds. The database is moved only when the temporary file exists and the new name is
// free, so a repeated run leaves an earlier rename alone.
bool TRKXAddSubAppThread::RenameDataBase() {
  const std::string temp = package_->TempDataBase(), renamed = package_->ReNameDataBase();
  if (publicDrive_.empty() || temp.empty() || renamed.empty() || !record_) return true;
  const std::string folder = record_->SoftCfg.RKXYwxtPath;
  if (platform::FileExists(folder + temp) && !platform::FileExists(folder + renamed))
    platform::MoveFile(folder + temp, folder + renamed);
  return true;
}

namespace {

// Overwrites the attribute if present, otherwise adds it.
void SetAttribute(xmlNode* node, const std::string& name, const std::string& value) {
  xmlSetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()), reinterpret_cast<const xmlChar*>(value.c_str()));
}

// The entry the installer added for the product before, updated in place, or
// a new one: an upgrade run again does not list the product twice.
void PutEntry(xmlNode* root, const std::function<bool(xmlNode*)>& same,
              const std::vector<std::pair<std::string, std::string>>& attributes) {
  // Only the first matching entry is updated; its other attributes stay as they were.
  for (xmlNode* app : devicexml::Children(root, "app", true)) {
    if (!same(app)) continue;
    for (const auto& [name, value] : attributes) SetAttribute(app, name, value);
    return;
  }
  devicexml::AppendElement(root, "app", attributes);
}

}  // namespace

// Returns null with message_ set when the read or the parse fails.
devicexml::DocPtr TRKXAddSubAppThread::ReadList(const std::string& name, const std::string& local) {
  if (!ReadPrivate(name, local)) return nullptr;
  std::string error;
  auto doc = devicexml::Load(local, error);
  if (!doc) message_ = "解析" + name + "文件失败：" + error;
  return doc;
}

// APPINFO.XML and APPDEF.XML first, the product list APPLIST.XML last: the
// list carries the product's new version, which the device may only show
// once everything else is in place.
bool TRKXAddSubAppThread::RegisterApp() {
  std::string error, msg;
  const std::string info = workDir_ + "APPINFO.XML";
  auto infoDoc = ReadList("APPINFO.XML", info);
  if (!infoDoc) return false;
  const std::string code = package_->SysCpid();
  PutEntry(xmlDocGetRootElement(infoDoc.get()), [&](xmlNode* app) { return devicexml::Attribute(app, "cpbm") == code; },
           {{"cpbm", code}, {"apppath", package_->InstalledPath()}});
  if (!devicexml::Save(infoDoc.get(), info, error)) {
    message_ = error;
    return false;
  }
  if (!Vobl_RW_WriteFile(info, "APPINFO.XML", msg)) {
    message_ = "私密区写入文件：APPINFO.XML失败:" + msg;
    return false;
  }

  const std::string list = workDir_ + "APPLIST.XML";
  auto doc = ReadList("APPLIST.XML", list);
  if (!doc) return false;
  // The entry names the product's own software, so that the device reads it
  // back with the product's descriptor: an entry under another name (or
  // none) would stand for the product without its folders.
  std::vector<std::pair<std::string, std::string>> attributes{{"softname", record_->SoftName}};
  if (!record_->SoftName2.empty()) attributes.emplace_back("softname2", record_->SoftName2);
  for (auto& a : std::vector<std::pair<std::string, std::string>>{{"sfbbkzapp", "1"},
                                                                   {"lxapp", "2"},
                                                                   {"cpbm", code},
                                                                   {"appfile", package_->VerControlFile()},
                                                                   {"bbh", package_->Version()},
                                                                   {"uppath", "%YWXTPATH%"}})
    attributes.push_back(std::move(a));
  PutEntry(
      xmlDocGetRootElement(doc.get()),
      [&](xmlNode* app) {
        return devicexml::Attribute(app, "sfbbkzapp") == "1" && devicexml::Attribute(app, "lxapp") == "2" &&
               devicexml::Attribute(app, "cpbm") == code;
      },
      attributes);
  if (!devicexml::Save(doc.get(), list, error)) {
    message_ = error;
    return false;
  }
  if (!Vobl_RW_WriteFile(list, "APPDEF.XML", msg)) {
    message_ = "私密区写入文件：APPDEF.XML失败:" + msg;
    return false;
  }
  // The public copy is replaced only when it already exists there.
  if (!publicDrive_.empty()) {
    const std::string publicList = publicDrive_ + "\\RoamKey\\APPLIST.XML";
    if (platform::FileExists(publicList) && !ReplacePublicFile(list, publicList)) {
      message_ = "替换开放区文件[" + publicList + "]失败。";
      return false;
    }
  }
  const bool ok = Vobl_RW_WriteFile(list, "APPLIST.XML", msg);
  if (!ok) message_ = "私密区写入文件：APPLIST.XML失败:" + msg;
  // The local copies are removed only on this path; an earlier failure leaves them for the
  // destructor's folder removal.
  platform::DeleteFile(list);
  platform::DeleteFile(info);
  return ok;
}

}  // namespace install
