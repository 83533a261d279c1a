/*
 * Provides a modal folder chooser over the machine's drives, excluding Z. Each tree item stores
 * its full path, ending in a backslash. A folder is listed only the first time it is filled,
 * either by expanding it or through Reveal or MakeFolder. The constructor opens the tree to the
 * start path, or selects the first drive if that fails. MakeFolder creates a folder below the
 * selected item and selects it. PickMachineFolder returns the chosen path, or "" on cancel.
 */
#include "install/ui/folder_picker.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "install/services/log.h"
#include "install/services/message_box.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace install::ui {

namespace {

// kPathRole holds the item's path with a trailing backslash, so a child path is the parent path
// plus the name plus "\\". kFilledRole marks an item whose folder has already been read.
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kFilledRole = Qt::UserRole + 2;

QTreeWidgetItem* NewFolderItem(const QString& name, const std::string& path) {
  auto* item = new QTreeWidgetItem(QStringList(name));
  item->setData(0, kPathRole, QString::fromStdString(path));
  // Folders are read when opened: a drive of many folders opens at once.
  item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return item;
}

// folder must end in a backslash, because the pattern is folder + "*". "." and ".." are skipped,
// and names are sorted with CompareText.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<platform::FindData> entries;
  platform::FindFiles(folder + "*", entries);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.isDirectory() && e.name != "." && e.name != "..") names.push_back(e.name);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return platform::CompareText(a, b) < 0; });
  return names;
}

}  // namespace

TFolderPicker::TFolderPicker(const std::string& title, const std::string& start, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromStdString(title));
  setObjectName("TFolderPicker");
  resize(380, 420);
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(QString::fromStdString(title), this);
  layout->addWidget(caption);
  tree_ = new QTreeWidget(this);
  tree_->setHeaderHidden(true);
  tree_->setAccessibleName(QStringLiteral("文件夹"));
  layout->addWidget(tree_);
  auto* buttons = new QHBoxLayout;
  newFolder_ = new QPushButton(QStringLiteral("新建文件夹(&M)"), this);
  ok_ = new QPushButton(QStringLiteral("确定"), this);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  ok_->setDefault(true);
  buttons->addWidget(newFolder_);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(newFolder_, &QPushButton::clicked, this, &TFolderPicker::OnNewFolder);
  connect(tree_, &QTreeWidget::itemExpanded, this, &TFolderPicker::Fill);
  // OK and New folder need a selected item, because chosen and MakeFolder both work from it.
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now) {
    ok_->setEnabled(now != nullptr);
    newFolder_->setEnabled(now != nullptr);
  });

  // The drive of the host's root is the machine's door to the host: it is
  // not one of the machine's own.
  for (char letter : platform::GetLogicalDrives()) {
    if (letter == 'Z') continue;
    // A drive root such as "C:\\" carries the trailing backslash that child paths build on.
    const std::string root = std::string(1, letter) + ":\\";
    tree_->addTopLevelItem(NewFolderItem(QString::fromStdString(std::string(1, letter) + ":"), root));
  }
  QTreeWidgetItem* at = Reveal(start);
  // With no drives at all, at stays null and both buttons stay disabled.
  if (!at) at = tree_->topLevelItem(0);
  tree_->setCurrentItem(at);
  ok_->setEnabled(at != nullptr);
  newFolder_->setEnabled(at != nullptr);
}

void TFolderPicker::Fill(QTreeWidgetItem* item) {
  // The flag is set before reading, so later expansions of the same item add nothing.
  if (!item || item->data(0, kFilledRole).toBool()) return;
  item->setData(0, kFilledRole, true);
  const std::string folder = item->data(0, kPathRole).toString().toStdString();
  for (const auto& name : SubFolders(folder))
    item->addChild(NewFolderItem(QString::fromStdString(name), folder + name + "\\"));
  // An empty folder drops its expand mark once it has been read.
  if (item->childCount() == 0) item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Opens the tree down to the nearest existing folder of path.
QTreeWidgetItem* TFolderPicker::Reveal(const std::string& path) {
  // For "D:\\Data\\Sub", the drive item "D:" is matched ignoring case, then "Data" and "Sub" are
  // looked up in turn. The walk stops at the first part that is not found and returns the deepest
  // item reached. A path without ':' as its second character gives null.
  const std::string p = platform::Trim(path);
  if (p.size() < 2 || p[1] != ':') return nullptr;
  QTreeWidgetItem* at = nullptr;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (platform::SameText(tree_->topLevelItem(i)->text(0).toStdString(), p.substr(0, 2))) at = tree_->topLevelItem(i);
  if (!at) return nullptr;
  // substr(3) skips the "D:\\" prefix. "D:" and "D:\\" give no parts, so the drive item itself is
  // returned.
  for (const std::string& part : platform::Split(p.size() > 3 ? p.substr(3) : std::string(), '\\')) {
    if (part.empty()) continue;
    Fill(at);
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < at->childCount() && !next; ++i)
      if (platform::SameText(at->child(i)->text(0).toStdString(), part)) next = at->child(i);
    if (!next) break;
    // Only the ancestors are expanded; the returned item itself stays closed.
    at->setExpanded(true);
    at = next;
  }
  return at;
}

std::string TFolderPicker::chosen() const {
  const QTreeWidgetItem* item = tree_->currentItem();
  return item ? item->data(0, kPathRole).toString().toStdString() : std::string();
}

bool TFolderPicker::MakeFolder(const std::string& name, std::string& error) {
  QTreeWidgetItem* parent = tree_->currentItem();
  const std::string trimmed = platform::Trim(name);
  if (!parent || trimmed.empty()) {
    error = "请输入文件夹名称。";
    return false;
  }
  // chosen() ends in a backslash. For the selection "D:\\Data\\" and the name " New ", the folder
  // made is "D:\\Data\\New".
  const std::string path = chosen() + trimmed;
  if (!platform::CreateDirectory(path)) {
    error = SystemFailureText("创建文件夹", path, platform::GetLastError());
    return false;
  }
  Fill(parent);
  QTreeWidgetItem* item = NewFolderItem(QString::fromStdString(trimmed), path + "\\");
  parent->addChild(item);
  parent->setExpanded(true);
  tree_->setCurrentItem(item);
  return true;
}

void TFolderPicker::OnNewFolder() {
  QInputDialog ask(this);
  ask.setWindowTitle(QStringLiteral("新建文件夹"));
  ask.setLabelText(QStringLiteral("文件夹名称："));
  ask.setTextValue(QStringLiteral("新建文件夹"));
  ask.setOkButtonText(QStringLiteral("确定"));
  ask.setCancelButtonText(QStringLiteral("取消"));
  // Cancel does nothing; a failure is shown as an error box with the text MakeFolder produced.
  if (ask.exec() != QDialog::Accepted) return;
  std::string error;
  if (!MakeFolder(ask.textValue().toStdString(), error)) ShowMsgBox(kMsgError, error);
}

std::string PickMachineFolder(QWidget* parent, const std::string& title, const std::string& start) {
  TFolderPicker picker(title, start, parent);
  if (picker.exec() != QDialog::Accepted) return {};
  return picker.chosen();
}

}  // namespace install::ui
