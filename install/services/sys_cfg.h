// Syscfg.ini, the installer's own settings ("Files\Syscfg.ini" beside the
// program), read through the parameter-file framework. Section "Setup" only;
// section and key names match exactly, case included.
#pragma once

#include <string>
#include <string_view>

#include "install/services/param_file.h"

namespace install {

class TSysPro : public TPropBase {
 public:
  static constexpr char kSection[] = "Setup";
  explicit TSysPro(IParamSubject* subject);

  std::string appType() const { return GetValue("appType"); }
  std::string appVer() const { return GetValue("appVer"); }
  std::string areaCode() const { return GetValue("areaCode"); }
  std::string CompleteInfo() const { return GetValue("CompleteInfo"); }
  std::string InnerVersion() const { return GetValue("InnerVersion"); }
  std::string InstallPath() const { return GetValue("InstallPath"); }
  std::string MainPid() const { return GetValue("MainPid"); }
  std::string RootRegPath() const { return GetValue("RootRegPath"); }
  std::string RegAppPathKey() const { return GetValue("RegAppPathKey"); }
  std::string CompleteRun() const { return GetValue("CompleteRun"); }
  // The one key the installer writes back (when the helper is destroyed).
  void SetCompleteInfo(std::string_view value) { SetValue("CompleteInfo", value); }
};

class TSysCfgParamHelper : public TSubjectParam {
 public:
  TSysCfgParamHelper();
  ~TSysCfgParamHelper() override;
  TSysPro& SysPro() { return sysPro_; }
  const TSysPro& SysPro() const { return sysPro_; }

 private:
  TSysPro sysPro_;
};

// Relative path of the settings file below the installer's folder.
inline constexpr char kSysCfgRelativePath[] = "Files\\Syscfg.ini";

// Lower-case hexadecimal MD5 of the UTF-8 text MainPid + "_" + InnerVersion +
// "_" + areaCode: the identity of an installation made from a package set.
std::string ComputeInstallId(std::string_view mainPid, std::string_view innerVersion,
                             std::string_view areaCode);

}  // namespace install
