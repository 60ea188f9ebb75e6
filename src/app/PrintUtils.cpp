/*
 * Prints text pages through a TPrintDevice, which is the Qt one over the shared QPrinter unless
 * InstallPrintDevice has put another in its place. PrintChoosePrinter stores the title and footer
 * and runs setup. PrintStartJob then opens the job, measures the paper into the page globals and
 * draws the first header and footer. PrintLine advances CurrentY and breaks pages, and PrintEnd or
 * PrintAbort closes the job. The calls need this order, because each measurement reads the globals
 * that PrintStartJob sets. All coordinates are device pixels, measured from the paper's corner
 * with Y growing downward.
 */
#include "app/PrintUtils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <cmath>

#include "app/QtPrintPage.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

// Page state shared by the routines below: PrintStartJob sets all of it, and PrintNewPage and
// PrintLine move PageNumber and CurrentY.
std::u16string PrintTitle;
std::u16string PrintFooterText;
int PrintPixelsX = 0;
int PrintPixelsY = 0;
int PageWidth = 0;
int PageHeight = 0;
int LeftMargin = 0;
int RightMargin = 0;
int TopMargin = 0;
int BottomMargin = 0;
int PageNumber = 0;
int CurrentY = 0;

namespace {

// The printer and its device live until the application object goes: a
// printer must not outlive the print support it was made with.
std::unique_ptr<QPrinter>& SharedPrinter() {
  static std::unique_ptr<QPrinter> printer;
  return printer;
}
std::unique_ptr<TQtPrintDevice>& PrinterDevice() {
  static std::unique_ptr<TQtPrintDevice> device;
  return device;
}
// The device holds a reference to the printer, so the device is freed first.
void FreePrinter() {
  PrinterDevice().reset();
  SharedPrinter().reset();
}

TPrintDevice* InstalledDevice = nullptr;

// lrint in the default rounding mode sends ties to even: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(double AValue) { return static_cast<int>(std::lrint(AValue)); }

}  // namespace

QPrinter& Printer() {
  std::unique_ptr<QPrinter>& printer = SharedPrinter();
  if (!printer) {
    printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // The page is drawn from the paper's corner, so that the margins are
    // measured from the paper's edges on every printer.
    printer->setFullPage(true);
    // Registered once, with the first printer, so FreePrinter runs as the application object goes
    // away.
    qAddPostRoutine(FreePrinter);
  }
  return *printer;
}

// ---- The Qt device ----

TQtPrintDevice::TQtPrintDevice(QPrinter& APrinter)
    : FPrinter(APrinter), FJob(std::make_unique<TQtPrintJob>(APrinter)) {}

TQtPrintDevice::~TQtPrintDevice() = default;

QPainter& TQtPrintDevice::Painter() { return FJob->Painter(); }

// The printer is valid when the system has it, or when it prints to PDF.
bool TQtPrintDevice::HasPrinter() { return FPrinter.isValid(); }

bool TQtPrintDevice::Setup() {
  QPrintDialog dialog(&FPrinter, QApplication::activeWindow());
  dialog.setObjectName(QStringLiteral("PrinterSetupDialog"));
  // Every page of the job is printed: there is no range to choose.
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  return dialog.exec() == QDialog::Accepted;
}

void TQtPrintDevice::BeginDoc(const std::u16string& ATitle) { FJob->Begin(ATitle); }

TPrintDevice::TPageMetrics TQtPrintDevice::Metrics() {
  const QRectF paper = FPrinter.paperRect(QPrinter::DevicePixel);
  return {FPrinter.logicalDpiX(), FPrinter.logicalDpiY(),
          static_cast<int>(std::lround(paper.width())),
          static_cast<int>(std::lround(paper.height()))};
}

void TQtPrintDevice::NewPage() { FJob->NewPage(); }

void TQtPrintDevice::EndDoc() { FJob->End(); }

void TQtPrintDevice::Abort() { FJob->Abort(); }

void TQtPrintDevice::SetFont(const TFont& AFont) {
  QPainter& painter = Painter();
  painter.setFont(ToQFont(AFont));
  painter.setPen(FontColor(AFont, Qt::black));
}

// The text is ignored; each line is as tall as the font, its ascent plus its descent.
int TQtPrintDevice::TextHeight(std::u16string_view) { return Painter().fontMetrics().height(); }

int TQtPrintDevice::TextWidth(std::u16string_view AText) {
  return Painter().fontMetrics().horizontalAdvance(QStringView(AText).toString());
}

