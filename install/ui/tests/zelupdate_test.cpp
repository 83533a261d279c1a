// The manual upgrade window offscreen, with an upgrade handler made for the
// test (its packages are rows), a stand-in device, a manual clock and a
// recorded end of the program.
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sys/wait.h>

#include "install/controls/image_button.h"
#include "install/core/package.h"
#include "install/core/packages_handler.h"
#include "install/services/message_box.h"
#include "install/services/package_handler_factory.h"
#include "install/ui/tests/window_test_support.h"
#include "install/ui/zelupdate_window.h"
#include "platform/codepage.h"
#include "platform/testing/temp_prefix.h"
#include "ui_zelupdate_window.h"

using namespace install;
using namespace install::ui;

namespace {

// One package as the fake handler feeds it to the window: the four shown columns plus the code,
// and the selection that decides whether DoProcess keeps it.
struct UpgradeRow {
  std::string code;
  std::string name;
  std::string installed;  // installed version
  std::string version;    // the package's version
  std::string status;
  bool selected;
};

// A package whose name cannot be read (a broken setup file).
class BrokenPackage : public TPackage {
 public:
  BrokenPackage() : TPackage("") {}
  // Throwing here lets a test make the window's refill fail after the handler has loaded.
  std::string DisplayName() const override { throw std::runtime_error("ZelSetup.ini is unreadable"); }
};

// Loads fresh packages from its rows on each LoadPackages, drops the
// unselected ones and calls back per package in DoProcess, as the engine
// does; a successful run brings the upgraded rows to their new version.
class FakeUpgradeHandler : public TPackagesHandler {
 public:
  // Spaces at both ends let the tests check that the window trims the handler's folder.
  explicit FakeUpgradeHandler(std::vector<UpgradeRow> rows) : rows_(std::move(rows)) {
    installPath_ = " C:\\Program Files\\Norvane\\NorvaneTax\\ ";
  }
  // Each call counts itself and builds a new list from rows_, so what DoProcess changed in the
  // rows shows on the next load. A failing load still leaves the packages in place, which lets the
  // window show what was examined.
  int LoadPackages() override {
    ++loads;
    packages_ = std::make_shared<TPackages>();
    for (const auto& r : rows_) {
      auto p = std::make_shared<TPackage>("");
      p->SetSysCpid(r.code);
      p->SetDisplayName(r.name);
      p->SetInstalledVer(r.installed);
      p->SetVersion(r.version);
      p->SetUpgradeStatus(r.status);
      p->SetSelected(r.selected);
      packages_->Add(p);
    }
    if (brokenPackage) packages_->Add(std::make_shared<BrokenPackage>());
    return loadFails ? -1 : 0;
  }
  int DoProcess() override {
    ++runs;
    // Walks backwards so a deletion does not shift the indices still to be visited.
    for (int i = packages_->Count() - 1; i >= 0; --i)
      if (!packages_->Items(i)->Selected()) packages_->Delete(i);
    for (int i = 0; i < packages_->Count(); ++i) {
      // onProgress_ is the window's callback and afterProgress runs right after it, so a test sees
      // the window's state for each package while still inside DoProcess.
      if (onProgress_) onProgress_(i);
      if (afterProgress) afterProgress(i);
    }
    // Failing before the rows change means the reload after a failed run shows the old versions
    // and statuses.
    if (failRun) return -1;
    // Each selected row takes its new version and the up-to-date status and is deselected, so a
    // reload leaves nothing to do.
    for (auto& r : rows_) {
      if (!r.selected) continue;
      r.installed = r.version;
      r.status = "已经是最新版本，不用升级";
      r.selected = false;
    }
    return 0;
  }
  // Public so tests can edit rows between loads and read the load and run counts.
  std::vector<UpgradeRow> rows_;
  std::function<void(int)> afterProgress;
  int loads = 0;
  int runs = 0;
  bool loadFails = false;
  bool failRun = false;
  bool brokenPackage = false;
};

// PrepareDevice's answer decides whether the window works on the device or locally; the other
// calls fail or return nothing.
class FakeDeviceService : public IRkbServ {
 public:
  explicit FakeDeviceService(bool present) : present_(present) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRkbServ>(iid); }
  bool PrepareDevice() override { return present_; }
  int InstallToDevice(std::string_view, const PackagePtr&) override { return -1; }
  void GetAppPath(std::string_view, std::string& path) override { path.clear(); }
  int GetAppVersion(std::string_view, std::string&) override { return -1; }

