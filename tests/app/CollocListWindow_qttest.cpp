// The collocation list window over a small list whose token texts come from a
// small corpus index: columns, cell texts, re-scoring, sorting, the saved file,
// printing on a recording device and to PDF, the clipboard, the double click,
// the font, painting and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/CollocListWindow.h"
#include "app/PdfPrinter.h"
#include "app/PrintRecorder.h"
#include "app/PrintUtils.h"
#include "app/QtUserInterface.h"
#include "app/WindowInput.h"
#include "colloc/CorpusIndexScope.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::CorpusIndexScope;
using Ids = std::vector<int32_t>;

std::u16string U16(const QString& s) { return s.toStdU16String(); }

// The settings object with a known list font, for the life of a test.
class ConfigScope {
 public:
  ConfigScope() {
    if (!Config) {
      Config = std::make_unique<ConcordConfig>();
      made_ = true;
    }
    saved_ = Config->NormalFont;
    Config->NormalFont = TFont{u"DejaVu Sans", 10, 0, static_cast<int32_t>(0x80000008u), 0};
  }
  ~ConfigScope() {
    Config->NormalFont = saved_;
    if (made_) Config.reset();
  }

 private:
  bool made_ = false;
  TFont saved_;
};

class CollocListForm : public ::testing::Test {
 protected:
  CollocListForm()
      : index_(test::Joined({test::Words(u"dog barks cat sleeps the loud"),
                             test::TaggedWords(u"-/nn -/vbz", false)})) {
    savedWordCount_ = WordCount;
    WordCount = 8;
  }
  ~CollocListForm() override { WordCount = savedWordCount_; }

  int32_t Id(const char16_t* w) { return CorpusIndexScope::Id(w); }
  int32_t Tag(const char16_t* t) { return CorpusIndexScope::Id(t, ttPOSTagValue); }

  // Four records of span 3, in this order: "dog barks" 12 / 2.5, the frame
  // "cat * sleeps" 3 / -0.25, the tagged "dog NN barks VBZ loud" 7 / 10 and
  // "the cat" 1 / 0.125.
  std::unique_ptr<TCollocationList> FourRows(TCollocScore AScore = scT_Score) {
    auto list = TCollocationList::CreateScore(3, AScore);
    const Ids a{Id(u"dog"), Id(u"barks"), -1}, b{Id(u"cat"), -2, Id(u"sleeps")},
        c{Id(u"dog"), Id(u"barks"), Id(u"loud")}, ct{Tag(u"nn"), Tag(u"vbz"), -1},
        d{Id(u"the"), Id(u"cat"), -1};
    list->AddItem(a.data(), nullptr, 12, 2.5);
    list->AddItem(b.data(), nullptr, 3, -0.25);
    list->AddItem(c.data(), ct.data(), 7, 10.0);
    list->AddItem(d.data(), nullptr, 1, 0.125);
    return list;
  }

