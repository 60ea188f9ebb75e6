// Page printing on a recording device (fixed text metrics at 100 pixels per
// inch), and once for real into a PDF file that is rendered and looked at.
#include <gtest/gtest.h>

#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/PrintRecorder.h"
#include "app/PrintUtils.h"
#include "index/IndexFileBytes.h"  // test::ErrorOf
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::PrintRecorder;

// The header and footer font (8 "points": 8 pixels a character, 16 a line)
// and a list font of 10.
class PrintTest : public ::testing::Test {
 protected:
  PrintTest() : saved_(SystemFont) { SystemFont = TFont{u"Header Font", 8, 0, 0, 0}; }
  ~PrintTest() override { SystemFont = saved_; }

  const TFont listFont_{u"List Font", 10, 0, 0, 0};
  test::FakeUi ui_;
  PrintRecorder device_;

 private:
  TFont saved_;
};

TEST(PrintUnits, MillimetresAndScreenPixelsRoundHalvesToEven) {
  struct Case {
    int dpi;
    double mm;
    int mmPixels;
    int screen;
    int screenPixels;
  };
  const Case cases[] = {
      {600, 15, 354, 96, 600},   // 354.33
      {600, 20, 472, 100, 625},  // 472.44
      {5, 12.7, 2, 0, 0},        // 2.5 goes down to the even 2
      {7, 12.7, 4, 0, 0},        // 3.5 goes up to the even 4
      {48, 0, 0, 1, 0},          // 0.5 -> 0
      {144, 0, 0, 1, 2},         // 1.5 -> 2
  };
  for (const Case& c : cases) {
    PrintPixelsX = PrintPixelsY = c.dpi;
    EXPECT_EQ(MMToPixelsX(c.mm), c.mmPixels) << c.dpi << " dpi, " << c.mm << " mm";
    EXPECT_EQ(MMToPixelsY(c.mm), c.mmPixels) << c.dpi << " dpi, " << c.mm << " mm";
    EXPECT_EQ(ScreenToPrinterPixels(c.screen), c.screenPixels) << c.dpi << " dpi";
  }
}

TEST_F(PrintTest, NoPrinterOrCancelledSetupStartsNoJob) {
  device_.Printers = false;
  EXPECT_FALSE(PrintBegin(u"Title", u""));
  EXPECT_EQ(ui_.Messages, std::vector<std::u16string>{u"ERROR: There are no printers installed."});
  EXPECT_EQ(device_.SetupCalls, 0);

  device_.Printers = true;
  device_.SetupAnswer = false;
  EXPECT_FALSE(PrintBegin(u"Title", u""));
  EXPECT_EQ(ui_.Messages.size(), 1u);
  EXPECT_EQ(device_.SetupCalls, 1);
  EXPECT_FALSE(device_.Begun);
}

