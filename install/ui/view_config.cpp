/*
 * Reads the wizard's and the upgrade window's look from an INI file. TInstallViewCfgRead loads the
 * file once at construction, and only if it exists. It fills a record by walking a table of key
 * name, default and member pointer, and trims each value; single keys come back untrimmed with the
 * caller's default. ViewCfg keeps only the path and builds a new reader for each request: the two
 * records are read on first request and cached, while ReadKey loads the file again on every call.
 * ProcessViewCfg gives one ViewCfg per process, built on first use.
 */
#include "install/ui/view_config.h"

#include "install/services/system_utils.h"
#include "platform/files.h"
#include "platform/text.h"

namespace install::ui {

namespace {

constexpr std::string_view kInstallSection = "InstallView";
constexpr std::string_view kZelUpdateSection = "ZelUpdateView";

// Joined without a separator, so this relies on GetProgramDir ending in a backslash, as
// WizardEnv's programDir is documented to.
std::string DefaultIniPath() { return GetProgramDir() + "Files\\FormView.ini"; }

// One row of the reading table: the key in "InstallView", the value used when the file lacks the
// key, and the member it fills, so one loop serves all nineteen fields.
struct InstallKey {
  std::string_view name;
  std::string_view defaultValue;
  std::string TInstallFrmView::*field;
};
// In the order the reader reads them.
constexpr InstallKey kInstallKeys[] = {
    {"ImageQuickTop", "", &TInstallFrmView::ImageQuickTop},
    {"ImageQuickLogo", "", &TInstallFrmView::ImageQuickLogo},
    {"ImageQuickCPName", "", &TInstallFrmView::ImageQuickCPName},
    {"ImageQuickDoButton", "QuickDo1.png", &TInstallFrmView::ImageQuickDoButton},
    {"ImageQuickDoButtonOver", "QuickDoOver1.png", &TInstallFrmView::ImageQuickDoButtonOver},
    {"ImageSelfButton", "", &TInstallFrmView::ImageSelfButton},
    {"ImageRadioChecked", "", &TInstallFrmView::ImageRadioChecked},
    {"ImageRadioUnChecked", "", &TInstallFrmView::ImageRadioUnChecked},
    {"ImageLargeButton", "", &TInstallFrmView::ImageLargeButton},
    {"ImageLargeButtonOver", "", &TInstallFrmView::ImageLargeButtonOver},
    {"ImageSmallButton", "", &TInstallFrmView::ImageSmallButton},
    {"ImageSmallButtonOver", "", &TInstallFrmView::ImageSmallButtonOver},
    {"ImageInstalledHint", "", &TInstallFrmView::ImageInstalledHint},
    {"ImageInstallingTop1", "", &TInstallFrmView::ImageInstallingTop1},
    {"ImageProcessBack", "", &TInstallFrmView::ImageProcessBack},
    {"ImageProcessFront", "", &TInstallFrmView::ImageProcessFront},
    {"ImageInstallDone", "", &TInstallFrmView::ImageInstallDone},
    {"ImageRepairDone", "", &TInstallFrmView::ImageRepairDone},
    {"ImageUnInstallDone", "", &TInstallFrmView::ImageUnInstallDone},
};

// Upgrade-window rows carry no default; ReadString's own default argument applies to a missing
// key.
struct ZelUpdateKey {
  std::string_view name;
  std::string TZelUpdateFrmView::*field;
};
constexpr ZelUpdateKey kZelUpdateKeys[] = {
    {"SkinTitle", &TZelUpdateFrmView::SkinTitle},
    {"Comment", &TZelUpdateFrmView::Comment},
    {"BannerImage", &TZelUpdateFrmView::BannerImage},
};

}  // namespace

TInstallViewCfgRead::TInstallViewCfgRead() : TInstallViewCfgRead(DefaultIniPath()) {}

TInstallViewCfgRead::TInstallViewCfgRead(std::string_view iniPath) {
  // A missing file leaves ini_ empty, and every read below treats that as no configuration:
  // records are untouched and false is returned, and single keys give the caller's default.
  if (platform::FileExists(iniPath)) ini_ = IniFile::Load(iniPath);
}

bool TInstallViewCfgRead::ReadInstallViewCfg(TInstallFrmView& view) const {
  if (!ini_) return false;
  // Defaults apply only when the file exists but lacks the key; each value is trimmed before it
  // reaches the record.
  for (const auto& k : kInstallKeys)
    view.*k.field = platform::Trim(ini_->ReadString(kInstallSection, k.name, k.defaultValue));
  return true;
}

bool TInstallViewCfgRead::ReadZelUpdateViewCfg(TZelUpdateFrmView& view) const {
  if (!ini_) return false;
  for (const auto& k : kZelUpdateKeys) view.*k.field = platform::Trim(ini_->ReadString(kZelUpdateSection, k.name));
  return true;
}

// Unlike the record reads, this value is returned untrimmed.
std::string TInstallViewCfgRead::ReadCfgFileVluae(std::string_view key, std::string_view defaultValue) const {
  if (!ini_) return std::string(defaultValue);
  return ini_->ReadString(kInstallSection, key, defaultValue);
}

ViewCfg::ViewCfg() : path_(DefaultIniPath()) {}
ViewCfg::ViewCfg(std::string iniPath) : path_(std::move(iniPath)) {}

// emplace comes before the read, so a missing file still caches an all-empty record and is not
// retried. Later calls return the cache even if the file has changed since.
const TInstallFrmView& ViewCfg::InstallView() {
  if (!install_) {
    install_.emplace();
    TInstallViewCfgRead(path_).ReadInstallViewCfg(*install_);
  }
  return *install_;
}

const TZelUpdateFrmView& ViewCfg::ZelUpdateView() {
  if (!zelUpdate_) {
    zelUpdate_.emplace();
    TInstallViewCfgRead(path_).ReadZelUpdateViewCfg(*zelUpdate_);
  }
  return *zelUpdate_;
}

// A fresh reader each call means the file is loaded and parsed again every time, which is what
// makes these keys read afresh.
std::string ViewCfg::ReadKey(std::string_view key, std::string_view defaultValue) const {
  return TInstallViewCfgRead(path_).ReadCfgFileVluae(key, defaultValue);
}

// A function-local static: built on the first call, with initialisation guarded by the language,
// and kept until the process ends.
ViewCfg& ProcessViewCfg() {
  static ViewCfg cfg;
  return cfg;
}

}  // namespace install::ui
