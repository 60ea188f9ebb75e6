// A print device that records what is drawn, page by page, and measures text
// with fixed numbers: a character is as many pixels wide as the font's size,
// a line twice as high. Installed for its lifetime.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/PrintUtils.h"
#include "platform/EError.h"

namespace tessary::test {

class PrintRecorder : public TPrintDevice {
 public:
  struct Clip {
    int Left, Top, Right, Bottom;
    bool operator==(const Clip&) const = default;
  };
  struct Text {
    int Page;  // from 1
    int X, Y;
    std::u16string Value;
    TFont Font;
    std::optional<Clip> ClipRect;
  };
  struct Rule {
    int Page, X1, Y1, X2, Y2;
  };

  PrintRecorder() : previous_(InstallPrintDevice(this)) {}
  ~PrintRecorder() override { InstallPrintDevice(previous_); }
  PrintRecorder(const PrintRecorder&) = delete;
  PrintRecorder& operator=(const PrintRecorder&) = delete;

  // Set up by the test.
  bool Printers = true;
  bool SetupAnswer = true;
  TPageMetrics Page{100, 100, 850, 1100};  // US Letter at 100 pixels per inch
  // TextOut raises EError on this text.
  std::u16string FailOn;

  // Recorded.
  std::u16string JobTitle;
  int SetupCalls = 0;
  int Pages = 0;  // pages started
  bool Begun = false, Ended = false, Aborted = false;
  std::vector<Text> Texts;
  std::vector<Rule> Rules;

  // Texts of one page, in drawing order.
  std::vector<Text> OnPage(int APage) const {
    std::vector<Text> out;
    for (const Text& t : Texts)
      if (t.Page == APage) out.push_back(t);
    return out;
  }

  bool HasPrinter() override { return Printers; }
  bool Setup() override {
    ++SetupCalls;
    return SetupAnswer;
  }
  void BeginDoc(const std::u16string& ATitle) override {
    EXPECT_FALSE(Begun) << "a second job started";
    JobTitle = ATitle;
    Begun = true;
    Pages = 1;
  }
  TPageMetrics Metrics() override { return Page; }
  void NewPage() override {
    EXPECT_TRUE(Running());
    ++Pages;
  }
  void EndDoc() override {
    EXPECT_TRUE(Running());
    Ended = true;
  }
  void Abort() override {
    EXPECT_TRUE(Running());
    Aborted = true;
  }
  void SetFont(const TFont& AFont) override { font_ = AFont; }
  int TextHeight(std::u16string_view) override { return 2 * font_.Size; }
  int TextWidth(std::u16string_view AText) override {
    return font_.Size * static_cast<int>(AText.size());
  }
  void TextOut(int X, int Y, std::u16string_view AText) override {
    EXPECT_TRUE(Running());
    if (!FailOn.empty() && AText == FailOn) throw EError("printer on fire");
    Texts.push_back({Pages, X, Y, std::u16string(AText), font_, clip_});
  }
  void Line(int X1, int Y1, int X2, int Y2) override {
    EXPECT_TRUE(Running());
    Rules.push_back({Pages, X1, Y1, X2, Y2});
  }
  void SetClipRect(int ALeft, int ATop, int ARight, int ABottom) override {
    EXPECT_FALSE(clip_.has_value()) << "clip set twice";
    clip_ = Clip{ALeft, ATop, ARight, ABottom};
  }
  void ClearClip() override { clip_.reset(); }

 private:
  bool Running() const { return Begun && !Ended && !Aborted; }

  TPrintDevice* previous_;
  TFont font_;
  std::optional<Clip> clip_;
};

}  // namespace tessary::test