TEST_F(PrintTest, MarginsHeaderFooterAndPageBreaks) {
  ASSERT_TRUE(PrintBegin(u"Score method: T-Score", u"the footer"));
  EXPECT_EQ(device_.JobTitle, u"Score method: T-Score");
  EXPECT_EQ(PrintTitle, u"Score method: T-Score");
  // 15 mm and 20 mm at 100 pixels per inch: 59 and 79 pixels.
  EXPECT_EQ(LeftMargin, 59);
  EXPECT_EQ(RightMargin, 850 - 59);
  EXPECT_EQ(TopMargin, 79);
  EXPECT_EQ(BottomMargin, 1100 - 79);
  EXPECT_EQ(PrintableHeight(), 942);
  EXPECT_EQ(PrinterTextHeight(listFont_), 20);

  // 47 lines of 20 pixels fit between 79 and 1021.
  const int lines = 100;
  for (int i = 0; i < lines; ++i)
    PrintLine(listFont_, u"line " + std::u16string(1, u'A' + i % 26), nullptr, 0);
  PrintEnd();
  EXPECT_TRUE(device_.Ended);
  EXPECT_FALSE(device_.Aborted);
  ASSERT_EQ(device_.Pages, 3);
  EXPECT_EQ(PageNumber, 3);

  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const auto texts = device_.OnPage(page);
    ASSERT_GE(texts.size(), 3u);
    // Bold title and page number 16 + 16 pixels above the top margin, the
    // number ending at the right margin; the footer in italics 8 pixels
    // below the bottom margin.
    const std::u16string number = u"Page " + std::u16string(1, u'0' + page);
    EXPECT_EQ(texts[0].Value, u"Score method: T-Score");
    EXPECT_EQ(texts[0].X, 59);
    EXPECT_EQ(texts[0].Y, 79 - 16 - 16);
    EXPECT_EQ(texts[0].Font.Style, fsBold);
    EXPECT_EQ(texts[0].Font.Name, u"Header Font");
    EXPECT_EQ(texts[1].Value, number);
    EXPECT_EQ(texts[1].X, 791 - 8 * static_cast<int>(number.size()));
    EXPECT_EQ(texts[1].Y, 47);
    EXPECT_EQ(texts[2].Value, u"the footer");
    EXPECT_EQ(texts[2].X, 59);
    EXPECT_EQ(texts[2].Y, 1021 + 8);
    EXPECT_EQ(texts[2].Font.Style, fsItalic);
    // The rule 2 mm above the top margin, from margin to margin.
    ASSERT_EQ(device_.Rules[page - 1].Page, page);
    EXPECT_EQ(device_.Rules[page - 1].X1, 59);
    EXPECT_EQ(device_.Rules[page - 1].X2, 791);
    EXPECT_EQ(device_.Rules[page - 1].Y1, 79 - 8);
    EXPECT_EQ(device_.Rules[page - 1].Y2, 79 - 8);

    // The page's lines follow each other from the top margin down, each
    // clipped to its own strip between the margins.
    const size_t expected = page < 3 ? 47 : lines - 2 * 47;
    ASSERT_EQ(texts.size() - 3, expected);
    for (size_t i = 0; i < expected; ++i) {
      const auto& t = texts[3 + i];
      const int y = 79 + 20 * static_cast<int>(i);
      EXPECT_EQ(t.X, 59);
      EXPECT_EQ(t.Y, y);
      EXPECT_EQ(t.Font, listFont_);
      ASSERT_TRUE(t.ClipRect.has_value());
      EXPECT_EQ(*t.ClipRect, (PrintRecorder::Clip{59, y, 791, y + 20}));
    }
  }
  EXPECT_EQ(device_.OnPage(2)[3].Value, u"line V");  // line 48 of the list
}

TEST_F(PrintTest, TabsMoveToTheirStops) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<int> stops;
    std::vector<std::pair<int, std::u16string>> parts;  // x from the left margin, text
  };
  const std::vector<Case> cases = {
      {"each stop in turn",
       u"12\tabc\tlast",
       {100, 250},
       {{0, u"12"}, {100, u"abc"}, {250, u"last"}}},
      {"text past a stop takes the next one",
       u"123456789012\tb\tc",
       {50, 150, 300},
       {{0, u"123456789012"}, {150, u"b"}, {300, u"c"}}},
      {"past the last stop a TAB is one blank",
       u"a\tb\tc",
       {40, 60},
       {{0, u"a"}, {40, u"b"}, {60, u"c"}}},
      {"past the last stop a TAB is one blank, beyond",
       u"a\t123456\tc",
       {40, 60},
       {{0, u"a"}, {40, u"123456"}, {110, u"c"}}},
      {"one stop repeats", u"a\tb\t\tc", {30}, {{0, u"a"}, {30, u"b"}, {90, u"c"}}},
      {"no stops: eight average characters", u"ab\tc", {}, {{0, u"ab"}, {80, u"c"}}},
      {"empty fields", u"\t\tz", {25, 70}, {{70, u"z"}}},
  };
  ASSERT_TRUE(PrintBegin(u"T", u""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = device_.Texts.size();
    PrintLine(listFont_, c.text, c.stops.data(), static_cast<int>(c.stops.size()));
    std::vector<std::pair<int, std::u16string>> parts;
    for (size_t i = before; i < device_.Texts.size(); ++i)
      parts.emplace_back(device_.Texts[i].X - LeftMargin, device_.Texts[i].Value);
    EXPECT_EQ(parts, c.parts);
  }
  PrintEnd();
}