  static std::vector<std::u16string> Column(const TcollocListForm& form, int col) {
    std::vector<std::u16string> out;
    const QAbstractItemModel* m = form.Grid()->model();
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(U16(m->index(r, col).data().toString()));
    return out;
  }
  static std::vector<std::u16string> Headers(const TcollocListForm& form) {
    std::vector<std::u16string> out;
    const QAbstractItemModel* m = form.Grid()->model();
    for (int c = 0; c < m->columnCount(); ++c)
      out.push_back(U16(m->headerData(c, Qt::Horizontal).toString()));
    return out;
  }
  // A shown window over a list long enough that a save or a copy lets
  // events through while it runs, in a release build too: work under 50 ms
  // does not.
  static constexpr int kLongRows = 2000000;
  std::unique_ptr<TcollocListForm> LongListForm() {
    auto list = TCollocationList::CreateScore(2, scNone);
    const Ids w{Id(u"dog"), Id(u"barks")};
    for (int i = 0; i < kLongRows; ++i) list->AddItem(w.data(), nullptr, i, 0);
    auto form = std::make_unique<TcollocListForm>(std::move(list), false);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }
  // The busy work of a list window: saving it to AFileName, copying every row.
  struct ListWork {
    const char* Name;
    std::function<void()> Run;
  };
  // The concordances the last ListWorks opened.
  static inline int Opened = 0;
  static std::vector<ListWork> ListWorks(TcollocListForm& AForm, const std::string& AFileName) {
    OpenConcordance = [](std::unique_ptr<TCollocationList>) { ++Opened; };
    Opened = 0;
    return {{"save", [&AForm, AFileName] { AForm.WriteListFile(AFileName); }},
            {"copy of every row",
             [&AForm] {
               AForm.Grid()->selectAll();
               AForm.CopyToClipboard();
             }},
            {"concordance of every row", [&AForm] {
               AForm.Grid()->selectAll();
               AForm.GridDblClick();
             }}};
  }
  // Where a model row's collocation cell is, in the window.
  static QPoint RowPoint(TcollocListForm& form, int row) {
    TRowGridView* grid = form.Grid();
    return grid->viewport()->mapTo(&form, grid->visualRect(grid->model()->index(row, 1)).center());
  }
  // The grid rows selected, top and bottom; (0, 0) for none.
  static std::pair<int, int> SelectedRange(const TcollocListForm& form) {
    int top = 0, bottom = 0;
    return form.SelectedRows(top, bottom) ? std::make_pair(top, bottom) : std::make_pair(0, 0);
  }
  static void SelectRows(TcollocListForm& form, int first, int last) {
    QAbstractItemModel* m = form.Grid()->model();
    form.Grid()->selectionModel()->select(
        QItemSelection(m->index(first, 0), m->index(last, m->columnCount() - 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  ConfigScope config_;
  CorpusIndexScope index_;
  int32_t savedWordCount_;
};

TEST(CollocListScores, NamesAndCellFormats) {
  EXPECT_EQ(ScoreShortName(scMutualInformation), u"Mutual Inf.");
  EXPECT_EQ(ScoreLongName(scMutualInformation), u"Mutual Information");
  EXPECT_EQ(ScoreShortName(scLog_Likehood), u"LL");
  EXPECT_EQ(ScoreLongName(scLog_Likehood), u"Log Likehood");
  EXPECT_EQ(ScoreShortName(scCost_Criterion), u"Cost");
  EXPECT_EQ(ScoreLongName(scCost_Criterion), u"Cost Criterion");
  EXPECT_EQ(ScoreLongName(scT_Score), u"T-Score");

  struct Case {
    double score;
    TCollocScore type;
    std::u16string text;
  };
  const Case cases[] = {
      {2.5, scT_Score, u"2.500000"},
      {-0.25, scT_Score, u"-0.250000"},
      {3.14159265, scMutualInformation, u"3.141593"},
      {1234567.0, scMutualInformation, u"1234567.000000"},  // no thousands separator
      {kMissingLogLikelihood, scLog_Likehood, u"N/A"},
      {15.75, scLog_Likehood, u"15.750000"},
      {12.6, scCost_Criterion, u"13"},
      {-3.2, scCost_Criterion, u"-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatScore(c.score, c.type), c.text) << c.score;

  // The user's decimal separator.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatScore(2.5, scT_Score), u"2,500000");
  EXPECT_EQ(FormatScore(1234.5, scT_Score), u"1234,500000");
  QLocale::setDefault(saved);
}

TEST(CollocListScores, DigitsAreThoseOfQtForEveryKindOfValue) {
  // The cells are made without Qt where that gives the same digits; Qt's own
  // formatting is the reference: halves that round up, values that round to
  // zero, huge, tiny and odd values, and a spread of ordinary ones.
  std::vector<double> values = {0.0078125,
                                -0.0078125,
                                0.5,
                                1.5,
                                2.5,
                                -2.5,
                                0.0234375,
                                1e15,
                                -1e15,
                                1e16,
                                1e300,
                                0.0,
                                -0.0,
                                1e-9,
                                -1e-9,
                                4.9e-7,
                                5e-7,
                                -5e-7,
                                0.4999999,
                                1e-6,
                                -1e-6,
                                4.9e-324,
                                0.1,
                                1234567.125,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 random(7);
  for (int i = 0; i < 3000; ++i) {
    const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-8, 16)(random));
    values.push_back(i % 2 ? magnitude : -magnitude);
    // Multiples of small powers of two, which end in exact halves.
    values.push_back(std::ldexp(double(int64_t(random() % 100000) - 50000), -int(random() % 9)));
    // Next to a half of the last decimal shown, where the value times 10^6
    // is off by its rounding error: the digits are still those of the exact
    // value. Whole numbers plus a half, for the cost's no decimals.
    const double half =
        std::floor(std::pow(10.0, std::uniform_real_distribution<double>(0, 15)(random))) + 0.5;
    for (const double near : {half / 1e6, half}) {
      for (const double v : {near, std::nextafter(near, 0.0), std::nextafter(near, 1e300)}) {
        values.push_back(v);
        values.push_back(-v);
      }
    }
  }
  for (const double v : values) {
    for (const TCollocScore type : {scT_Score, scCost_Criterion}) {
      const QString qt = QLocale::c().toString(v, 'f', type == scCost_Criterion ? 0 : 6);
      EXPECT_EQ(FormatScore(v, type), qt.toStdU16String()) << v << " type " << int(type);
    }
  }
}

TEST_F(CollocListForm, CellTextsOfEveryColumn) {
  TcollocListForm form(FourRows(), false);
  EXPECT_EQ(form.windowTitle(), "Collocation");
  EXPECT_EQ(form.ScoreType(), scT_Score);
  EXPECT_TRUE(form.DisplayFreq());
  EXPECT_EQ(form.Span(), 3);
  EXPECT_EQ(Headers(form), (std::vector<std::u16string>{u"Freq", u"T-Score", u"Collocation"}));
  EXPECT_EQ(Column(form, 0), (std::vector<std::u16string>{u"12", u"3", u"7", u"1"}));
  EXPECT_EQ(Column(form, 1),
            (std::vector<std::u16string>{u"2.500000", u"-0.250000", u"10.000000", u"0.125000"}));
  // Tags upper-cased after their words, "*" for the slot, a short sequence
  // with its words only.
  EXPECT_EQ(Column(form, 2), (std::vector<std::u16string>{u"dog barks", u"cat * sleeps",
                                                          u"dog NN barks VBZ loud", u"the cat"}));
  EXPECT_EQ(form.GetGridCell(1, 0), u"T-Score");
  EXPECT_EQ(form.GridRowText(3), u"7\t10.000000\tdog NN barks VBZ loud");
  EXPECT_EQ(form.GetGridCell(3, 1), u"");  // no such column
  EXPECT_THROW(form.GetGridCell(0, 5), ECollocListError);
  const QModelIndex freq = form.Grid()->model()->index(0, 0);
  EXPECT_EQ(freq.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
}

TEST_F(CollocListForm, ShownColumnsFollowFrequencyAndMeasure) {
  struct Case {
    bool freq;
    TCollocScore score;
    std::vector<std::u16string> headers;
    int freqCol, scoreCol, collocCol;
  };
  const Case cases[] = {
      {true, scT_Score, {u"Freq", u"T-Score", u"Collocation"}, 0, 1, 2},
      {false, scT_Score, {u"T-Score", u"Collocation"}, -1, 0, 1},
      {true, scNone, {u"Freq", u"Collocation"}, 0, -1, 1},
      {false, scNone, {u"Collocation"}, -1, -1, 0},
  };
  TcollocListForm form(FourRows(), false);
  form.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    form.SetDisplayFreq(c.freq);
    form.SetScoreType(c.score);
    EXPECT_EQ(Headers(form), c.headers);
    EXPECT_EQ(form.FreqCol(), c.freqCol);
    EXPECT_EQ(form.ScoreCol(), c.scoreCol);
    EXPECT_EQ(form.CollocCol(), c.collocCol);
    EXPECT_EQ(Column(form, c.collocCol)[1], u"cat * sleeps");
    // The collocation column fills what the others leave of the client width.
    const QFontMetrics fm(form.Grid()->font());
    int expected = form.Grid()->viewport()->width() - 2;
    if (c.freqCol >= 0) {
      EXPECT_GE(form.Grid()->columnWidth(c.freqCol), fm.horizontalAdvance("1000000"));
      expected -= form.Grid()->columnWidth(c.freqCol) + 1;
    }
    if (c.scoreCol >= 0) {
      EXPECT_GE(form.Grid()->columnWidth(c.scoreCol), fm.horizontalAdvance("-00.0000000"));
      expected -= form.Grid()->columnWidth(c.scoreCol) + 1;
    }
    EXPECT_EQ(form.Grid()->columnWidth(c.collocCol), expected);
  }
  // A wider window widens the collocation column only.
  form.resize(900, 300);
  QApplication::processEvents();
  EXPECT_EQ(form.Grid()->columnWidth(0), form.Grid()->viewport()->width() - 2);
}

TEST_F(CollocListForm, RescoringRecomputesOnlyWhatTheListHasNot) {
  // A pair list: mutual information applies and is worked out anew.
  auto pairs = TCollocationList::CreateScore(2, scT_Score);
  const Ids w{Id(u"dog"), Id(u"barks")};
  pairs->AddItem(w.data(), nullptr, 1, 99.0);
  TcollocListForm form(std::move(pairs), false);
  form.SetScoreType(scMutualInformation);
  EXPECT_EQ(form.ScoreType(), scMutualInformation);
  EXPECT_EQ(form.List().ScoreType(), scMutualInformation);
  EXPECT_EQ(Headers(form), (std::vector<std::u16string>{u"Freq", u"Mutual Inf.", u"Collocation"}));
  // dog and barks occur once among 8 tokens: log2(1 * 8 / 1) = 3.
  EXPECT_EQ(Column(form, 1)[0], u"3.000000");
  // None hides the column and keeps the scores.
  form.SetScoreType(scNone);
  EXPECT_EQ(Headers(form), (std::vector<std::u16string>{u"Freq", u"Collocation"}));
  EXPECT_EQ(form.List().ScoreType(), scMutualInformation);

  // Span 3: T-score and log-likelihood do not apply, the column goes.
  TcollocListForm triples(FourRows(), false);
  triples.SetScoreType(scNone);
  triples.SetScoreType(scT_Score);  // the list's own measure: not recomputed
  EXPECT_EQ(Column(triples, 1)[0], u"2.500000");
  triples.SetScoreType(scLog_Likehood);
  EXPECT_EQ(triples.ScoreType(), scNone);
  EXPECT_EQ(Headers(triples), (std::vector<std::u16string>{u"Freq", u"Collocation"}));
}

TEST_F(CollocListForm, SortingByEachKeyReordersTheRowsShown) {
  struct Case {
    TCollocListSort first, second;
    std::vector<std::u16string> order;
  };
  const std::u16string a = u"dog barks", b = u"cat * sleeps", c = u"dog NN barks VBZ loud",
                       d = u"the cat";
  const Case cases[] = {
      {csFreq, csNone, {a, c, b, d}},   {csScore, csNone, {c, a, d, b}},
      {csAlpha, csNone, {b, c, a, d}},  // ordinal: "N" before "b"
      {csPOSTag, csFreq, {a, b, d, c}}, {csPOSTag, csScore, {a, d, b, c}},
  };
  TcollocListForm form(FourRows(), false);
  SelectRows(form, 1, 2);
  for (const Case& k : cases) {
    form.Sort(k.first, k.second);
    EXPECT_EQ(form.FirstSort(), k.first);
    EXPECT_EQ(form.SecondSort(), k.second);
    EXPECT_EQ(Column(form, 2), k.order) << int(k.first) << "/" << int(k.second);
  }
  // The selection stays on the same grid rows.
  int top = 0, bottom = 0;
  ASSERT_TRUE(form.SelectedRows(top, bottom));
  EXPECT_EQ(top, 2);
  EXPECT_EQ(bottom, 3);
}

TEST_F(CollocListForm, SavedFileContent) {
  test::TempDir dir;
  const std::string name = dir.File("list.txt");
  TcollocListForm form(FourRows(), false);
  form.WriteListFile(name);
  EXPECT_EQ(test::ReadBytes(name),
            "Collocation List ( 4 collocations )\r\n"
            "\r\n"
            "Score method: T-Score\r\n"
            "\r\n"
            "Freq\tT-Score\tCollocation\r\n"
            "________________________\r\n"
            "\r\n"
            "12\t2.500000\tdog barks\r\n"
            "3\t-0.250000\tcat * sleeps\r\n"
            "7\t10.000000\tdog NN barks VBZ loud\r\n"
            "1\t0.125000\tthe cat\r\n");

  // Without a measure there is no score line; the file is replaced.
  form.SetScoreType(scNone);
  form.SetDisplayFreq(false);
  form.Sort(csFreq, csNone);
  form.WriteListFile(name);
  EXPECT_EQ(test::ReadBytes(name),
            "Collocation List ( 4 collocations )\r\n"
            "\r\n"
            "Collocation\r\n"
            "___________\r\n"
            "\r\n"
            "dog barks\r\n"
            "dog NN barks VBZ loud\r\n"
            "cat * sleeps\r\n"
            "the cat\r\n");

  // Log-likelihood without a value, and an empty list.
  auto ll = TCollocationList::CreateScore(2, scLog_Likehood);
  const Ids w{Id(u"dog"), Id(u"barks")};
  ll->AddItem(w.data(), nullptr, 2, kMissingLogLikelihood);
  TcollocListForm llForm(std::move(ll), false);
  llForm.WriteListFile(name);
  EXPECT_EQ(test::ReadBytes(name),
            "Collocation List ( 1 collocations )\r\n\r\nScore method: Log Likehood\r\n\r\n"
            "Freq\tLL\tCollocation\r\n___________________\r\n\r\n2\tN/A\tdog barks\r\n");
  TcollocListForm empty(TCollocationList::CreateScore(2, scNone), false);
  empty.WriteListFile(name);
  EXPECT_EQ(
      test::ReadBytes(name),
      "Collocation List ( 0 collocations )\r\n\r\nFreq\tCollocation\r\n________________\r\n\r\n");
}

// A list of a cancelled run is saved as what it is: its first line says it
// is partial and names the list as the caption does; a whole list's first
// line stays as it was.
TEST_F(CollocListForm, SavedPartialListSaysSo) {
  test::TempDir dir;
  const std::string name = dir.File("list.txt");
  struct Case {
    const char16_t* Title;
    bool Cancelled;
    const char* FirstLine;
  } cases[] = {
      {u"N-Grams (n = 3)", true,
       "Collocation List ( 4 collocations ): N-Grams (n = 3) (cancelled: partial)\r\n"},
      {u"dog*", true, "Collocation List ( 4 collocations ): dog* (cancelled: partial)\r\n"},
      {u"N-Grams (n = 3)", false, "Collocation List ( 4 collocations )\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.FirstLine);
    auto list = FourRows();
    list->SetCancelled(c.Cancelled);
    std::unique_ptr<TcollocListForm> form(
        ShowCollocList(std::move(list), c.Title, esWordPhrase, eoPhrase, !c.Cancelled, nullptr));
    form->WriteListFile(name);
    const std::string saved = test::ReadBytes(name);
    EXPECT_EQ(saved.substr(0, saved.find('\n') + 1), c.FirstLine);
    EXPECT_NE(saved.find("\r\n12\t2.500000\tdog barks\r\n"), std::string::npos);
  }
}

TEST_F(CollocListForm, SaveFailureIsReportedAndLeavesNoFile) {
  test::TempDir dir;
  const std::string name = dir.File("missing/list.txt");
  TcollocListForm form(FourRows(), false);
  try {
    form.WriteListFile(name);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write file: " + name + ".");
  }
  EXPECT_FALSE(test::FileExists(name));
}

TEST_F(CollocListForm, SaveDialogWritesTheChosenFileOrNothing) {
  test::TempDir dir;
  TcollocListForm form(FourRows(), false);
  form.show();
  QString title;
  test::OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    title = dialog->windowTitle();
    dialog->close();
  });
  form.SaveToFile();
  EXPECT_EQ(title, "Choose file to save collocations");
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files).size(), 0);

  // A name without extension takes TXT.
  test::OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(dir.Path()));
    dialog->selectFile("saved");
    QMetaObject::invokeMethod(dialog, "accept");
  });
  form.SaveToFile();
  const std::string saved = test::ReadBytes(dir.File("saved.TXT"));
  EXPECT_EQ(saved.rfind("Collocation List ( 4 collocations )\r\n", 0), 0u) << saved;
}

