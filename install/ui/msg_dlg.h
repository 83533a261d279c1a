// Tfrm_MsgDlg: the installer's own message box. Kinds 0 to 6 (information,
// error, warning, confirmation, yes/no/cancel, yes/no), a title bar with a
// close mark, the kind's icon, the message, an optional details section and
// an optional "do not remind me" box. Created per call and freed afterwards.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QCheckBox;
class QTextEdit;
class QWidget;

namespace controls {
class TImageButton;
}

namespace install::ui {

class Tfrm_MsgDlg : public QDialog {
  Q_OBJECT
 public:
  Tfrm_MsgDlg(int kind, const std::string& message, const std::string& details, const std::string& remindText,
              bool remindChecked, QWidget* parent = nullptr);
  ~Tfrm_MsgDlg() override;

  int result() const { return result_; }
  // Drags its title bar started (a move of the box by the window manager).
  int dragsStarted() const { return dragsStarted_; }
  bool detailsShown() const;
  void ToggleDetails();
  // Presses a button: 0 left, 1 centre, 2 right.
  void Press(int index);
  controls::TImageButton* button(int index) const { return buttons_[index]; }
  controls::TImageButton* detailsButton() const { return detailsButton_; }
  QCheckBox* remindBox() const { return remind_; }
  QLabel* messageLabel() const { return label_; }

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void reject() override;

 private:
  void Layout();

  int kind_;
  int result_ = 3;
  int dragsStarted_ = 0;
  int textWidth_ = 0;
  QWidget* title_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* icon_ = nullptr;
  QWidget* remindPanel_ = nullptr;
  QCheckBox* remind_ = nullptr;
  QTextEdit* detailBox_ = nullptr;
  controls::TImageButton* buttons_[3] = {};
  controls::TImageButton* detailsButton_ = nullptr;
  controls::TImageButton* close_ = nullptr;
};

// Shows the dialog modally and returns its result.
int ShowMsgDlg(int kind, const std::string& message, const std::string& details = {},
               const std::string& remindText = {}, bool remindChecked = false);

// Binds the services' message box to the dialog (windowed runs).
void BindMsgBoxToDialog();

}  // namespace install::ui
