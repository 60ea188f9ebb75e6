// The user guide that Help opens: it lies where Help looks for it in the build,
// its pictures and pages are there too, every menu command has its place in it,
// F1, Info > User Guide and the Help button of the message dialog open it, and
// a guide that is missing or that no browser can show is reported with its
// file name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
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

// Takes the place of the desktop's opener of files, "xdg-open", which the
// program finds by PATH: it notes each address it is given in a log and ends
// with the exit code given, as the real one does when it finds no browser (3).
class OpenerStandIn {
 public:
  explicit OpenerStandIn(int AExitCode) : path_("PATH", dir_.Path().c_str()) {
    const std::string opener = dir_.File("xdg-open");
    test::WriteBytes(opener,
                     "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Log() + "'\n" +
                         (AExitCode == 3 ? "echo \"xdg-open: no method available\" >&2\n" : "") +
                         "exit " + std::to_string(AExitCode) + "\n");
    ::chmod(opener.c_str(), 0700);
  }
  std::string Log() const { return dir_.File("opened.log"); }
  // The addresses given so far.
  QStringList Opened() const {
    if (!test::FileExists(Log())) return {};
    return QString::fromStdString(test::ReadBytes(Log())).split('\n', Qt::SkipEmptyParts);
  }

 private:
  test::TempDir dir_;
  test::ScopedEnv path_;
};

QString GuideUrl() {
  return QUrl::fromLocalFile(QString::fromStdString(UserGuideFile())).toString();
}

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

TEST_F(HelpTest, F1TheMenuAndTheHelpButtonOpenTheGuide) {
  TQtUserInterface ui;
  OpenerStandIn opener(0);
  TMainForm form(std::vector<std::string>{});
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  QTest::keyClick(form.windowHandle(), Qt::Key_F1);
  ASSERT_TRUE(test::WaitUntil([&] { return opener.Opened().size() == 1; }));
  EXPECT_EQ(opener.Opened()[0], GuideUrl());

  // Info > User Guide, chosen by its keys, shows F1 beside it.
  form.UpdateMenus();  // as the idle pass has done before the user types
  QTest::keyClick(form.windowHandle(), Qt::Key_I, Qt::AltModifier);
  ASSERT_TRUE(test::WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  auto* info = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->objectName(), "FM_Info");
  QAction* guide = info->actions().value(0);
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->text(), "&User Guide");
  EXPECT_TRUE(guide->isVisible());
  EXPECT_EQ(guide->shortcut(), QKeySequence(Qt::Key_F1));
  QTest::keyClick(info, Qt::Key_U);
  ASSERT_TRUE(test::WaitUntil([&] { return opener.Opened().size() == 2; }));
  EXPECT_EQ(opener.Opened()[1], GuideUrl());

  // The message dialog's Help button opens it too and leaves the dialog open.
  bool openAfterHelp = false;
  test::OnNextModal([&](QWidget* d) {
    QAbstractButton* help = test::FindButton(d, "Help");
    QTest::mouseClick(d->windowHandle(), Qt::LeftButton, {}, help->mapTo(d, help->rect().center()));
    test::WaitUntil([&] { return opener.Opened().size() == 3; });
    openAfterHelp = d->isVisible();
    QAbstractButton* ok = test::FindButton(d, "OK");
    QTest::mouseClick(d->windowHandle(), Qt::LeftButton, {}, ok->mapTo(d, ok->rect().center()));
  });
  EXPECT_EQ(MsgDlg(u"Need help?", mtInformation, {mbOK, mbHelp}, mbOK, 0), mrOk);
  EXPECT_TRUE(openAfterHelp);
  ASSERT_EQ(opener.Opened().size(), 3);
  EXPECT_EQ(opener.Opened()[2], GuideUrl());
}

// A guide that cannot be shown is never passed over in silence: the message
// names the file, so that the user can open it by hand.
TEST_F(HelpTest, GuideThatCannotBeShownIsReportedWithItsFileName) {
  const std::u16string guide = QString::fromStdString(UserGuideFile()).toStdU16String();
  const std::u16string noBrowser =
      u"No web browser could be started to show the help. Open this file in a browser: " + guide;
  TMainForm form(std::vector<std::string>{});
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  auto pressF1 = [&](const std::u16string& AMessage) {
    test::FakeUi ui;
    ui.Expect(AMessage);
    QTest::keyClick(form.windowHandle(), Qt::Key_F1);
    // The opener answers once it has looked for a browser.
    EXPECT_TRUE(test::WaitUntil([&] { return !ui.Asked.empty(); }));
  };
  {
    SCOPED_TRACE("the opener finds no browser");
    OpenerStandIn opener(3);
    pressF1(noBrowser);
    EXPECT_EQ(opener.Opened(), QStringList{GuideUrl()});
  }
  {
    SCOPED_TRACE("no opener and no browser");
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.Path().c_str());
    test::ScopedEnv browser("BROWSER", nullptr);
    pressF1(noBrowser);
  }
  {
    SCOPED_TRACE("no guide");
    OpenerStandIn opener(0);
    ExeDir = dir_.Path();  // a program folder without the guide
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(UserGuideFile())));
    pressF1(u"Unable to open the help file: " +
            QString::fromStdString(UserGuideFile()).toStdU16String() + u".");
    EXPECT_TRUE(opener.Opened().isEmpty());
  }
}

}  // namespace
}  // namespace tessary