TEST_F(CollocListForm, CopyPutsTheSelectedRowsOnTheClipboard) {
  TcollocListForm form(FourRows(), false);
  form.show();
  // A new window has its first row selected; a click below the rows keeps it.
  EXPECT_EQ(form.SelectionText(), u"12\t2.500000\tdog barks");
  QTest::mouseClick(form.Grid()->viewport(), Qt::LeftButton, {},
                    QPoint(5, form.Grid()->viewport()->height() - 3));
  EXPECT_EQ(form.SelectionText(), u"12\t2.500000\tdog barks");

  SelectRows(form, 1, 2);
  const std::u16string two = u"3\t-0.250000\tcat * sleeps\r\n7\t10.000000\tdog NN barks VBZ loud";
  EXPECT_EQ(form.SelectionText(), two);
  QGuiApplication::clipboard()->clear();
  form.CopyToClipboard();
  EXPECT_EQ(U16(QGuiApplication::clipboard()->text()), two);

  // Ctrl+C in the grid; the selection survives a change of the columns.
  form.SetDisplayFreq(false);
  QGuiApplication::clipboard()->clear();
  form.Grid()->setFocus();
  QTest::keyClick(form.Grid(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(U16(QGuiApplication::clipboard()->text()),
            u"-0.250000\tcat * sleeps\r\n10.000000\tdog NN barks VBZ loud");

  // One column: the cell alone.
  form.SetScoreType(scNone);
  SelectRows(form, 3, 3);
  form.CopyToClipboard();
  EXPECT_EQ(U16(QGuiApplication::clipboard()->text()), u"the cat");

  // An empty list copies an empty text.
  TcollocListForm empty(TCollocationList::CreateScore(2, scNone), false);
  QGuiApplication::clipboard()->setText("old");
  empty.CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

TEST_F(CollocListForm, KeysAndClicksGivenDuringASaveCopyOrConcordanceAreDropped) {
  // The real interface, whose progress calls let pending events through.
  TQtUserInterface ui;
  test::TempDir dir;
  const std::string name = dir.File("list.txt");
  const std::unique_ptr<TcollocListForm> form = LongListForm();
  TRowGridView* grid = form->Grid();
  grid->setFocus();
  const QPoint rowFive = grid->visualRect(grid->model()->index(5, 0)).center();
  // Three Down keys and a click on row 5, as the user gives them.
  auto giveInput = [&] {
    for (int k = 0; k < 3; ++k) {
      QCoreApplication::postEvent(grid,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
      QCoreApplication::postEvent(grid,
                                  new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
    }
    const QPointF global = grid->viewport()->mapToGlobal(QPointF(rowFive));
    QCoreApplication::postEvent(grid->viewport(),
                                new QMouseEvent(QEvent::MouseButtonPress, QPointF(rowFive), global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        grid->viewport(), new QMouseEvent(QEvent::MouseButtonRelease, QPointF(rowFive), global,
                                          Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  };
  auto currentRow = [&] { return grid->currentIndex().row(); };

  // Without work they act: the keys move to row 3, the click to row 5.
  giveInput();
  QCoreApplication::processEvents();
  ASSERT_EQ(currentRow(), 5);

  for (const ListWork& c : ListWorks(*form, name)) {
    SCOPED_TRACE(c.Name);
    grid->setCurrentIndex(grid->model()->index(0, 0));
    ASSERT_EQ(currentRow(), 0);
    bool eventsFlowed = false;
    giveInput();
    QTimer::singleShot(0, [&] { eventsFlowed = true; });
    c.Run();
    // The work let events through (the windows repaint), and the input that
    // came with them was dropped rather than kept for later.
    EXPECT_TRUE(eventsFlowed);
    QCoreApplication::processEvents();
    EXPECT_EQ(currentRow(), 0);
  }
  const std::string head =
      "Collocation List ( " + std::to_string(kLongRows) + " collocations )\r\n";
  EXPECT_EQ(test::ReadBytes(name).rfind(head, 0), 0u);
  EXPECT_EQ(Opened, 1);
  OpenConcordance = nullptr;
}

// Cancel, clicked as the window system delivers it, stops a save, a copy or
// the opening of a concordance of a long list: the old file and the old
// clipboard stay, no concordance opens and no window is left. A sort of the
// list shows a busy gauge.
TEST_F(CollocListForm, CancelStopsASaveCopyOrConcordanceAndLeavesWhatWasThere) {
  TQtUserInterface ui;
  test::ShowProgressAtOnce atOnce;
  test::TempDir dir;
  const std::string name = dir.File("list.txt");
  const std::unique_ptr<TcollocListForm> form = LongListForm();
  test::WriteBytes(name, "older text");
  QGuiApplication::clipboard()->setText("old");

  for (const ListWork& c : ListWorks(*form, name)) {
    SCOPED_TRACE(c.Name);
    bool clicked = false;
    test::WhenProgressShows cancel([&](TProgressWindow& p) {
      test::WindowClick(p.findChild<QPushButton*>("CancelBtn"));
      clicked = true;
    });
    c.Run();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(test::ShownProgress(), nullptr);
  }
  // Compared whole, not printed: a whole list would fill the screen.
  EXPECT_TRUE(test::ReadBytes(name) == "older text");
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files),
            QStringList{"list.txt"});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "old");
  EXPECT_EQ(Opened, 0);
  OpenConcordance = nullptr;

  // The sort cannot tell how far it is: its gauge only shows that it is busy.
  std::optional<std::pair<int, int>> range;
  test::WhenProgressShows look([&range](TProgressWindow& p) {
    range = {p.Gauge()->minimum(), p.Gauge()->maximum()};
  });
  form->Sort(csFreq, csNone);
  EXPECT_EQ(range, std::make_pair(0, 0));
}

TEST_F(CollocListForm, DoubleClickOpensAConcordanceOfTheSelectedRows) {
  std::vector<std::unique_ptr<TCollocationList>> opened;
  OpenConcordance = [&](std::unique_ptr<TCollocationList> l) { opened.push_back(std::move(l)); };

  TcollocListForm form(FourRows(), false);
  form.show();
  SelectRows(form, 0, 2);
  form.GridDblClick();
  ASSERT_EQ(opened.size(), 1u);
  const TCollocationList& l = *opened[0];
  EXPECT_EQ(l.Span(), 3);
  EXPECT_TRUE(l.HasHashTable());
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.GetCollocation(0), u"dog barks");
  EXPECT_EQ(l.GetCollocation(1), u"cat * sleeps");
  EXPECT_EQ(l.GetCollocation(2), u"dog NN barks VBZ loud");
  EXPECT_FALSE(l.TagsExists(0));
  EXPECT_TRUE(l.TagsExists(2));

  // A real double click on the last row.
  const QRect row = form.Grid()->visualRect(form.Grid()->model()->index(3, 1));
  QTest::mouseClick(form.Grid()->viewport(), Qt::LeftButton, {}, row.center());
  QTest::mouseDClick(form.Grid()->viewport(), Qt::LeftButton, {}, row.center());
  ASSERT_EQ(opened.size(), 2u);
  ASSERT_EQ(opened[1]->Count(), 1);
  EXPECT_EQ(opened[1]->GetCollocation(0), u"the cat");

  // Rows of equal words and tags become one record.
  auto twice = TCollocationList::CreateScore(2, scNone);
  const Ids w{Id(u"dog"), Id(u"barks")};
  twice->AddItem(w.data(), nullptr, 4, 0);
  twice->AddItem(w.data(), nullptr, 2, 0);
  TcollocListForm twiceForm(std::move(twice), false);
  SelectRows(twiceForm, 0, 1);
  twiceForm.GridDblClick();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2]->Count(), 1);

  // An empty list opens nothing.
  TcollocListForm empty(TCollocationList::CreateScore(2, scNone), false);
  empty.GridDblClick();
  EXPECT_EQ(opened.size(), 3u);
  OpenConcordance = nullptr;
}

// Selected rows and a double click on one of them, as the mouse gives them:
// the click's first press must not throw the selection away before the double
// click comes. A plain click still selects its row alone, and a drag from a
// selected row selects a range from there.
TEST_F(CollocListForm, DoubleClickIntoSeveralSelectedRowsOpensThemAll) {
  std::vector<std::unique_ptr<TCollocationList>> opened;
  OpenConcordance = [&](std::unique_ptr<TCollocationList> l) { opened.push_back(std::move(l)); };
  TcollocListForm form(FourRows(), false);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QWindow* window = form.windowHandle();
  auto at = [&](int ARow) { return RowPoint(form, ARow); };
  auto selected = [&] { return SelectedRange(form); };

  // Click the first row, Shift+click the third: rows 1 to 3.
  QTest::mouseClick(window, Qt::LeftButton, {}, at(0));
  QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, at(2));
  ASSERT_EQ(selected(), std::make_pair(1, 3));
  QTest::mouseDClick(window, Qt::LeftButton, {}, at(1));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->Count(), 3);
  EXPECT_EQ(selected(), std::make_pair(1, 3));

  // A plain click into the selection: the row alone, once no double click
  // can follow.
  QTest::mouseClick(window, Qt::LeftButton, {}, at(1));
  EXPECT_EQ(selected(), std::make_pair(1, 3));
  QTest::qWait(QApplication::doubleClickInterval() + 100);
  EXPECT_EQ(selected(), std::make_pair(2, 2));
  EXPECT_EQ(opened.size(), 1u);

  // A drag from a row of the selection selects from that row on.
  QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, at(3));
  ASSERT_EQ(selected(), std::make_pair(2, 4));
  QTest::mousePress(window, Qt::LeftButton, {}, at(2));
  QTest::mouseMove(window, at(3));
  QTest::mouseRelease(window, Qt::LeftButton, {}, at(3));
  EXPECT_EQ(selected(), std::make_pair(3, 4));
  OpenConcordance = nullptr;
}

