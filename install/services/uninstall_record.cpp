/*
 * Keeps the uninstall record both in memory and in its ini file. The constructor reads the product
 * section and the installation folder. Each mark or folder change first updates the in-memory
 * copy, then writes that single key to the file at once. Only the first failed write is kept as
 * WriteFailure; later failures leave it unchanged.
 */
#include "install/services/uninstall_record.h"

#include <algorithm>

#include "install/services/ini_file.h"
#include "install/services/ini_utils.h"
#include "install/services/log.h"
#include "platform/last_error.h"

namespace install {

TUnInstallRecordMgr::TUnInstallRecordMgr(std::string filePath) : filePath_(std::move(filePath)) {
  // If the file does not load, lines_ and installFolder_ stay empty.
  if (auto ini = IniFile::Load(filePath_)) {
    lines_ = ini->Entries(kUnInstallProductSection);
    installFolder_ = ini->ReadString(kInstallationSection, kInstallationFolderKey);
  }
}

void TUnInstallRecordMgr::SetInstallFolder(std::string_view folder) {
  installFolder_ = folder;
  std::string dropped;
  if (!WriteIniString(filePath_, kInstallationSection, kInstallationFolderKey, dropped, folder) &&
      writeFailure_.empty()) {
    // The system error is read right after the write that failed.
    writeFailure_ = SystemFailureText("写入文件", filePath_, platform::GetLastError());
  }
}

int TUnInstallRecordMgr::InstalledCount() const {
  // Only the exact value "1" counts; values such as "2", "yes" or "0" do not.
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [](const auto& l) { return l.second == "1"; }));
}

void TUnInstallRecordMgr::MarkInstalled(std::string_view productId) { Mark(productId, "1"); }

void TUnInstallRecordMgr::MarkUninstalled(std::string_view productId) { Mark(productId, "0"); }

void TUnInstallRecordMgr::Mark(std::string_view productId, std::string_view value) {
  if (productId.empty()) return;
  // The product is looked up by its exact key, so marking the same id twice updates one line
  // instead of adding a second.
  auto it = std::find_if(lines_.begin(), lines_.end(), [&](const auto& l) { return l.first == productId; });
  if (it == lines_.end())
    lines_.emplace_back(productId, value);
  else
    it->second = value;
  std::string dropped;
  // The key is written even when its value did not change. If the write fails, the list still
  // keeps the new value.
  if (!WriteIniString(filePath_, kUnInstallProductSection, productId, dropped, value) && writeFailure_.empty()) {
    writeFailure_ = SystemFailureText("写入文件", filePath_, platform::GetLastError());
  }
}

}  // namespace install