 private:
  bool present_;
};

class FakeDeviceInfo : public IRkbAppsInstallInfoInt {
 public:
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IRkbAppsInstallInfoInt>(iid); }
  std::string GetRKXVersion() override { return "RKX4"; }
  std::string GetLocalMirror() override { return {}; }
  int GetAppCount() override { return int(records.size()); }
  // Linear search by Cpbm; null when no record matches.
  RKXApplistRecPtr GetAppByCode(std::string_view code) override {
    for (const auto& r : records)
      if (r->Cpbm == code) return r;
    return nullptr;
  }
  RKXApplistRecPtr GetAppByIndex(int index) override {
    return index >= 0 && index < int(records.size()) ? records[size_t(index)] : nullptr;
  }
  bool Refresh() override { return true; }
  std::string GetRKBCpbm() override { return {}; }
  std::string GetZoneCode() override { return {}; }
  std::string GetMainAppCpbm() override { return {}; }
  std::string GetPublicDrive() override { return "F:"; }
  std::string GetUpgradePackageVersion(std::string_view) override { return {}; }
  std::vector<RKXApplistRecPtr> records;
};

// Fills only the fields the pre-upgrade checks read: linked or not, data folder, program file, and
// SoftMC, the name used in the running-program message.
RKXApplistRecPtr DeviceProduct(const std::string& code, bool linked, const std::string& ywxtPath,
                               const std::string& exe, const std::string& softMC) {
  auto r = std::make_shared<TRKXApplistRec>();
  r->Cpbm = code;
  r->Linked = linked;
  r->SoftCfg.YwxtPath = ywxtPath;
  r->SoftCfg.SoftExeFile = exe;
  r->SoftCfg.SoftMC = softMC;
  return r;
}

// Must equal the status DoProcess writes, so refreshed rows compare equal to it.
const char kLatest[] = "已经是最新版本，不用升级";

// Four selected packages, so the step is 25 and each package moves the bar a quarter.
std::vector<UpgradeRow> FourUpgradable() {
  return {{"NT100", "诺瓦税务申报系统", "V3.2.001", "V3.3.000", "可升级", true},
          {"NT200", "诺瓦税务工具箱", "V1.4.007", "V1.5.000", "可升级", true},
          {"NT300", "诺瓦发票助手", "V2.0.015", "V2.1.000", "可升级", true},
          {"NT400", "诺瓦报表打印", "", "V1.0.002", "可安装", true}};
}

// Only the first row is selected; clearing it leaves nothing to upgrade.
std::vector<UpgradeRow> MixedRows() {
  return {{"NT100", "诺瓦税务申报系统", "V3.2.001", "V3.3.000", "可升级", true},
          {"NT200", "诺瓦税务工具箱", "V1.5.000", "V1.5.000", kLatest, false},
          {"NT300", "诺瓦发票助手", "V1.0.000", "V2.1.000", "不可升级，版本不能低于2.0.0", false},
          {"NT500", "诺瓦数据迁移", "", "V1.0.000", "不可升级，升级文件不完整", false}};
}

using testing::Recorder;

}  // namespace

