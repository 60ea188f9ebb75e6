// The printer's text-file output on a recorded page: where lines break, how
// wide lines go on, and where pages turn. Characters are 10 pixels wide,
// lines 10 high.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/TextPrinter.h"

namespace tessary {
namespace {

class TPageLog : public TPrintPage {
 public:
  int Width = 100, Height = 30;
  std::vector<std::string> Calls;

  void BeginDoc(const std::u16string&) override { Calls.push_back("begin"); }
  void NewPage() override { Calls.push_back("page"); }
  void EndDoc() override { Calls.push_back("end"); }
  void Abort() override { Calls.push_back("abort"); }
  int PageWidth() override { return Width; }
  int PageHeight() override { return Height; }
  int LineHeight() override { return 10; }
  int TextWidth(std::u16string_view AText) override { return 10 * static_cast<int>(AText.size()); }
  void TextOut(int AX, int AY, std::u16string_view AText) override {
    std::string s;
    for (char16_t c : AText) s += c < 0x80 ? static_cast<char>(c) : '?';
    Calls.push_back(std::to_string(AX) + "," + std::to_string(AY) + ":" + s);
  }
};

std::string Print(const std::vector<std::u16string>& AWrites, int AHeight = 100) {
  TPageLog page;
  page.Height = AHeight;
  TPrinterTextFile file(page);
  file.Rewrite(u"job");
  for (const auto& w : AWrites) file.Write(w);
  file.Close();
  std::string all;
  for (const std::string& c : page.Calls) all += (all.empty() ? "" : " ") + c;
  return all;
}

TEST(PrinterTextFile, LinesBreakAtTheirOwnBreaksAndAtTheRightEdge) {
  struct Case {
    std::vector<std::u16string> writes;
    std::string printed;
  } cases[] = {
      {{u"a\r\nb"}, "begin 0,0:a 0,10:b end"},
      // A CR LF split between two writes is one break.
      {{u"a\r", u"\nb"}, "begin 0,0:a 0,10:b end"},
      {{u"a\n\nb\r\r"}, "begin 0,0:a 0,20:b end"},
      // A text ending in a break has no further line.
      {{u"a\r\n"}, "begin 0,0:a end"},
      {{}, "begin end"},
      {{u"a\tb"}, "begin 0,0:a       b end"},
      {{u"ab", u"\tc"}, "begin 0,0:ab      c end"},
      // Ten characters fit; longer lines go on after the last space that fits,
      // else after the last character that fits.
      {{u"0123456789"}, "begin 0,0:0123456789 end"},
      {{u"one two three four"}, "begin 0,0:one two 0,10:three four end"},
      {{u"abcdefghijklmnopqrstuvw"}, "begin 0,0:abcdefghij 0,10:klmnopqrst 0,20:uvw end"},
      // The indentation is no place to break.
      {{u"    abcdefghij"}, "begin 0,0:    abcdef 0,10:ghij end"},
      // A surrogate pair is never split.
      {{u"abcdefghi\U0001F600z"}, "begin 0,0:abcdefghi 0,10:??z end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(Print(c.writes), c.printed);
  }
}

TEST(PrinterTextFile, PagesTurnWhenTheNextLineDoesNotFit) {
  EXPECT_EQ(Print({u"1\n2\n3\n4\n5\n6\n7"}, 30),
            "begin 0,0:1 0,10:2 0,20:3 page 0,0:4 0,10:5 0,20:6 page 0,0:7 end");
  // A page lower than one line still prints one line on each page.
  EXPECT_EQ(Print({u"1\n2"}, 5), "begin 0,0:1 page 0,0:2 end");
}

TEST(PrinterTextFile, AbortDropsTheJobAndTheLineBegun) {
  TPageLog page;
  TPrinterTextFile file(page);
  file.Rewrite(u"job");
  file.Write(u"printed\r\nbegun");
  EXPECT_EQ(file.LinesEnded(), 1);
  file.Abort();
  file.Close();  // nothing more once aborted
  EXPECT_EQ(page.Calls, (std::vector<std::string>{"begin", "0,0:printed", "abort"}));
  EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace tessary
