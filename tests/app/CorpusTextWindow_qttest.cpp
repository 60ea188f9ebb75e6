// The corpus-text window in a real MDI area, offscreen: filling while the
// lines are counted, one window per file, the suppress items, word wrap,
// closing during the count, and printing to a recorded page and to PDF.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDialog>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/CorpusTextWindow.h"
#include "app/PdfPrinter.h"
#include "app/QtPrintPage.h"
#include "app/StringsView.h"
#include "app/TextPrinter.h"
#include "platform/EError.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"
#include "textio/BufferedReader.h"
#include "textio/FileLineList.h"
#include "textio/SharedFileStream.h"

namespace tessary {
namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A corpus file whose line counter reads slowly, so that a test sees the
// window while the count still runs. Reads of the user-interface thread are
// not slowed: they happen under the line list's lock the counter waits for.
class TSlowStream : public TFileSynchroStream {
 public:
  TSlowStream(const std::string& AName, std::thread::id AUiThread)
      : TFileSynchroStream(AName), FUiThread(AUiThread) {}

 protected:
  int64_t Read(void* Buffer, int64_t Count) override {
    if (std::this_thread::get_id() != FUiThread) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    return TFileSynchroStream::Read(Buffer, Count);
  }

 private:
  std::thread::id FUiThread;
};

// Pages as the printer would get them: every character 10 pixels wide, lines
// 10 pixels high. The job's page is freed with the job; what it saw stays in
// the log the test owns.
struct TPrintLog {
  struct Text {
    int Page, X, Y;
    std::u16string S;
  };
  int Width = 200, Height = 50;
  bool FailBegin = false;
  int Jobs = 0;
  std::u16string Title;
  std::vector<Text> Texts;
  int Pages = 0;
  bool Ended = false, Aborted = false;
  std::function<void()> OnText;  // runs while the job prints a line

  std::vector<std::u16string> Lines() const {
    std::vector<std::u16string> r;
    for (const Text& t : Texts) r.push_back(t.S);
    return r;
  }
  TFullTextForm::TPrintPageFactory Factory();
};

class TRecordingPage : public TPrintPage {
 public:
  explicit TRecordingPage(TPrintLog& ALog) : Log(ALog) { ++Log.Jobs; }
  void BeginDoc(const std::u16string& ATitle) override {
    if (Log.FailBegin) throw EError("Unable to start printing on the test printer.");
    Log.Title = ATitle;
    Log.Pages = 1;
  }
  void NewPage() override { ++Log.Pages; }
  void EndDoc() override { Log.Ended = true; }
  void Abort() override { Log.Aborted = true; }
  int PageWidth() override { return Log.Width; }
  int PageHeight() override { return Log.Height; }
  int LineHeight() override { return 10; }
  int TextWidth(std::u16string_view AText) override { return 10 * static_cast<int>(AText.size()); }
  void TextOut(int AX, int AY, std::u16string_view AText) override {
    Log.Texts.push_back({Log.Pages, AX, AY, std::u16string(AText)});
    if (Log.OnText) Log.OnText();
  }

 private:
  TPrintLog& Log;
};

TFullTextForm::TPrintPageFactory TPrintLog::Factory() {
  return [this](const QFont&) { return std::make_unique<TRecordingPage>(*this); };
}

class FullTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->delimiters = u".,;";
    Config->TagStart = u'<';
    Config->TagStop = u'>';
    Config->WordTag = wtEmbeded;
    Config->wTagDelimiter = u'_';
    CorpusFont = TFont{};
    BusyPrinting = false;
    area = std::make_unique<QMdiArea>();
    area->resize(900, 700);
    area->show();
  }
  void TearDown() override {
    // The windows go before the streams they read.
    area.reset();
    TFullTextForm::PrintPageFactory = nullptr;
    BusyIndexing = BusyPrinting = false;
    FileStreams.clear();
    CorpusFiles.clear();
    Config.reset();
  }

  std::string Load(const std::string& name, const std::u16string& text, bool slow = false) {
    const std::string path = dir.File(name);
    test::WriteUtf16File(path, text);
    if (slow) {
      FileStreams.push_back(std::make_unique<TSlowStream>(path, std::this_thread::get_id()));
    } else {
      FileStreams.push_back(std::make_unique<TFileSynchroStream>(path));
    }
    CorpusFiles.push_back(path);
    return path;
  }
  TFullTextForm* ShowCounted(const std::string& path) {
    TFullTextForm* form = ShowFullText(area.get(), path, false);
    EXPECT_TRUE(test::WaitUntil([&] { return form->Completed(); }, 60000));
    QApplication::processEvents();
    return form;
  }
  // The first row of each item on the screen.
  static std::vector<std::u16string> Shown(TFullTextForm* form) {
    std::vector<std::u16string> rows;
    for (const TSVScreenDrawInfo& item : form->TextWindow->Core().Screen())
      rows.push_back(item.DrawLines.empty() ? u"" : item.DrawLines[0]);
    return rows;
  }
  static std::u16string NumberedLines(int n) {
    std::u16string text;
    char buf[32];
    for (int i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "line %05d\r\n", i);
      text += U16(buf);
    }
    return text;
  }

  test::TempDir dir;
  std::unique_ptr<QMdiArea> area;
};

