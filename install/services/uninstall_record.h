// The uninstall record: "InstallRecord.ini" in the record folder lists, in
// section UnInstallProduct, every product ever installed into the
// installation with "1" while it is installed and "0" after it was removed.
// The uninstall handler reads it to decide whether removing one product
// removes only that product or the whole installation.
//
// Section Installation, key InstallPath, names the folder the installation
// lives in. It is written before the first file goes there, so that the
// folder can be told for this installation's (also after a run that was cut
// short) and never taken for it when the registry names another one.
// Records of earlier versions have no such section.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/services/interfaces.h"

namespace install {

inline constexpr char kUnInstallRecordFileName[] = "InstallRecord.ini";
inline constexpr char kUnInstallProductSection[] = "UnInstallProduct";
inline constexpr char kInstallationSection[] = "Installation";
inline constexpr char kInstallationFolderKey[] = "InstallPath";

class IUnInstallRecord : public virtual IInterface {
 public:
  static constexpr Guid kIid = ParseGuid("{3111069D-0D85-4B7E-B4ED-942FB6FA1D40}");
  // Keys whose value is exactly "1".
  virtual int InstalledCount() const = 0;
  virtual void MarkInstalled(std::string_view productId) = 0;
  virtual void MarkUninstalled(std::string_view productId) = 0;
};

class TUnInstallRecordMgr : public IUnInstallRecord {
 public:
  // Loads the section; a missing or unreadable file gives an empty record.
  explicit TUnInstallRecordMgr(std::string filePath);

  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IUnInstallRecord>(iid); }
  int InstalledCount() const override;
  void MarkInstalled(std::string_view productId) override;
  void MarkUninstalled(std::string_view productId) override;

  const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }
  // The installation's folder as recorded; empty in a record of an earlier
  // version. Written through at once, as the product lines are.
  const std::string& InstallFolder() const { return installFolder_; }
  void SetInstallFolder(std::string_view folder);
  // The first write of this object that failed, with the system's reason;
  // the file then still holds what it held before that write.
  const std::string& WriteFailure() const { return writeFailure_; }

 private:
  // Sets the entry in the list and writes it through at once; a failed write
  // is noted (WriteFailure) and the list keeps the new value.
  void Mark(std::string_view productId, std::string_view value);

  std::string filePath_;
  std::string writeFailure_;
  std::vector<std::pair<std::string, std::string>> lines_;
  std::string installFolder_;
};

}  // namespace install