TEST_F(PrintTest, LongLineIsDrawnInsideItsClipOnly) {
  ASSERT_TRUE(PrintBegin(u"T", u""));
  const std::u16string longLine(200, u'w');  // 2,000 pixels on a 732-pixel line
  PrintLine(listFont_, longLine, nullptr, 0);
  PrintEnd();
  const auto& t = device_.Texts.back();
  EXPECT_EQ(t.Value, longLine);
  ASSERT_TRUE(t.ClipRect.has_value());
  EXPECT_EQ(t.ClipRect->Left, LeftMargin);
  EXPECT_EQ(t.ClipRect->Right, RightMargin);
}

TEST_F(PrintTest, ShortPaperGivesEachLineItsOwnPageAndNoBlankPage) {
  // 20 pixels between the margins: a header (32 pixels above the top margin)
  // taller than the printable height, and lines of 30 pixels that never fit.
  device_.Page.Height = 2 * 79 + 20;
  const TFont tall{u"Tall", 15, 0, 0, 0};
  ASSERT_TRUE(PrintBegin(u"T", u"F"));
  for (int i = 0; i < 4; ++i) PrintLine(tall, u"row " + std::u16string(1, u'1' + i), nullptr, 0);
  PrintEnd();
  ASSERT_EQ(device_.Pages, 4);
  for (int page = 1; page <= 4; ++page) {
    const auto texts = device_.OnPage(page);
    ASSERT_EQ(texts.size(), 4u) << "page " << page;
    EXPECT_EQ(texts[1].Value, u"Page " + std::u16string(1, u'0' + page));
    EXPECT_EQ(texts[3].Value, u"row " + std::u16string(1, u'0' + page));
    EXPECT_EQ(texts[3].Y, TopMargin);
  }
}

// The question before a long job names the pages the job then prints: the
// count must follow the page breaks of PrintLine, whole lines per page.
TEST_F(PrintTest, PageCountIsThePagesTheLinesFill) {
  struct Case {
    int height;  // of the page; 942 pixels lie between the margins of 1100
    int lines;
    int fontSize;  // lines are twice as high
  };
  const Case cases[] = {
      {1100, 0, 10},  // one page with header and footer only
      {1100, 47, 10},   // 47 lines of 20 fit, with 2 pixels to spare
      {1100, 48, 10},
      {1100, 189, 10},  // 5 pages: 47.1 lines a page would make it 4
      {1100, 939, 7},   // 67 whole lines of 14 a page: 15 pages, not 14
      {2 * 79 + 20, 3, 15},  // lines taller than the room: one a page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.height << " high, " << c.lines << " lines of "
                                    << c.fontSize);
    PrintRecorder device;
    device.Page.Height = c.height;
    const TFont font{u"List Font", c.fontSize, 0, 0, 0};
    ASSERT_TRUE(PrintBegin(u"T", u""));
    const int64_t counted = PrintPageCount(c.lines, font);
    for (int i = 0; i < c.lines; ++i) PrintLine(font, u"row", nullptr, 0);
    PrintEnd();
    EXPECT_EQ(counted, device.Pages);
  }
}

TEST_F(PrintTest, PaperWithoutRoomInsideTheMarginsIsAnError) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{850, 2 * 79}, Case{850, 100}, Case{2 * 59, 1100}, Case{0, 0}}) {
    PrintRecorder device;
    device.Page.Width = c.width;
    device.Page.Height = c.height;
    EXPECT_THROW(PrintBegin(u"T", u""), EError) << c.width << " x " << c.height;
    EXPECT_TRUE(device.Aborted);
    EXPECT_TRUE(device.Texts.empty());
  }
}