TEST_F(FullTextTest, FirstScreenShowsWhileCountingAndEveryLineAfter) {
  const int n = 80000;  // about 30 chunks of the counter, over a second
  const std::string path = Load("big.txt", NumberedLines(n), true);
  TFullTextForm* form = ShowFullText(area.get(), path, false);
  TStringsView* view = form->TextWindow;
  ASSERT_TRUE(form->IsFileOpen);
  ASSERT_TRUE(test::WaitUntil([&] { return view->Core().ScreenFull(); }, 10000));
  EXPECT_FALSE(form->Completed());
  EXPECT_LT(form->Strings()->Count(), n);
  std::vector<std::u16string> rows = Shown(form);
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(rows[0], u"line 00000");
  EXPECT_EQ(rows[2], u"line 00002");
  const int rangeWhileCounting = view->verticalScrollBar()->maximum();
  EXPECT_LT(rangeWhileCounting, n - 1);

  ASSERT_TRUE(test::WaitUntil([&] { return form->Completed(); }, 60000));
  // The text ends in a break: an empty last line.
  EXPECT_EQ(view->Items()->Count(), n + 1);
  EXPECT_EQ(view->verticalScrollBar()->maximum(), n + 1 - view->Core().MaxLines());
  view->Core().GoBottom();
  rows = Shown(form);
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(rows.back(), u"");
  EXPECT_EQ(rows[rows.size() - 2], u"line 79999");
  view->Core().ScrollToTop(n / 2);
  EXPECT_EQ(Shown(form)[0], u"line 40000");
}

TEST_F(FullTextTest, OneWindowPerFileWithTheFileNameInItsCaption) {
  const std::string a = Load("a.txt", u"alpha\r\nlast line without a break");
  const std::string b = Load("b.txt", u"beta");
  TFullTextForm* fa = ShowCounted(a);
  EXPECT_EQ(fa->windowTitle(), "Corpus Text - a.txt");
  EXPECT_EQ(area->activeSubWindow()->windowTitle(), "Corpus Text - a.txt");
  EXPECT_EQ(fa->property("Tag").toInt(), 1);
  EXPECT_EQ(Shown(fa), (std::vector<std::u16string>{u"alpha", u"last line without a break"}));

  TFullTextForm* fb = ShowCounted(b);
  EXPECT_NE(fa, fb);
  EXPECT_EQ(area->activeSubWindow()->widget(), fb);
  // Again: the first window comes forward, restored from minimized.
  qobject_cast<QMdiSubWindow*>(fa->parentWidget())->showMinimized();
  EXPECT_EQ(ShowFullText(area.get(), a, false), fa);
  EXPECT_EQ(area->subWindowList().size(), 2);
  EXPECT_EQ(area->activeSubWindow()->widget(), fa);
  EXPECT_FALSE(area->activeSubWindow()->isMinimized());
  EXPECT_EQ(FindFullTextForm(area.get(), b), fb);
  EXPECT_EQ(FindFullTextForm(area.get(), dir.File("B.txt")), nullptr);

  // Hide All closes both.
  fb->TMT_CloseAll->trigger();
  EXPECT_TRUE(test::WaitUntil([&] { return area->subWindowList().isEmpty(); }));
}

TEST_F(FullTextTest, AFileThatIsNotLoadedGivesAnEmptyWindow) {
  test::FakeUi ui;  // any question would fail the test
  const std::string path = dir.File("missing.txt");
  TFullTextForm* form = ShowFullText(area.get(), path, false);
  EXPECT_FALSE(form->IsFileOpen);
  EXPECT_EQ(form->Strings(), nullptr);
  EXPECT_EQ(form->TextWindow->Items(), nullptr);
  EXPECT_EQ(form->windowTitle(), "Corpus Text - missing.txt");
  form->TMT_SuppressTags->trigger();
  EXPECT_FALSE(form->TMT_SuppressTags->isChecked());
  form->TMT_PrintClick();
  EXPECT_TRUE(ui.Progress.empty());
  EXPECT_FALSE(BusyPrinting);
}

