// Printing strings one per line on the pages of a printer seen through
// TPrintCanvas, with margins and a fixed line pitch. No Qt in here: the
// concordance window puts a QPrinter behind the canvas and tests record the
// pages.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EError.h"
#include "settings/Font.h"

namespace tessary {

// A printer error (margins that leave no room, a job that cannot start).
class EPrinter : public EError {
 public:
  using EError::EError;
};

// A printer as the print routine needs it; the window puts a QPrinter behind
// it and tests record the pages. Metrics are asked after BeginDoc; they are in
// device pixels, with the origin of drawing at the printable area's corner.
class TPrintCanvas {
 public:
  virtual ~TPrintCanvas() = default;
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  virtual void Abort() = 0;
  virtual int LogPixelsX() const = 0;
  virtual int LogPixelsY() const = 0;
  // Top left corner of the printable area on the sheet.
  virtual int PhysicalOffsetX() const = 0;
  virtual int PhysicalOffsetY() const = 0;
  // The whole sheet.
  virtual int PhysicalWidth() const = 0;
  virtual int PhysicalHeight() const = 0;
  // The printable area.
  virtual int PageWidth() const = 0;
  virtual int PageHeight() const = 0;
  virtual void SetFont(const TFont& AFont) = 0;
  virtual int TextHeight(std::u16string_view AText) = 0;
  // Draws the text with its top left corner at (X, Y).
  virtual void TextOut(int X, int Y, std::u16string_view AText) = 0;
};

// Prints the strings one per line with the margins (inches) and line pitch
// given, on as many pages as they need; answers the page count. The job is
// ended at the end, or abandoned when AAbort is set; a job that fails is
// abandoned, so that part of a text never passes for the whole. A null font
// is a programming error; margins or a font that leave no room for a line
// raise EPrinter.
int PrintString(TPrintCanvas& APrinter, const std::vector<std::u16string>& AStrings,
                const TFont* aFont, bool AAbort, float ALeftMargin, float ARightMargin,
                float ATopMargin, float ABottomMargin, float ALinesPerInch);

// Hands over the next strings of a printout: appends them to its argument,
// which is empty, and answers false once there are none left.
using TNextStrings = std::function<bool(std::vector<std::u16string>& ANext)>;

// The same with the strings made as they are printed, a few at a time, so
// that a printout of millions of lines never holds them all; the first are
// made before the job starts, so that a text that cannot be made (ANext
// raises) starts none. AGoOn, when given, is asked before every page: false
// abandons the job (Abort), so that nothing is printed, and answers 0.
int PrintStringPieces(TPrintCanvas& APrinter, const TNextStrings& ANext, const TFont* aFont,
                      bool AAbort, float ALeftMargin, float ARightMargin, float ATopMargin,
                      float ABottomMargin, float ALinesPerInch,
                      const std::function<bool()>& AGoOn = {});

}  // namespace tessary