// ---- A real printer: PDF ----

// The set-up dialog is left out; everything else is the program's device.
class PdfDevice : public TQtPrintDevice {
 public:
  using TQtPrintDevice::TQtPrintDevice;
  bool Setup() override { return true; }
};

// An A4 PDF printer drawn from the paper's corner, as the program's printer,
// with its device installed for the life of the object.
class PdfJob {
 public:
  explicit PdfJob(const std::string& AFile) : device_(printer_) {
    printer_.setOutputFormat(QPrinter::PdfFormat);
    printer_.setOutputFileName(QString::fromStdString(AFile));
    printer_.setPageSize(QPageSize(QPageSize::A4));
    printer_.setFullPage(true);
    previous_ = InstallPrintDevice(&device_);
  }
  ~PdfJob() { InstallPrintDevice(previous_); }
  PdfJob(const PdfJob&) = delete;
  PdfJob& operator=(const PdfJob&) = delete;
  QPrinter& Printer() { return printer_; }

 private:
  QPrinter printer_{QPrinter::HighResolution};
  PdfDevice device_;
  TPrintDevice* previous_;
};

struct Rendered {
  int pages = 0;
  std::string text;
  QImage firstPage;
};

Rendered Render(const std::string& pdf, const std::string& folder) {
  Rendered r;
  QProcess info;
  info.start("pdfinfo", {QString::fromStdString(pdf)});
  EXPECT_TRUE(info.waitForFinished(30000));
  for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split('\n'))
    if (line.startsWith("Pages:")) r.pages = line.mid(6).trimmed().toInt();
  QProcess text;
  text.start("pdftotext", {"-layout", QString::fromStdString(pdf), "-"});
  EXPECT_TRUE(text.waitForFinished(30000));
  r.text = text.readAllStandardOutput().toStdString();
  QProcess png;
  png.start("pdftoppm", {"-r", "100", "-f", "1", "-l", "1", "-png", QString::fromStdString(pdf),
                         QString::fromStdString(folder + "page")});
  EXPECT_TRUE(png.waitForFinished(30000));
  for (const char* name : {"page-1.png", "page-01.png", "page-001.png"})
    if (r.firstPage.load(QString::fromStdString(folder + name))) break;
  return r;
}

bool IsInk(QRgb c) { return qGray(c) < 160; }

TEST_F(PrintTest, PrintsAPdfPage) {
  test::TempDir dir;
  const std::string pdf = dir.File("list.pdf");
  std::optional<PdfJob> job(pdf);
  SystemFont = TFont{u"DejaVu Sans", 9, 0, 0, 0};
  const TFont font{u"DejaVu Sans", 10, 0, 0, 0};

  ASSERT_TRUE(PrintBegin(u"Score method: Log Likehood", u"Footer text"));
  EXPECT_EQ(PrintPixelsX, job->Printer().resolution());
  const int stops[] = {ScreenToPrinterPixels(60), ScreenToPrinterPixels(160)};
  PrintLine(font, u"17\t12.500000\tkick bucket", stops, 2);
  PrintLine(font, u"4\tN/A\tthe other", stops, 2);
  // Far too long for the page: cut at the right margin.
  std::u16string longLine = u"1\t2.000000\t";
  for (int i = 0; i < 60; ++i) longLine += u"overflowing ";
  PrintLine(font, longLine, stops, 2);
  PrintEnd();
  job.reset();

  const Rendered r = Render(pdf, dir.Path());
  EXPECT_EQ(r.pages, 1);
  for (const char* s : {"Score method: Log Likehood", "Page 1", "Footer text", "kick bucket", "N/A",
                        "12.500000", "the other"})
    EXPECT_NE(r.text.find(s), std::string::npos) << s << " not in\n" << r.text;
  ASSERT_FALSE(r.firstPage.isNull());

  // A4 at 100 pixels per inch: 827 x 1169; margins 15 mm = 59, 20 mm = 79.
  const QImage& img = r.firstPage;
  ASSERT_NEAR(img.width(), 827, 1);
  const int left = 59, right = img.width() - 59, top = 79;
  auto inkIn = [&](int x0, int x1, int y0, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
      for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x) n += IsInk(img.pixel(x, y));
    return n;
  };
  // The long line reaches the right margin and stops there.
  EXPECT_GT(inkIn(right - 40, right, top, top + 60), 0);
  EXPECT_EQ(inkIn(right + 1, img.width(), 0, img.height()), 0);
  EXPECT_EQ(inkIn(0, left - 1, 0, img.height()), 0);
  // The rule: a row of ink across the page 2 mm above the top margin.
  int ruleRow = -1;
  for (int y = top - 12; y < top && ruleRow < 0; ++y)
    if (inkIn(left + 5, right - 5, y, y + 1) > (right - left) * 9 / 10) ruleRow = y;
  EXPECT_NE(ruleRow, -1);
  // The second column starts at its stop: 60 screen pixels right of the margin.
  const int stopX = left + 60 * 100 / 96;
  EXPECT_EQ(inkIn(stopX - 12, stopX - 1, top + 2, top + 16), 0) << "gap before the stop";
  EXPECT_GT(inkIn(stopX, stopX + 30, top + 2, top + 16), 0) << "text at the stop";
}