TEST_F(FullTextTest, SuppressItemsHideTagsPartOfSpeechOrWords) {
  const std::string path = Load("tagged.txt", u"<p>The_DT cat_NN sat_VBD.</p>\r\n");
  TFullTextForm* form = ShowCounted(path);
  auto first = [&] { return Shown(form).at(0); };
  EXPECT_EQ(first(), u"<p>The_DT cat_NN sat_VBD.</p>");

  struct Step {
    QAction* click;
    std::u16string line;
    bool tags, pos, words;
  } steps[] = {
      {form->TMT_SuppressTags, u"The_DT cat_NN sat_VBD.", true, false, false},
      {form->TMT_SuppressPartOfspeech, u"The cat sat.", true, true, false},
      // A third item is refused while two are on.
      {form->TMT_SuppressWords, u"The cat sat.", true, true, false},
      {form->TMT_SuppressTags, u"<p>The cat sat.</p>", false, true, false},
      {form->TMT_SuppressPartOfspeech, u"<p>The_DT cat_NN sat_VBD.</p>", false, false, false},
      // Words alone: markup and part-of-speech tags remain, single spaces
      // between them.
      {form->TMT_SuppressWords, u"<p>_DT _NN _VBD</p>", false, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.click->objectName().toStdString());
    s.click->trigger();
    EXPECT_EQ(first(), s.line);
    EXPECT_EQ(form->TMT_SuppressTags->isChecked(), s.tags);
    EXPECT_EQ(form->TMT_SuppressPartOfspeech->isChecked(), s.pos);
    EXPECT_EQ(form->TMT_SuppressWords->isChecked(), s.words);
    EXPECT_EQ(form->Strings()->SupressOptions, (TSuppressOptions{s.tags, s.pos, s.words}));
  }
}

TEST_F(FullTextTest, TagSettingsAreTakenAgainOnlyWhenAsked) {
  const std::string path = Load("brackets.txt", u"[b]bold[/b] <i>it</i>");
  TFullTextForm* form = ShowCounted(path);
  form->TMT_SuppressTags->trigger();
  EXPECT_EQ(Shown(form).at(0), u"[b]bold[/b] it");
  Config->TagStart = u'[';
  Config->TagStop = u']';
  form->TextWindow->ReDraw();
  EXPECT_EQ(Shown(form).at(0), u"[b]bold[/b] it");
  form->ReapplyTagSettings();
  EXPECT_EQ(Shown(form).at(0), u"bold <i>it</i>");

  form->UpdatePrintEnabled();
  EXPECT_TRUE(form->TMT_Print->isEnabled());
  BusyIndexing = true;
  form->UpdatePrintEnabled();
  EXPECT_FALSE(form->TMT_Print->isEnabled());
  BusyIndexing = false;
}

TEST_F(FullTextTest, WordWrapSpreadsALongLineOverRows) {
  std::u16string line;
  for (int i = 0; i < 40; ++i) line += u"word" + U16(std::to_string(i)) + u" ";
  const std::string path = Load("long.txt", line + u"\r\nshort");
  TFullTextForm* form = ShowCounted(path);
  const auto& screen = form->TextWindow->Core().Screen();
  ASSERT_EQ(screen.size(), 2u);
  EXPECT_EQ(screen[0].DrawLines.size(), 1u);
  form->TMT_Wrap->trigger();
  EXPECT_TRUE(form->TMT_Wrap->isChecked());
  EXPECT_TRUE(form->TextWindow->WordWrap());
  ASSERT_EQ(form->TextWindow->Core().Screen().size(), 2u);
  const TSVStringsArray& rows = form->TextWindow->Core().Screen()[0].DrawLines;
  EXPECT_GT(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 6), u"word0 ");
  std::u16string joined;
  for (const auto& r : rows) joined += r;
  EXPECT_EQ(joined, line);
  form->TMT_Wrap->trigger();
  EXPECT_FALSE(form->TextWindow->WordWrap());
  EXPECT_EQ(form->TextWindow->Core().Screen()[0].DrawLines.size(), 1u);
}

