// Print jobs on a QPrinter: the job itself (a painter over the printer, and
// the file it prints to), and the pages the corpus text and the concordance
// print on. Every print of the program goes through a TQtPrintJob.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <memory>
#include <string>

#include "app/PrintUtils.h"  // Printer(): the printer chosen in Print Setup
#include "app/TextPrinter.h"
#include "concordance/PrintString.h"

class QPainter;
class QPrinter;

namespace tessary {

// One print job on a QPrinter. The painter is begun, used and ended on one
// thread, the one that calls Begin: the PDF engine embeds the fonts the job
// drew with when it ends, and a font belongs to the thread that used it.
//
// When the printer prints to a file, the job writes a new file beside it,
// made for the job alone (created exclusively, mode 0600, written through its
// own descriptor), which takes the file's place only once End has written the
// whole document. A job refused, abandoned, cancelled or failed leaves the
// old file as it was and nothing beside it.
class TQtPrintJob {
 public:
  // APrinter must outlive the job.
  explicit TQtPrintJob(QPrinter& APrinter);
  // Drops a job still running.
  ~TQtPrintJob();
  TQtPrintJob(const TQtPrintJob&) = delete;
  TQtPrintJob& operator=(const TQtPrintJob&) = delete;

  // Starts the job named ATitle on its first page; raises EError when the
  // printer or the new file cannot be had.
  void Begin(const std::u16string& ATitle);
  bool Running() const { return FPainter != nullptr; }
  // The painter of the running job; raises EError without one.
  QPainter& Painter();
  QPrinter& Printer() { return FPrinter; }
  void NewPage();
  // Ends the job: the printer prints it, or the new file takes the old one's
  // place. Raises EError when that fails; a file then stays as it was.
  void End();
  // Drops the job: nothing is printed and no file changes.
  void Abort();

 private:
  // Puts the printer's file name back and removes the new file.
  void Finish();
  // The printer's file name back, as the user chose it.
  void RestoreFileName();

  QPrinter& FPrinter;
  std::unique_ptr<QPainter> FPainter;
  // The file the user chose; the new one written meanwhile.
  QString FTarget;
  std::string FTempName;
  int FTempFd = -1;
  // The printer prints to the new file meanwhile.
  bool FRedirected = false;
};

// The file a print job on APrinter would replace: its output file when the
// printer prints to a file that exists; empty otherwise.
std::string ExistingPrintFile(const QPrinter& APrinter);

// A page of APrinter with text kept 15 mm from the left and right edges and
// 20 mm from the top and bottom of the paper, as the other printouts keep it,
// or more where the printer cannot print that close to the edge.
class TQtPrintPage : public TPrintPage {
 public:
  // Draws with AFont on APrinter, which must outlive the page.
  TQtPrintPage(QPrinter& APrinter, const QFont& AFont);
  ~TQtPrintPage() override;

  void BeginDoc(const std::u16string& ATitle) override;
  void NewPage() override;
  void EndDoc() override;
  void Abort() override;
  std::string ExistingFile() override;
  int PageWidth() override;
  int PageHeight() override;
  int LineHeight() override;
  int TextWidth(std::u16string_view AText) override;
  void TextOut(int AX, int AY, std::u16string_view AText) override;

 private:
  TQtPrintJob FJob;
  QFont FFont;
  // The text area in painter coordinates.
  QRect FArea;
};

// A QPrinter seen as a TPrintCanvas: its resolution, sheet and printable area,
// a painter that lives from BeginDoc to EndDoc or Abort.
class TQtPrintCanvas : public TPrintCanvas {
 public:
  explicit TQtPrintCanvas(QPrinter& APrinter);
  ~TQtPrintCanvas() override;

  void BeginDoc() override;
  void NewPage() override;
  void EndDoc() override;
  void Abort() override;
  int LogPixelsX() const override;
  int LogPixelsY() const override;
  int PhysicalOffsetX() const override;
  int PhysicalOffsetY() const override;
  int PhysicalWidth() const override;
  int PhysicalHeight() const override;
  int PageWidth() const override;
  int PageHeight() const override;
  void SetFont(const TFont& AFont) override;
  int TextHeight(std::u16string_view AText) override;
  void TextOut(int X, int Y, std::u16string_view AText) override;

 private:
  QPrinter& FPrinter;
  TQtPrintJob FJob;
};

}  // namespace tessary
