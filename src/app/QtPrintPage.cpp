#include "app/QtPrintPage.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QPrinter>
#include <QPrinterInfo>

#include "platform/EError.h"

namespace tessary {

TQtPrintPage::TQtPrintPage(QPrinter& APrinter, const QFont& AFont)
    : FPrinter(APrinter), FFont(AFont) {}

TQtPrintPage::~TQtPrintPage() {
  if (FPainter.isActive()) FPainter.end();
}

void TQtPrintPage::BeginDoc(const std::u16string& ATitle) {
  FPrinter.setDocName(QStringView(ATitle).toString());
  if (!FPainter.begin(&FPrinter)) {
    const QString name = FPrinter.outputFormat() == QPrinter::PdfFormat ? FPrinter.outputFileName()
                                                                        : FPrinter.printerName();
    throw EError("Unable to start printing on " + name.toStdString() + ".");
  }
  // Sizes are those of the printer, not of the screen.
  FPainter.setFont(QFont(FFont, &FPrinter));
  FPainter.setPen(Qt::black);
  // The painter's origin is the printable area's corner; the margins count
  // from the paper's edges.
  const int dpiX = FPrinter.logicalDpiX(), dpiY = FPrinter.logicalDpiY();
  const QRect paper = FPrinter.paperRect(QPrinter::DevicePixel).toRect();
  const QRect printable = FPrinter.pageRect(QPrinter::DevicePixel).toRect();
  const int left = qRound(15 / 25.4 * dpiX), top = qRound(20 / 25.4 * dpiY);
  QRect area(paper.left() + left, paper.top() + top, paper.width() - 2 * left,
             paper.height() - 2 * top);
  area = area.intersected(printable);
  FArea = area.translated(-printable.topLeft());
  if (FArea.width() <= 0 || FArea.height() <= 0) FArea = QRect(QPoint(0, 0), printable.size());
}

void TQtPrintPage::NewPage() {
  if (!FPrinter.newPage()) throw EError("The printer did not accept a new page.");
}

void TQtPrintPage::EndDoc() {
  if (FPainter.isActive() && !FPainter.end()) throw EError("The printer did not finish the job.");
}

void TQtPrintPage::Abort() {
  const bool aborted = FPrinter.abort();
  if (FPainter.isActive()) FPainter.end();
  // The PDF engine cannot drop a job: it writes its file at the end, and a
  // cancelled job must leave no half of a document behind.
  if (!aborted && FPrinter.outputFormat() == QPrinter::PdfFormat &&
      !FPrinter.outputFileName().isEmpty())
    QFile::remove(FPrinter.outputFileName());
}

int TQtPrintPage::PageWidth() { return FArea.width(); }

int TQtPrintPage::PageHeight() { return FArea.height(); }

int TQtPrintPage::LineHeight() { return FPainter.fontMetrics().lineSpacing(); }

int TQtPrintPage::TextWidth(std::u16string_view AText) {
  return FPainter.fontMetrics().horizontalAdvance(QStringView(AText).toString());
}

void TQtPrintPage::TextOut(int AX, int AY, std::u16string_view AText) {
  FPainter.drawText(FArea.left() + AX, FArea.top() + AY + FPainter.fontMetrics().ascent(),
                    QStringView(AText).toString());
}

}  // namespace tessary