// Each slot builds the window offscreen over env_, whose hooks send the handler, device, folder
// dialog, title and program exit to fakes held here.
class ZelUpdateTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<platform::testing::TempPrefix> prefix_;
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<ViewCfg> view_;
  ZelUpdateEnv env_;
  Recorder rec_;
  std::shared_ptr<FakeUpgradeHandler> handler_;
  std::shared_ptr<FakeDeviceInfo> info_;
  bool device_ = false;
  std::string browseAnswer_;
  std::string appTitle_;

  // Rebuilds every fake so no state passes between slots. newHandler returns handler_ itself, so
  // the test can read its counters and change its rows after the window took it. The dialog's
  // title is logged as kind -1, keeping titles and messages in one ordered vector. rec_ is
  // replaced before RecordMessages binds the hook to it by reference.
  void Reset(std::vector<UpgradeRow> rows, bool device = false) {
    device_ = device;
    rec_ = Recorder();
    clock_ = std::make_unique<ManualClock>();
    view_ = std::make_unique<ViewCfg>("C:\\Setup\\Files\\FormView.ini");
    handler_ = std::make_shared<FakeUpgradeHandler>(std::move(rows));
    info_ = std::make_shared<FakeDeviceInfo>();
    env_ = ZelUpdateEnv();
    env_.programDir = "C:\\Setup\\";
    env_.view = view_.get();
    env_.clock = clock_.get();
    env_.newHandler = [this] { return handler_; };
    env_.newDeviceService = [this] { return std::make_shared<FakeDeviceService>(device_); };
    env_.deviceInfo = [this] { return info_; };
    env_.browseFolder = [this](QWidget*, const std::string& title) {
      rec_.messages.emplace_back(-1, title);  // the dialog's title, to be checked
      return browseAnswer_;
    };
    appTitle_.clear();
    env_.setApplicationTitle = [this](const std::string& t) { appTitle_ = t; };
    env_.exitProgram = [this] { ++rec_.exits; };
    testing::RecordMessages(rec_);
  }

  static QString Cell(TFrm_ZelupdateMain& w, int row, int column) {
    return w.tree()->model()->index(row, column).data().toString();
  }
  static QString Status(TFrm_ZelupdateMain& w) { return w.form().lbl_InsProcess->text(); }
  // Gives kind -2 and an empty text when nothing was recorded, so comparisons fail rather than
  // read an empty vector.
  std::pair<int, std::string> LastMessage() const {
    return rec_.messages.empty() ? std::make_pair(-2, std::string()) : rec_.messages.back();
  }

 private slots:
  // A fresh prefix per slot keeps files written by one test from the next.
  void init() { prefix_ = std::make_unique<platform::testing::TempPrefix>(); }
  void cleanup() {
    SetMsgBoxHook(nullptr);
    prefix_.reset();
  }

  // With MixedRows and no skin: four rows, step 25 from the package count, the folder trimmed in a
  // read-only box, bar and status hidden until a run, and the 576-wide inner bar that later fill
  // widths are measured against.
  void rowsShowEveryPackageWithItsVersionsAndStatus() {
    Reset(MixedRows());
    TFrm_ZelupdateMain w(env_, false);
    auto& f = w.form();
    QCOMPARE(w.windowTitle(), QStringLiteral("手工升级安装工具"));
    QCOMPARE(w.size(), QSize(605, 458));
    QCOMPARE(handler_->loads, 1);
    QCOMPARE(w.packageCount(), 4);
    QCOMPARE(w.step(), 25);
    const QString expected[4][4] = {
        {"诺瓦税务申报系统", "V3.2.001", "V3.3.000", "可升级"},
        {"诺瓦税务工具箱", "V1.5.000", "V1.5.000", kLatest},
        {"诺瓦发票助手", "V1.0.000", "V2.1.000", "不可升级，版本不能低于2.0.0"},
        {"诺瓦数据迁移", "", "V1.0.000", "不可升级，升级文件不完整"},
    };
    QCOMPARE(w.tree()->model()->rowCount(), 4);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) QCOMPARE(Cell(w, r, c), expected[r][c]);
    const char* titles[] = {"子系统名称", "当前版本号", "升级后版本号", "升级状态"};
    const int widths[] = {240, 80, 91, 195};
    for (int c = 0; c < 4; ++c) {
      QCOMPARE(w.tree()->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(titles[c]));
      QCOMPARE(w.tree()->columnWidth(c), widths[c]);
    }
    QCOMPARE(w.tree()->model()->index(0, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(100, 100, 100));
    // The handler's folder, trimmed, in a box that cannot be typed into.
    QCOMPARE(f.edt_InstallPath->text(), QStringLiteral("C:\\Program Files\\Norvane\\NorvaneTax\\"));
    QVERIFY(f.edt_InstallPath->isReadOnly());
    QVERIFY(f.pnlPath->isVisibleTo(&w));
    QCOMPARE(f.lbl_InsEnv->text(), QStringLiteral("当前在本地安装"));
    QVERIFY(!f.img_ProcessInner->isVisibleTo(&w) && !f.img_ProcessOut->isVisibleTo(&w));
    QVERIFY(!f.lbl_InsProcess->isVisibleTo(&w));
    QVERIFY(f.btnUpgrade->isEnabled());
    QCOMPARE(f.img_ProcessInner->width(), 576);
    // Without a skin: the built-in banner with the title, no message.
    QVERIFY(f.lblBannerTitle->isVisibleTo(&w) && !f.img_Title->isVisibleTo(&w));
    // Advancing the clock lets messages the window defers until it is up fire; here there are
    // none.
    clock_->Advance(1);
    QVERIFY(rec_.messages.empty());
    // Every button is found by its text; the close mark by "关闭".
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
      const QString name = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
      QVERIFY2(!name.isEmpty(), qPrintable(b->objectName()));
    }
    QCOMPARE(f.btnClose->accessibleName(), QStringLiteral("关闭"));
  }

  // The ini is written after Reset built view_, yet the window sees it, so ViewCfg reads at first
  // use. The trimmed skin title goes to the application title, the comment gets one leading space,
  // and the banner image replaces the built-in title label at its own 605 by 94.
  void theSkinGivesTitleBannerAndReadMe() {
    Reset(MixedRows());
    const auto images = prefix_->Host("C:\\Setup\\Files\\Images");
    std::filesystem::create_directories(images);
    QImage banner(605, 94, QImage::Format_RGB32);
    banner.fill(Qt::darkBlue);
    QVERIFY(banner.save(QString::fromStdString((images / "UpdateBanner.png").string())));
    std::ofstream(prefix_->Host("C:\\Setup\\Files\\FormView.ini"), std::ios::binary)
        << platform::ConvertCodePage("[ZelUpdateView]\r\nSkinTitle = 诺瓦升级 \r\nComment=升级前请关闭税务软件。\r\n"
                                     "BannerImage=UpdateBanner.png\r\n",
                                     65001, 936);
    TFrm_ZelupdateMain w(env_, false);
    QCOMPARE(appTitle_, std::string("诺瓦升级"));
    QCOMPARE(w.form().lblReadMe->text(), QStringLiteral(" 升级前请关闭税务软件。"));
    QVERIFY(w.form().img_Title->isVisibleTo(&w));
    QVERIFY(!w.form().lblBannerTitle->isVisibleTo(&w));
    QCOMPARE(w.form().img_Title->pixmap().size(), QSize(605, 94));
  }

  void withoutSelectedPackagesTheButtonIsOffAndSaysSoWhenPressed() {
    auto rows = MixedRows();
    rows[0].selected = false;
    Reset(rows);
    TFrm_ZelupdateMain w(env_, false);
    QVERIFY(!w.form().btnUpgrade->isEnabled());
    // The window must still refuse with a message and never run the handler.
    w.OnUpgrade();  // pressed anyway (a click on the disabled button does nothing)
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgInfo), std::string("当前没有可安装的产品。")));
    QCOMPARE(handler_->runs, 0);
    QVERIFY(!w.form().lbl_InsProcess->isVisibleTo(&w));
  }

  // The hidden path panel's 68 pixels come off the window height; the action panel moves to the
  // top and the button stays inside the bottom panel.
  void deviceModeHidesThePathPanel() {
    Reset(FourUpgradable(), true);
    TFrm_ZelupdateMain w(env_, false);
    QVERIFY(w.deviceMode());
    QVERIFY(!w.form().pnlPath->isVisibleTo(&w));
    QCOMPARE(w.form().lbl_InsEnv->text(), QStringLiteral("当前在漫钥盘上安装"));
    // The client is as high as the visible panels: the path panel's 68 less.
    QCOMPARE(w.size(), QSize(605, 458 - 68));
    QCOMPARE(w.form().pnlAction->y(), 0);
    QVERIFY(w.form().btnUpgrade->geometry().bottom() < w.form().pnlBottom->height());
  }

  void fourPackagesStepThroughTheBarAndTheRowsRefresh() {
    Reset(FourUpgradable());
    TFrm_ZelupdateMain w(env_, false);
    struct Seen {
      int percent;
      QString status;
      int fill;
    };
    std::vector<Seen> seen;
    // Runs inside DoProcess after the window's callback, recording percent, status and fill per
    // package and checking that upgrade and folder choice are off; the direct OnChoose must not
    // reload.
    handler_->afterProgress = [&](int) {
      seen.push_back({w.displayed(), Status(w), w.form().img_ProcessOut->width()});
      QVERIFY(w.form().lbl_InsProcess->isVisibleTo(&w) && w.form().img_ProcessOut->isVisibleTo(&w));
      QVERIFY(!w.form().btnUpgrade->isEnabled());
      // No folder change while the upgrade runs.
      QVERIFY(!w.form().btnChoose->isEnabled());
      w.OnChoose();
      QCOMPARE(handler_->loads, 1);
    };
    browseAnswer_ = "C:\\";
    w.form().btnUpgrade->click();
    QCOMPARE(handler_->runs, 1);
    QVERIFY(w.form().btnChoose->isEnabled());
    QCOMPARE(seen.size(), size_t(4));
    const int percents[] = {25, 50, 75, 100};
    const char* names[] = {"诺瓦税务申报系统", "诺瓦税务工具箱", "诺瓦发票助手", "诺瓦报表打印"};
    for (size_t i = 0; i < 4; ++i) {
      // Percents step 25 per package and the fill is 576 times the percent over 100, e.g.
      // 576*75/100 = 432.
      QCOMPARE(seen[i].percent, percents[i]);
      QCOMPARE(seen[i].fill, 576 * percents[i] / 100);
      QCOMPARE(seen[i].status, QStringLiteral("正在升级") + QString::fromUtf8(names[i]));
    }
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgInfo), std::string("升级成功。")));
    QCOMPARE(Status(w), QStringLiteral("升级成功"));
    QCOMPARE(w.displayed(), 100);
    QVERIFY(!w.form().img_ProcessOut->isVisibleTo(&w) && !w.form().img_ProcessInner->isVisibleTo(&w));
    // LoadPackages again: the rows show the new versions, nothing is left to do.
    QCOMPARE(handler_->loads, 2);
    QCOMPARE(Cell(w, 0, 1), QStringLiteral("V3.3.000"));
    QCOMPARE(Cell(w, 3, 3), QString::fromUtf8(kLatest));
    QVERIFY(!w.form().btnUpgrade->isEnabled());
    // A successful upgrade leaves the window open; exitProgram is not called.
    QCOMPARE(rec_.exits, 0);
  }

  // The error box puts its own prefix before the handler's text. The reload after the failure
  // still shows row 0 as upgradable, since failRun stops before the rows change, and the button is
  // on for a second, successful try.
  void aFailedUpgradeShowsTheEnginesTextAndLeavesTheWindowForAnotherTry() {
    Reset(FourUpgradable());
    handler_->failRun = true;
    handler_->SetErrorText("处理产品[诺瓦税务工具箱]时发生异常，请联系服务商！");
    TFrm_ZelupdateMain w(env_, false);
    w.form().btnUpgrade->click();
    QCOMPARE(LastMessage(),
             std::make_pair(int(kMsgError), std::string("安装失败，请重试：处理产品[诺瓦税务工具箱]时发生异常，请联系服务商！")));
    QCOMPARE(Status(w), QStringLiteral("升级失败"));
    QCOMPARE(handler_->loads, 2);
    QCOMPARE(rec_.exits, 0);
    QVERIFY(w.form().btnUpgrade->isEnabled());
    QCOMPARE(Cell(w, 0, 3), QStringLiteral("可升级"));
    handler_->failRun = false;
    w.form().btnUpgrade->click();
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgInfo), std::string("升级成功。")));
  }

  void statusDotsCycleWhileTheBarRunsAndGoOnceItIsFull() {
    Reset(FourUpgradable());
    TFrm_ZelupdateMain w(env_, false);
    // The dot timer ticks each second and starts only with an upgrade.
    QVERIFY(!w.dotTimer()->isActive());
    QCOMPARE(w.dotTimer()->interval(), 1000);
    QStringList whileRunning;
    // During the second package five ticks give one, two and three dots, then none, then one
    // again.
    handler_->afterProgress = [&](int index) {
      if (index != 1) return;
      for (int i = 0; i < 5; ++i) {
        clock_->Advance(1000);
        whileRunning << Status(w);
      }
    };
    w.form().btnUpgrade->click();
    const QString s = QStringLiteral("正在升级诺瓦税务工具箱");
    const QString d = QStringLiteral("．");
    QCOMPARE(whileRunning, QStringList({s + d, s + d + d, s + d + d + d, s, s + d}));
    // Finished: the bar is full, the timer keeps running and adds no dots.
    QVERIFY(w.dotTimer()->isActive());
    clock_->Advance(3000);
    QCOMPARE(Status(w), QStringLiteral("升级成功"));
  }

  // NextDotText trims spaces, then adds one kStatusDot while fewer than three end the text and
  // drops them all at three or more; a full bar drops the dots without adding, and an empty text
  // gets one dot.
  void dotRuleTable() {
    const std::string d = kStatusDot;
    struct Case {
      std::string in;
      bool full;
      std::string out;
    } cases[] = {
        {"正在升级A", false, "正在升级A" + d},
        {" 正在升级A" + d + " ", false, "正在升级A" + d + d},
        {"正在升级A" + d + d, false, "正在升级A" + d + d + d},
        {"正在升级A" + d + d + d, false, "正在升级A"},
        {"正在升级A" + d + d + d + d, false, "正在升级A"},
        {"正在升级A" + d + d, true, "正在升级A"},
        {"升级成功", true, "升级成功"},
        {"", false, d},
    };
    for (const auto& c : cases) QCOMPARE(NextDotText(c.in, c.full), c.out);
  }

  // An unlinked record whose data folder is missing blocks as never started, ahead of a running
  // program; linked records and local mode skip that folder check, while the running-program
  // check, naming the record's SoftMC, applies in both modes.
  void checksBeforeTheUpgradeTable() {
    const auto yes = [](const std::string&) { return true; };
    const auto no = [](const std::string&) { return false; };
    const auto running = [](const std::string& p) { return p == "D:\\M\\NVTOOLS.EXE"; };
    const auto base = DeviceProduct("NT100", false, "D:\\M\\DATA\\", "D:\\M\\NVTAX.EXE", "诺瓦税务申报系统");
    const auto tools = DeviceProduct("NT200", true, "", "D:\\M\\NVTOOLS.EXE", "诺瓦税务工具箱");
    struct Case {
      const char* what;
      bool device;
      std::vector<RKXApplistRecPtr> records;
      std::function<bool(const std::string&)> folders, programs;
      DeviceUpgradeBlock::Kind kind;
      std::string message;
    } cases[] = {
        {"nothing in the way", true, {base, tools}, yes, no, DeviceUpgradeBlock::kNone, ""},
        {"device not started", true, {base, tools}, no, running, DeviceUpgradeBlock::kNeverStarted,
         "您尚未启动过漫钥盘，请启动后再进行升级！"},
        {"a linked product needs no data folder", true, {tools}, no, no, DeviceUpgradeBlock::kNone, ""},
        {"the folder check is for the device only", false, {base}, no, no, DeviceUpgradeBlock::kNone, ""},
        {"a running program, named", true, {base, tools}, yes, running, DeviceUpgradeBlock::kProductRunning,
         "诺瓦税务工具箱软件正在运行，请关闭后再安装。"},
        {"a running program in local mode", false, {tools}, no, running, DeviceUpgradeBlock::kProductRunning,
         "诺瓦税务工具箱软件正在运行，请关闭后再安装。"},
    };
    for (const auto& c : cases) {
      const DeviceUpgradeBlock block = CheckDeviceUpgrade(DeviceUpgradeFacts{c.device, c.records, c.folders, c.programs});
      QVERIFY2(block.kind == c.kind, c.what);
      QCOMPARE(block.message, c.message);
    }
  }

  // A real program started from the device product's program file: the
  // upgrade stops, naming the product, before the handler runs; once the
  // program has ended the upgrade goes on.
  void aRunningProductProgramStopsTheUpgradeBeforeAnythingIsTouched() {
    Reset(FourUpgradable(), true);
    // Not NvTax.exe: the demo set's installs, run by other tests beside this
    // one, end every NvTax.exe on the host.
    const std::filesystem::path exe = prefix_->Host("C:\\RKXLocalMirror\\NvTax\\NVTAXMAIN.EXE");
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::create_directories(prefix_->Host("C:\\RKXLocalMirror\\NvTax\\Data"));
    // Copying /bin/sleep to the host path of the record's program file gives a process whose
    // executable is the path the check looks for.
    std::filesystem::copy_file("/bin/sleep", exe);
    info_->records = {DeviceProduct("NT100", false, "C:\\RKXLocalMirror\\NvTax\\Data\\",
                                    "C:\\RKXLocalMirror\\NvTax\\NVTAXMAIN.EXE", "诺瓦税务申报系统")};
    const pid_t pid = testing::Spawn(exe, {"60"});
    QVERIFY(pid > 0);
    TFrm_ZelupdateMain w(env_, false);
    bool seen = false;
    // Polls up to 100 times 20 ms until env_'s programRunning, which Reset leaves as the default,
    // sees the new process.
    for (int i = 0; i < 100 && !seen; ++i) {
      seen = env_.programRunning("C:\\RKXLocalMirror\\NvTax\\NVTAXMAIN.EXE");
      if (!seen) QTest::qWait(20);
    }
    QVERIFY(seen);
    w.form().btnUpgrade->click();
    // Killed and reaped before any comparison, since a failing QCOMPARE returns from the slot and
    // would leave the sleeper running.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgInfo), std::string("诺瓦税务申报系统软件正在运行，请关闭后再安装。")));
    QCOMPARE(handler_->runs, 0);
    // The block comes before the handler is touched: no run, no progress callback set, no status,
    // no dot timer.
    QVERIFY(!handler_->GetOnProgress());
    QVERIFY(!w.form().lbl_InsProcess->isVisibleTo(&w));
    QVERIFY(!w.dotTimer()->isActive());
    // With the process gone the same click runs the upgrade.
    w.form().btnUpgrade->click();
    QCOMPARE(handler_->runs, 1);
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgInfo), std::string("升级成功。")));
  }

  void choosingAFolderChecksItAndReloads() {
    Reset(MixedRows());
    std::filesystem::create_directories(prefix_->Host("C:\\Tax 2026"));
    TFrm_ZelupdateMain w(env_, false);
    struct Case {
      const char* chosen;
      const char* message;  // empty: accepted
      const char* path;
      int loads;
    } cases[] = {
        {"", "", "C:\\Program Files\\Norvane\\NorvaneTax\\", 1},  // cancelled
        {"C:\\NoSuchFolder", "安装路径不存在，请重新选择！", "C:\\Program Files\\Norvane\\NorvaneTax\\", 1},
        {"C:\\Tax 2026", "", "C:\\Tax 2026\\", 2},
    };
    // The cases run in order on one window: a cancelled dialog changes nothing, a missing folder
    // is refused, and an existing one is taken with a trailing backslash, given to the handler and
    // reloaded.
    for (const auto& c : cases) {
      rec_.messages.clear();
      browseAnswer_ = c.chosen;
      w.form().btnChoose->click();
      // The first entry is always the dialog's title (kind -1), the second, if any, the refusal.
      QCOMPARE(rec_.messages.front(), std::make_pair(-1, std::string("请选择升级路径：")));
      QCOMPARE(rec_.messages.size() > 1 ? rec_.messages[1].second : std::string(), std::string(c.message));
      QCOMPARE(w.form().edt_InstallPath->text(), QString::fromUtf8(c.path));
      QCOMPARE(handler_->loads, c.loads);
    }
    QCOMPARE(handler_->GetInstallPath(), std::string("C:\\Tax 2026\\"));
    QCOMPARE(w.installPath(), std::string("C:\\Tax 2026\\"));
  }

  // Without the upgrade operation registered the window still opens and says
  // why nothing can be upgraded.
  void withoutAnUpgradeHandlerTheWindowSaysSo() {
    Reset(FourUpgradable());
    // No upgrade kind is registered here, so newHandler gives null.
    env_.newHandler = [] { return GetPackagesHandlerAs<IPackagesHandler>(kKindUpgrade); };
    TFrm_ZelupdateMain w(env_, false);
    QVERIFY(!w.handler());
    QCOMPARE(w.packageCount(), 0);
    QCOMPARE(w.step(), 100);  // no package: one step to the end, no division by zero
    QVERIFY(rec_.messages.empty());  // told once the window is up
    // The error waits for the clock to move after construction.
    clock_->Advance(1);
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgError), std::string(kNoUpgradeHandlerText)));
    QCOMPARE(w.tree()->model()->rowCount(), 0);
    QVERIFY(!w.form().btnUpgrade->isEnabled());
    w.OnUpgrade();
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgInfo), std::string("当前没有可安装的产品。")));
    // Choosing a folder still sets the path with no handler to reload.
    browseAnswer_ = "C:\\";
    w.form().btnChoose->click();
    QCOMPARE(w.form().edt_InstallPath->text(), QStringLiteral("C:\\"));
  }

  void aFailedLoadShowsTheHandlersText() {
    // Device mode with a load that returns -1: the handler's text shows once the clock moves, and
    // the rows it built stay listed.
    Reset(MixedRows(), true);
    handler_->loadFails = true;
    handler_->SetErrorText("过滤漫钥盘安装包失败：版本号[9.x]不是数字");
    TFrm_ZelupdateMain w(env_, false);
    clock_->Advance(1);
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgError), std::string("过滤漫钥盘安装包失败：版本号[9.x]不是数字")));
    QCOMPARE(w.tree()->model()->rowCount(), 4);  // what was examined is shown
  }

  void aRefillThatFailsKeepsTheRowsShown() {
    Reset(MixedRows());
    TFrm_ZelupdateMain w(env_, false);
    // The refill after choosing a folder now meets a package that throws on its name; the model
    // keeps the old rows, so the first still shows its earlier status, not "changed".
    handler_->brokenPackage = true;
    handler_->rows_[0].status = "changed";
    browseAnswer_ = "C:\\";
    w.form().btnChoose->click();
    QCOMPARE(handler_->loads, 2);
    QCOMPARE(w.tree()->model()->rowCount(), 4);
    QCOMPARE(Cell(w, 0, 3), QStringLiteral("可升级"));
  }

  void closeExitAndEscapeAskBeforeEnding() {
    Reset(MixedRows());
    TFrm_ZelupdateMain w(env_, false);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Escape is answered 3 and the window stays; the two 1s let Exit and the close mark end the
    // program, each after its own question.
    rec_.answers = {3, 1, 1};
    QTest::keyClick(&w, Qt::Key_Escape);
    QCOMPARE(LastMessage(), std::make_pair(int(kMsgConfirm), std::string("您确定要退出升级吗？")));
    QCOMPARE(rec_.exits, 0);
    w.form().btnExit->click();
    QCOMPARE(rec_.exits, 1);
    w.form().btnClose->click();
    QCOMPARE(rec_.exits, 2);
    QCOMPARE(rec_.messages.size(), size_t(3));
    // Tab reaches the buttons; Enter presses the focused one.
    QVERIFY(w.form().btnUpgrade->hasFocus());
    QTest::keyClick(w.form().btnUpgrade, Qt::Key_Tab);
    QVERIFY(w.form().btnExit->hasFocus());
    rec_.answers = {3};
    QTest::keyClick(w.form().btnExit, Qt::Key_Return);
    // QTRY_COMPARE polls until the fourth question, answered with the queued 3, is recorded.
    QTRY_COMPARE(rec_.messages.size(), size_t(4));
    // The banner drags the window.
    QTest::mousePress(w.form().pnlBanner, Qt::LeftButton);
    QCOMPARE(w.dragsStarted(), 1);
  }
};

// QTEST_MAIN supplies main, creating the application and running each private slot between init
// and cleanup.
QTEST_MAIN(ZelUpdateTest)
#include "zelupdate_test.moc"