void TQtPrintDevice::TextOut(int X, int Y, std::u16string_view AText) {
  QPainter& painter = Painter();
  // Y is the top of the line, but drawText takes a baseline, so the ascent is added.
  painter.drawText(QPoint(X, Y + painter.fontMetrics().ascent()), QStringView(AText).toString());
}

void TQtPrintDevice::Line(int X1, int Y1, int X2, int Y2) {
  QPainter& painter = Painter();
  // SetFont put the text colour into the pen, which is kept and restored so that later text keeps
  // its colour.
  const QPen textPen = painter.pen();
  QPen pen(Qt::black);
  pen.setWidth(0);  // cosmetic: one pixel of whatever shows the page
  painter.setPen(pen);
  painter.drawLine(X1, Y1, X2, Y2);
  painter.setPen(textPen);
}

void TQtPrintDevice::SetClipRect(int ALeft, int ATop, int ARight, int ABottom) {
  // ARight and ABottom are exclusive, while QRect's corner points are inclusive, hence the - 1.
  Painter().setClipRect(QRect(QPoint(ALeft, ATop), QPoint(ARight - 1, ABottom - 1)));
}

void TQtPrintDevice::ClearClip() { Painter().setClipping(false); }

TPrintDevice& PrintDevice() {
  if (InstalledDevice) return *InstalledDevice;
  std::unique_ptr<TQtPrintDevice>& device = PrinterDevice();
  if (!device) device = std::make_unique<TQtPrintDevice>(Printer());
  return *device;
}

TPrintDevice* InstallPrintDevice(TPrintDevice* ADevice) {
  TPrintDevice* before = InstalledDevice;
  InstalledDevice = ADevice;
  return before;
}

// ---- The print routines ----

int MMToPixelsX(double AMillimetres) { return RoundEven(AMillimetres / 25.4 * PrintPixelsX); }
// 15 mm at 600 dpi is 15 / 25.4 * 600 = 354.3, so 354 pixels.
int MMToPixelsY(double AMillimetres) { return RoundEven(AMillimetres / 25.4 * PrintPixelsY); }
int ScreenToPrinterPixels(int APixels) {
  // A screen pixel counts as 1/96 inch: 96 of them become 600 at 600 dpi.
  return RoundEven(static_cast<double>(APixels) * PrintPixelsX / 96.0);
}

int PrinterTextHeight(const TFont& AFont) {
  TPrintDevice& device = PrintDevice();
  device.SetFont(AFont);
  return device.TextHeight(u"H");
}

int PrintableHeight() { return BottomMargin - TopMargin; }

int64_t PrintPageCount(int64_t ALines, const TFont& AFont) {
  if (ALines <= 0) return 1;
  const int h = PrinterTextHeight(AFont);
  // At least one line fits on a page, and a zero font height puts every line on one page. With 45
  // lines to a page, 100 lines give 99 / 45 + 1 = 3 pages; zero or fewer lines still give one.
  const int64_t perPage = h > 0 ? std::max(1, PrintableHeight() / h) : ALines;
  return (ALines - 1) / perPage + 1;
}

bool PrintBegin(const std::u16string& ATitle, const std::u16string& AFooter) {
  if (!PrintChoosePrinter(ATitle, AFooter)) return false;
  PrintStartJob();
  return true;
}

bool PrintChoosePrinter(const std::u16string& ATitle, const std::u16string& AFooter) {
  // Stored before the printer check, so that the next PrintStartJob finds them for the job name
  // and the header.
  PrintTitle = ATitle;
  PrintFooterText = AFooter;
  TPrintDevice& device = PrintDevice();
  if (!device.HasPrinter()) {
    ShowMessage(u"ERROR: There are no printers installed.");
    return false;
  }
  return device.Setup();
}

void PrintStartJob() {
  TPrintDevice& device = PrintDevice();
  device.BeginDoc(PrintTitle);  // the job is named by the page header's title
  try {
    const TPrintDevice::TPageMetrics page = device.Metrics();
    PrintPixelsX = page.PixelsX;
    PrintPixelsY = page.PixelsY;
    PageWidth = page.Width;
    PageHeight = page.Height;
    // At 600 dpi the 20 mm top margin is 472 pixels.
    LeftMargin = MMToPixelsX(15);
    RightMargin = PageWidth - MMToPixelsX(15);
    TopMargin = MMToPixelsY(20);
    BottomMargin = PageHeight - MMToPixelsY(20);
    // Paper smaller than the margins would leave the page estimate without a
    // divisor and every line on a page of its own.
    if (RightMargin <= LeftMargin || BottomMargin <= TopMargin)
      throw EError("The paper is too small: there is no room to print inside the margins.");
    PageNumber = 1;
    CurrentY = TopMargin;
    PrintHeader();
    PrintFooter();
  } catch (...) {
    // A job that failed after BeginDoc is aborted before the error goes on, so it is not left
    // open.
    device.Abort();
    throw;
  }
}