// A file that is one very long line opens as lines of a bounded length that
// give back the text, is drawn as separate glyphs (not one smear) and
// scrolls; the window opens large enough to read.
TEST_F(FullTextTest, AOneLineFileShowsInLinesOfBoundedLength) {
  std::u16string text;
  for (int i = 0; text.size() < 1000000; ++i) text += u"word" + U16(std::to_string(i % 997)) + u" ";
  const std::string path = Load("one-line.txt", text);
  TFullTextForm* form = ShowCounted(path);
  const QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
  const QSize areaSize = area->viewport()->size();
  EXPECT_GE(sub->width(), areaSize.width() * 2 / 3);
  EXPECT_GE(sub->height(), areaSize.height() * 2 / 3);
  EXPECT_LE(sub->width(), areaSize.width());

  TFileStrings* lines = form->Strings();
  const int n = lines->Count();
  ASSERT_GT(n, static_cast<int>(text.size()) / TFileStrings::kMaxLineChars);
  TStringsView* view = form->TextWindow;
  std::u16string shown;
  for (const std::u16string& row : Shown(form)) {
    EXPECT_LE(row.size(), static_cast<size_t>(TFileStrings::kMaxLineChars));
    shown += row;
  }
  EXPECT_EQ(shown, text.substr(0, shown.size()));
  EXPECT_GT(Shown(form).size(), 5u);

  const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const int dpr = static_cast<int>(image.devicePixelRatio());
  const int rowHeight = view->CharHeight();
  int dark = 0, all = 0;
  for (int y = 0; y < rowHeight; ++y)
    for (int x = 0; x < view->viewport()->width(); ++x, ++all)
      dark += qGray(image.pixel(x * dpr, y * dpr)) < 128;
  // Words with gaps between them: some ink, far from a filled row.
  EXPECT_GT(dark, all / 50);
  EXPECT_LT(dark, all / 3);
  // The widest line painted is a line of the list, not the whole text.
  EXPECT_LE(view->Core().MaxLineChars() * view->CharWidth(),
            4 * TFileStrings::kMaxLineChars * view->CharWidth());

  view->Core().PageDown();
  const int top = view->TopIndex();
  EXPECT_GT(top, 0);
  EXPECT_EQ(Shown(form)[0], lines->Get(top));
  view->Core().GoBottom();
  EXPECT_EQ(Shown(form).back(), lines->Get(n - 1));
  EXPECT_TRUE(text.ends_with(lines->Get(n - 1)));
}

// Where the thumb of ABar is, in the coordinates of its window.
QPoint ThumbCentre(QScrollBar* ABar) {
  QStyleOptionSlider opt;
  opt.initFrom(ABar);
  opt.subControls = QStyle::SC_All;
  opt.orientation = ABar->orientation();
  opt.minimum = ABar->minimum();
  opt.maximum = ABar->maximum();
  opt.sliderPosition = ABar->sliderPosition();
  opt.sliderValue = ABar->value();
  opt.singleStep = ABar->singleStep();
  opt.pageStep = ABar->pageStep();
  opt.upsideDown = ABar->invertedAppearance();
  if (ABar->orientation() == Qt::Horizontal) opt.state |= QStyle::State_Horizontal;
  const QRect thumb =
      ABar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, ABar);
  return ABar->mapTo(ABar->window(), thumb.center());
}

// Pixels of the view's visible area darker than mid grey: the text drawn.
int Ink(TStringsView* AView) {
  const QImage image = AView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int dark = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
  return dark;
}