// Keys as a desktop list answers them: Return and Enter do what the double
// click does, and Ctrl+Shift+Home / End extend the selection from its anchor
// to the first / last row.
TEST_F(CollocListForm, KeysOpenTheConcordanceAndExtendTheSelectionToEitherEnd) {
  std::vector<std::unique_ptr<TCollocationList>> opened;
  OpenConcordance = [&](std::unique_ptr<TCollocationList> l) { opened.push_back(std::move(l)); };
  TcollocListForm form(FourRows(), false);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.Grid()->setFocus();
  QWindow* window = form.windowHandle();
  auto at = [&](int ARow) { return RowPoint(form, ARow); };
  auto selected = [&] { return SelectedRange(form); };

  struct Case {
    const char* Name;
    int ClickedRow;  // model row, the selection's anchor
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> Keys;
    std::pair<int, int> Selected;  // grid rows
  } cases[] = {
      {"to the last row", 1, {{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier}}, {2, 4}},
      {"to the first row", 2, {{Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier}}, {1, 3}},
      {"to one end, then the other from the same anchor",
       1,
       {{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier}},
       {1, 2}},
      {"Shift+Down goes on from the anchor",
       2,
       {{Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Down, Qt::ShiftModifier}},
       {2, 3}},
      // Without Shift the keys still only move.
      {"Ctrl+End alone", 1, {{Qt::Key_End, Qt::ControlModifier}}, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QTest::mouseClick(window, Qt::LeftButton, {}, at(c.ClickedRow));
    QTest::qWait(QApplication::doubleClickInterval() + 50);  // no double click of the next
    for (const auto& [key, modifiers] : c.Keys) QTest::keyClick(window, key, modifiers);
    EXPECT_EQ(selected(), c.Selected);
  }

  // Return and Enter open the selected rows, as a double click does.
  SelectRows(form, 0, 2);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->Count(), 3);
  SelectRows(form, 3, 3);
  QTest::keyClick(window, Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1]->GetCollocation(0), u"the cat");
  OpenConcordance = nullptr;
}

