// The wizard's and the upgrade window's look: Files\FormView.ini under the
// program folder, section "InstallView" for the wizard and "ZelUpdateView" for
// the upgrade window. Picture values are bare file names in Files\Images\.
//
// Each record is read once per process; single keys of "InstallView" are read
// afresh on each call (the progress header animation asks for them while it
// runs). Without the file nothing is read: every field stays empty, those with
// a default included, and no message is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/services/ini_file.h"

namespace install::ui {

struct TInstallFrmView {
  std::string ImageQuickTop;
  std::string ImageQuickLogo;
  std::string ImageQuickCPName;
  std::string ImageQuickDoButton;
  std::string ImageQuickDoButtonOver;
  std::string ImageSelfButton;
  std::string ImageRadioChecked;
  std::string ImageRadioUnChecked;
  std::string ImageLargeButton;
  std::string ImageLargeButtonOver;
  std::string ImageSmallButton;
  std::string ImageSmallButtonOver;
  std::string ImageInstalledHint;
  std::string ImageInstallingTop1;
  std::string ImageProcessBack;
  std::string ImageProcessFront;
  std::string ImageInstallDone;
  std::string ImageRepairDone;
  std::string ImageUnInstallDone;
};

struct TZelUpdateFrmView {
  std::string SkinTitle;
  std::string Comment;
  std::string BannerImage;
};

// The reader. Opens the INI file only if it exists.
class TInstallViewCfgRead {
 public:
  // The program folder's Files\FormView.ini.
  TInstallViewCfgRead();
  explicit TInstallViewCfgRead(std::string_view iniPath);

  bool ReadInstallViewCfg(TInstallFrmView& view) const;
  bool ReadZelUpdateViewCfg(TZelUpdateFrmView& view) const;
  std::string ReadCfgFileVluae(std::string_view key, std::string_view defaultValue) const;

 private:
  std::optional<IniFile> ini_;
};

// The records of one process (or of one test): read on first request.
class ViewCfg {
 public:
  ViewCfg();  // the program folder's Files\FormView.ini
  explicit ViewCfg(std::string iniPath);

  const TInstallFrmView& InstallView();
  const TZelUpdateFrmView& ZelUpdateView();
  // A single key of "InstallView", read afresh.
  std::string ReadKey(std::string_view key, std::string_view defaultValue = {}) const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<TInstallFrmView> install_;
  std::optional<TZelUpdateFrmView> zelUpdate_;
};

// The process-wide view configuration.
ViewCfg& ProcessViewCfg();

}  // namespace install::ui
