// The wizard's pages and the message box, offscreen, with handlers made for
// the test, a manual clock and a recorded end of the program.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>

#include "install/controls/image_button.h"
#include "install/controls/picture_store.h"
#include "install/core/operation_handlers.h"
#include "install/core/package.h"
#include "install/core/packages_handler.h"
#include "install/core/tests/session_cases.h"
#include "install/services/message_box.h"
#include "install/ui/balloon_popup.h"
#include "install/ui/frame_custom_setup.h"
#include "install/ui/frame_license.h"
#include "install/ui/frame_process.h"
#include "install/ui/frame_setup.h"
#include "install/ui/install_window.h"
#include "install/ui/msg_dlg.h"
#include "install/ui/tests/window_test_support.h"
#include "platform/testing/temp_prefix.h"
#include "ui_frame_custom_setup.h"
#include "ui_frame_finish.h"
#include "ui_frame_process.h"
#include "ui_frame_setup.h"

using namespace install;
using namespace install::ui;

namespace {

struct PackageRow {
  const char* code;
  const char* name;
  const char* type;
  int64_t size;
  bool installed;
  bool mandatory;
};

using install::session_cases::TypedPackage;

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
    installPath_ = " C:\\Program Files\\Norvane\\ ";
  }
  int LoadPackages() override {
    ++loads;
    return loadFails ? -1 : 0;
  }
  bool IsInstalled() const override { return installed_; }
  int DoProcess() override {
    ++runs;
    for (int i = 0; i < packages_->Count(); ++i)
      if (onProgress_) onProgress_(i);
    return failRun ? -1 : 0;
  }
  uint8_t kind_;
  bool installed_;
  int loads = 0;
  int runs = 0;
  bool loadFails = false;
  bool failRun = false;
};

std::vector<PackageRow> FourPackages() {
  return {{"NT100", "诺瓦税务申报系统", "1", 10 * 1048576, false, false},
          {"NT200", "诺瓦发票助手", "2", 1048576 * 4 / 10, false, true},
          {"NT300", "诺瓦税务工具箱", "2", 1048576 * 16 / 10, false, false},
          {"NT400", "诺瓦报表打印", "2", 2 * 1048576, true, false}};
}

using testing::Recorder;

}  // namespace

class PagesTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<platform::testing::TempPrefix> prefix_;
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<ViewCfg> view_;
  WizardEnv env_;
  Recorder rec_;
  std::vector<std::shared_ptr<FakeHandler>> handlers_;
  bool installed_ = false;
  std::vector<PackageRow> rows_;
  std::vector<std::string> opened_;
  std::string browseAnswer_;
  // Applied to every handler the pages ask for (a failure to play, say).
  std::function<void(FakeHandler&)> prepareHandler_;

  void Reset(bool installed, std::vector<PackageRow> rows) {
    installed_ = installed;
    rows_ = std::move(rows);
    handlers_.clear();
    rec_ = Recorder();
    opened_.clear();
    clock_ = std::make_unique<ManualClock>();
    view_ = std::make_unique<ViewCfg>("C:\\NoSuchFolder\\FormView.ini");
    env_ = WizardEnv();
    env_.programDir = "C:\\Setup\\";
    env_.view = view_.get();
    env_.clock = clock_.get();
    prepareHandler_ = nullptr;
    env_.newHandler = [this](uint8_t kind) {
      auto h = std::make_shared<FakeHandler>(kind, installed_, rows_);
      if (prepareHandler_) prepareHandler_(*h);
      handlers_.push_back(h);
      return h;
    };
    env_.browseFolder = [this](QWidget*, const std::string&) { return browseAnswer_; };
    env_.folderFacts = {[](std::string_view f) { return f.substr(0, 1) == "C"; },
                        [](std::string_view) { return false; }};
    env_.freeGB = [](const std::string&) { return 12.5; };
    env_.shellOpen = [this](const std::string& f) {
      opened_.push_back(f);
      return true;
    };
    env_.exitProgram = [this] { ++rec_.exits; };
    testing::RecordMessages(rec_);
  }

  // Runs the clock until the finish page shows (or the time is up).
  TframeFinish* RunToFinish(TframeProcess* page, int maxMs = 120000) {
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
    for (const char* how : {"-ahead.png", "-now.png"}) {
      QStringList files;
      for (const Case& c : cases) {
        QImage made(c.size, QImage::Format_ARGB32);
        for (int y = 0; y < made.height(); ++y)
          for (int x = 0; x < made.width(); ++x)
            made.setPixel(x, y, qRgba((x * 7) & 255, (y * 3) & 255, (x + y) & 255, (x + 2 * y) & 255));
        files << QString::fromStdString((dir.path() / c.name).string()) + QLatin1String(how);
        QVERIFY(made.convertToFormat(c.format).save(files.back(), "png"));
      }
      if (how == std::string("-ahead.png")) controls::PrefetchPictures(files);
      for (const QString& file : files) {
        const QImage got = controls::ReadPicture(file).toImage();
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
    QCOMPARE(page.operation(), int(kOpInstall));
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("快速安装"));
    QCOMPARE(f.lblCustom->text(), QStringLiteral("自定义安装"));
    QVERIFY(!f.imgRepaire->isVisibleTo(&page));
    QVERIFY(!f.lblUnInstall->isVisibleTo(&page));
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
    QCOMPARE(page.operation(), int(kOpRepair));
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("立即修复"));
    QCOMPARE(f.lblCustom->text(), QStringLiteral("自定义修复"));
    QVERIFY(f.imgRepaire->isVisibleTo(&page) && f.lblUnInstall->isVisibleTo(&page));
    QVERIFY(f.imgRepaire->isChecked());
    QCOMPARE(handlers_.size(), size_t(2));  // the first look, then repair

    f.lblUnInstall->click();
    QCOMPARE(page.operation(), int(kOpUninstall));
    QCOMPARE(f.btnQuickDo->text(), QStringLiteral("立即卸载"));
    QCOMPARE(f.lblCustom->text(), QStringLiteral("自定义卸载"));
    QCOMPARE(handlers_.size(), size_t(3));
    QCOMPARE(handlers_.back()->kind_, uint8_t(2));
    QCOMPARE(page.handler().get(), static_cast<IPackagesHandler*>(handlers_.back().get()));

    f.imgUnInstall->click();  // already chosen: nothing new
    QCOMPARE(handlers_.size(), size_t(3));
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
    QCOMPARE(page.operation(), int(kOpInstall));
    QVERIFY(rec_.messages.empty());  // shown once the window is up
    clock_->Advance(1);
    QCOMPARE(rec_.messages.size(), size_t(1));
    QCOMPARE(rec_.messages[0], std::make_pair(1, std::string("找不到安装包。")));

    // Read ahead at the start, the load failed before the handler could say
    // why (the registry could not be opened): that reason is shown.
    Reset(false, FourPackages());
    LoadedSession ahead;
    ahead.session = std::make_shared<SetupSession>(Operation::kInstall, env_.newHandler);
    ahead.session->Load();
    ahead.loadResult = -1;
    ahead.failure = "无法打开注册表 registry.db。";
    std::promise<LoadedSession> done;
    done.set_value(ahead);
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
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    QVERIFY(custom);
    auto& f = custom->form();
    QCOMPARE(f.lblPlease->text(), QStringLiteral("请选择要安装的产品"));
    QCOMPARE(f.btnStart->text(), QStringLiteral("立即安装"));
    QCOMPARE(custom->destPath(), std::string("C:\\Program Files\\Norvane\\"));
    QCOMPARE(f.edtPath->text(), QStringLiteral("C:\\Program Files\\Norvane\\"));
    // The base product NT100 and the mandatory NT200 are locked; NT300 starts
    // unchecked; NT400 is installed and carries the mark.
    QCOMPARE(custom->itemOf(0)->checkState(0), Qt::Checked);
    QCOMPARE(custom->itemOf(1)->checkState(0), Qt::Checked);
    QCOMPARE(custom->itemOf(2)->checkState(0), Qt::Unchecked);
    QCOMPARE(custom->itemOf(3)->checkState(0), Qt::Unchecked);
    QCOMPARE(custom->itemOf(3)->icon(2).isNull(), false);
    custom->itemOf(1)->setCheckState(0, Qt::Unchecked);
    QCOMPARE(custom->itemOf(1)->checkState(0), Qt::Checked);  // snaps back

    QCOMPARE(custom->requiredMB(), 40.0);
    // 10 MB + 0.4 MB (mandatory) + 1.6 MB: 4 × (10 + 0 + 2) = 48 M.
    custom->itemOf(2)->setCheckState(0, Qt::Checked);
    QCOMPARE(custom->requiredMB(), 48.0);
    QCOMPARE(f.lblReqSpace->text(), QStringLiteral("所需空间：48M (可用空间：12.5G)"));
    custom->itemOf(2)->setCheckState(0, Qt::Unchecked);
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
    QCOMPARE(page.handler()->GetInstallPath(), std::string("D:\\Tax\\"));
    QVERIFY(rec_.messages.empty());

    // A later visit keeps the list as the user left it.
    page.form().lblCustom->click();
    QCOMPARE(custom->itemOf(2)->checkState(0), Qt::Unchecked);
    QCOMPARE(custom->itemOf(0)->checkState(0), Qt::Checked);
  }

  void uninstallRefusesABaseProductAndAnEmptySelection() {
    std::vector<PackageRow> rows = {{"NT100", "诺瓦税务申报系统", "1", 1048576, true, false},
                                      {"NT300", "诺瓦税务工具箱", "2", 1048576, true, false}};
    Reset(true, rows);
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblUnInstall->click();
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
    QCOMPARE(custom->form().btnStart->text(), QStringLiteral("立即卸载"));
    QVERIFY(!custom->CollectSelection());
    QCOMPARE(rec_.messages.back().second, std::string("请选择要卸载的产品。"));
    custom->itemOf(0)->setCheckState(0, Qt::Checked);
    QVERIFY(!custom->CollectSelection());
    QCOMPARE(rec_.messages.back().second, std::string("卸载诺瓦税务申报系统将导致其他产品不能正常运行，请重新选择。"));
    custom->itemOf(0)->setCheckState(0, Qt::Unchecked);
    custom->itemOf(1)->setCheckState(0, Qt::Checked);
    QVERIFY(custom->CollectSelection());
  }

  void changeFolderChecksThePath() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblCustom->click();
    TframeCustomSetUp* custom = page.customPage();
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
    QCOMPARE(custom->form().edtPath->text(), QStringLiteral("C:\\Tax\\"));
  }

  void tooLittleSpaceKeepsThePage() {
    Reset(false, {{"NT900", "大产品", "2", int64_t(20000) * 1048576, false, true}});
    TFrameSetUp page(env_);
    page.Init();
    page.form().lblCustom->click();
    page.customPage()->form().btnStart->click();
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
    env_.newHandler = [](uint8_t kind) {
      auto h = GetPackagesHandlerAs<IPackagesHandler>(kind);
      if (h) h->SetSourcePath("C:\\Setup\\");
      return h;
    };
    const auto& root = prefix_->driveC();
    platform::testing::WriteHostFile(root / "Setup/Files/Packages/base/ZelSetup.ini",
                                     "[SytemInfo]\r\nSysCpid=NT100\r\n[SetupInfo]\r\nVersion=1.0.0\r\n"
                                     "Open=base.zip\r\nSysCpType=1\r\n[RegInfo]\r\nRootRegPath=&RootReg&\r\n");
    platform::testing::WriteHostFile(root / "Setup/Files/Packages/base/install.xml", "<INSTALL/>");
    platform::testing::WriteHostFile(root / "MyData/thesis.docx", "the user's");
    {
      TFrameSetUp page(env_);
      page.Init();
      page.form().btnQuickDo->click();
      QCOMPARE(rec_.messages.size(), size_t(1));
      QCOMPARE(rec_.messages[0].first, int(kMsgError));
      QCOMPARE(rec_.messages[0].second,
               std::string("找不到安装包的配置文件[C:\\Setup\\Files\\Syscfg.ini]，本次安装已取消。"));
      QVERIFY(!env_.processPage);
      QCOMPARE(rec_.exits, 0);
    }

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
    for (const Case& c : cases) {
      rec_.messages.clear();
      custom->form().edtPath->setText(QString::fromStdString(c.path));
      custom->form().btnStart->click();
      QCOMPARE(rec_.messages.size(), size_t(1));
      QVERIFY2(rec_.messages[0].second.starts_with(c.message), rec_.messages[0].second.c_str());
      QVERIFY(custom->isVisibleTo(&page));
      QVERIFY(!env_.processPage);
    }
    QCOMPARE(platform::testing::ReadHostFile(root / "MyData/thesis.docx"), std::string("the user's"));
    QVERIFY(!std::filesystem::exists(root / "AppComs"));
    QCOMPARE(rec_.exits, 0);

    // A new folder is taken: the operation starts.
    rec_.messages.clear();
    custom->form().edtPath->setText("C:\\Tax");
    custom->form().btnStart->click();
    QVERIFY(env_.processPage);
  }

  // The table of the checks before an install that the unattended run also
  // runs (core's setup session tests): the fast button for the set's own
  // folder, the custom page's start button for a typed one. Each refusal is
  // the session's, shown on the page that stays, and nothing was written.
  void theSessionTableIsRefusedOnThePage() {
    for (const auto& c : install::session_cases::SessionCases()) {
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
      env_.freeGB = nullptr;  // the machine's own free space
      {
        TFrameSetUp page(env_);
        page.Init();
        QWidget* stays = &page;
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
        QVERIFY2(page.session()->Check().fault == c.fault, c.what);
        QVERIFY2(stays->isVisibleTo(&page) || stays == &page, c.what);
        QVERIFY2(!env_.processPage, c.what);
        QCOMPARE(rec_.exits, 0);
      }
      QVERIFY2(machine.Snapshot() == before, c.what);
    }
  }

  void progressStepsReach100AndTheFinishPageFollows_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("step");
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
    page.form().btnQuickDo->click();
    TframeProcess* progress = env_.processPage;
    QVERIFY(progress);
    QCOMPARE(progress->step(), step);
    QCOMPARE(handlers_[0]->runs, 1);
    QVERIFY(progress->done());
    QCOMPARE(progress->ceiling(), 100);
    QCOMPARE(progress->progressInterval(), 100);
    // The bar climbs one percent per tick to 100, then the finish page
    // follows after two seconds.
    clock_->Advance(500);
    QVERIFY(progress->displayed() < 100);
    TframeFinish* finish = RunToFinish(progress);
    QVERIFY(finish);
    QCOMPARE(progress->displayed(), 100);
    QCOMPARE(progress->form().lblProcess->text(), QStringLiteral("正在安装 (100%)"));
    QCOMPARE(progress->form().imgProcessInner->width(), progress->form().imgProcessOuter->width());
    QCOMPARE(finish->form().btnFinish->text(), QStringLiteral("立即体验"));

    // The finish button opens the run file, then ends the program a second later.
    const auto runFile = prefix_->Host("C:\\Program Files\\Norvane\\NvTax.exe");
    std::filesystem::create_directories(runFile.parent_path());
    std::ofstream(runFile) << "x";
    handlers_[0]->SetRunFile("C:\\Program Files\\Norvane\\NvTax.exe");
    finish->form().btnFinish->click();
    QCOMPARE(opened_, std::vector<std::string>{"C:\\Program Files\\Norvane\\NvTax.exe"});
    QCOMPARE(rec_.exits, 0);
    clock_->Advance(1000);
    QCOMPARE(rec_.exits, 1);
  }

  void progressCallbackRaisesTheCeilingPerPackage() {
    Reset(false, FourPackages());
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    TframeProcess page(env_);
    page.SetHandler(handler, kOpInstall);
    page.LoadPictures();
    page.InitProgress();
    page.OnProgress(0);
    QCOMPARE(page.ceiling(), 25);
    QCOMPARE(page.displayed(), 0);
    page.OnProgress(2);
    QCOMPARE(page.ceiling(), 75);
    QCOMPARE(page.displayed(), 50);
    QCOMPARE(page.form().lblProcess->text(), QStringLiteral("正在安装 (50%)"));
    // The timer never passes the ceiling while the operation runs.
    clock_->Advance(60000);
    QCOMPARE(page.displayed(), 75);
    QVERIFY(!page.finishPage());
  }

  void headerAnimationAsksTheKeysInTurn() {
    Reset(false, FourPackages());
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    TframeProcess page(env_);
    page.SetHandler(handler, kOpInstall);
    page.LoadPictures();
    page.InitProgress();
    QStringList keys;
    for (int i = 0; i < 36; ++i) {
      clock_->Advance(1000);
      const QString k = QString::fromStdString(page.headerKey());
      if (keys.isEmpty() || keys.back() != k) keys << k;
    }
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
    QCOMPARE(rec_.messages.back(), std::make_pair(1, std::string("复制文件失败。")));
    QCOMPARE(rec_.exits, 1);
  }

  void cancelAsksAndEndsOnlyOnConfirm() {
    Reset(false, FourPackages());
    auto handler = std::make_shared<FakeHandler>(1, false, FourPackages());
    TframeProcess page(env_);
    page.SetHandler(handler, kOpInstall);
    page.InitProgress();
    rec_.answers = {3, 1};
    page.form().btnCancel->click();
    QCOMPARE(rec_.messages.back(), std::make_pair(3, std::string("确定退出安装吗？")));
    QVERIFY(!handler->GetCancelled());
    QCOMPARE(rec_.exits, 0);
    page.form().btnCancel->click();
    QVERIFY(handler->GetCancelled());
    QCOMPARE(rec_.exits, 1);
  }

  void escapeAndCloseAskTheCloseQuestion() {
    Reset(false, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    rec_.answers = {3};
    QTest::keyClick(&page, Qt::Key_Escape);
    QCOMPARE(rec_.messages.back(), std::make_pair(3, std::string("确定退出安装吗？")));
    QCOMPARE(rec_.exits, 0);
    page.form().btnClose->click();
    QCOMPARE(rec_.exits, 1);
  }

  void uninstallFinishEndsAtOnce() {
    Reset(true, FourPackages());
    TFrameSetUp page(env_);
    page.Init();
    page.SelectUninstall();
    page.form().btnQuickDo->click();
    TframeFinish* finish = RunToFinish(env_.processPage);
    QVERIFY(finish);
    QCOMPARE(finish->form().btnFinish->text(), QStringLiteral("卸载完成"));
    finish->form().btnFinish->click();
    QCOMPARE(rec_.exits, 1);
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
      const QString name = b->accessibleName().isEmpty() ? b->text() : b->accessibleName();
      QVERIFY2(!name.isEmpty(), qPrintable(b->objectName()));
    }
    QCOMPARE(window.size(), QSize(620, 420));
    QVERIFY(window.findChild<QWidget*>("lblReqSpace"));
    QVERIFY(window.findChild<QWidget*>("imgRepaire"));
    QCOMPARE(window.setupPage()->form().imgCustom->accessibleName(), QStringLiteral("自定义安装"));
  }

  void headerPicturesDragTheWindowOnlyInTheNormalState() {
    Reset(false, FourPackages());
    TfrmInstall window(env_, false);
    window.show();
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
    balloon.Show(QString(), {QStringLiteral("提示")}, 0, 10, 10);
    QVERIFY(balloon.isVisible() && balloon.companion()->isVisible());
    clock_->Advance(49999);
    QVERIFY(balloon.isVisible());
    clock_->Advance(1);
    QVERIFY(!balloon.isVisible() && !balloon.companion()->isVisible());
    balloon.Show(QString(), {}, 2, 10, 10);
    clock_->Advance(5000);
    QVERIFY(!balloon.isVisible());

    // "不再提示" writes the tag as 0; the balloon stays hidden from then on.
    balloon.setDisturbConfig("C:\\Balloon.ini", "hint");
    balloon.Show(QString(), {}, 0, 10, 10);
    QVERIFY(balloon.isVisible());
    balloon.DoNotRemind();
    QVERIFY(!balloon.isVisible());
    balloon.Show(QString(), {}, 0, 10, 10);
    QVERIFY(!balloon.isVisible());
    QCOMPARE(DisturbTagValue("a=1;hint=0", "hint"), std::string("0"));
    QCOMPARE(WithDisturbTag("a=1;hint=1", "hint", "0"), std::string("a=1;hint=0"));
  }

  void msgBoxGeometryAndResults() {
    Tfrm_MsgDlg shortBox(0, "好", "", "", false);
    QCOMPARE(shortBox.width(), 300);
    const QString longText(80, QChar(0x4E2D));  // wider than 413 pixels
    Tfrm_MsgDlg longBox(3, longText.toStdString(), "", "", false);
    QCOMPARE(longBox.width(), 500);
    QVERIFY(longBox.messageLabel()->wordWrap());
    QVERIFY(longBox.messageLabel()->height() >= 2 * longBox.messageLabel()->fontMetrics().lineSpacing());
    QVERIFY(longBox.height() >= shortBox.height());

    Tfrm_MsgDlg details(1, "失败", "第 3 行：找不到文件", "", false);
    QVERIFY(details.detailsButton());
    const int before = details.height();
    details.detailsButton()->click();
    QCOMPARE(details.height(), before + 150);
    QCOMPARE(details.detailsButton()->text(), QStringLiteral("隐藏详细信息"));
    details.detailsButton()->click();
    QCOMPARE(details.height(), before);

    Tfrm_MsgDlg esc(3, "确定吗？", "", "", false);
    esc.show();
    QTest::keyClick(&esc, Qt::Key_Escape);
    QCOMPARE(esc.result(), 3);

    Tfrm_MsgDlg remind(3, "确定吗？", "", "不再提醒", false);
    remind.remindBox()->setChecked(true);
    remind.button(2)->click();
    QCOMPARE(remind.result(), 30);
    Tfrm_MsgDlg left(4, "保存吗？", "", "", false);
    left.button(1)->click();
    QCOMPARE(left.result(), 2);
    QCOMPARE(left.button(1)->text(), QStringLiteral("否(&N)"));
  }
};

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