TEST_F(CollocListForm, FontComesFromTheSettingsAndTheFontDialog) {
  TcollocListForm form(FourRows(), false);
  Config->NormalFont.Size = 16;
  form.UpdateFont();
  EXPECT_EQ(form.Grid()->font().pointSize(), 16);
  EXPECT_EQ(form.Grid()->RowHeight(), QFontMetrics(ToQFont(Config->NormalFont)).height() + 2);

  const TFont before = Config->NormalFont;
  test::CloseNextModal();
  EXPECT_FALSE(form.ChangeFont());
  EXPECT_EQ(Config->NormalFont, before);

  test::OnNextModal([](QWidget* w) {
    auto* dialog = qobject_cast<QFontDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    QFont f("DejaVu Serif", 13);
    f.setItalic(true);
    dialog->setCurrentFont(f);
    dialog->accept();
  });
  EXPECT_TRUE(form.ChangeFont());
  EXPECT_EQ(Config->NormalFont.Name, u"DejaVu Serif");
  EXPECT_EQ(Config->NormalFont.Size, 13);
  EXPECT_EQ(Config->NormalFont.Style, fsItalic);
  EXPECT_EQ(Config->NormalFont.Color, before.Color);
  EXPECT_EQ(form.Grid()->font().family(), "DejaVu Serif");
}