std::vector<std::string> FilesIn(const test::TempDir& ADir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(ADir.Path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A job prints into a new file beside the one it replaces, which takes that
// file's place only when the whole document is there: a job dropped, or one
// whose document cannot be written whole (the disk full), leaves the old file
// as it was, or none where there was none, and nothing beside it.
TEST_F(PrintTest, ADroppedOrFailedPdfJobLeavesTheOldFile) {
  struct Case {
    const char* Name;
    std::optional<std::string> Old;  // the file there before
    bool Fails;                      // the document cannot be written whole
  };
  const Case cases[] = {{"dropped, no file before", std::nullopt, false},
                        {"dropped over a file", "an older document", false},
                        {"disk full, no file before", std::nullopt, true},
                        {"disk full over a file", "an older document", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TempDir dir;
    const std::string pdf = dir.File("old.pdf");
    if (c.Old) test::WriteBytes(pdf, *c.Old);
    const std::vector<std::string> before = FilesIn(dir);
    {
      PdfJob job(pdf);
      ASSERT_TRUE(PrintBegin(u"T", u""));
      PrintLine(listFont_, u"never printed", nullptr, 0);
      // The job writes a new file of its own; the old one is not touched.
      EXPECT_EQ(FilesIn(dir).size(), before.size() + 1);
      ASSERT_EQ(test::FileExists(pdf), c.Old.has_value());
      if (c.Old) {
        EXPECT_EQ(test::ReadBytes(pdf), *c.Old);
      }
      if (c.Fails) {
        // The fonts and the end of the document go beyond the limit.
        test::FileSizeLimit limit(2048);
        ASSERT_TRUE(limit.Set());
        const std::string error = test::ErrorOf([] { PrintEnd(); });
        EXPECT_EQ(error,
                  "Cannot write file \"" + pdf + "\". The printed document was not written whole.");
      } else {
        PrintAbort();
      }
    }
    EXPECT_EQ(FilesIn(dir), before);
    if (c.Old) {
      EXPECT_EQ(test::ReadBytes(pdf), *c.Old);
    }
  }
}

TEST_F(PrintTest, CancelInTheRealSetupDialogPrintsNothing) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  TQtPrintDevice qtDevice(printer);
  TPrintDevice* recorder = InstallPrintDevice(&qtDevice);
  bool sawDialog = false;
  test::OnNextModal([&](QWidget* dialog) {
    sawDialog = dialog->objectName() == "PrinterSetupDialog";
    dialog->close();
  });
  EXPECT_FALSE(PrintBegin(u"T", u""));
  InstallPrintDevice(recorder);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(ui_.Messages.empty());
}

}  // namespace
}  // namespace tessary
