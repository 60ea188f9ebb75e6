#include "app/TextPrinter.h"

#include <unicode/utf16.h>

#include <algorithm>

namespace tessary {

namespace {

constexpr char16_t kLineFeedUnit = 0x0A;
constexpr char16_t kReturnUnit = 0x0D;
constexpr char16_t kTab = 0x09;

}  // namespace

void TPrinterTextFile::Rewrite(const std::u16string& ATitle) {
  FPage.BeginDoc(ATitle);
  FOpen = true;
  FAfterCR = false;
  FLineStarted = false;
  FLine.clear();
  FY = 0;
  FPageNumber = 1;
  FLinesEnded = 0;
}

void TPrinterTextFile::Write(std::u16string_view AText) {
  for (char16_t c : AText) {
    if (c == kLineFeedUnit) {
      // The LF of a CR LF pair ends nothing more.
      if (!FAfterCR) {
        EndLine();
        ++FLinesEnded;
      }
      FAfterCR = false;
      continue;
    }
    FAfterCR = c == kReturnUnit;
    if (c == kReturnUnit) {
      EndLine();
      ++FLinesEnded;
    } else if (c == kTab) {
      FLine.append(kTabColumns - FLine.size() % kTabColumns, u' ');
      FLineStarted = true;
    } else {
      FLine.push_back(c);
      FLineStarted = true;
    }
  }
}

void TPrinterTextFile::Close() {
  if (!FOpen) return;
  if (FLineStarted) EndLine();
  FOpen = false;
  FPage.EndDoc();
}

void TPrinterTextFile::Abort() {
  if (!FOpen) return;
  FOpen = false;
  FLine.clear();
  FPage.Abort();
}

void TPrinterTextFile::EndLine() {
  PrintLine(FLine);
  FLine.clear();
  FLineStarted = false;
}

// A line wider than the page goes on over as many rows as it needs, broken
// after the last space that fits, else after the last character that fits.
void TPrinterTextFile::PrintLine(std::u16string_view ALine) {
  const int width = FPage.PageWidth();
  while (FPage.TextWidth(ALine) > width && ALine.size() > 1) {
    // The longest prefix that fits, found by halving.
    size_t lo = 1, hi = ALine.size() - 1;
    if (FPage.TextWidth(ALine.substr(0, 1)) > width) {
      hi = 1;
    } else {
      while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (FPage.TextWidth(ALine.substr(0, mid)) <= width) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
    }
    size_t cut = lo;
    // Never between the halves of a surrogate pair.
    if (cut < ALine.size() && U16_IS_TRAIL(ALine[cut]) && cut > 1) --cut;
    // A space of the indentation is no place to break: it would leave an
    // empty row.
    const size_t space = ALine.substr(0, cut + 1).find_last_of(u' ');
    const size_t text = ALine.find_first_not_of(u' ');
    if (space != std::u16string_view::npos && text != std::u16string_view::npos && space > text) {
      cut = space + 1;
    }
    PrintRow(ALine.substr(0, cut));
    ALine.remove_prefix(cut);
  }
  PrintRow(ALine);
}

void TPrinterTextFile::PrintRow(std::u16string_view ARow) {
  const int h = std::max(FPage.LineHeight(), 1);
  // A page lower than one line still takes one line per page.
  if (FY > 0 && FY + h > FPage.PageHeight()) {
    FPage.NewPage();
    ++FPageNumber;
    FY = 0;
  }
  // Trailing blanks draw nothing.
  const size_t end = ARow.find_last_not_of(u' ');
  if (end != std::u16string_view::npos) FPage.TextOut(0, FY, ARow.substr(0, end + 1));
  FY += h;
}

}  // namespace tessary