void PrintHeader() {
  TPrintDevice& device = PrintDevice();
  TFont font = SystemFont;
  font.Style |= fsBold;
  device.SetFont(font);
  const int h = device.TextHeight(u"H");
  // The header lies inside the top margin: its text ends 4 mm above TopMargin and the rule runs 2
  // mm above it.
  const int y = TopMargin - h - MMToPixelsY(4);
  device.TextOut(LeftMargin, y, PrintTitle);
  const std::u16string page = u"Page " + platform::Utf8ToUtf16(std::to_string(PageNumber));
  device.TextOut(RightMargin - device.TextWidth(page), y, page);
  const int ruleY = TopMargin - MMToPixelsY(2);
  device.Line(LeftMargin, ruleY, RightMargin, ruleY);
}

void PrintFooter() {
  TPrintDevice& device = PrintDevice();
  TFont font = SystemFont;
  font.Style |= fsItalic;
  device.SetFont(font);
  device.TextOut(LeftMargin, BottomMargin + MMToPixelsY(2), PrintFooterText);
}

void PrintNewPage() {
  PrintDevice().NewPage();
  ++PageNumber;
  CurrentY = TopMargin;
  PrintHeader();
  PrintFooter();
}

void PrintLine(const TFont& AFont, std::u16string_view AText, const int* ATabStops, int ATabCount) {
  TPrintDevice& device = PrintDevice();
  device.SetFont(AFont);
  const int h = device.TextHeight(AText);
  // A line taller than the whole printable height goes on a page of its own
  // and is cut there; it never asks for page after page.
  if (CurrentY + h > BottomMargin && CurrentY > TopMargin) {
    PrintNewPage();
    // The header and footer changed the font, so the line's font is set again.
    device.SetFont(AFont);
  }
  // The clip keeps the text between the side margins and within its own line band.
  device.SetClipRect(LeftMargin, CurrentY, RightMargin, CurrentY + h);
  try {
    TabbedTextOut(device, LeftMargin, CurrentY, AText, ATabStops, ATabCount, LeftMargin);
  } catch (...) {
    device.ClearClip();
    throw;
  }
  CurrentY += h;
  device.ClearClip();
}

void PrintEnd() { PrintDevice().EndDoc(); }

void PrintAbort() { PrintDevice().Abort(); }

void TabbedTextOut(TPrintDevice& ADevice, int X, int Y, std::u16string_view AText,
                   const int* ATabStops, int ATabCount, int AOrigin) {
  // A negative count or a null array means no stops, so tabs fall on multiples of eight x widths.
  if (ATabCount < 0 || !ATabStops) ATabCount = 0;
  int x = X;
  int nextStop = 0;
  size_t start = 0;
  for (;;) {
    const size_t tab = AText.find(u'\t', start);
    const std::u16string_view part = AText.substr(
        start, tab == std::u16string_view::npos ? std::u16string_view::npos : tab - start);
    if (!part.empty()) {
      ADevice.TextOut(x, Y, part);
      x += ADevice.TextWidth(part);
    }
    if (tab == std::u16string_view::npos) break;
    start = tab + 1;
    // With two or more stops, each is an offset from AOrigin, and nextStop carries over between
    // tabs, so stops are used from left to right. With origin 100, stops {40, 120} and x at 150,
    // stop 40 (140) is passed and x moves to 220. A tab after the last stop adds one space width.
    if (ATabCount >= 2) {
      while (nextStop < ATabCount && AOrigin + ATabStops[nextStop] <= x) ++nextStop;
      if (nextStop < ATabCount) {
        x = AOrigin + ATabStops[nextStop++];
      } else {
        x += ADevice.TextWidth(u" ");
      }
    } else {
      int interval = ATabCount == 1 ? ATabStops[0] : 8 * ADevice.TextWidth(u"x");
      // A non-positive interval becomes the width of a space, at least 1, so the division below is
      // never by zero.
      if (interval <= 0) interval = std::max(1, ADevice.TextWidth(u" "));
      // With origin 100, interval 50 and x at 180, x moves to 100 + (80 / 50 + 1) * 50 = 200; a
      // position left of the origin moves to the origin.
      x = x < AOrigin ? AOrigin : AOrigin + ((x - AOrigin) / interval + 1) * interval;
    }
  }
}

}  // namespace tessary
