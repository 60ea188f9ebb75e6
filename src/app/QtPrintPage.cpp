/*
 * Runs print jobs on a QPrinter and protects any file being printed to. TQtPrintJob keeps the
 * painter. When the printer prints to a file, it points the printer at a replacement file made
 * beside the target, and on End it commits that file only after checking that it ends with %%EOF.
 * TQtPrintPage and TQtPrintCanvas each own one job and pass begin, new page, end and abort on to
 * it. The page adds margins translated into painter coordinates, while the canvas reports the
 * printer's raw geometry. Painter() raises EError when no job is running, and Finish undoes the
 * redirection and discards the new file on every failure path.
 */
#include "app/QtPrintPage.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/EError.h"
#include "platform/File.h"
#include "ui/QtFont.h"

namespace tessary {

namespace {

// Whether the document in file AFd ends as a whole PDF (or PostScript)
// document does. The printer's engine cannot tell a write that failed (a full
// disk): the end of the file can.
bool WholeDocument(int AFd) {
  char tail[64];
  // lseek to the end gives the size; pread then reads without depending on the file offset.
  const off_t size = ::lseek(AFd, 0, SEEK_END);
  if (size <= 0) return false;
  // Reads at most the last 64 bytes: a size of 1000 reads from 936, and a size of 10 reads the
  // whole file from 0.
  const off_t from = std::max<off_t>(0, size - static_cast<off_t>(sizeof tail));
  const ssize_t got = ::pread(AFd, tail, static_cast<size_t>(size - from), from);
  if (got <= 0) return false;
  std::string_view end(tail, static_cast<size_t>(got));
  // Trailing blanks and line ends are dropped, so a file ending in "%%EOF\r\n" still counts as
  // whole.
  while (!end.empty() && (end.back() == '\n' || end.back() == '\r' || end.back() == ' '))
    end.remove_suffix(1);
  return end.ends_with("%%EOF");
}

}  // namespace

// ---- the job ----

TQtPrintJob::TQtPrintJob(QPrinter& APrinter) : FPrinter(APrinter) {}

TQtPrintJob::~TQtPrintJob() { Abort(); }

void TQtPrintJob::Begin(const std::u16string& ATitle) {
  if (FPainter) throw EError("A print job is already running.");
  FPrinter.setDocName(QStringView(ATitle).toString());
  // The chosen name is kept before the redirection below, so RestoreFileName can put it back.
  FTarget = FPrinter.outputFileName();
  const std::string target = QFile::encodeName(FTarget).toStdString();
  // An empty output name means printing to a real printer, with no replacement file.
  if (!target.empty()) {
    std::string temp;
    const int fd = platform::CreateReplacement(target, temp);
    if (fd < 0) {
      // errno is saved at once, before any later call can change it.
      const int error = errno;
      FTarget.clear();
      throw platform::EWriteError(target, {platform::TWriteFailure::wsCreate, error, 0});
    }
    FTempFd = fd;
    FTempName = temp;
    // The engine opens the file it prints to by its name; the name of this
    // descriptor is the very file made here, whatever comes to lie at the
    // file's own name meanwhile.
    FPrinter.setOutputFileName(QStringLiteral("/proc/self/fd/%1").arg(fd));
    FRedirected = true;
  }
  auto painter = std::make_unique<QPainter>();
  // When the painter cannot start, Finish restores the name and discards the new file. The message
  // names the file, or the printer when there is none.
  if (!painter->begin(&FPrinter)) {
    Finish();
    const std::string name = target.empty() ? FPrinter.printerName().toStdString() : target;
    throw EError("Unable to start printing on " + name + ".");
  }
  // The painter is stored only after begin succeeded, so Running stays false after a failed start.
  FPainter = std::move(painter);
}

QPainter& TQtPrintJob::Painter() {
  if (!FPainter) throw EError("There is no print job.");
  return *FPainter;
}

void TQtPrintJob::NewPage() {
  // Called only for its check: it raises EError when no job is running.
  Painter();
  if (!FPrinter.newPage()) throw EError("The printer did not accept a new page.");
}

void TQtPrintJob::End() {
  // Taking the painter out first makes End run only once; a second call returns at once. Running
  // is also false even if a later step raises.
  std::unique_ptr<QPainter> painter = std::move(FPainter);
  if (!painter) return;
  const bool ended = painter->end();
  painter.reset();
  RestoreFileName();
  // The target name is copied now because Finish clears FTarget before the messages below use it.
  const std::string target = QFile::encodeName(FTarget).toStdString();
  if (!ended) {
    Finish();
    throw EError("The printer did not finish the job.");
  }
  // Printing to a printer: ending the painter was all there was to do.
  if (FTempFd < 0) return;
  if (!WholeDocument(FTempFd)) {
    Finish();
    throw EError("Cannot write file \"" + target +
                 "\". The printed document was not written whole.");
  }
  // The descriptor is taken out of FTempFd, so a later Finish or the destructor cannot discard a
  // file already handed to CommitReplacement.
  const int fd = std::exchange(FTempFd, -1);
  const platform::TWriteFailure failure =
      platform::CommitReplacement(fd, FTempName, target);  // removes the new file on failure
  FTempName.clear();
  FTarget.clear();
  if (failure) throw platform::EWriteError(target, failure);
}

void TQtPrintJob::Abort() {
  if (std::unique_ptr<QPainter> painter = std::move(FPainter)) {
    // The PDF engine cannot drop a job: it writes its document at the end,
    // into the new file, which then goes.
    FPrinter.abort();
    // abort comes before end, so ending the painter does not print the document.
    painter->end();
  }
  Finish();
}

void TQtPrintJob::RestoreFileName() {
  if (FRedirected) FPrinter.setOutputFileName(FTarget);
  FRedirected = false;
}

void TQtPrintJob::Finish() {
  RestoreFileName();
  if (FTempFd >= 0) platform::DiscardReplacement(FTempFd, FTempName);
  FTempFd = -1;
  FTempName.clear();
  FTarget.clear();
}

std::string ExistingPrintFile(const QPrinter& APrinter) {
  const QString name = APrinter.outputFileName();
  // Empty when the printer prints to a printer, or when the chosen file does not exist yet.
  if (name.isEmpty() || !QFileInfo::exists(name)) return {};
  return QFile::encodeName(name).toStdString();
}

// ---- the page of a text ----

TQtPrintPage::TQtPrintPage(QPrinter& APrinter, const QFont& AFont) : FJob(APrinter), FFont(AFont) {}

TQtPrintPage::~TQtPrintPage() = default;

void TQtPrintPage::BeginDoc(const std::u16string& ATitle) {
  FJob.Begin(ATitle);
  QPrinter& printer = FJob.Printer();
  QPainter& painter = FJob.Painter();
  // Sizes are those of the printer, not of the screen.
  painter.setFont(QFont(FFont, &printer));
  painter.setPen(Qt::black);
  // The painter's origin is the printable area's corner; the margins count
  // from the paper's edges.
  const int dpiX = printer.logicalDpiX(), dpiY = printer.logicalDpiY();
  const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
  const QRect printable = printer.pageRect(QPrinter::DevicePixel).toRect();
  // At 600 dpi, 15 mm gives qRound(354.33) = 354 pixels and 20 mm gives qRound(472.44) = 472.
  const int left = qRound(15 / 25.4 * dpiX), top = qRound(20 / 25.4 * dpiY);
  QRect area(paper.left() + left, paper.top() + top, paper.width() - 2 * left,
             paper.height() - 2 * top);
  // Clipping to the printable area widens a margin wherever the printer cannot print that close to
  // the edge.
  area = area.intersected(printable);
  FArea = area.translated(-printable.topLeft());
  // When the margins leave no room at all, the whole printable area is used instead.
  if (FArea.width() <= 0 || FArea.height() <= 0) FArea = QRect(QPoint(0, 0), printable.size());
}

void TQtPrintPage::NewPage() { FJob.NewPage(); }

void TQtPrintPage::EndDoc() { FJob.End(); }

void TQtPrintPage::Abort() { FJob.Abort(); }

std::string TQtPrintPage::ExistingFile() { return ExistingPrintFile(FJob.Printer()); }

int TQtPrintPage::PageWidth() { return FArea.width(); }

int TQtPrintPage::PageHeight() { return FArea.height(); }

// lineSpacing includes the font's leading, unlike the canvas's TextHeight, which uses height().
int TQtPrintPage::LineHeight() { return FJob.Painter().fontMetrics().lineSpacing(); }

int TQtPrintPage::TextWidth(std::u16string_view AText) {
  return FJob.Painter().fontMetrics().horizontalAdvance(QStringView(AText).toString());
}

void TQtPrintPage::TextOut(int AX, int AY, std::u16string_view AText) {
  QPainter& painter = FJob.Painter();
  // drawText places the baseline at y, so adding the ascent makes AY the top of the text; FArea
  // turns AX and AY into painter coordinates.
  painter.drawText(FArea.left() + AX, FArea.top() + AY + painter.fontMetrics().ascent(),
                   QStringView(AText).toString());
}

// ---- the canvas of the concordance ----

TQtPrintCanvas::TQtPrintCanvas(QPrinter& APrinter) : FPrinter(APrinter), FJob(APrinter) {}

TQtPrintCanvas::~TQtPrintCanvas() = default;

// The job keeps the name the printer has.
void TQtPrintCanvas::BeginDoc() { FJob.Begin(FPrinter.docName().toStdU16String()); }

void TQtPrintCanvas::NewPage() { FJob.NewPage(); }

void TQtPrintCanvas::EndDoc() { FJob.End(); }

void TQtPrintCanvas::Abort() { FJob.Abort(); }

int TQtPrintCanvas::LogPixelsX() const { return FPrinter.logicalDpiX(); }
int TQtPrintCanvas::LogPixelsY() const { return FPrinter.logicalDpiY(); }

int TQtPrintCanvas::PhysicalOffsetX() const {
  // The distance from the paper's edge to the printable area, rounded to whole pixels.
  return qRound(FPrinter.pageRect(QPrinter::DevicePixel).left() -
                FPrinter.paperRect(QPrinter::DevicePixel).left());
}
int TQtPrintCanvas::PhysicalOffsetY() const {
  return qRound(FPrinter.pageRect(QPrinter::DevicePixel).top() -
                FPrinter.paperRect(QPrinter::DevicePixel).top());
}
int TQtPrintCanvas::PhysicalWidth() const {
  return qRound(FPrinter.paperRect(QPrinter::DevicePixel).width());
}
int TQtPrintCanvas::PhysicalHeight() const {
  return qRound(FPrinter.paperRect(QPrinter::DevicePixel).height());
}
int TQtPrintCanvas::PageWidth() const {
  return qRound(FPrinter.pageRect(QPrinter::DevicePixel).width());
}
int TQtPrintCanvas::PageHeight() const {
  return qRound(FPrinter.pageRect(QPrinter::DevicePixel).height());
}

void TQtPrintCanvas::SetFont(const TFont& AFont) { FJob.Painter().setFont(ToQFont(AFont)); }

int TQtPrintCanvas::TextHeight(std::u16string_view) {
  // The text is ignored: every line of a font has the same height, ascent plus descent.
  return FJob.Painter().fontMetrics().height();
}

void TQtPrintCanvas::TextOut(int X, int Y, std::u16string_view AText) {
  QPainter& painter = FJob.Painter();
  // Unlike TQtPrintPage, no margin is added here; X and Y count from the corner of the printable
  // area.
  painter.drawText(X, Y + painter.fontMetrics().ascent(), QStringView(AText).toString());
}

}  // namespace tessary
