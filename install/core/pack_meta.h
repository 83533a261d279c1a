// A package's setup file "ZelSetup.ini": what the product is, how it is
// selected, which archives make it up, where its registry information goes
// and which shortcuts it gets. Each section is read and changed through one
// typed record; changed sections go back to the file when the TPackMeta ends.
#pragma once

#include <string>
#include <string_view>

#include "install/services/param_file.h"

namespace install {

// Section "SytemInfo" (spelt so in every package).
class TSytemInfo : public TPropBase {
 public:
  // Binds the record to its subject under the section name "SytemInfo"; TPackMeta matches section
  // headers ignoring letter case, so "sytemInfo" in a package file is found too.
  explicit TSytemInfo(IParamSubject* subject) : TPropBase(subject, "SytemInfo") {}
  std::string SysCpid() const { return GetValue("SysCpid"); }
  std::string DisplayName() const { return GetValue("DisplayName"); }
  void SetSysCpid(std::string_view v) { SetValue("SysCpid", v); }
  void SetDisplayName(std::string_view v) { SetValue("DisplayName", v); }
};

// Section "SetupInfo". Booleans read true for anything but "0" (so a missing
// key reads true); versions read with a leading "V".
class TSetUpInfo : public TPropBase {
 public:
  explicit TSetUpInfo(IParamSubject* subject) : TPropBase(subject, "SetupInfo") {}
  bool DefSelected() const { return GetBool("DefSelected"); }
  std::string ImageExplain() const { return GetValue("ImageExplain"); }
  // Read through AddVersionPrefix, while SetMinVer and SetVersion store their argument unchanged,
  // so a value read here and passed straight back to a setter is stored with its prefix.
  std::string MinVer() const;
  bool MustSelected() const { return GetBool("MustSelected"); }
  std::string Open() const { return GetValue("Open"); }
  std::string SysCpType() const { return GetValue("SysCpType"); }
  bool CanUpdate() const { return GetBool("CanUpdate"); }
  std::string Version() const;

  // Booleans are written through BoolToStr and read back by GetBool, which tests only for the
  // exact text "0".
  void SetDefSelected(bool v) { SetValue("DefSelected", BoolToStr(v)); }
  void SetImageExplain(std::string_view v) { SetValue("ImageExplain", v); }
  void SetMinVer(std::string_view v) { SetValue("MinVer", v); }
  void SetMustSelected(bool v) { SetValue("MustSelected", BoolToStr(v)); }
  void SetOpen(std::string_view v) { SetValue("Open", v); }
  void SetCanUpdate(bool v) { SetValue("CanUpdate", BoolToStr(v)); }
  void SetVersion(std::string_view v) { SetValue("Version", v); }