TEST_F(CollocListForm, SortedForShowingThenShownInTheMdiAreaAndFreedOnClose) {
  QMdiArea area;
  area.resize(800, 600);
  area.show();
  std::unique_ptr<TCollocationList> rows = FourRows();
  RunJob({u"Sorting the list"}, [&](TJob& AJob) { SortForShowing(*rows, AJob); });
  QPointer<TcollocListForm> form =
      ShowCollocList(std::move(rows), u"dog*", esWordTag, eoSeq, true, &area);
  ASSERT_TRUE(form);
  ASSERT_EQ(area.subWindowList().size(), 1);
  EXPECT_EQ(area.subWindowList()[0]->widget(), form.data());
  EXPECT_EQ(area.subWindowList()[0]->windowTitle(), "dog*");
  EXPECT_EQ(form->Syntax(), esWordTag);
  EXPECT_EQ(form->Order(), eoSeq);
  EXPECT_TRUE(form->FullExtract());
  // By score, then frequency.
  EXPECT_EQ(form->FirstSort(), csScore);
  EXPECT_EQ(form->SecondSort(), csFreq);
  EXPECT_EQ(Column(*form, 1)[0], u"10.000000");
  // A window of 613 x 409 client pixels.
  EXPECT_EQ(form->size(), QSize(613, 409));

  area.subWindowList()[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form);
  EXPECT_TRUE(area.subWindowList().isEmpty());
}

// Numbers are never shown cut: the frequency and score columns hold their
// widest value in the list's font when the list is shown, re-scored and
// re-sorted.
TEST_F(CollocListForm, NumberColumnsHoldTheirWidestValue) {
  // Measured on the window's thread, and on a job's as a big list is.
  struct Restore {
    ~Restore() { TcollocListForm::MeasureHere = saved; }
    int saved = TcollocListForm::MeasureHere;
  } restore;
  for (const int measureHere : {1000, 1}) {
    SCOPED_TRACE(measureHere);
    TcollocListForm::MeasureHere = measureHere;
    Config->NormalFont.Size = 10;
    auto list = TCollocationList::CreateScore(2, scLog_Likehood);
    const Ids a{Id(u"dog"), Id(u"barks")}, b{Id(u"the"), Id(u"cat")}, c{Id(u"cat"), Id(u"sleeps")};
    list->AddItem(a.data(), nullptr, 123456789, 10131.750226);
    list->AddItem(b.data(), nullptr, 3, -2345.5);
    list->AddItem(c.data(), nullptr, 1, kMissingLogLikelihood);
    TcollocListForm form(std::move(list), false);
    form.resize(600, 200);
    form.show();
    QApplication::processEvents();
    TRowGridView& grid = *form.Grid();
    auto holds = [&](int col, const QString& text) {
      const QFontMetrics fm(grid.font());
      return grid.columnWidth(col) >= fm.horizontalAdvance(text) + 4;
    };
    EXPECT_EQ(Column(form, form.ScoreCol())[0], u"10131.750226");
    EXPECT_TRUE(holds(form.FreqCol(), "123456789"));
    EXPECT_TRUE(holds(form.ScoreCol(), "10131.750226"));
    EXPECT_TRUE(holds(form.ScoreCol(), "-2345.500000"));

    // A larger font, narrowed by hand, then sorted: the widths follow the font.
    Config->NormalFont.Size = 20;
    form.UpdateFont();
    grid.setColumnWidth(form.ScoreCol(), 30);
    form.Sort(csScore, csFreq);
    EXPECT_TRUE(holds(form.FreqCol(), "123456789"));
    EXPECT_TRUE(holds(form.ScoreCol(), "10131.750226"));

    // Re-scored: the column holds the new values and its header.
    form.SetScoreType(scMutualInformation);
    ASSERT_EQ(form.ScoreType(), scMutualInformation);
    for (const std::u16string& v : Column(form, form.ScoreCol()))
      EXPECT_TRUE(holds(form.ScoreCol(), QString::fromStdU16String(v)));
    EXPECT_LT(QFontMetrics(grid.horizontalHeader()->font()).horizontalAdvance("Mutual Inf."),
              grid.columnWidth(form.ScoreCol()));
  }
}

// A number cell too narrow for its text cuts decimals only, and marks the cut;
// when even the whole part does not fit it shows a row of '#', which cannot
// be read as a smaller number.
TEST(CollocListScores, NarrowNumberCellsCutOnlyDecimals) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(10);
  const QFontMetrics fm(font);
  auto width = [&](const QString& AText) { return fm.horizontalAdvance(AText); };
  const QString e(QChar(0x2026));
  struct Case {
    QString Text;
    QString Point;
    int Width;
    QString Shown;  // empty: a row of '#' that fills the width
  } cases[] = {
      {"371296.123456", ".", width("371296.123456"), "371296.123456"},
      {"371296.123456", ".", width("371296.12" + e), "371296.12" + e},
      {"371296.123456", ".", width("371296." + e), "371296." + e},
      {"-2345.500000", ".", width("-2345.5" + e) + 1, "-2345.5" + e},
      {"66765,432100", ",", width("66765," + e), "66765," + e},
      {"371296.123456", ".", width("371296." + e) - 1, ""},
      {"371296.123456", ".", width("37129" + e), ""},
      {"123456789", ".", width("12345678"), ""},  // a frequency has no decimals to lose
      {"N/A", ".", width("N/"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text.toStdString() + " in " + std::to_string(c.Width));
    const QString shown = FitNumberText(c.Text, fm, c.Width, c.Point);
    if (!c.Shown.isEmpty()) {
      EXPECT_EQ(shown, c.Shown);
      continue;
    }
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown, QString(shown.size(), QLatin1Char('#')));
    EXPECT_LE(width(shown), c.Width);
    EXPECT_GT(width(shown + '#'), c.Width);
  }
  EXPECT_EQ(FitNumberText("371296.123456", fm, 0, "."), "");
}

