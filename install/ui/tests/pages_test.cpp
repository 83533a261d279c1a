// The wizard's pages and the message box, offscreen, with handlers made for
// the test, a manual clock and a recorded end of the program.
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QTreeWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>

#include "install/controls/colors.h"
#include "install/controls/image_button.h"
#include "install/controls/picture_store.h"
#include "install/controls/skin_style.h"
#include "install/core/operation_handlers.h"
#include "install/core/package.h"
#include "install/core/packages_handler.h"
#include "install/services/log.h"
#include "install/core/tests/session_cases.h"
#include "install/services/message_box.h"
#include "install/ui/balloon_popup.h"
#include "install/ui/folder_picker.h"
#include "install/ui/frame_custom_setup.h"
#include "install/ui/frame_license.h"
#include "install/ui/frame_process.h"
#include "install/ui/frame_setup.h"
#include "install/ui/install_window.h"
#include "install/ui/msg_dlg.h"
#include "install/ui/page_look.h"
#include "install/ui/tests/window_test_support.h"
#include "platform/last_error.h"
#include "platform/testing/temp_prefix.h"
#include "ui_frame_custom_setup.h"
#include "ui_frame_finish.h"
#include "ui_frame_process.h"
#include "ui_frame_setup.h"

using namespace install;
using namespace install::ui;

namespace {

// One product as the fake handler offers it: code, display name, type ("1" is treated as the base
// product by the tests below), size in bytes, and whether it is installed and mandatory.
struct PackageRow {
  const char* code;
  const char* name;
  const char* type;
  int64_t size;
  bool installed;
  bool mandatory;
};

using install::session_cases::TypedPackage;

// A TPackagesHandler whose behaviour the tests set through public fields: it counts LoadPackages
// and DoProcess calls, can fail either one, and calls during after each package's progress report.
class FakeHandler : public TPackagesHandler {
 public:
  FakeHandler(uint8_t kind, bool installed, const std::vector<PackageRow>& rows) : kind_(kind), installed_(installed) {
    for (const auto& s : rows) {
      // A row is chosen by default only where it cannot be left out.
      auto p = std::make_shared<TypedPackage>(s.code, s.type, s.installed, s.mandatory, false);
      p->SetDisplayName(s.name);
      p->SetPackSize(s.size);
      packages_->Add(p);
    }
    // The blanks on both ends are on purpose: the custom page is expected to show and use the
    // trimmed path.
    installPath_ = " C:\\Program Files\\Norvane\\ ";
  }
  int LoadPackages() override {
    ++loads;
    // A failing load is still counted, so tests can check that exactly one load happened.
    return loadFails ? -1 : 0;
  }
  bool IsInstalled() const override { return installed_; }
  int DoProcess() override {
    ++runs;
    for (int i = 0; i < packages_->Count(); ++i) {
      if (cancelled_) return -1;  // stops between packages, as the engine does
      if (onProgress_) onProgress_(i);
      if (during) during(i);
    }
    // After the loop the run fails when failRun is set or the run was cancelled; otherwise it
    // succeeds.
    return failRun || cancelled_ ? -1 : 0;
  }
  std::string GetCompleteInfo() const override { return completeInfo; }
  // Runs inside DoProcess after each package's progress: what a user does
  // while the operation runs.
  std::function<void(int)> during;
  std::string completeInfo;
  // The kind the handler was made for; the tests see 1 for install and repair and 2 for uninstall.
  uint8_t kind_;
  bool installed_;
  int loads = 0;
  int runs = 0;
  bool loadFails = false;
  bool failRun = false;
};

// NT100 is the base product (10 MB), NT200 is mandatory (419430 bytes, 0.4 MB by integer
// division), NT300 is optional (1.6 MB) and NT400 is already installed (2 MB).
std::vector<PackageRow> FourPackages() {
  return {{"NT100", "诺瓦税务申报系统", "1", 10 * 1048576, false, false},
          {"NT200", "诺瓦发票助手", "2", 1048576 * 4 / 10, false, true},
          {"NT300", "诺瓦税务工具箱", "2", 1048576 * 16 / 10, false, false},
          {"NT400", "诺瓦报表打印", "2", 2 * 1048576, true, false}};
}

using testing::Recorder;

}  // namespace

