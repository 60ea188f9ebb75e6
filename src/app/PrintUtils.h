// Page printing: lines of text on printer pages, with margins, a bold header
// (title, page number, rule) and an italic footer on every page, page breaks,
// TAB characters expanded to tab stops and every line clipped to the margins.
//
// The routines draw on a TPrintDevice. The program prints through the shared
// QPrinter (Printer(), high resolution; print to PDF counts as a printer);
// tests install a device of their own that records the pages. One job runs at
// a time; its state below keeps the last job's values until the next one.
#pragma once

#include <QColor>
#include <QFont>
#include <cstdint>

#include "ui/QtFont.h"
#include <memory>
#include <string>
#include <string_view>

#include "settings/Font.h"

class QPainter;
class QPrinter;

namespace tessary {

// What a print job draws on. Coordinates are device pixels counted from the
// corner of the printable area.
class TPrintDevice {
 public:
  struct TPageMetrics {
    int PixelsX = 0;  // pixels per inch across
    int PixelsY = 0;  // pixels per inch down
    int Width = 0;    // physical page width in pixels
    int Height = 0;   // physical page height in pixels
  };

  virtual ~TPrintDevice() = default;

  // False when there is nothing to print on.
  virtual bool HasPrinter() = 0;
  // The printer set-up dialog; false when the user cancelled it.
  virtual bool Setup() = 0;
  // Starts a job on a first, empty page; raises EError when it cannot.
  virtual void BeginDoc(const std::u16string& ATitle) = 0;
  virtual TPageMetrics Metrics() = 0;
  virtual void NewPage() = 0;
  // Sends the job to the printer; raises EError when that fails.
  virtual void EndDoc() = 0;
  // Drops the job: nothing is printed.
  virtual void Abort() = 0;

  virtual void SetFont(const TFont& AFont) = 0;
  // Height of one line of the font (ascent plus descent); the text does not
  // change it, as with the platform's text extent.
  virtual int TextHeight(std::u16string_view AText) = 0;
  virtual int TextWidth(std::u16string_view AText) = 0;
  // Draws a text of one line with its top left corner at (X, Y).
  virtual void TextOut(int X, int Y, std::u16string_view AText) = 0;
  // A solid line of the thinnest width the device draws.
  virtual void Line(int X1, int Y1, int X2, int Y2) = 0;
  // Nothing is drawn outside the rectangle until ClearClip.
  virtual void SetClipRect(int ALeft, int ATop, int ARight, int ABottom) = 0;
  virtual void ClearClip() = 0;
};


// The shared printer of the program: the main window's Print Setup and every
// print job use it.
QPrinter& Printer();

class TQtPrintJob;

// Prints on a QPrinter through a print job (QtPrintPage.h): begun, drawn on
// and ended on one thread, a file printed to replaced only by a whole
// document.
class TQtPrintDevice : public TPrintDevice {
 public:
  explicit TQtPrintDevice(QPrinter& APrinter);
  ~TQtPrintDevice() override;

  bool HasPrinter() override;
  bool Setup() override;
  void BeginDoc(const std::u16string& ATitle) override;
  TPageMetrics Metrics() override;
  void NewPage() override;
  void EndDoc() override;
  void Abort() override;
  void SetFont(const TFont& AFont) override;
  int TextHeight(std::u16string_view AText) override;
  int TextWidth(std::u16string_view AText) override;
  void TextOut(int X, int Y, std::u16string_view AText) override;
  void Line(int X1, int Y1, int X2, int Y2) override;
  void SetClipRect(int ALeft, int ATop, int ARight, int ABottom) override;
  void ClearClip() override;

 private:
  QPainter& Painter();

  QPrinter& FPrinter;
  std::unique_ptr<TQtPrintJob> FJob;
};

// The device print jobs use: the installed one, else a TQtPrintDevice on
// Printer().
TPrintDevice& PrintDevice();
// Installs ADevice (nullptr for the printer) and answers the one installed
// before. The caller keeps ADevice alive while it is installed.
TPrintDevice* InstallPrintDevice(TPrintDevice* ADevice);

// ---- State of the running (or last) job ----

extern std::u16string PrintTitle;
extern std::u16string PrintFooterText;
extern int PrintPixelsX;
extern int PrintPixelsY;
extern int PageWidth;
extern int PageHeight;
extern int LeftMargin;
extern int RightMargin;
extern int TopMargin;
extern int BottomMargin;
extern int PageNumber;
extern int CurrentY;


// Millimetres and screen pixels (96 per inch) in printer pixels, rounded to
// the nearest integer, halves to the even one.
int MMToPixelsX(double AMillimetres);
int MMToPixelsY(double AMillimetres);
int ScreenToPrinterPixels(int APixels);
// Height of a line of AFont on the printer.
int PrinterTextHeight(const TFont& AFont);
int PrintableHeight();
// The pages a job of ALines lines of AFont fills, counted as PrintLine lays
// them out: as many whole lines as fit between the top and bottom margins
// (one at least) on every page; an empty job has its one page. Call it
// between PrintBegin and PrintEnd.
int64_t PrintPageCount(int64_t ALines, const TFont& AFont);

// Starts a job after the printer set-up dialog: margins of 15 mm left and
// right and 20 mm top and bottom, page 1 with its header and footer. False
// when there is no printer (after telling the user) or the dialog was
// cancelled. A page with no room inside its margins raises EError and starts
// no job.
bool PrintBegin(const std::u16string& ATitle, const std::u16string& AFooter);
// PrintBegin in two halves, for a job whose lines are printed on a thread of
// their own: the printer chosen on the window thread (false as PrintBegin),
// then the job started on the thread that prints its lines and ends it, so
// that its painter and fonts belong to one thread.
bool PrintChoosePrinter(const std::u16string& ATitle, const std::u16string& AFooter);
void PrintStartJob();
void PrintHeader();
void PrintFooter();
void PrintNewPage();
// Prints one line at CurrentY, on a new page when it does not fit above the
// bottom margin. TABs move to the ATabCount stops of ATabStops (pixels from
// the left margin); the line is cut at the margins.
void PrintLine(const TFont& AFont, std::u16string_view AText, const int* ATabStops, int ATabCount);
// Ends the job, which prints it; raises EError when that fails.
void PrintEnd();
// Drops the job: nothing is printed, a file printed to stays as it was.
void PrintAbort();

// Draws AText at (X, Y) with its TABs expanded: with no stops to every eighth
// average character width, with one stop to its multiples, with more to each
// stop in turn (beyond the last one a TAB is one blank). Stops are counted
// from AOrigin.
void TabbedTextOut(TPrintDevice& ADevice, int X, int Y, std::u16string_view AText,
                   const int* ATabStops, int ATabCount, int AOrigin);

}  // namespace tessary