 private:
  // Anything other than exactly "0" reads true: a missing or empty key gives "" and so true, and
  // "false" or " 0" also read true.
  bool GetBool(std::string_view key) const { return GetValue(key) != "0"; }
};

class TRegInfo : public TPropBase {
 public:
  // Section "RegInfo": each accessor reads or writes one key of it, with no expansion of the
  // stored root path.
  explicit TRegInfo(IParamSubject* subject) : TPropBase(subject, "RegInfo") {}
  std::string RegAppPathKey() const { return GetValue("RegAppPathKey"); }
  std::string RootRegPath() const { return GetValue("RootRegPath"); }
  void SetRegAppPathKey(std::string_view v) { SetValue("RegAppPathKey", v); }
  void SetRootRegPath(std::string_view v) { SetValue("RootRegPath", v); }
};

class TExtraInfo : public TPropBase {
 public:
  // Section "ExtraInfo": keys are used with their spelling as it stands, so the getter installType
  // and the setter SetinstallType both act on the key "installType".
  explicit TExtraInfo(IParamSubject* subject) : TPropBase(subject, "ExtraInfo") {}
  std::string AppsCode() const { return GetValue("AppsCode"); }
  std::string installType() const { return GetValue("installType"); }
  std::string ReNameDataBase() const { return GetValue("ReNameDataBase"); }
  std::string TempDataBase() const { return GetValue("TempDataBase"); }
  std::string ThirdPart() const { return GetValue("ThirdPart"); }
  std::string VerControlFile() const { return GetValue("VerControlFile"); }
  void SetAppsCode(std::string_view v) { SetValue("AppsCode", v); }
  void SetinstallType(std::string_view v) { SetValue("installType", v); }
  void SetReNameDataBase(std::string_view v) { SetValue("ReNameDataBase", v); }
  void SetTempDataBase(std::string_view v) { SetValue("TempDataBase", v); }
  void SetThirdPart(std::string_view v) { SetValue("ThirdPart", v); }
  void SetVerControlFile(std::string_view v) { SetValue("VerControlFile", v); }
};

// Section "shotcut" (spelt so). NeedRemoveShortcut and NeedRunShortcut act
// only when exactly "1".
class TShortCut : public TPropBase {
 public:
  // Reads and writes the section "shotcut", matched ignoring case; the Need* getters return the
  // raw text, and only the *Wanted helpers below turn it into a yes or no.
  explicit TShortCut(IParamSubject* subject) : TPropBase(subject, "shotcut") {}
  std::string NeedRemoveShortcut() const { return GetValue("NeedRemoveShortcut"); }
  std::string NeedRunShortcut() const { return GetValue("NeedRunShortcut"); }
  std::string RemoveShortcutName() const { return GetValue("RemoveShortcutName"); }
  std::string RunShortcutDirName() const { return GetValue("RunShortcutDirName"); }
  std::string ShortcutIcon() const { return GetValue("ShortcutIcon"); }
  std::string RunShortcutName() const { return GetValue("RunShortcutName"); }
  std::string ShortcutRunFile() const { return GetValue("ShortcutRunFile"); }
  std::string ShortcutRunParam() const { return GetValue("ShortcutRunParam"); }
  void SetNeedRemoveShortcut(std::string_view v) { SetValue("NeedRemoveShortcut", v); }
  void SetNeedRunShortcut(std::string_view v) { SetValue("NeedRunShortcut", v); }
  void SetRemoveShortcutName(std::string_view v) { SetValue("RemoveShortcutName", v); }
  void SetRunShortcutDirName(std::string_view v) { SetValue("RunShortcutDirName", v); }
  void SetShortcutIcon(std::string_view v) { SetValue("ShortcutIcon", v); }
  void SetRunShortcutName(std::string_view v) { SetValue("RunShortcutName", v); }
  void SetShortcutRunFile(std::string_view v) { SetValue("ShortcutRunFile", v); }
  void SetShortcutRunParam(std::string_view v) { SetValue("ShortcutRunParam", v); }
  // Exact comparison: "1" means wanted, while "01", " 1", "true" or a missing key all mean not
  // wanted.
  bool RemoveShortcutWanted() const { return NeedRemoveShortcut() == "1"; }
  bool RunShortcutWanted() const { return NeedRunShortcut() == "1"; }
};

class TPackMeta : public TSubjectParam {
 public:
  // Each of the five records is constructed with this object as its subject, so they read and
  // write this file's sections.
  TPackMeta();
  // Changed sections are written back while the records still exist.
  ~TPackMeta() override;
  // Every record holds this object as its subject, so a copy would leave the copied records tied
  // to the source; copying and assignment are therefore deleted.
  TPackMeta(const TPackMeta&) = delete;
  TPackMeta& operator=(const TPackMeta&) = delete;

  // The references stay valid only while this TPackMeta lives; changes made through them go back
  // to the file when its destructor runs.
  TSytemInfo& SytemInfo() { return sytemInfo_; }
  TSetUpInfo& SetUpInfo() { return setUpInfo_; }
  TRegInfo& RegInfo() { return regInfo_; }
  TExtraInfo& ExtraInfo() { return extraInfo_; }
  TShortCut& ShortCut() { return shortCut_; }
  const TSytemInfo& SytemInfo() const { return sytemInfo_; }
  const TSetUpInfo& SetUpInfo() const { return setUpInfo_; }
  const TRegInfo& RegInfo() const { return regInfo_; }
  const TExtraInfo& ExtraInfo() const { return extraInfo_; }
  const TShortCut& ShortCut() const { return shortCut_; }

 private:
  // Attached in this order.
  TSytemInfo sytemInfo_;
  // Declared after sytemInfo_ and before regInfo_, so it is constructed in that place; the
  // constructor's initialiser list follows the same order.
  TSetUpInfo setUpInfo_;
  TRegInfo regInfo_;
  TExtraInfo extraInfo_;
  TShortCut shortCut_;
};

}  // namespace install
