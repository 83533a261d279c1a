// TframeLicense: the licence text (Files\license.txt, read-only) over the
// set-up page; "确定" returns to it.
#pragma once

#include <QWidget>
#include <memory>

#include "install/ui/wizard_env.h"

namespace Ui {
class TframeLicense;
}

namespace install::ui {

class TframeLicense : public QWidget {
  Q_OBJECT
 public:
  explicit TframeLicense(WizardEnv& env, QWidget* parent = nullptr);
  ~TframeLicense() override;
  void Init();
  QString licenseText() const;
  Ui::TframeLicense& form() { return *ui_; }

 signals:
  void accepted();

 public slots:
  void OnOK();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  WizardEnv& env_;
  std::unique_ptr<Ui::TframeLicense> ui_;
};

// The licence file's text: ANSI (GBK) unless it is valid UTF-8; empty when
// the file is missing.
std::string ReadLicenseText(const std::string& path);

}  // namespace install::ui