// The keys and the scroll bars, as the window system delivers them, at both
// ends of a text that is one long line (broken into lines of the view's
// length) and of a text of short lines that ends in a line break: every end
// shows text, and the end of the range is the last page, with the last line
// as its last row, wrapped or not.
TEST_F(FullTextTest, TheEndsOfTheTextStayOnTheScreen) {
  std::u16string oneLine;
  for (int i = 0; oneLine.size() < 40 * TFileStrings::kMaxLineChars; ++i)
    oneLine += u"word" + U16(std::to_string(i % 997)) + u" ";
  oneLine += u"the end";
  const struct {
    const char* name;
    std::u16string text;
  } files[] = {{"one-line.txt", oneLine}, {"lines.txt", NumberedLines(300)}};

  area->resize(800, 500);
  QWindow* window = area->windowHandle();
  ASSERT_TRUE(window);
  for (const auto& file : files) {
    TFullTextForm* form = ShowCounted(Load(file.name, file.text));
    TStringsView* view = form->TextWindow;
    TStringsViewCore& core = view->Core();
    const int n = form->Strings()->Count();
    auto key = [&](Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
      QTest::keyClick(window, AKey, AModifiers);
      QApplication::processEvents();
    };
    // Presses the thumb, moves the mouse past the end of the bar in a few
    // steps and lets go.
    auto drag = [&](QScrollBar* ABar) {
      const QPoint from = ThumbCentre(ABar);
      const QPoint to =
          ABar->orientation() == Qt::Vertical
              ? QPoint(from.x(), ABar->mapTo(ABar->window(), ABar->rect().bottomLeft()).y() + 30)
              : QPoint(ABar->mapTo(ABar->window(), ABar->rect().topRight()).x() + 30, from.y());
      QTest::mousePress(window, Qt::LeftButton, {}, from);
      for (int step = 1; step <= 4; ++step) QTest::mouseMove(window, from + (to - from) * step / 4);
      QTest::mouseRelease(window, Qt::LeftButton, {}, to);
      QApplication::processEvents();
    };
    auto atLastPage = [&](const char* AWhat) {
      SCOPED_TRACE(AWhat);
      EXPECT_EQ(core.TopIndex(), core.LastTop());
      EXPECT_GT(core.TopIndex(), 0);
      EXPECT_EQ(core.LastIndex(), n - 1);
      EXPECT_TRUE(core.LastComplete());
      const std::vector<std::u16string> rows = Shown(form);
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back(), form->Strings()->Get(n - 1));
      EXPECT_GT(Ink(view), 200);
    };

    // A click puts the keyboard focus in the text.
    QTest::mouseClick(window, Qt::LeftButton, {},
                      view->viewport()->mapTo(view->window(), QPoint(20, 20)));
    QApplication::processEvents();
    ASSERT_TRUE(view->hasFocus()) << file.name;

    for (bool wrap : {false, true}) {
      SCOPED_TRACE(std::string(file.name) + (wrap ? ", wrapped" : ""));
      if (form->TMT_Wrap->isChecked() != wrap) form->TMT_Wrap->trigger();
      QApplication::processEvents();
      key(Qt::Key_Home, Qt::ControlModifier);
      key(Qt::Key_Home);
      ASSERT_EQ(core.TopIndex(), 0);
      const int inkAtTop = Ink(view);
      EXPECT_GT(inkAtTop, 200);

      // Ctrl+End: the right end of the lines, or without sideways scrolling
      // the last page. Some text stays in view either way.
      key(Qt::Key_End, Qt::ControlModifier);
      if (core.HorzScrollAllowed()) {
        EXPECT_EQ(core.TopIndex(), 0);
        EXPECT_EQ(core.LeftOffset(), core.MaxLeftOffset());
        EXPECT_EQ(view->horizontalScrollBar()->value(), core.LeftOffset());
        EXPECT_GT(Ink(view), 200) << "Ctrl+End";
        key(Qt::Key_Home);
        EXPECT_GT(Ink(view), 200) << "Home after Ctrl+End";
        key(Qt::Key_End);
      }
      atLastPage("End");
      key(Qt::Key_PageUp);
      key(Qt::Key_PageUp);
      EXPECT_LT(core.LastIndex(), n - 1);
      for (int i = 0; i < 8; ++i) key(Qt::Key_PageDown);
      atLastPage("Page Down past the end");
      key(Qt::Key_Down);
      atLastPage("Down past the end");

      key(Qt::Key_Home, Qt::ControlModifier);
      key(Qt::Key_Home);
      ASSERT_EQ(core.TopIndex(), 0);
      drag(view->verticalScrollBar());
      EXPECT_EQ(view->verticalScrollBar()->value(), core.TopIndex());
      atLastPage("the thumb dragged to the bottom");

      if (core.HorzScrollAllowed()) {
        drag(view->horizontalScrollBar());
        EXPECT_EQ(core.LeftOffset(), core.MaxLeftOffset());
        EXPECT_GT(Ink(view), 200) << "the thumb dragged to the right";
      }
    }
    form->parentWidget()->close();
    QApplication::processEvents();
  }
}

