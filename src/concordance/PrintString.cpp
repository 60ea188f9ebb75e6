#include "concordance/PrintString.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

int RoundInt(double AValue) { return static_cast<int>(std::lround(AValue)); }

}  // namespace

int PrintString(TPrintCanvas& APrinter, const std::vector<std::u16string>& AStrings,
                const TFont* aFont, bool AAbort, float ALeftMargin, float ARightMargin,
                float ATopMargin, float ABottomMargin, float ALinesPerInch) {
  if (!aFont) throw EError("PrintString: requires a valid aFont parameter!");
  APrinter.BeginDoc();
  int pages = 1;
  try {
    const int dpiX = APrinter.LogPixelsX(), dpiY = APrinter.LogPixelsY();
    const int offX = APrinter.PhysicalOffsetX(), offY = APrinter.PhysicalOffsetY();
    int left = std::max(RoundInt(dpiX * double(ALeftMargin)), offX);
    int top = std::max(RoundInt(dpiY * double(ATopMargin)), offY);
    int right = std::min(APrinter.PhysicalWidth() - RoundInt(dpiX * double(ARightMargin)),
                         APrinter.PageWidth() + offX);
    int bottom = std::min(APrinter.PhysicalHeight() - RoundInt(dpiY * double(ABottomMargin)),
                          APrinter.PageHeight() + offY);
    const char* const tooLarge =
        "PrintString: the supplied margins are too large, thereis no area to print left on the "
        "page.";
    if (left >= right || top >= bottom) throw EPrinter(tooLarge);
    left -= offX;
    right -= offX;
    top -= offY;
    bottom -= offY;
    // Lines go down by a fixed pitch whatever the font; at least one pixel, so
    // that the loop always moves.
    const int pitch = std::max(1, ALinesPerInch > 0 ? RoundInt(dpiY / double(ALinesPerInch)) : 1);
    APrinter.SetFont(*aFont);
    const int h = APrinter.TextHeight(u"\u0414y");
    // Without room for one line every page would stay empty, for ever.
    if (!AStrings.empty() && top > bottom - h) throw EPrinter(tooLarge);
    size_t next = 0;
    while (next < AStrings.size()) {
      int y = top;
      while (next < AStrings.size() && y <= bottom - h) {
        APrinter.TextOut(left, y, AStrings[next++]);
        y += pitch;
      }
      if (next < AStrings.size()) {
        ++pages;
        APrinter.NewPage();
      }
    }
  } catch (...) {
    if (AAbort)
      APrinter.Abort();
    else
      APrinter.EndDoc();
    throw;
  }
  if (AAbort)
    APrinter.Abort();
  else
    APrinter.EndDoc();
  return pages;
}

}  // namespace tessary
