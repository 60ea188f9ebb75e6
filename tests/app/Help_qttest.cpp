// The user guide that Help opens: it lies where Help looks for it in the build,
// its pictures and pages are there too, every menu command has its place in it,
// F1 and the Help button of the message dialog open it, and a missing guide is
// reported with its file name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "app/ConcordanceWindow.h"
#include "app/CorpusTextWindow.h"
#include "app/MainWindow.h"
#include "app/QtUserInterface.h"
#include "app/UserGuide.h"
#include "colloc/CollocationList.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// Takes the place of the desktop's browser for file addresses.
class BrowserStandIn : public QObject {
  Q_OBJECT

 public:
  BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
  ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  std::vector<QString> Opened;

 public slots:
  void Open(const QUrl& Url) { Opened.push_back(Url.toLocalFile()); }
};

class HelpTest : public ::testing::Test {
 protected:
  HelpTest()
      : config_("XDG_CONFIG_HOME", (dir_.Path() + "config").c_str()),
        data_("XDG_DATA_HOME", (dir_.Path() + "data").c_str()) {
    StartUp();
  }
  ~HelpTest() override { ShutDown(); }

  static QString Guide() {
    QFile file(QString::fromStdString(UserGuideFile()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << UserGuideFile();
    return QString::fromUtf8(file.readAll());
  }

  test::TempDir dir_;
  test::ScopedEnv config_, data_;
};

// A caption as the guide writes it: without the access key mark, the dots of
// a command that asks more, and the blanks around it.
QString PlainCaption(QString Text) {
  Text.remove(QLatin1Char('&'));
  Text = Text.trimmed();
  if (Text.endsWith(QStringLiteral("..."))) Text.chop(3);
  return Text.trimmed();
}

// The captions of every command and submenu of Menu, also inside its submenus.
void CollectCaptions(const QMenu* Menu, QStringList& Captions) {
  for (const QAction* action : Menu->actions()) {
    if (action->isSeparator()) continue;
    const QString caption = PlainCaption(action->text());
    if (!caption.isEmpty()) Captions << caption;
    if (action->menu()) CollectCaptions(action->menu(), Captions);
  }
}

// The text of the guide's section with the given id, empty when it has none.
QString Section(const QString& Guide, const QString& Id) {
  const QRegularExpression start(QStringLiteral("<section[^>]*\\bid=\"%1\"").arg(Id));
  const QRegularExpressionMatch match = start.match(Guide);
  if (!match.hasMatch()) return {};
  const qsizetype end = Guide.indexOf(QStringLiteral("</section>"), match.capturedEnd());
  return Guide.mid(match.capturedStart(), end < 0 ? -1 : end - match.capturedStart());
}

// Every menu, with the menus the result windows bring into the menu bar, and
// the guide's section that must describe it.
struct MenuToDescribe {
  QString Name;  // the menu's object name
  const QMenu* Menu;
};

TEST_F(HelpTest, GuideLiesWhereHelpOpensItWithItsPicturesAndPages) {
  const QFileInfo guide(QString::fromStdString(UserGuideFile()));
  ASSERT_TRUE(guide.isFile()) << UserGuideFile();
  // Help looks beside the program; the tests run beside it in the build.
  EXPECT_EQ(guide.absolutePath(), QDir(QCoreApplication::applicationDirPath()).filePath("help"));

  // Every picture and page the guide names is in the build beside it.
  const QString text = Guide();
  const QRegularExpression link(QStringLiteral("(?:src|href)=\"([^\"#:]+)"));
  int local = 0;
  for (const QRegularExpressionMatch& m : link.globalMatch(text)) {
    ++local;
    EXPECT_TRUE(QFileInfo(guide.dir().filePath(m.captured(1))).isFile())
        << m.captured(1).toStdString();
  }
  EXPECT_GE(local, 4) << "the guide shows the program's pictures";
}

TEST_F(HelpTest, EveryMenuCommandHasItsPlaceInTheGuide) {
  TMainForm form(std::vector<std::string>{});
  TFullTextForm text;
  TfrmConcordance concordance(std::make_unique<TCollocationList>(2));

  std::vector<MenuToDescribe> menus;
  for (const QAction* action : form.menuBar()->actions())
    if (action->menu()) menus.push_back({action->menu()->objectName(), action->menu()});
  // The menus of a corpus-text window and of a concordance join the menu bar
  // while their window is the active one.
  for (const QWidget* child : {static_cast<QWidget*>(&text), static_cast<QWidget*>(&concordance)})
    for (const QMenu* menu : child->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
      menus.push_back({child->objectName(), menu});
  ASSERT_GE(menus.size(), 10u);

  const QString guide = Guide();
  for (const MenuToDescribe& menu : menus) {
    SCOPED_TRACE(menu.Name.toStdString());
    const QString section = Section(guide, menu.Name);
    ASSERT_FALSE(section.isEmpty()) << "no <section id=\"" << menu.Name.toStdString() << "\">";
    QStringList captions{PlainCaption(menu.Menu->title())};
    CollectCaptions(menu.Menu, captions);
    for (const QString& caption : captions)
      EXPECT_TRUE(section.contains(caption)) << "not described: " << caption.toStdString();
  }
}

TEST_F(HelpTest, F1AndTheHelpButtonOpenTheGuide) {
  TQtUserInterface ui;
  BrowserStandIn browser;
  TMainForm form(std::vector<std::string>{});
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(&form, Qt::Key_F1);
  ASSERT_EQ(browser.Opened.size(), 1u);
  EXPECT_EQ(browser.Opened[0].toStdString(), UserGuideFile());

  // The message dialog's Help button opens it too and leaves the dialog open.
  bool openAfterHelp = false;
  test::OnNextModal([&openAfterHelp](QWidget* d) {
    QTest::mouseClick(test::FindButton(d, "Help"), Qt::LeftButton);
    openAfterHelp = d->isVisible();
    QTest::mouseClick(test::FindButton(d, "OK"), Qt::LeftButton);
  });
  EXPECT_EQ(MsgDlg(u"Need help?", mtInformation, {mbOK, mbHelp}, mbOK, 0), mrOk);
  EXPECT_TRUE(openAfterHelp);
  ASSERT_EQ(browser.Opened.size(), 2u);
  EXPECT_EQ(browser.Opened[1].toStdString(), UserGuideFile());
}

TEST_F(HelpTest, MissingGuideIsReportedWithItsFileName) {
  BrowserStandIn browser;
  TMainForm form(std::vector<std::string>{});
  // A program folder without the guide.
  ExeDir = dir_.Path();
  const std::string missing = UserGuideFile();
  ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(missing)));
  {
    test::FakeUi ui;
    ui.Expect(u"Unable to open the help file: " + QString::fromStdString(missing).toStdU16String() +
              u".");
    form.Action(QStringLiteral("FMI_Help"))->trigger();
  }
  EXPECT_TRUE(browser.Opened.empty());
}

}  // namespace
}  // namespace tessary

#include "Help_qttest.moc"
