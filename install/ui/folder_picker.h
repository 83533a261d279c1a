// TFolderPicker: the folder dialog of the windows. It shows the machine the
// installer runs on as its user sees it (the drives by letter and their
// folders, never the folders of the host that holds the machine), in the
// suite's language, opened at the folder the page shows, with a button that
// makes a new folder in the chosen one.
#pragma once

#include <QDialog>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

namespace install::ui {

class TFolderPicker : public QDialog {
  Q_OBJECT
 public:
  // start: the folder to open at (a Windows path); the nearest folder of it
  // that exists is chosen, else the first drive.
  TFolderPicker(const std::string& title, const std::string& start, QWidget* parent = nullptr);

  // The chosen folder ("D:\Tax\"), or empty.
  std::string chosen() const;
  // Makes a folder in the chosen one and chooses it; false with the reason.
  bool MakeFolder(const std::string& name, std::string& error);

  QTreeWidget* tree() const { return tree_; }
  QPushButton* newFolderButton() const { return newFolder_; }
  QPushButton* okButton() const { return ok_; }

 private:
  void Fill(QTreeWidgetItem* item);
  QTreeWidgetItem* Reveal(const std::string& path);
  void OnNewFolder();

  QTreeWidget* tree_ = nullptr;
  QPushButton* newFolder_ = nullptr;
  QPushButton* ok_ = nullptr;
};

// Runs the picker; the chosen folder, or empty when it was cancelled.
std::string PickMachineFolder(QWidget* parent, const std::string& title, const std::string& start);

}  // namespace install::ui