// The user narrows the score column by dragging its head's edge: the smaller
// number loses decimals, the larger one, whose whole part no longer fits,
// shows '#' marks and no digits that would read as a smaller number.
TEST_F(CollocListForm, NarrowedNumberColumnNeverShowsACutWholePart) {
  auto list = TCollocationList::CreateScore(2, scLog_Likehood);
  const Ids a{Id(u"dog"), Id(u"barks")}, b{Id(u"the"), Id(u"cat")};
  list->AddItem(a.data(), nullptr, 2, 371296.904512);
  list->AddItem(b.data(), nullptr, 3, 66765.512345);
  TcollocListForm form(std::move(list), false);
  form.resize(600, 200);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TRowGridView& grid = *form.Grid();
  const int col = form.ScoreCol();
  ASSERT_EQ(Column(form, col), (std::vector<std::u16string>{u"371296.904512", u"66765.512345"}));

  // Room for "66765.…" and no more: the cell keeps 2 pixels right, 1 left
  // and the grid line.
  const QFontMetrics fm(grid.font());
  const QString cut = QStringLiteral("66765.") + QChar(0x2026);
  const int narrow = fm.horizontalAdvance(cut) + 4;
  QHeaderView* header = grid.horizontalHeader();
  const int edge = header->sectionViewportPosition(col) + header->sectionSize(col) - 1;
  auto at = [&](int x) {
    return header->viewport()->mapTo(&form, QPoint(x, header->height() / 2));
  };
  const int to = edge - (header->sectionSize(col) - narrow);
  QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, at(edge));
  QTest::mouseMove(form.windowHandle(), at(to));
  QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, at(to));
  ASSERT_EQ(grid.columnWidth(col), narrow);

  grid.clearSelection();
  QApplication::processEvents();
  const QImage shown = grid.viewport()->grab().toImage();
  // Whether the cell shows AText as the grid paints a number: in the list's
  // font and colour, right-aligned 2 pixels from the edge, centred upright.
  auto shows = [&](int ARow, const QString& AText) {
    const QRect cell = grid.visualRect(grid.model()->index(ARow, col));
    QImage expected(cell.size(), shown.format());
    expected.fill(shown.pixel(cell.topLeft()));
    QPainter painter(&expected);
    painter.setFont(grid.font());
    painter.setPen(grid.palette().color(QPalette::Text));
    painter.drawText(QPoint(cell.width() - 2 - fm.horizontalAdvance(AText),
                            (cell.height() - fm.height()) / 2 + fm.ascent()),
                     AText);
    painter.end();
    const QImage actual = shown.copy(cell);
    for (int y = 0; y < cell.height(); ++y)
      for (int x = 0; x < cell.width(); ++x)
        if (std::abs(qGray(actual.pixel(x, y)) - qGray(expected.pixel(x, y))) > 48) return false;
    return true;
  };
  EXPECT_TRUE(shows(1, cut));
  int marks = 0;
  for (int n = 1; n <= 20 && marks == 0; ++n)
    if (shows(0, QString(n, QLatin1Char('#')))) marks = n;
  EXPECT_GT(marks, 0) << "the larger number shows no row of '#'";
  EXPECT_FALSE(shows(0, QStringLiteral("37129") + QChar(0x2026)));
}

TEST_F(CollocListForm, MatchedWordsArePaintedBlueWithoutTheirTags) {
  // A counted list: the words that matched a pattern term carry the mask.
  auto list = std::make_unique<TCollocationList>(3);
  const Ids words{Id(u"dog"), Id(u"barks"), Id(u"loud")}, tags{Tag(u"nn"), Tag(u"vbz"), -1},
      mask{1, 0, 1};
  list->Add(words.data(), tags.data(), 0, mask.data());
  list->Add(words.data(), tags.data(), 0, mask.data());
  list->CalcScore(scMutualInformation);
  TcollocListForm form(std::move(list), false);
  form.resize(500, 120);
  form.show();
  SelectRows(form, 0, 0);
  form.Grid()->clearSelection();
  QApplication::processEvents();
  const QImage image =
      form.Grid()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

  const QFontMetrics fm(form.Grid()->font());
  const QRect cell = form.Grid()->visualRect(form.Grid()->model()->index(0, form.CollocCol()));
  const int dpr = static_cast<int>(image.devicePixelRatio());
  auto count = [&](int x0, int x1, auto pred) {
    int n = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = x0; x < x1; ++x) n += pred(QColor(image.pixel(x * dpr, y * dpr)));
    return n;
  };
  auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 110 && c.green() < 110; };
  auto dark = [](QColor c) { return c.blue() < 110 && c.red() < 110 && c.green() < 110; };
  const int x0 = cell.left() + 2;
  const int dogEnd = x0 + fm.horizontalAdvance("dog");
  const int barksStart = x0 + fm.horizontalAdvance("dog ");
  const int barksEnd = barksStart + fm.horizontalAdvance("barks");
  const int loudStart = x0 + fm.horizontalAdvance("dog barks ");
  const int loudEnd = loudStart + fm.horizontalAdvance("loud");
  EXPECT_GT(count(x0, dogEnd, blue), 0);
  EXPECT_EQ(count(x0, dogEnd, dark), 0);
  EXPECT_GT(count(barksStart, barksEnd, dark), 0);
  EXPECT_EQ(count(barksStart, barksEnd, blue), 0);
  EXPECT_GT(count(loudStart, loudEnd, blue), 0);
  // No tags after the words.
  EXPECT_EQ(count(loudEnd + 2, cell.right(), [&](QColor c) { return blue(c) || dark(c); }), 0);

  // The frequency ends 2 pixels before its cell's right edge.
  const QRect freq = form.Grid()->visualRect(form.Grid()->model()->index(0, form.FreqCol()));
  int lastInk = -1;
  for (int x = freq.left(); x <= freq.right(); ++x)
    for (int y = freq.top(); y < freq.bottom(); ++y)
      if (dark(QColor(image.pixel(x * dpr, y * dpr)))) lastInk = x;
  EXPECT_GE(lastInk, freq.right() - 2 - 3);
  EXPECT_LE(lastInk, freq.right() - 2);
}

