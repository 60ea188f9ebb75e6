// Printing as the program does it, to a PDF file: the program's printer set
// up as the print dialog's "Print to File (PDF)" leaves it, the dialog
// answered, and the file read back with poppler's tools.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <string>

#include "app/PrintUtils.h"
#include "support_qt/QtHelpers.h"

namespace tessary::test {

// Printer() prints to AFile on A4 paper while the scope lives; then it is
// put back as it was.
class PdfPrinterScope {
 public:
  explicit PdfPrinterScope(const std::string& AFile)
      : format_(Printer().outputFormat()),
        file_(Printer().outputFileName()),
        layout_(Printer().pageLayout()) {
    QPrinter& printer = Printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(AFile));
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
  }
  ~PdfPrinterScope() {
    QPrinter& printer = Printer();
    printer.setOutputFormat(format_);
    printer.setOutputFileName(file_);
    printer.setPageLayout(layout_);
  }
  PdfPrinterScope(const PdfPrinterScope&) = delete;
  PdfPrinterScope& operator=(const PdfPrinterScope&) = delete;

 private:
  QPrinter::OutputFormat format_;
  QString file_;
  QPageLayout layout_;
};

// Answers the printer set-up dialog ADialog with Print, and Yes to the
// question whether to replace the file it prints to, when it asks one.
inline void AcceptPrintDialog(QWidget* ADialog) {
  EXPECT_EQ(ADialog->objectName(), QStringLiteral("PrinterSetupDialog"));
  QTimer yes;
  QObject::connect(&yes, &QTimer::timeout, [ADialog] {
    QWidget* box = QApplication::activeModalWidget();
    if (box && box != ADialog)
      if (QAbstractButton* button = FindButton(box, QStringLiteral("Yes"))) button->click();
  });
  yes.start(10);
  qobject_cast<QDialog*>(ADialog)->accept();
}
// The same for the next modal window.
inline void AcceptNextPrintDialog() { OnNextModal(AcceptPrintDialog); }

inline std::string RunPoppler(const QString& AProgram, const QStringList& AArgs) {
  QProcess p;
  p.start(AProgram, AArgs);
  if (!p.waitForFinished(60000)) return "(" + AProgram.toStdString() + " did not finish)";
  return p.readAllStandardOutput().toStdString();
}

// The text of pages AFirst to ALast (every page when 0) as pdftotext reads
// it, each run of blanks made one blank.
inline std::string PdfText(const std::string& AFile, int AFirst = 0, int ALast = 0) {
  QStringList args{QStringLiteral("-layout")};
  if (AFirst > 0) args << QStringLiteral("-f") << QString::number(AFirst);
  if (ALast > 0) args << QStringLiteral("-l") << QString::number(ALast);
  args << QString::fromStdString(AFile) << QStringLiteral("-");
  QString text = QString::fromStdString(RunPoppler(QStringLiteral("pdftotext"), args));
  text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
  return text.toStdString();
}

// The pages of a PDF as pdfinfo counts them; 0 when it cannot read it.
inline int PdfPages(const std::string& AFile) {
  const QString info = QString::fromStdString(
      RunPoppler(QStringLiteral("pdfinfo"), {QString::fromStdString(AFile)}));
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
          .match(info);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace tessary::test
