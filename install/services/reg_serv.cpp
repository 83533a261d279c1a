/*
 * Registers and unregisters products in the registry through a TRegeditServ worker that keeps a
 * root key and seven value-name/value slots. TInstallRegServ owns one worker and calls Reset
 * before every operation, so each call starts from HKEY_CURRENT_USER and the default names, with
 * the package's own path value name in the kPath slot. Writes create the key and store the slot
 * values. Deletes remove the values, then the key if nothing else remains in it. Reads only open
 * the key.
 */
#include "install/services/reg_serv.h"

#include <vector>

#include "platform/text.h"

namespace install {
namespace {

// Listed in Slot order (kPath through kUninstallString), so index i names slot i; Reset relies on
// there being exactly kSlots (7) entries.
constexpr std::string_view kDefaultNames[] = {"InstalledPath", "PID",         "Name",           "Version",
                                              "DisplayIcon",   "DisplayName", "UninstallString"};

}  // namespace

void TRegeditServ::Reset(std::string_view pathValueName) {
  root_ = platform::RegRoot::kCurrentUser;
  for (int i = 0; i < kSlots; ++i) {
    names_[i] = kDefaultNames[i];
    values_[i].clear();
  }
  // An empty pathValueName leaves the kPath name empty; the uninstall and ReadRegString paths pass
  // {} because they never use that slot.
  names_[kPath] = pathValueName;
}

std::string TRegeditServ::KeyPath(std::string_view path) {
  // Adds a single leading backslash when there is none: "SOFTWARE\X" becomes "\SOFTWARE\X", "\A"
  // stays as it is, and "" becomes "\".
  return !path.empty() && path.front() == '\\' ? std::string(path) : "\\" + std::string(path);
}

void TRegeditServ::WriteProduct(const ProductRegFields& package) {
  values_[kPath] = package.installedPath;
  values_[kPid] = package.sysCpid;
  values_[kName] = package.displayName;
  values_[kVersion] = package.version;
  platform::RegKey key;
  // values_ is filled before this check, so a key that cannot be created still leaves the
  // package's values in the slots.
  if (platform::RegKey::Create(root_, KeyPath(package.keyPath), key) != 0) return;
  // The folder value goes last: it is what marks the product as registered,
  // so a run cut short before it leaves a registration that the next run
  // writes again instead of one without its version.
  for (Slot s : {kPid, kName, kVersion, kPath}) key.WriteString(names_[s], values_[s]);
}

void TRegeditServ::DeleteValuesAndKey(std::string_view keyPath, std::initializer_list<Slot> slots,
                                      std::string_view keepMarker) {
  const std::string path = KeyPath(keyPath);
  platform::RegKey key;
  if (platform::RegKey::Create(root_, path, key) != 0) return;
  for (Slot s : slots)
    if (key.ValueExists(names_[s])) key.DeleteValue(names_[s]);
  std::vector<std::string> subKeys, remaining;
  key.EnumSubKeys(subKeys);
  // Any sub-key keeps the key, even though the named values are already gone.
  if (!subKeys.empty()) return;
  key.EnumValueNames(remaining);
  // Another product that shares the key still keeps its value here.
  if (platform::UpperCase(platform::Join(remaining, "")).find(keepMarker) != std::string::npos) return;
  // The open key object is given up before DeleteKey removes the key by its path.
  key = platform::RegKey();
  platform::RegKey::DeleteKey(root_, path);
}

void TRegeditServ::DeleteProduct(const ProductRegFields& package) {
  // Removes the path value under the package's name, plus PID, Name and Version.
  DeleteValuesAndKey(package.keyPath, {kPath, kPid, kName, kVersion}, "INSTALLEDPATH");
}

void TRegeditServ::WriteUninstall(const IRegInstall& entry) {
  values_[kDisplayIcon] = entry.DisplayIcon();
  values_[kDisplayName] = entry.DisplayName();
  values_[kUninstallString] = entry.UninstallString();
  platform::RegKey key;
  if (platform::RegKey::Create(root_, KeyPath(entry.Key()), key) != 0) return;
  for (Slot s : {kDisplayIcon, kDisplayName, kUninstallString}) key.WriteString(names_[s], values_[s]);
}

void TRegeditServ::DeleteUninstall(std::string_view keyPath) {
  DeleteValuesAndKey(keyPath, {kDisplayIcon, kDisplayName, kUninstallString}, "DISPLAYICON");
}

std::optional<ProductRegFields> TRegeditServ::ReadProduct(const ProductRegFields& package) {
  platform::RegKey key;
  if (platform::RegKey::Open(root_, KeyPath(package.keyPath), key) != 0) return std::nullopt;
  for (Slot s : {kPath, kPid, kName, kVersion}) {
    // Cleared first so that a value missing from the key reads as empty rather than as a value
    // left over from an earlier call.
    values_[s].clear();
    key.ReadString(names_[s], values_[s]);
  }
  // Copying the argument keeps keyPath and pathValueName; only the four read values are replaced.
  ProductRegFields out = package;
  out.installedPath = values_[kPath];
  out.sysCpid = values_[kPid];
  out.displayName = values_[kName];
  out.version = values_[kVersion];
  return out;
}

std::string TRegeditServ::ReadString(std::string_view keyPath, std::string_view valueName) {
  platform::RegKey key;
  std::string value;
  // Only opened: a read leaves a machine without the key as it found it, so
  // that a run that stops before installing has changed nothing.
  if (platform::RegKey::Open(root_, KeyPath(keyPath), key) != 0) return value;
  // A failed read returns empty text rather than whatever was partly read.
  if (key.ReadString(valueName, value) != 0) value.clear();
  return value;
}

int TInstallRegServ::WriteProductReg(const ProductRegFields& package) {
  // Reset comes first because the shared worker still holds the names set by the previous call.
  regedit_->Reset(package.pathValueName);
  regedit_->WriteProduct(package);
  return 1;
}

int TInstallRegServ::DeleteProductReg(const ProductRegFields& package) {
  regedit_->Reset(package.pathValueName);
  regedit_->DeleteProduct(package);
  return 1;
}

int TInstallRegServ::WriteUninstallReg(const IRegInstall& entry) {
  regedit_->Reset({});
  regedit_->WriteUninstall(entry);
  return 0;
}

bool TInstallRegServ::DeleteUninstallReg(std::string_view key) {
  regedit_->Reset({});
  regedit_->DeleteUninstall(key);
  return true;
}

std::optional<ProductRegFields> TInstallRegServ::ReadProductValues(const ProductRegFields& package) {
  regedit_->Reset(package.pathValueName);
  return regedit_->ReadProduct(package);
}

void TInstallRegServ::ReadRegString(std::string_view rootPath, std::string_view subKey, std::string& value,
                                    std::string_view valueName) {
  regedit_->Reset({});
  // The two parts are joined with no separator, so subKey must bring its own leading backslash;
  // KeyPath only adds one at the front.
  value = regedit_->ReadString(std::string(rootPath) + std::string(subKey), valueName);
}

}  // namespace install