TEST_F(CollocListForm, PrintsTheRowsWithTabStopsFromTheColumns) {
  test::FakeUi ui;
  test::PrintRecorder device;
  device.Page.PixelsX = device.Page.PixelsY = 96;  // screen pixels are printer pixels
  TcollocListForm form(FourRows(), false);
  form.show();
  // Columns as the user made them.
  form.Grid()->setColumnWidth(0, 70);
  form.Grid()->setColumnWidth(1, 120);
  form.PrintCollocs();
  EXPECT_TRUE(device.Ended);
  EXPECT_EQ(device.JobTitle, u"Score method: T-Score");
  const auto texts = device.OnPage(1);
  ASSERT_EQ(texts[0].Value, u"Score method: T-Score");
  // Title, page number and footer, then the rows without the header row,
  // each field at its column's stop.
  ASSERT_EQ(texts.size(), 3u + 4 * 3);
  const int score = LeftMargin + 70, colloc = score + 120;
  const std::vector<std::pair<int, std::u16string>> expected = {
      {LeftMargin, u"12"}, {score, u"2.500000"},  {colloc, u"dog barks"},
      {LeftMargin, u"3"},  {score, u"-0.250000"}, {colloc, u"cat * sleeps"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(texts[3 + i].X, expected[i].first) << i;
    EXPECT_EQ(texts[3 + i].Value, expected[i].second);
    EXPECT_EQ(texts[3 + i].Font, Config->NormalFont);
  }
}

TEST_F(CollocListForm, PrintTitleFollowsTheShownColumns) {
  struct Case {
    bool freq;
    TCollocScore score;
    std::u16string title;
  };
  const Case cases[] = {{true, scT_Score, u"Score method: T-Score"},
                        {false, scT_Score, u"Score method: T-Score"},
                        {true, scNone, u"Score method: Frequency"},
                        {false, scNone, u"Collocations"}};
  test::FakeUi ui;
  for (const Case& c : cases) {
    test::PrintRecorder device;
    TcollocListForm form(FourRows(), false);
    form.SetDisplayFreq(c.freq);
    form.SetScoreType(c.score);
    form.PrintCollocs();
    EXPECT_EQ(PrintTitle, c.title);
    ASSERT_FALSE(device.Texts.empty());
    EXPECT_EQ(device.Texts[0].Value, c.title);
    // Every row: fields joined by TABs, one drawn run each.
    EXPECT_EQ(device.Texts.back().Value, u"the cat");
  }
}

// 47 lines of the list font (10: 20 pixels) fit on a page of the recorder.
std::unique_ptr<TCollocationList> ManyRows(int ACount, int32_t AWord) {
  auto list = TCollocationList::CreateScore(2, scNone);
  const Ids w{AWord, AWord};
  for (int i = 0; i < ACount; ++i) list->AddItem(w.data(), nullptr, i, 0);
  return list;
}

TEST_F(CollocListForm, MoreThanFourPagesAsksFirst) {
  struct Case {
    int rows;
    bool asked;
    std::optional<int> answer;
    int pages;  // printed; 0: aborted
  };
  // 47 whole lines of 20 pixels fit into the 942 between the margins: the
  // question names the pages the rows then fill.
  const Case cases[] = {
      {0, false, std::nullopt, 1},  // header and footer only
      {188, false, std::nullopt, 4},
      {189, true, mrYes, 5},
      {189, true, mrNo, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    test::FakeUi ui;
    if (c.asked) ui.Expect(u"Are you sure you want to print 5 pages?", c.answer);
    test::PrintRecorder device;
    TcollocListForm form(ManyRows(c.rows, Id(u"dog")), false);
    form.PrintCollocs();
    if (c.pages == 0) {
      EXPECT_TRUE(device.Aborted);
      EXPECT_FALSE(device.Ended);
      EXPECT_EQ(device.Texts.size(), 3u);  // the first page's header and footer
    } else {
      EXPECT_TRUE(device.Ended);
      EXPECT_EQ(device.Pages, c.pages);
      EXPECT_EQ(device.Texts.size(), 3u * c.pages + 2 * c.rows);
    }
    if (c.asked) {
      ASSERT_EQ(ui.Asked.size(), 1u);
      EXPECT_EQ(ui.Asked[0].Request.FocusBtn, mbYes);
    }
  }
}

// A job that fails is dropped: half a list would pass for the whole one.
TEST_F(CollocListForm, PrintErrorDropsTheJob) {
  test::FakeUi ui;
  test::PrintRecorder device;
  device.FailOn = u"cat * sleeps";
  TcollocListForm form(FourRows(), false);
  EXPECT_THROW(form.PrintCollocs(), EError);
  EXPECT_TRUE(device.Aborted);
  EXPECT_FALSE(device.Ended);
}

// ---- Printing as the program prints: the program's printer, to PDF ----

// The rows of a list whose frequencies count up from 1000, one word pair each.
std::unique_ptr<TCollocationList> CountingRows(int ACount, const Ids& AWords) {
  auto list = TCollocationList::CreateScore(2, scNone);
  for (int i = 0; i < ACount; ++i) list->AddItem(AWords.data(), nullptr, 1000 + i, 0);
  return list;
}

// The frequencies of the rows "<frequency> dog barks" of a printed text, in
// their order.
std::vector<int> PrintedFrequencies(const std::string& AText) {
  std::vector<int> out;
  const QRegularExpression row(QStringLiteral("^ ?(\\d+) dog barks ?$"),
                               QRegularExpression::MultilineOption);
  for (auto it = row.globalMatch(QString::fromStdString(AText)); it.hasNext();)
    out.push_back(it.next().captured(1).toInt());
  return out;
}

TEST_F(CollocListForm, PrintsEveryRowToAPdfFile) {
  test::FakeUi ui;
  test::TempDir dir;
  const std::string pdf = dir.File("list.pdf");
  test::PdfPrinterScope printer(pdf);
  constexpr int kRows = 150;
  TcollocListForm form(CountingRows(kRows, {Id(u"dog"), Id(u"barks")}), false);
  form.show();
  test::AcceptNextPrintDialog();
  form.PrintCollocs();

  const int pages = test::PdfPages(pdf);
  ASSERT_GE(pages, 2);
  std::vector<int> expected;
  for (int i = 0; i < kRows; ++i) expected.push_back(1000 + i);
  EXPECT_EQ(PrintedFrequencies(test::PdfText(pdf)), expected);
  const std::string first = test::PdfText(pdf, 1, 1), last = test::PdfText(pdf, pages, pages);
  EXPECT_NE(first.find("Score method: Frequency"), std::string::npos) << first;
  EXPECT_NE(first.find("Page 1"), std::string::npos) << first;
  EXPECT_EQ(PrintedFrequencies(first).front(), 1000);
  EXPECT_NE(last.find("Page " + std::to_string(pages)), std::string::npos) << last;
  EXPECT_EQ(PrintedFrequencies(last).back(), 1000 + kRows - 1);
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files),
            QStringList{"list.pdf"});
}

// A print dropped by the user, by No to the question about its pages or by
// Cancel while it prints, leaves the file it would have replaced as it was and
// nothing beside it.
TEST_F(CollocListForm, ADroppedPrintLeavesTheOldFile) {
  TQtUserInterface ui;
  test::ShowProgressAtOnce atOnce;
  test::TempDir dir;
  const std::string pdf = dir.File("old.pdf");
  test::WriteBytes(pdf, "an older document");
  test::PdfPrinterScope printer(pdf);
  const std::unique_ptr<TcollocListForm> form = LongListForm();
  for (const QString& answer : {QStringLiteral("No"), QStringLiteral("Yes")}) {
    SCOPED_TRACE(answer.toStdString());
    // Yes goes on printing, until Cancel is clicked.
    std::unique_ptr<test::WhenProgressShows> cancel;
    bool clicked = false;
    test::OnNextModal([&](QWidget* ADialog) {
      test::AcceptPrintDialog(ADialog);
      // The question of the pages comes once the job has begun.
      test::OnNextModal([&](QWidget* ABox) {
        QAbstractButton* button = test::FindButton(ABox, answer);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        if (answer == QStringLiteral("Yes"))
          cancel = std::make_unique<test::WhenProgressShows>([&clicked](TProgressWindow& p) {
            test::WindowClick(p.findChild<QPushButton*>("CancelBtn"));
            clicked = true;
          });
      });
    });
    form->PrintCollocs();
    EXPECT_EQ(clicked, answer == QStringLiteral("Yes"));
    EXPECT_EQ(test::ShownProgress(), nullptr);
    EXPECT_EQ(test::ReadBytes(pdf), "an older document");
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(QDir::Files),
              QStringList{"old.pdf"});
  }
}

}  // namespace
}  // namespace tessary
