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
  bool given = false;
  auto next = [&](std::vector<std::u16string>& ANext) {
    if (given || AStrings.empty()) return false;
    given = true;
    ANext = AStrings;
    return true;
  };
  return PrintStringPieces(APrinter, next, aFont, AAbort, ALeftMargin, ARightMargin, ATopMargin,
                           ABottomMargin, ALinesPerInch);
}

int PrintStringPieces(TPrintCanvas& APrinter, const TNextStrings& ANext, const TFont* aFont,
                      bool AAbort, float ALeftMargin, float ARightMargin, float ATopMargin,
                      float ABottomMargin, float ALinesPerInch,
                      const std::function<bool()>& AGoOn) {
  if (!aFont) throw EError("PrintString: requires a valid aFont parameter!");
  std::vector<std::u16string> strings;
  size_t next = 0;
  // The strings still to print, fetched when those at hand are printed.
  auto more = [&] {
    if (next < strings.size()) return true;
    strings.clear();
    next = 0;
    while (strings.empty())
      if (!ANext(strings)) return false;
    return true;
  };
  // The first strings are made before the job starts: a text that cannot be
  // made starts no job at all.
  const bool any = more();
  APrinter.BeginDoc();
  int pages = 1;
  bool stopped = false;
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
    if (any && top > bottom - h) throw EPrinter(tooLarge);
    while (next < strings.size()) {
      if (AGoOn && !AGoOn()) {
        stopped = true;
        break;
      }
      int y = top;
      while (y <= bottom - h && more()) {
        APrinter.TextOut(left, y, strings[next++]);
        y += pitch;
      }
      if (more()) {
        ++pages;
        APrinter.NewPage();
      }
    }
  } catch (...) {
    // A job that failed is dropped: part of a text would pass for the whole.
    APrinter.Abort();
    throw;
  }
  if (AAbort || stopped)
    APrinter.Abort();
  else
    APrinter.EndDoc();
  return stopped ? 0 : pages;
}

}  // namespace tessary