TEST_F(FullTextTest, ChangeFontSetsTheCorpusFontForThisAndLaterWindows) {
  CorpusFont = TFont{u"DejaVu Sans", 9, 0, 0, 0};
  const std::string a = Load("a.txt", u"alpha");
  const std::string b = Load("b.txt", u"beta");
  const std::string c = Load("c.txt", u"gamma");
  TFullTextForm* fa = ShowCounted(a);
  TFullTextForm* fb = ShowCounted(b);
  EXPECT_EQ(fa->TextWindow->font().pointSize(), 9);
  test::OnNextModal([](QWidget* ADialog) {
    auto* dialog = qobject_cast<QFontDialog*>(ADialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "FontDialog");
    EXPECT_TRUE(dialog->testOption(QFontDialog::ScalableFonts));
    EXPECT_EQ(dialog->currentFont().pointSize(), 9);
    QFont chosen(QStringLiteral("DejaVu Serif"));
    chosen.setPointSize(14);
    chosen.setBold(true);
    dialog->setCurrentFont(chosen);
    dialog->accept();
  });
  fb->TMT_ChangeFont->trigger();
  EXPECT_EQ(CorpusFont.Name, u"DejaVu Serif");
  EXPECT_EQ(CorpusFont.Size, 14);
  EXPECT_EQ(CorpusFont.Style, fsBold);
  EXPECT_EQ(fb->TextWindow->font().pointSize(), 14);
  EXPECT_EQ(fa->TextWindow->font().pointSize(), 9);
  // The rows follow the larger font.
  EXPECT_GT(fb->TextWindow->CharHeight(), fa->TextWindow->CharHeight());
  TFullTextForm* fc = ShowCounted(c);
  EXPECT_EQ(fc->TextWindow->font().pointSize(), 14);
  EXPECT_TRUE(fc->TextWindow->font().bold());

  // Cancel keeps the font.
  test::OnNextModal([](QWidget* ADialog) { qobject_cast<QDialog*>(ADialog)->reject(); });
  fc->TMT_ChangeFont->trigger();
  EXPECT_EQ(CorpusFont.Size, 14);
}

TEST_F(FullTextTest, ClosingWhileCountingStopsTheCounterAndDeletesTheCache) {
  const std::string path = Load("big.txt", NumberedLines(60000), true);
  QPointer<TFullTextForm> form = ShowFullText(area.get(), path, false);
  ASSERT_TRUE(test::WaitUntil([&] { return form->Strings()->Count() > 0; }, 10000));
  ASSERT_FALSE(form->Completed());
  const std::string cache = form->Strings()->CacheName();
  EXPECT_TRUE(test::FileExists(cache));
  form->parentWidget()->close();
  ASSERT_TRUE(test::WaitUntil([&] { return form.isNull(); }));
  EXPECT_FALSE(test::FileExists(cache));
  // Nothing the counter posted reaches the freed window.
  QTest::qWait(200);
  EXPECT_TRUE(area->subWindowList().isEmpty());
}

TEST_F(FullTextTest, PrintsTheTextOnPagesWithoutTheByteOrderMark) {
  test::FakeUi ui;
  // A tab, a line wider than the page (20 characters), a CR LF, a lone LF,
  // and a last line without a break.
  const std::string path =
      Load("print.txt", u"a\tb\r\nthe quick brown fox jumps over\r\n\nsix\r\nseven\r\neight");
  TFullTextForm* form = ShowCounted(path);
  TPrintLog log;
  TFullTextForm::PrintPageFactory = log.Factory();
  bool busyDuring = false;
  QObject::connect(form, &TFullTextForm::BusyChanged, [&] { busyDuring |= BusyPrinting; });
  form->TMT_PrintClick();
  EXPECT_TRUE(busyDuring);
  EXPECT_FALSE(BusyPrinting);
  EXPECT_EQ(log.Title, u"Tessary - " + U16(path));
  EXPECT_TRUE(log.Ended);
  EXPECT_FALSE(log.Aborted);
  // Five lines of 10 pixels on a page 50 high; the empty line takes its row.
  EXPECT_EQ(log.Lines(), (std::vector<std::u16string>{u"a       b", u"the quick brown fox",
                                                      u"jumps over", u"six", u"seven", u"eight"}));
  ASSERT_EQ(log.Texts.size(), 6u);
  EXPECT_EQ(log.Texts[2].Y, 20);
  EXPECT_EQ(log.Texts[3].Y, 40);  // row 30 is the empty line
  EXPECT_EQ(log.Texts[4].Page, 2);
  EXPECT_EQ(log.Texts[4].Y, 0);
  EXPECT_EQ(log.Pages, 2);
  ASSERT_EQ(ui.Progress.size(), 1u);
  const auto& progress = ui.Progress[0];
  EXPECT_EQ(progress.Kind, pkSingle);
  EXPECT_EQ(progress.Caption, u"Printing Progress");
  EXPECT_EQ(progress.Labels.back(), u"Printing print.txt...");
  EXPECT_EQ(progress.Progress, 100);
  EXPECT_TRUE(progress.Shown);
  EXPECT_TRUE(progress.Freed);
}