// The Qt test object: init gives each slot a fresh temporary prefix, cleanup removes the message
// hook and the prefix, and most slots call Reset first to build a new environment.
class PagesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<platform::testing::TempPrefix> prefix_;
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<ViewCfg> view_;
  WizardEnv env_;
  Recorder rec_;
  // Every handler the environment's newHandler made, in order of creation, so tests can count
  // handlers and read the newest one.
  std::vector<std::shared_ptr<FakeHandler>> handlers_;
  bool installed_ = false;
  std::vector<PackageRow> rows_;
  // The files shellOpen was asked to open, in order.
  std::vector<std::string> opened_;
  // What the browse dialog answers; an empty answer acts as a cancelled dialog.
  std::string browseAnswer_;
  std::string browsedFrom_;  // the folder the picker was opened at
  // Applied to every handler the pages ask for (a failure to play, say).
  std::function<void(FakeHandler&)> prepareHandler_;

  // Rebuilds the whole wizard environment. installed_ and rows_ are read by newHandler when it is
  // called, not when Reset runs, so a handler made later sees the values current at that time.
  void Reset(bool installed, std::vector<PackageRow> rows) {
    installed_ = installed;
    rows_ = std::move(rows);
    handlers_.clear();
    rec_ = Recorder();
    opened_.clear();
    clock_ = std::make_unique<ManualClock>();
    // The view settings point at a file in a folder that does not exist.
    view_ = std::make_unique<ViewCfg>("C:\\NoSuchFolder\\FormView.ini");
    env_ = WizardEnv();
    env_.programDir = "C:\\Setup\\";
    env_.view = view_.get();
    env_.clock = clock_.get();
    prepareHandler_ = nullptr;
    env_.newHandler = [this](uint8_t kind) {
      auto h = std::make_shared<FakeHandler>(kind, installed_, rows_);
      // prepareHandler_ runs after construction, so a test can switch on failures in every handler
      // the pages ask for.
      if (prepareHandler_) prepareHandler_(*h);
      handlers_.push_back(h);
      return h;
    };
    env_.browseFolder = [this](QWidget*, const std::string&, const std::string& start) {
      browsedFrom_ = start;
      return browseAnswer_;
    };
    // Only paths starting with "C" count as a fixed drive, and nothing is writable, so "E:\Tax" is
    // refused as invalid.
    env_.folderFacts = {[](std::string_view f) { return f.substr(0, 1) == "C"; },
                        [](std::string_view) { return false; }};
    // Free space is always 12.5 GB, which the space label shows as "12.5G".
    env_.freeGB = [](const std::string&) { return 12.5; };
    env_.shellOpen = [this](const std::string& f) {
      opened_.push_back(f);
      return true;
    };
    // Ending the program only raises a counter, so a test can go on after an exit and count how
    // many happened.
    env_.exitProgram = [this] { ++rec_.exits; };
    // Message boxes are recorded into rec_.messages as (kind, text) pairs and answered from
    // rec_.answers.
    testing::RecordMessages(rec_);
  }

  // Runs the clock until the finish page shows (or the time is up).
  TframeFinish* RunToFinish(TframeProcess* page, int maxMs = 120000) {
    // The clock moves in 100 ms steps; the result is null when the finish page did not appear
    // within maxMs.
    for (int t = 0; t < maxMs && !page->finishPage(); t += 100) clock_->Advance(100);
    return page->finishPage();
  }

 private slots:
  void init() { prefix_ = std::make_unique<platform::testing::TempPrefix>(); }
  void cleanup() {
    SetMsgBoxHook(nullptr);
    prefix_.reset();
  }

  // Skin pictures come out of the store exactly as Qt reads the file, also
  // those decoded into memory of their own (large ones, and a set prefetched
  // together, which shares one range) and premultiplied where they lie,
  // prefetched on the worker or read on the spot.
  void skinPicturesReadAsQtReadsThem() {
    platform::testing::TempDir dir;
    struct Case {
      const char* name;
      QSize size;
      QImage::Format format;
    } cases[] = {{"large-translucent", {1300, 500}, QImage::Format_ARGB32},
                 {"grey", {300, 200}, QImage::Format_Grayscale8},
                 {"large-opaque", {1400, 400}, QImage::Format_RGB32},
                 {"small-translucent", {41, 30}, QImage::Format_ARGB32}};
    // The same four pictures are read twice: once prefetched as a set, once read on the spot.
    for (const char* how : {"-ahead.png", "-now.png"}) {
      QStringList files;
      for (const Case& c : cases) {
        // Every picture is drawn in ARGB32 first and then saved in the case's own format.
        QImage made(c.size, QImage::Format_ARGB32);
        for (int y = 0; y < made.height(); ++y)
          for (int x = 0; x < made.width(); ++x)
            made.setPixel(x, y, qRgba((x * 7) & 255, (y * 3) & 255, (x + y) & 255, (x + 2 * y) & 255));
        files << QString::fromStdString((dir.path() / c.name).string()) + QLatin1String(how);
        QVERIFY(made.convertToFormat(c.format).save(files.back(), "png"));
      }
      // Only the "-ahead" files are prefetched; the "-now" ones go straight to ReadPicture.
      if (how == std::string("-ahead.png")) controls::PrefetchPictures(files);
      for (const QString& file : files) {
        const QImage got = controls::ReadPicture(file).toImage();
        // The reference is Qt's own read of the file, premultiplied, so both sides are compared in
        // one format.
        const QImage want = QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(got.convertToFormat(QImage::Format_ARGB32_Premultiplied) == want, qPrintable(file));
      }
    }
  }

  void freshInstallOffersInstallOnly() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    auto& f = page.form();
    // Without an installation only install is offered, and the repair and uninstall choices stay
    // hidden.
    QVERIFY(page.operation() == Operation::kInstall);
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("快速安装"));
    QCOMPARE(f.lblCustom->text(), QStringLiteral("自定义安装"));
    QVERIFY(!f.imgRepaire->isVisibleTo(&page));
    QVERIFY(!f.imgUnInstall->isVisibleTo(&page));
    // One handler, of kind 1, loaded exactly once.
    QCOMPARE(handlers_.size(), size_t(1));
    QCOMPARE(handlers_[0]->kind_, uint8_t(1));
    QCOMPARE(handlers_[0]->loads, 1);
    QCOMPARE(page.height(), 265 + 155);
  }

  void consentGatesTheStartControls() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    auto& f = page.form();
    // The consent box starts ticked; unticking it disables the fast button, the custom link and
    // its picture together.
    QVERIFY(f.chkAgree->isChecked());
    f.chkAgree->click();
    QVERIFY(!f.btnQuickDo->isEnabled());
    QVERIFY(!f.lblCustom->isEnabled());
    QVERIFY(!f.imgCustom->isEnabled());
    f.chkAgree->click();
    QVERIFY(f.btnQuickDo->isEnabled() && f.lblCustom->isEnabled() && f.imgCustom->isEnabled());
  }

  void repairAndUninstallSwitchLoadsAFreshHandlerOnlyOnAChange() {
    Reset(true, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    auto& f = page.form();
    // With an installation, repair is the operation chosen at the start.
    QVERIFY(page.operation() == Operation::kRepair);
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("立即修复"));
    QCOMPARE(f.lblCustom->text(), QStringLiteral("自定义修复"));
    QVERIFY(f.imgRepaire->isVisibleTo(&page) && f.imgUnInstall->isVisibleTo(&page));
    QVERIFY(f.imgRepaire->isChecked());
    QCOMPARE(handlers_.size(), size_t(2));  // the first look, then repair

    f.imgUnInstall->click();
    // Choosing uninstall switches the texts and makes a kind 2 handler, which becomes the page's
    // handler.
    QVERIFY(page.operation() == Operation::kUninstall);
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("立即卸载"));
    QCOMPARE(f.lblCustom->text(), QStringLiteral("自定义卸载"));
    QCOMPARE(handlers_.size(), size_t(3));
    QCOMPARE(handlers_.back()->kind_, uint8_t(2));
    QCOMPARE(page.handler().get(), static_cast<IPackagesHandler*>(handlers_.back().get()));

    f.imgUnInstall->click();  // already chosen: nothing new
    QCOMPARE(handlers_.size(), size_t(3));
    // Going back to repair makes a fourth handler, of kind 1.
    f.imgRepaire->click();
    QCOMPARE(handlers_.size(), size_t(4));
    QCOMPARE(handlers_.back()->kind_, uint8_t(1));
  }

  void aSetThatFailsToLoadStillOpensAndShowsTheEnginesText() {
    Reset(false, FourPackages());
    prepareHandler_ = [](FakeHandler& h) {
      h.loadFails = true;
      h.SetErrorText("找不到安装包。");
    };
    TFrameSetUp page(env_);
    page.Init();
    QVERIFY(page.operation() == Operation::kInstall);
    // The error waits for the window, so nothing is shown before the clock moves.
    QVERIFY(rec_.messages.empty());  // shown once the window is up
    // One millisecond of the manual clock is enough to bring up the error with the handler's own
    // text, as kind 1.
    clock_->Advance(1);
    QCOMPARE(rec_.messages.size(), size_t(1));
    QCOMPARE(rec_.messages[0], std::make_pair(1, std::string("找不到安装包。")));

    // Read ahead at the start, the load failed before the handler could say
    // why (the registry could not be opened): that reason is shown.
    Reset(false, FourPackages());
    // The second half gives the page a session that was loaded ahead and failed, with the reason
    // stored beside the result.
    LoadedSession ahead;
    ahead.session = std::make_shared<SetupSession>(Operation::kInstall, env_.newHandler);
    ahead.session->Load();
    ahead.loadResult = -1;
    ahead.failure = "无法打开注册表 registry.db。";
    std::promise<LoadedSession> done;
    done.set_value(ahead);
    // The future is already fulfilled, so the page finds the session ready when Init reads it.
    env_.installSessionAhead = done.get_future().share();
    TFrameSetUp readAhead(env_);
    readAhead.Init();
    QCOMPARE(handlers_.size(), size_t(1));  // the one read ahead, no second load
    clock_->Advance(1);
    QCOMPARE(rec_.messages.size(), size_t(1));
    QCOMPARE(rec_.messages[0], std::make_pair(1, ahead.failure));
  }

  void customListLocksAndSpace() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    // The custom link opens the custom page, which customPage() then returns.
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    QVERIFY(custom);
    auto& f = custom->form();
    QCOMPARE(f.lblPlease->text(), QStringLiteral("请选择要安装的产品"));
    QCOMPARE(f.btnStart->text(), QStringLiteral("立即安装"));
    // The destination is the handler's path trimmed of its blanks, and the path box shows the same
    // text.
    QCOMPARE(custom->destPath(), std::string("C:\\Program Files\\Norvane\\"));
    QCOMPARE(f.edtPath->text(), QStringLiteral("C:\\Program Files\\Norvane\\"));
    // The base product NT100 and the mandatory NT200 are locked; NT300 starts
    // unchecked; NT400 is installed and carries the mark.
    QCOMPARE(custom->rowBox(0)->checkState(), Qt::Checked);
    QCOMPARE(custom->rowBox(1)->checkState(), Qt::Checked);
    QCOMPARE(custom->rowBox(2)->checkState(), Qt::Unchecked);
    QCOMPARE(custom->rowBox(3)->checkState(), Qt::Unchecked);
    QVERIFY(custom->rowMarkedInstalled(3));
    // Unticking a locked row puts its tick straight back.
    custom->rowBox(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(custom->rowBox(1)->checkState(), Qt::Checked);  // snaps back

    // Only NT100 and NT200 are ticked: 4 × (10 + 0) = 40 M, the 0.4 MB rounding to 0.
    QCOMPARE(custom->requiredMB(), 40.0);
    // 10 MB + 0.4 MB (mandatory) + 1.6 MB: 4 × (10 + 0 + 2) = 48 M.
    custom->rowBox(2)->setCheckState(Qt::Checked);
    QCOMPARE(custom->requiredMB(), 48.0);
    QCOMPARE(f.lblReqSpace->text(), QStringLiteral("所需空间：48M (可用空间：12.5G)"));
    custom->rowBox(2)->setCheckState(Qt::Unchecked);
    QCOMPARE(custom->requiredMB(), 40.0);

    // Back writes the selection and the path into the handler.
    f.edtPath->setText("D:\\Tax\\");
    f.edtPath->setText("not a path");  // ignored
    f.lblBack->click();
    QVERIFY(!custom->isVisibleTo(&page));
    auto packages = page.handler()->GetPackages();
    QVERIFY(packages->FindByCpid("NT100")->Selected());
    QVERIFY(packages->FindByCpid("NT200")->Selected());
    QVERIFY(!packages->FindByCpid("NT300")->Selected());
    // Back wrote the typed path into the handler, and no message was shown on the way.
    QCOMPARE(page.handler()->GetInstallPath(), std::string("D:\\Tax\\"));
    QVERIFY(rec_.messages.empty());

    // A later visit keeps the list as the user left it.
    page.form().lblCustom->click();
    // The second visit finds NT300 still unticked and the locked base still ticked.
    QCOMPARE(custom->rowBox(2)->checkState(), Qt::Unchecked);
    QCOMPARE(custom->rowBox(0)->checkState(), Qt::Checked);
  }

  // An uninstall takes only installed products, and the base product only
  // with every other installed product; "<<返回" goes back whatever is ticked.
  void uninstallTakesInstalledProductsAndTheBaseLast() {
    // The base NT100 and NT300 are installed, NT500 is not.
    std::vector<PackageRow> rows = {{"NT100", "诺瓦税务申报系统", "1", 1048576, true, true},
                                      {"NT300", "诺瓦税务工具箱", "2", 1048576, true, false},
                                      {"NT500", "诺瓦报表打印", "2", 1048576, false, false}};
    Reset(true, rows);
    TFrameSetUp page(env_);
    page.Init();
    page.form().imgUnInstall->click();
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    QCOMPARE(custom->form().btnStart->text(), QStringLiteral("立即卸载"));
    // In an uninstall no row starts ticked, the mandatory base included.
    for (int i = 0; i < 3; ++i) QCOMPARE(custom->rowBox(i)->checkState(), Qt::Unchecked);
    QVERIFY(custom->rowMarkedInstalled(0));  // installed marks
    QVERIFY(custom->rowMarkedInstalled(1));
    QVERIFY(!custom->rowMarkedInstalled(2));

    // Each step sets one row and then checks all three rows' states.
    struct Step {
      int row;
      Qt::CheckState set;
      std::vector<Qt::CheckState> after;
    } steps[] = {
        {0, Qt::Checked, {Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}},  // NT300 still needs the base
        {2, Qt::Checked, {Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}},  // not installed: nothing to remove
        {1, Qt::Checked, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}},
        {0, Qt::Checked, {Qt::Checked, Qt::Checked, Qt::Unchecked}},      // the last one: the base may go
        {1, Qt::Unchecked, {Qt::Unchecked, Qt::Unchecked, Qt::Unchecked}},  // and stays with NT300
    };
    for (const Step& step : steps) {
      custom->rowBox(step.row)->setCheckState(step.set);
      for (int i = 0; i < 3; ++i) QCOMPARE(custom->rowBox(i)->checkState(), step.after[size_t(i)]);
    }
    // Nothing is ticked after the last step, so CollectSelection refuses and asks for a product to
    // uninstall.
    QVERIFY(!custom->CollectSelection());
    QCOMPARE(rec_.messages.back().second, std::string("请选择要卸载的产品。"));

    // Back with nothing to start still goes back, and the fast button then
    // uninstalls everything, as it says.
    const size_t messages = rec_.messages.size();
    custom->form().lblBack->click();
    QVERIFY(!custom->isVisibleTo(&page));
    // Going back showed no new message.
    QCOMPARE(rec_.messages.size(), messages);
    auto packages = page.handler()->GetPackages();
    // Every package ends up selected, which is what the fast button then uninstalls.
    for (int i = 0; i < packages->Count(); ++i) QVERIFY(packages->Items(i)->Selected());

    page.form().lblCustom->click();
    // Ticking NT300 alone gives a selection without the base, which stays installed.
    custom->rowBox(1)->setCheckState(Qt::Checked);
    QVERIFY(custom->CollectSelection());
    QVERIFY(!packages->FindByCpid("NT100")->Selected());
    QVERIFY(packages->FindByCpid("NT300")->Selected());
    QVERIFY(!packages->FindByCpid("NT500")->Selected());
  }

  // The custom uninstall over an installation of the demo set made by the
  // engine itself: the rows read as installed, the base product waits for
  // the others, "<<返回" goes back, and one product goes while the rest stay.
  void customUninstallOfARealInstallation() {
    // No fake rows: this test runs the engine's own handlers.
    Reset(true, {});
    // The demo set lies in "demo-suite" beside the folder NV_BIN_DIR names.
    const auto suite = std::filesystem::path(qEnvironmentVariable("NV_BIN_DIR").toStdString()).parent_path() / "demo-suite";
    QVERIFY2(std::filesystem::exists(suite / "Files"), suite.c_str());
    // The set is copied to C:\Setup inside the prefix, the source path the handlers are given.
    std::filesystem::copy(suite, prefix_->Host("C:\\Setup"), std::filesystem::copy_options::recursive);
    RegisterEngineClasses();
    env_.newHandler = [](uint8_t kind) {
      auto h = GetPackagesHandlerAs<IPackagesHandler>(kind);
      h->SetSourcePath("C:\\Setup\\");
      return h;
    };
    // The engine installs the set first; the handler is released before the page starts.
    auto installer = env_.newHandler(1);
    QCOMPARE(installer->LoadPackages(), 0);
    QVERIFY2(installer->DoProcess() == 0, installer->GetErrorText().c_str());
    installer.reset();

    TFrameSetUp page(env_);
    page.Init();
    page.form().imgUnInstall->click();
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    const int rows = int(custom->rows().size());
    QCOMPARE(rows, 3);
    // base is the row of type "1", other the first row of another type.
    int base = -1, other = -1;
    for (int i = 0; i < rows; ++i) {
      QVERIFY2(custom->rows()[size_t(i)]->installed, custom->rows()[size_t(i)]->code.c_str());
      QVERIFY(custom->rowMarkedInstalled(i));
      QCOMPARE(custom->rowBox(i)->checkState(), Qt::Unchecked);
      if (custom->rows()[size_t(i)]->type == "1") base = i;
      else if (other < 0) other = i;
    }
    QVERIFY(base >= 0 && other >= 0);
    custom->rowBox(base)->setCheckState(Qt::Checked);
    // The base cannot be ticked while the other products are installed, so its tick goes straight
    // back.
    QCOMPARE(custom->rowBox(base)->checkState(), Qt::Unchecked);
    custom->form().lblBack->click();
    QVERIFY(!custom->isVisibleTo(&page));

    // The row is ticked as a screen reader does it, by Toggle on the row's
    // own check box, which carries the product's name.
    page.form().lblCustom->click();
    const std::string gone = custom->rows()[size_t(other)]->code;
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(custom->rowBox(other));
    QCOMPARE(row->role(), QAccessible::CheckBox);
    QCOMPARE(row->text(QAccessible::Name).toStdString(), custom->rows()[size_t(other)]->name);
    // The row is ticked through the accessibility action alone, with no mouse or key.
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(row->state().checked);
    // The toggle produced exactly one selected product.
    QCOMPARE(custom->selection().size(), size_t(1));
    custom->form().btnStart->click();
    // The operation reaches the finish page and the program has not ended.
    QVERIFY(RunToFinish(env_.processPage));
    QCOMPARE(rec_.exits, 0);

    auto after = env_.newHandler(2);
    QCOMPARE(after->LoadPackages(), 0);
    for (int i = 0; i < after->GetPackages()->Count(); ++i) {
      auto p = after->GetPackages()->Items(i);
      // A fresh uninstall handler reads the machine again: every product is still installed except
      // the one removed.
      QVERIFY2(p->Installed() == (p->SysCpid() != gone), p->SysCpid().c_str());
    }
  }

  // The repair-or-uninstall choice: a click, the arrow keys and a screen
  // reader's Toggle each leave exactly one chosen and the button saying it.
  void everyWayOfChoosingUninstallChoosesOnlyIt_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("keyboard") << "keyboard";
    QTest::newRow("accessibility toggle") << "toggle";
  }
  // Each data row chooses uninstall in its own way; the asserts after the branch are the same for
  // all three.
  void everyWayOfChoosingUninstallChoosesOnlyIt() {
    QFETCH(QString, how);
    Reset(true, FourPackages());
    TfrmInstall window(env_, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto& f = window.setupPage()->form();
    QAccessibleInterface* bus = QAccessible::queryAccessibleInterface(f.imgUnInstall);
    QVERIFY(bus);
    QCOMPARE(bus->role(), QAccessible::RadioButton);
    QCOMPARE(bus->text(QAccessible::Name), QStringLiteral("卸载"));
    if (how == "mouse") {
      QTest::mouseClick(f.imgUnInstall, Qt::LeftButton);
    } else if (how == "keyboard") {
      f.imgRepaire->setFocus();
      // The Right arrow on the focused repair choice moves the choice on to uninstall.
      QTest::keyClick(f.imgRepaire, Qt::Key_Right);
    } else {
      QVERIFY(bus->actionInterface());
      bus->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    }
    QVERIFY(f.imgUnInstall->isChecked());
    QVERIFY(!f.imgRepaire->isChecked());
    QVERIFY(window.setupPage()->operation() == Operation::kUninstall);
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("立即卸载"));
    // The choice made a new handler of kind 2.
    QCOMPARE(handlers_.back()->kind_, uint8_t(2));
  }

  void changeFolderChecksThePath() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    // For each case the picker answers chosen; an empty message means the choice is accepted
    // without a box.
    struct Case {
      const char* chosen;
      const char* message;  // empty: accepted
      const char* path;
    } cases[] = {
        {"", "", "C:\\Program Files\\Norvane\\"},  // cancelled: nothing changes
        {"E:\\Tax", "您选择的安装路径无效，请重新选择。", "C:\\Program Files\\Norvane\\"},
        {"C:\\My Tax", "您选择的安装路径不能存在空格，请重新选择。", "C:\\Program Files\\Norvane\\"},
        {"C:\\Tax", "", "C:\\Tax\\"},
    };
    for (const auto& c : cases) {
      rec_.messages.clear();
      browseAnswer_ = c.chosen;
      custom->form().btnChange->click();
      QCOMPARE(custom->destPath(), std::string(c.path));
      QCOMPARE(rec_.messages.empty() ? std::string() : rec_.messages[0].second, std::string(c.message));
    }
    // The path box follows the last accepted folder.
    QCOMPARE(custom->form().edtPath->text(), QStringLiteral("C:\\Tax\\"));
  }

  // The folder picker shows the machine as its user sees it: drives by
  // letter and their folders, opened at the page's folder, in Chinese, and
  // makes new folders; the page opens it at its destination.
  void theFolderPickerShowsTheMachine() {
    std::filesystem::create_directories(prefix_->Host("C:\\Tax\\Data"));
    // The start folder does not exist, so the picker settles on its nearest existing parent.
    TFolderPicker picker("请选择安装目录", "C:\\Tax\\Data\\NotYet\\", nullptr);
    QCOMPARE(picker.chosen(), std::string("C:\\Tax\\Data\\"));
    QVERIFY(picker.tree()->topLevelItemCount() > 0);
    for (int i = 0; i < picker.tree()->topLevelItemCount(); ++i) {
      const QString drive = picker.tree()->topLevelItem(i)->text(0);
      // Every top-level item is a two-character drive name ending in ":", and none of them is
      // "Z:".
      QVERIFY2(drive.size() == 2 && drive[1] == ':' && drive != "Z:", qPrintable(drive));
    }
    QCOMPARE(picker.okButton()->text(), QStringLiteral("确定"));
    QCOMPARE(picker.newFolderButton()->text(), QStringLiteral("新建文件夹(&M)"));

    std::string error;
    // A new folder is made under the current one and becomes the choice.
    QVERIFY(picker.MakeFolder("新建文件夹", error));
    QCOMPARE(picker.chosen(), std::string("C:\\Tax\\Data\\新建文件夹\\"));
    QVERIFY(std::filesystem::is_directory(prefix_->Host("C:\\Tax\\Data\\新建文件夹")));
    // Back on the parent, the same name already exists, so the second MakeFolder fails with an
    // error text.
    picker.tree()->setCurrentItem(picker.tree()->currentItem()->parent());
    QVERIFY(!picker.MakeFolder("新建文件夹", error));  // there already
    QVERIFY(!error.empty());

    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblCustom->click();
    page.customPage()->form().btnChange->click();
    // The custom page opened the picker at its current destination.
    QCOMPARE(browsedFrom_, std::string("C:\\Program Files\\Norvane\\"));
  }

  void tooLittleSpaceKeepsThePage() {
    // One mandatory product of 20000 MB, far more than the 12.5 GB free.
    Reset(false, {{"NT900", "大产品", "2", int64_t(20000) * 1048576, false, true}});
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblCustom->click();
    page.customPage()->form().btnStart->click();
    // The refusal is a kind 0 box; no run starts and no progress page appears.
    QCOMPARE(rec_.messages.back(), std::make_pair(0, std::string("可用空间不足，请重新选择。")));
    QCOMPARE(handlers_[0]->runs, 0);
    QVERIFY(!env_.processPage);
  }

  // The engine's handler on a set in this test's prefix: its checks before
  // anything is touched are shown on the page, and the user stays there and
  // can choose again. A set without Syscfg.ini would install into the root
  // of the drive; a folder of the user's files or a system folder would be
  // emptied by the next uninstall.
  void theEnginesRefusalsKeepThePage() {
    Reset(false, {});
    RegisterEngineClasses();
    // The engine's own handler reads the files written into this test's prefix.
    env_.newHandler = [](uint8_t kind) {
      auto h = GetPackagesHandlerAs<IPackagesHandler>(kind);
      if (h) h->SetSourcePath("C:\\Setup\\");
      return h;
    };
    const auto& root = prefix_->driveC();
    // A package description with no Syscfg.ini next to it, which brings the first refusal.
    platform::testing::WriteHostFile(root / "Setup/Files/Packages/base/ZelSetup.ini",
                                     "[SytemInfo]\r\nSysCpid=NT100\r\n[SetupInfo]\r\nVersion=1.0.0\r\n"
                                     "Open=base.zip\r\nSysCpType=1\r\n[RegInfo]\r\nRootRegPath=&RootReg&\r\n");
    platform::testing::WriteHostFile(root / "Setup/Files/Packages/base/install.xml", "<INSTALL/>");
    // A file of the user's, to show afterwards that nothing touched it.
    platform::testing::WriteHostFile(root / "MyData/thesis.docx", "the user's");
    {
      TFrameSetUp page(env_);
      page.Init();
      page.form().btnQuickDo->click();
      QCOMPARE(rec_.messages.size(), size_t(1));
      QCOMPARE(rec_.messages[0].first, int(kMsgError));
      // The fast button stops at the missing Syscfg.ini, as an error box naming its full path.
      QCOMPARE(rec_.messages[0].second,
               std::string("找不到安装包的配置文件[C:\\Setup\\Files\\Syscfg.ini]，本次安装已取消。"));
      QVERIFY(!env_.processPage);
      QCOMPARE(rec_.exits, 0);
    }

    // With Syscfg.ini in place, the checks move on to the folder the user types.
    platform::testing::WriteHostFile(root / "Setup/Files/Syscfg.ini",
                                     "[Setup]\r\nMainPid=NT100\r\nInnerVersion=1\r\nareaCode=44\r\n"
                                     "RootRegPath=NorvaneTax\r\nRegAppPathKey=InstalledPath\r\n"
                                     "InstallPath=C:\\Program Files\\Norvane\r\n");
    rec_.messages.clear();
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    QVERIFY(custom);
    struct Case {
      const char* path;
      const char* message;  // how the refusal begins
    } cases[] = {
        {"C:\\MyData", "文件夹[C:\\MyData]中已有其他文件，且不是本软件的安装目录"},
        {"C:\\Windows", "[C:\\Windows]是驱动器根目录、Windows或系统文件夹"},
        {"C:\\", "安装目录[C:\\]为空、不是完整路径或是驱动器的根目录"},
    };
    // Each refused path shows one box, and the custom page stays up with no progress page.
    for (const Case& c : cases) {
      rec_.messages.clear();
      custom->form().edtPath->setText(QString::fromStdString(c.path));
      custom->form().btnStart->click();
      QCOMPARE(rec_.messages.size(), size_t(1));
      QVERIFY2(rec_.messages[0].second.starts_with(c.message), rec_.messages[0].second.c_str());
      QVERIFY(custom->isVisibleTo(&page));
      QVERIFY(!env_.processPage);
    }
    // The user's file is unchanged and no "AppComs" folder was made.
    QCOMPARE(platform::testing::ReadHostFile(root / "MyData/thesis.docx"), std::string("the user's"));
    QVERIFY(!std::filesystem::exists(root / "AppComs"));
    QCOMPARE(rec_.exits, 0);

    // A new folder is taken: the operation starts.
    rec_.messages.clear();
    custom->form().edtPath->setText("C:\\Tax");
    custom->form().btnStart->click();
    // A folder that does not exist yet is accepted, and the progress page appears.
    QVERIFY(env_.processPage);
  }

  // The table of the checks before an install that the unattended run also
  // runs (core's setup session tests): the fast button for the set's own
  // folder, the custom page's start button for a typed one. Each refusal is
  // the session's, shown on the page that stays, and nothing was written.
  void theSessionTableIsRefusedOnThePage() {
    for (const auto& c : install::session_cases::SessionCases()) {
      // Each case gets a fresh prefix before CaseMachine arranges it, and its snapshot is taken
      // before the page is built.
      prefix_.reset();
      install::session_cases::CaseMachine machine(c.arrange);
      const std::string before = machine.Snapshot();
      Reset(false, {});
      RegisterEngineClasses();
      env_.newHandler = [](uint8_t kind) {
        HandlerPtr h = NewEngineHandler(kind);
        if (h) h->SetSourcePath("C:\\Setup\\");
        return h;
      };
      // Without freeGB the page reads the free space of the arranged machine.
      env_.freeGB = nullptr;  // the machine's own free space
      {
        TFrameSetUp page(env_);
        page.Init();
        QWidget* stays = &page;
        // An empty askedFor means the set's own folder and the fast button; otherwise the path is
        // typed on the custom page.
        if (!*c.askedFor) {
          page.form().btnQuickDo->click();
        } else {
          page.form().lblCustom->click();
          TframeCustomSetUp* custom = page.customPage();
          QVERIFY(custom);
          custom->form().edtPath->setText(QString::fromStdString(c.askedFor));
          custom->form().btnStart->click();
          stays = custom;
        }
        QVERIFY2(rec_.messages.size() == 1, c.what);
        QVERIFY2(rec_.messages[0].second.starts_with(c.shown), (std::string(c.what) + ": " + rec_.messages[0].second).c_str());
        // The page's session holds the same fault the case expects.
        QVERIFY2(page.session()->Check().fault == c.fault, c.what);
        // The page that started the operation is still the one shown.
        QVERIFY2(stays->isVisibleTo(&page) || stays == &page, c.what);
        QVERIFY2(!env_.processPage, c.what);
        QCOMPARE(rec_.exits, 0);
      }
      // The machine is unchanged after the refusal.
      QVERIFY2(machine.Snapshot() == before, c.what);
    }
  }

  void progressStepsReach100AndTheFinishPageFollows_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("step");
    // The step is 100 divided by the package count in integer division: 25 for four, 33 for three.
    QTest::newRow("four") << 4 << 25;
    QTest::newRow("three") << 3 << 33;
  }

  void progressStepsReach100AndTheFinishPageFollows() {
    QFETCH(int, count);
    QFETCH(int, step);
    auto rows = FourPackages();
    rows.resize(size_t(count));
    Reset(false, rows);
    TFrameSetUp page(env_);
    page.Init();
    std::vector<int> ceilings;
    // The fake run finishes inside the click, so the progress page is already done when the click
    // returns.
    page.form().btnQuickDo->click();
    TframeProcess* progress = env_.processPage;
    QVERIFY(progress);
    QCOMPARE(progress->step(), step);
    QCOMPARE(handlers_[0]->runs, 1);
    QVERIFY(progress->done());
    QCOMPARE(progress->ceiling(), 100);
    QCOMPARE(progress->progressInterval(), 100);
    // The bar stands at 100 once the operation is done, then the finish page
    // follows after two seconds, its button ready for Enter.
    QCOMPARE(progress->displayed(), 100);
    TframeFinish* finish = RunToFinish(progress);
    QCOMPARE(finish->window()->focusWidget(), static_cast<QWidget*>(finish->form().btnFinish));
    QVERIFY(finish);
    QCOMPARE(progress->displayed(), 100);
    QCOMPARE(progress->form().lblProcess->text(), QStringLiteral("正在安装 (100%)"));
    // At 100% the inner bar is as wide as the outer one.
    QCOMPARE(progress->form().imgProcessInner->width(), progress->form().imgProcessOuter->width());
    QCOMPARE(finish->form().btnFinish->text(), QStringLiteral("立即体验"));

    // The finish button opens the run file, then ends the program a second later.
    const auto runFile = prefix_->Host("C:\\Program Files\\Norvane\\NvTax.exe");
    // The run file must exist in the prefix before the finish button opens it.
    std::filesystem::create_directories(runFile.parent_path());
    std::ofstream(runFile) << "x";
    handlers_[0]->SetRunFile("C:\\Program Files\\Norvane\\NvTax.exe");
    finish->form().btnFinish->click();
    // Only the run file was opened, and the program has not ended yet.
    QCOMPARE(opened_, std::vector<std::string>{"C:\\Program Files\\Norvane\\NvTax.exe"});
    QCOMPARE(rec_.exits, 0);
    // The exit follows one second of the manual clock after the click.
    clock_->Advance(1000);
    QCOMPARE(rec_.exits, 1);
  }

  void progressCallbackRaisesTheCeilingPerPackage() {
    Reset(false, FourPackages());
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    TframeProcess page(env_);
    page.SetHandler(handler, Operation::kInstall);
    page.LoadPictures();
    page.InitProgress();
    // The ceiling is (index + 1) × 25 and the bar shows index × 25: package 0 gives 25 and 0,
    // package 2 gives 75 and 50.
    page.OnProgress(0);
    QCOMPARE(page.ceiling(), 25);
    QCOMPARE(page.displayed(), 0);
    page.OnProgress(2);
    QCOMPARE(page.ceiling(), 75);
    QCOMPARE(page.displayed(), 50);
    QCOMPARE(page.form().lblProcess->text(), QStringLiteral("正在安装 (50%)"));
    clock_->Advance(500);  // the timer had shown less: the bar does not fall back
    QVERIFY(page.displayed() >= 50);
    // The timer never passes the ceiling while the operation runs.
    clock_->Advance(60000);
    // A minute later the bar stands at the ceiling, 75, and no finish page came.
    QCOMPARE(page.displayed(), 75);
    QVERIFY(!page.finishPage());
  }

  void headerAnimationAsksTheKeysInTurn() {
    Reset(false, FourPackages());
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    TframeProcess page(env_);
    page.SetHandler(handler, Operation::kInstall);
    page.LoadPictures();
    page.InitProgress();
    QStringList keys;
    // Over 36 seconds a key is recorded only when it differs from the previous one, so the list is
    // the order of changes.
    for (int i = 0; i < 36; ++i) {
      clock_->Advance(1000);
      const QString k = QString::fromStdString(page.headerKey());
      if (keys.isEmpty() || keys.back() != k) keys << k;
    }
    // Six keys in turn, then the cycle starts again from 0.
    QCOMPARE(keys, QStringList({"ImageInstallingTop0", "ImageInstallingTop1", "ImageInstallingTop2",
                                "ImageInstallingTop3", "ImageInstallingTop4", "ImageInstallingTop5",
                                "ImageInstallingTop0", "ImageInstallingTop1"}));
  }

  void aFailingOperationShowsTheErrorAndEnds() {
    Reset(false, FourPackages());
    prepareHandler_ = [](FakeHandler& h) {
      h.failRun = true;
      h.SetErrorText("复制文件失败。");
    };
    TFrameSetUp page(env_);
    page.Init();
    page.form().btnQuickDo->click();
    // The failed run shows the handler's error text as a kind 1 box and ends the program once.
    QCOMPARE(rec_.messages.back(), std::make_pair(1, std::string("复制文件失败。")));
    QCOMPARE(rec_.exits, 1);
  }

  void cancelAsksAndEndsOnlyOnConfirm() {
    Reset(false, FourPackages());
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    TframeProcess page(env_);
    page.SetHandler(handler, Operation::kInstall);
    page.InitProgress();
    // 3 is the right button, "取消", which keeps the run going; 1 is the left button, which
    // confirms.
    rec_.answers = {3, 1};
    page.form().btnCancel->click();
    QCOMPARE(rec_.messages.back(), std::make_pair(3, std::string("确定退出安装吗？")));
    // The first answer left the handler running and the program open.
    QVERIFY(!handler->GetCancelled());
    QCOMPARE(rec_.exits, 0);
    page.form().btnCancel->click();
    // The confirmed cancel marks the handler cancelled and ends the program.
    QVERIFY(handler->GetCancelled());
    QCOMPARE(rec_.exits, 1);
  }

  // While the operation runs, a confirmed cancel (by the button, Escape or
  // the window manager's close) stops it between packages: the program ends
  // once the run has returned, never inside it, and no error box follows.
  void aCancelMidRunEndsOnlyAfterTheRunStopped_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "button";
    QTest::newRow("escape") << "escape";
    QTest::newRow("window close") << "close";
  }
  void aCancelMidRunEndsOnlyAfterTheRunStopped() {
    QFETCH(QString, how);
    Reset(false, FourPackages());
    int packagesRun = 0;
    // Stays -1 unless the hook reaches the second package.
    int exitsInsideRun = -1;
    TfrmInstall* shown = nullptr;
    // Each way of cancelling that the data rows name.
    auto cancel = [&] {
      if (how == "button") env_.processPage->form().btnCancel->click();
      if (how == "escape") QTest::keyClick(env_.processPage, Qt::Key_Escape);
      if (how == "close") shown->close();
    };
    prepareHandler_ = [&](FakeHandler& h) {
      h.during = [&](int i) {
        ++packagesRun;
        if (i != 1) return;
        rec_.answers = {3, 1};  // "取消" first: the run goes on; then "确定"
        // The first cancel is answered 3 and the run goes on; the second is answered 1 and
        // confirms.
        cancel();
        cancel();
        // The exit count taken inside the run must still be 0.
        exitsInsideRun = rec_.exits;
      };
    };
    TfrmInstall window(env_, false);
    window.show();
    shown = &window;
    window.setupPage()->form().btnQuickDo->click();
    QCOMPARE(exitsInsideRun, 0);
    QCOMPARE(packagesRun, 2);  // stopped before the third package
    QVERIFY(handlers_.back()->GetCancelled());
    QCOMPARE(rec_.exits, 1);
    const std::pair<int, std::string> question{3, "确定退出安装吗？"};
    // Exactly the two questions were shown, and no error box followed the stopped run.
    QCOMPARE(rec_.messages, (std::vector<std::pair<int, std::string>>{question, question}));
  }

  void windowCloseAsksTheCloseQuestion() {
    Reset(false, FourPackages());
    TfrmInstall window(env_, false);
    window.show();
    rec_.answers = {3};
    // The first close is answered 3: it returns false and the window stays visible.
    QVERIFY(!window.close());
    QCOMPARE(rec_.messages.back(), std::make_pair(3, std::string("确定退出安装吗？")));
    QCOMPARE(rec_.exits, 0);
    QVERIFY(window.isVisible());
    // The second close also returns false, but the program now ends through exitProgram.
    QVERIFY(!window.close());
    QCOMPARE(rec_.exits, 1);
  }

  // The box after the operation names the operation that was done.
  void theCompletionBoxNamesTheOperation_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("text");
    QTest::newRow("install") << Operation::kInstall << QStringLiteral("诺瓦税务套件已安装完成，感谢您的使用！");
    QTest::newRow("repair") << Operation::kRepair << QStringLiteral("修复完成，感谢您的使用！");
    QTest::newRow("uninstall") << Operation::kUninstall << QStringLiteral("卸载完成，感谢您的使用！");
  }
  void theCompletionBoxNamesTheOperation() {
    QFETCH(Operation, operation);
    QFETCH(QString, text);
    // Repair and uninstall need an installation.
    Reset(operation != Operation::kInstall, FourPackages());
    // Every handler carries the install text, so the repair and uninstall rows show the
    // operation's own text instead.
    prepareHandler_ = [](FakeHandler& h) { h.completeInfo = "诺瓦税务套件已安装完成，感谢您的使用！"; };
    TFrameSetUp page(env_);
    page.Init();
    if (operation == Operation::kUninstall) page.form().imgUnInstall->click();
    QVERIFY(page.operation() == operation);
    page.form().btnQuickDo->click();
    QCOMPARE(rec_.messages.back(), std::make_pair(int(kMsgInfo), text.toStdString()));
    QCOMPARE(CompletionText(operation, ""), std::string());  // a set without the text shows no box
  }

  // A program that does not start is reported with the reason.
  void aStartFailureSaysWhy() {
    Reset(false, FourPackages());
    const std::string runFile = "C:\\Program Files\\Norvane\\Tax.exe";
    std::filesystem::create_directories(prefix_->Host(runFile).parent_path());
    std::ofstream(prefix_->Host(runFile)) << "program";
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    handler->SetRunFile(runFile);
    struct Case {
      uint32_t code;
      std::string reason;
    } cases[] = {{platform::kErrorFileNotFound, GetLastErrorText(platform::kErrorFileNotFound)},
                 {0, "[" + runFile + "] 错误代码 0"}};
    for (const Case& c : cases) {
      QVERIFY(!c.reason.empty());
      // shellOpen fails with the case's code, so the finish button reports it.
      env_.shellOpen = [&](const std::string&) { return platform::FailWith(c.code); };
      TframeFinish finish(env_, handler, Operation::kInstall);
      finish.Init();
      finish.form().btnFinish->click();
      QCOMPARE(rec_.messages.back(), std::make_pair(int(kMsgError), "启动程序失败：" + c.reason));
    }
  }

  void escapeAndCloseAskTheCloseQuestion() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    rec_.answers = {3};
    // Escape asks the close question, and the answer 3 keeps the program.
    QTest::keyClick(&page, Qt::Key_Escape);
    QCOMPARE(rec_.messages.back(), std::make_pair(3, std::string("确定退出安装吗？")));
    QCOMPARE(rec_.exits, 0);
    // The header's close button then ends the program.
    page.form().btnClose->click();
    QCOMPARE(rec_.exits, 1);
  }

  void uninstallFinishEndsAtOnce() {
    Reset(true, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    // SelectUninstall is called directly instead of clicking the choice.
    page.SelectUninstall();
    page.form().btnQuickDo->click();
    TframeFinish* finish = RunToFinish(env_.processPage);
    QVERIFY(finish);
    QCOMPARE(finish->form().btnFinish->text(), QStringLiteral("卸载完成"));
    finish->form().btnFinish->click();
    QCOMPARE(rec_.exits, 1);
    // The uninstall finish button ends at once and opens no file.
    QVERIFY(opened_.empty());
  }

  void licenseShowsTheGbkTextOrNothing() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblLicense->click();
    QCOMPARE(page.licensePage()->licenseText(), QString());  // no file: an empty box
    const auto file = prefix_->Host("C:\\Setup\\Files\\license.txt");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << "\xD0\xED\xBF\xC9\xD0\xAD\xD2\xE9";  // 许可协议 in GBK
    TframeLicense license(env_);
    license.Init();
    QCOMPARE(license.licenseText(), QStringLiteral("许可协议"));
  }

  void everyControlCarriesItsTextAsAccessibleName() {
    Reset(true, FourPackages());
    TfrmInstall window(env_, false);
    window.setupPage()->form().lblCustom->click();
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
      // A button counts as named by its accessible name or, when that is empty, by its text.
      const QString name = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
      QVERIFY2(!name.isEmpty(), qPrintable(b->objectName()));
    }
    // The window is 620 by 420, the height the bottom margin test measures against.
    QCOMPARE(window.size(), QSize(620, 420));
    QVERIFY(window.findChild<QWidget*>("lblReqSpace"));
    QVERIFY(window.findChild<QWidget*>("imgRepaire"));
    QCOMPARE(window.setupPage()->form().imgCustom->accessibleName(), QStringLiteral("自定义安装"));
  }

  // Every control of every page keeps the pages' margin above the window's
  // bottom edge.
  void controlsKeepTheBottomMargin() {
    Reset(true, FourPackages());
    TFrameSetUp setup(env_);
    setup.Init();
    setup.form().lblCustom->click();
    TframeLicense license(env_);
    TframeProcess process(env_);
    TframeFinish finish(env_, nullptr, Operation::kInstall);
    for (QWidget* page : std::initializer_list<QWidget*>{&setup, setup.customPage(), &license, &process, &finish}) {
      for (QWidget* w : page->findChildren<QWidget*>()) {
        // Only visible buttons and line edits are measured.
        if (!w->isVisibleTo(page) || (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w))) continue;
        const int bottom = w->mapTo(page, QPoint(0, w->height())).y();
        // The control's bottom edge, in page coordinates, must be at most 420 − 12 = 408.
        QVERIFY2(bottom <= 420 - kPageBottomMargin, qPrintable(page->objectName() + "." + w->objectName()));
      }
    }
  }

  // The keyboard's focus frame of every standard control is the skin's ring,
  // not the style's grey one.
  void focusFramesAreTheSkinsRing() {
    controls::TSkinStyle style;
    QImage image(40, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionFocusRect option;
    option.rect = image.rect();
    // The option marks a keyboard focus change, the case where the focus frame is drawn.
    option.state = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    {
      QPainter painter(&image);
      style.drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
    }
    // The ring colour lies one pixel inside the edge and the centre stays white: only a frame is
    // drawn.
    QCOMPARE(image.pixelColor(20, 1), controls::colors::kFocusRing);
    QCOMPARE(image.pixelColor(20, 12), QColor(Qt::white));
  }

  void headerPicturesDragTheWindowOnlyInTheNormalState() {
    Reset(false, FourPackages());
    TfrmInstall window(env_, false);
    window.show();
    // A press on the header starts a drag in the normal state; once minimized it starts none.
    QTest::mousePress(window.setupPage()->form().pnlHead, Qt::LeftButton);
    QCOMPARE(window.dragsStarted(), 1);
    window.showMinimized();
    QTest::mousePress(window.setupPage()->form().pnlHead, Qt::LeftButton);
    QCOMPARE(window.dragsStarted(), 1);
  }

  void balloonHidesAfterItsTimeAndRespectsDoNotDisturb() {
    Reset(false, FourPackages());
    QWidget owner;
    TfrmPNGBalloonPopup balloon(*clock_, &owner);
    // With the third argument 0 the balloon stays visible for 49999 ms and hides at 50000,
    // together with its companion.
    balloon.Show(QString(), {QStringLiteral("提示")}, 0, 10, 10);
    QVERIFY(balloon.isVisible() && balloon.companion()->isVisible());
    clock_->Advance(49999);
    QVERIFY(balloon.isVisible());
    clock_->Advance(1);
    QVERIFY(!balloon.isVisible() && !balloon.companion()->isVisible());
    // With the third argument 2 it is gone within 5000 ms.
    balloon.Show(QString(), {}, 2, 10, 10);
    clock_->Advance(5000);
    QVERIFY(!balloon.isVisible());

    // "不再提示" writes the tag as 0; the balloon stays hidden from then on.
    balloon.setDisturbConfig("C:\\Balloon.ini", "hint");
    balloon.Show(QString(), {}, 0, 10, 10);
    QVERIFY(balloon.isVisible());
    // "不再提示" hides the balloon, and a later Show keeps it hidden.
    balloon.DoNotRemind();
    QVERIFY(!balloon.isVisible());
    balloon.Show(QString(), {}, 0, 10, 10);
    QVERIFY(!balloon.isVisible());
    // The tags are "name=value" pairs joined by ";", and WithDisturbTag replaces only the named
    // one.
    QCOMPARE(DisturbTagValue("a=1;hint=0", "hint"), std::string("0"));
    QCOMPARE(WithDisturbTag("a=1;hint=1", "hint", "0"), std::string("a=1;hint=0"));
  }

  // The keyboard's focus shows on every look of button, on its blue face
  // as on white.
  void theFocusRingShowsOnEveryButtonLook() {
    using Look = controls::TImageButton::Look;
    // Each look is checked in a window of its own.
    for (Look look : {Look::kPrimary, Look::kSecondary, Look::kRadio, Look::kPicture}) {
      QWidget window;
      window.resize(200, 60);
      auto* button = new controls::TImageButton(&window);
      button->setLook(look);
      button->setText(QStringLiteral("立即安装"));
      button->setGeometry(10, 10, 120, 36);
      auto* other = new controls::TImageButton(&window);
      other->setGeometry(150, 10, 20, 20);
      window.show();
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
      // The focus is marked as moved by the keyboard, the way a keyboard user would move it.
      window.setAttribute(Qt::WA_KeyboardFocusChange);
      // Another button takes the focus first, so the first grab shows the button without focus.
      other->setFocus();
      const QImage plain = button->grab().toImage();
      button->setFocus();
      QVERIFY(button->hasFocus());
      const QImage focused = button->grab().toImage();
      // The pixel at the left edge, half-way down, is compared; the channel differences must add
      // up to at least 120.
      const QPoint edge(1, plain.height() / 2);
      const QColor a = plain.pixelColor(edge), b = focused.pixelColor(edge);
      const int distance = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
      QVERIFY2(distance >= 120, qPrintable(QStringLiteral("look %1: %2").arg(int(look)).arg(distance)));
    }
  }

  // Without a compositing manager (as offscreen) the balloon is a plain
  // framed box: a see-through window would show black there.
  void theBalloonIsAFramedBoxWithoutCompositing() {
    Reset(false, FourPackages());
    QWidget owner;
    TfrmPNGBalloonPopup balloon(*clock_, &owner);
    balloon.Show(QString(), {}, 2, 10, 10);
    // Offscreen has no compositing, so the balloon is not translucent.
    QVERIFY(!balloon.translucent());
    QVERIFY(!balloon.testAttribute(Qt::WA_TranslucentBackground));
    const QImage face = balloon.grab().toImage();
    // The corner pixel shows the frame colour and the centre is white.
    QCOMPARE(face.pixelColor(0, 0), QColor(200, 208, 218));
    QCOMPARE(face.pixelColor(face.width() / 2, face.height() / 2), QColor(Qt::white));
    // With nothing to say, the companion stays hidden.
    QVERIFY(!balloon.companion()->isVisible());  // nothing to say: the text layer stays away
  }

  void msgBoxGeometryAndResults() {
    // "好" is far narrower than 213 pixels, so the box keeps the default 300.
    Tfrm_MsgDlg shortBox(0, "好", "", "", false);
    QCOMPARE(shortBox.width(), 300);
    // At 80 characters the text is wider than 413 pixels, so the box is 500 wide, wraps, and needs
    // at least two lines.
    const QString longText(80, QChar(0x4E2D));  // wider than 413 pixels
    Tfrm_MsgDlg longBox(3, longText.toStdString(), "", "", false);
    QCOMPARE(longBox.width(), 500);
    QVERIFY(longBox.messageLabel()->wordWrap());
    QVERIFY(longBox.messageLabel()->height() >= 2 * longBox.messageLabel()->fontMetrics().lineSpacing());
    QVERIFY(longBox.height() >= shortBox.height());

    // Details text makes a details button; showing the details adds 150 to the height and hiding
    // them takes it off again.
    Tfrm_MsgDlg details(1, "失败", "第 3 行：找不到文件", "", false);
    QVERIFY(details.detailsButton());
    const int before = details.height();
    details.detailsButton()->click();
    QCOMPARE(details.height(), before + 150);
    QCOMPARE(details.detailsButton()->text(), QStringLiteral("隐藏详细信息"));
    details.detailsButton()->click();
    QCOMPARE(details.height(), before);

    // The box moves by its title bar.
    shortBox.show();
    QTest::mousePress(shortBox.findChild<QWidget*>("lblTitle"), Qt::LeftButton);
    QCOMPARE(shortBox.dragsStarted(), 1);

    Tfrm_MsgDlg esc(3, "确定吗？", "", "", false);
    esc.show();
    QTest::keyClick(&esc, Qt::Key_Escape);
    // Kind 3's Escape gives 3, the right button "取消".
    QCOMPARE(esc.result(), 3);

    Tfrm_MsgDlg remind(3, "确定吗？", "", "不再提醒", false);
    remind.remindBox()->setChecked(true);
    remind.button(2)->click();
    // Kind 3's right button with remind ticked gives 30.
    QCOMPARE(remind.result(), 30);
    Tfrm_MsgDlg left(4, "保存吗？", "", "", false);
    // Kind 4 has three buttons; index 1, the centre "否(&N)", gives 2.
    left.button(1)->click();
    QCOMPARE(left.result(), 2);
    QCOMPARE(left.button(1)->text(), QStringLiteral("否(&N)"));
  }
};

// QTEST_MAIN builds the application object that the widget tests need and runs every private slot
// of PagesTest.
QTEST_MAIN(PagesTest)
#include "pages_test.moc"