TEST_F(FullTextTest, MoreThanAHundredLinesAskFirst) {
  test::FakeUi ui;
  TPrintLog log;
  TFullTextForm::PrintPageFactory = log.Factory();
  // 100 lines and no break at the end: no question.
  std::u16string hundred = NumberedLines(100);
  hundred.resize(hundred.size() - 2);
  TFullTextForm* small = ShowCounted(Load("hundred.txt", hundred));
  ASSERT_EQ(small->Strings()->Count(), 100);
  small->TMT_PrintClick();
  EXPECT_EQ(log.Jobs, 1);
  EXPECT_EQ(log.Texts.size(), 100u);

  TFullTextForm* big = ShowCounted(Load("more.txt", NumberedLines(100)));
  ASSERT_EQ(big->Strings()->Count(), 101);
  ui.Expect(u"Print complete text of corpus?\r\n(Approximately 101 lines)", mrCancel);
  big->TMT_PrintClick();
  EXPECT_EQ(log.Jobs, 1);
  ui.Expect(u"Print complete text of corpus?\r\n(Approximately 101 lines)", mrOk);
  big->TMT_PrintClick();
  EXPECT_EQ(log.Jobs, 2);
  EXPECT_FALSE(BusyPrinting);
}

TEST_F(FullTextTest, CancelAbortsTheJobAndAFailureClearsTheBusyFlag) {
  test::FakeUi ui;
  TPrintLog log;
  TFullTextForm::PrintPageFactory = log.Factory();
  // 10 characters a line, about six chunks of 2,048 characters.
  std::u16string text = NumberedLines(80);
  TFullTextForm* form = ShowCounted(Load("cancel.txt", text + text + text + text + text));
  ui.Expect(u"Print complete text of corpus?\r\n(Approximately 401 lines)", mrOk);
  // Cancelled at the checkpoint after the first chunk.
  ui.CancelProgress(1, 1);
  form->TMT_PrintClick();
  EXPECT_TRUE(log.Aborted);
  EXPECT_FALSE(log.Ended);
  EXPECT_LT(log.Texts.size(), 200u);
  EXPECT_FALSE(BusyPrinting);
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_LT(ui.Progress[0].Progress, 50);

  log = TPrintLog{};
  log.FailBegin = true;
  ui.Expect(u"Print complete text of corpus?\r\n(Approximately 401 lines)", mrOk);
  EXPECT_THROW(form->TMT_PrintClick(), EError);
  EXPECT_FALSE(BusyPrinting);
  ASSERT_EQ(ui.Progress.size(), 2u);
  EXPECT_TRUE(ui.Progress[1].Freed);
}

TEST_F(FullTextTest, TheWindowStaysOpenAndPrintsOnceWhileItsJobRuns) {
  test::FakeUi ui;
  TPrintLog log;
  TFullTextForm::PrintPageFactory = log.Factory();
  TFullTextForm* form = ShowCounted(Load("job.txt", u"one\r\ntwo"));
  auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
  std::vector<bool> closed;
  // The pages are made on a job's thread; the window thread meanwhile gets
  // the close and a second print command.
  log.OnText = [&] {
    RunOnUiThread([&] {
      closed.push_back(sub->close());
      form->TMT_PrintClick();  // a second job would print on the same printer
    });
  };
  form->TMT_PrintClick();
  EXPECT_EQ(closed, (std::vector<bool>{false, false}));
  EXPECT_EQ(log.Jobs, 1);
  EXPECT_EQ(log.Lines(), (std::vector<std::u16string>{u"one", u"two"}));
  log.OnText = nullptr;
  EXPECT_TRUE(sub->close());
}

TEST_F(FullTextTest, PrintsToPdf) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
  if (pdftotext.isEmpty() || pdftoppm.isEmpty()) GTEST_SKIP() << "poppler-utils not installed";
  test::FakeUi ui;
  std::u16string text;
  for (int i = 0; i < 90; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Line %02d of the corpus text.\r\n", i);
    text += U16(buf);
  }
  std::u16string longLine;
  for (int i = 0; i < 60; ++i) longLine += u"wrap" + U16(std::to_string(i)) + u" ";
  text += longLine + u"\r\nThe end.";
  TFullTextForm* form = ShowCounted(Load("pdf.txt", text));
  const QString pdf = QString::fromStdString(dir.File("out.pdf"));
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  TFullTextForm::PrintPageFactory = [&](const QFont& AFont) {
    return std::make_unique<TQtPrintPage>(printer, AFont);
  };
  form->TMT_PrintClick();
  ASSERT_TRUE(QFile::exists(pdf));

  QProcess p;
  p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString printed = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_TRUE(printed.contains(QStringLiteral("Line 00 of the corpus text.")));
  EXPECT_TRUE(printed.contains(QStringLiteral("Line 89 of the corpus text.")));
  EXPECT_TRUE(printed.contains(QStringLiteral("The end.")));
  EXPECT_TRUE(printed.contains(QStringLiteral("wrap59")));
  EXPECT_FALSE(printed.contains(QChar(0xFEFF)));
  // Two pages: the 90 lines and the wrapped line do not fit on one.
  EXPECT_EQ(printed.count(QChar('\f')), 2);

  // The first page rendered: dark text in its upper left, a white right edge.
  const QString png = QString::fromStdString(dir.File("page"));
  p.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-f"),
                     QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                     QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, png});
  ASSERT_TRUE(p.waitForFinished(30000));
  QImage page(png + QStringLiteral(".png"));
  ASSERT_FALSE(page.isNull());
  int dark = 0;
  for (int y = 0; y < page.height() / 4; ++y)
    for (int x = 0; x < page.width() / 3; ++x)
      if (qGray(page.pixel(x, y)) < 128) ++dark;
  EXPECT_GT(dark, 100);
  for (int y = 0; y < page.height(); ++y) EXPECT_GT(qGray(page.pixel(page.width() - 1, y)), 200);
}

// Cancel leaves no half of a document: a file printed over stays as it was,
// and none is made where there was none.
TEST_F(FullTextTest, CancelledPdfJobLeavesTheOldFile) {
  test::FakeUi ui;
  TFullTextForm* form = ShowCounted(Load("cancel.txt", NumberedLines(100) + NumberedLines(100)));
  const std::string pdf = dir.File("cancelled.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  TFullTextForm::PrintPageFactory = [&](const QFont& AFont) {
    return std::make_unique<TQtPrintPage>(printer, AFont);
  };
  const std::u16string more = u"Print complete text of corpus?\r\n(Approximately 201 lines)";
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    ui.Expect(more, mrOk);
    if (existed) {
      test::WriteBytes(pdf, "an older document");
      ui.Expect(U16(pdf) + u" already exists.\r\nDo you want to replace it?", mrYes);
    }
    ui.CancelProgress(1, 1);  // after the first chunk
    form->TMT_PrintClick();
    ASSERT_FALSE(ui.Progress.empty());
    EXPECT_LT(ui.Progress.back().Progress, 100);
    ASSERT_EQ(test::FileExists(pdf), existed);
    if (existed) {
      EXPECT_EQ(test::ReadBytes(pdf), "an older document");
    }
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files).size(),
              existed ? 2 : 1);
    EXPECT_FALSE(BusyPrinting);
  }
}

// Print goes to the printer without the printer set-up dialog, which would
// ask before a file is printed over: when the printer prints to a file that
// exists, the window asks first, as a save does, and No leaves it as it was.
TEST_F(FullTextTest, PrintingOverAFileAsksFirst) {
  test::FakeUi ui;
  TFullTextForm* form = ShowCounted(Load("ask.txt", u"The opening line.\r\nThe last line."));
  const std::string pdf = dir.File("old.pdf");
  test::WriteBytes(pdf, "an older document");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf));
  TFullTextForm::PrintPageFactory = [&](const QFont& AFont) {
    return std::make_unique<TQtPrintPage>(printer, AFont);
  };
  const std::u16string question = U16(pdf) + u" already exists.\r\nDo you want to replace it?";
  ui.Expect(question, mrNo);
  form->TMT_PrintClick();
  ASSERT_EQ(ui.Asked.size(), 1u);
  EXPECT_EQ(ui.Asked[0].Request.Kind, mtWarning);
  EXPECT_EQ(ui.Asked[0].Request.FocusBtn, mbNo);
  EXPECT_TRUE(ui.Progress.empty());  // no job
  EXPECT_EQ(test::ReadBytes(pdf), "an older document");

  ui.Expect(question, mrYes);
  form->TMT_PrintClick();
  const std::string printed = test::PdfText(pdf);
  EXPECT_NE(printed.find("The opening line."), std::string::npos) << printed;
  EXPECT_NE(printed.find("The last line."), std::string::npos) << printed;
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files),
            (QStringList{"ask.txt", "old.pdf"}));
}

}  // namespace
}  // namespace tessary
