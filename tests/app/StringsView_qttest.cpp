// The strings view: its core driven with a fake measurer (every character 10
// pixels wide, rows 10 pixels high) and a line source that counts its reads,
// then the widget itself, offscreen, with keys, clicks and the wheel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cctype>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/StringsView.h"
#include "app/StringsViewCore.h"

namespace tessary {
namespace {

// Characters are 10 pixels wide unless listed in Wide; a run font of size s
// makes them s pixels wide and its rows 2s high.
class TFakeMeasurer : public TSVMeasurer {
 public:
  int RowHeight = 10;
  int DigitWidth = 10;
  // Per-character widths that TextWidth checks before any font size. The wrap cases make 'W' 60
  // pixels, so it overflows a 50-pixel row even on its own.
  std::map<char16_t, int> Wide;
  // Counts every TextWidth call. The wrap test expects exactly one call per character, a surrogate
  // pair counting as one.
  int WidthCalls = 0;

  // A positive run font size s gives a row s * 2 high and characters s wide, so size 30 yields 60
  // and 30. A size of 0 or less falls back to RowHeight and DigitWidth.
  TSVCharMetrics CharMetrics(const TSVFontInfo& AFont) override {
    if (AFont.FontSize > 0) return {AFont.FontSize * 2, AFont.FontSize};
    return {RowHeight, DigitWidth};
  }
  // The default font is 8 pixels high in a 10-pixel row. The segment test relies on this: centring
  // 8 in 10 puts the text 1 pixel below the row top.
  int FontHeight(const TSVFontInfo& AFont) override {
    return AFont.FontSize > 0 ? AFont.FontSize * 2 : RowHeight - 2;
  }
  int TextWidth(const TSVFontInfo& AFont, std::u16string_view AText) override {
    ++WidthCalls;
    int w = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
      // A surrogate pair is one character.
      if (AText[i] >= 0xDC00 && AText[i] <= 0xDFFF && i > 0) continue;
      auto it = Wide.find(AText[i]);
      // The fallback is the literal 10, not DigitWidth. Zeroing DigitWidth therefore leaves text
      // widths at 10 pixels a character.
      w += it != Wide.end() ? it->second : (AFont.FontSize > 0 ? AFont.FontSize : 10);
    }
    return w;
  }
};

// "line <i>" for any number of lines, without storing them; counts reads.
class TCountingLines : public TLineSource {
 public:
  // N is public, so a test can change the count and then call ItemsUpdated to simulate a list that
  // grows or shrinks.
  explicit TCountingLines(int ACount) : N(ACount) {}
  int N;
  int Reads = 0;
  // Per-index overrides of the generated text. Indices not in the map read as "line <i>".
  std::map<int, std::u16string> Texts;

  int Count() const override { return N; }
  // Every call is counted, even one outside the list. An out-of-range read fails the test through
  // EXPECT_TRUE but still returns a string.
  std::u16string Get(int i) override {
    ++Reads;
    EXPECT_TRUE(i >= 0 && i < N) << "line " << i << " read outside the list";
    auto it = Texts.find(i);
    if (it != Texts.end()) return it->second;
    // Each ASCII byte is widened to one UTF-16 unit, which is enough for the generated text.
    std::string s = "line " + std::to_string(i);
    return std::u16string(s.begin(), s.end());
  }
};

// Stands in for the widget. It records each call the core makes, and tests compare the counts
// before and after an action.
struct TRecordingHost : TSVHost {
  // SelectionEdgeCases turns this off to check that a disabled view reports nothing as selected
  // and ignores SetSelected.
  bool IsEnabled = true;
  int Invalidates = 0;
  int RangeUpdates = 0;
  std::vector<TSVRect> Repainted;
  // A step of one 10-pixel row down is recorded as (0, -10), one up as (0, 10).
  std::vector<std::pair<int, int>> Scrolls;  // (dx, dy)

  bool Enabled() const override { return IsEnabled; }
  void Invalidate() override { ++Invalidates; }
  void InvalidateRect(const TSVRect& ARect) override { Repainted.push_back(ARect); }
  void ScrollContents(int ADx, int ADy, const TSVRect&) override { Scrolls.emplace_back(ADx, ADy); }
  void ScrollRangesChanged() override { ++RangeUpdates; }
};

// A view 200 x 100 pixels: ten rows of ten pixels, twenty digit widths.
class StringsViewCoreTest : public ::testing::Test {
 protected:
  TFakeMeasurer Measurer;
  TRecordingHost Host;
  TCountingLines Lines{100};
  // Members are initialised in declaration order, so Measurer and Host already exist when View is
  // built on them.
  TStringsViewCore View{Measurer, &Host};
  // Log of selection and change callbacks that TakeEvents turns into one string.
  std::vector<std::string> Events;

  void SetUp() override {
    // 100 pixels over 10-pixel rows gives MaxLines 10, and 200 pixels gives twenty digit widths.
    View.Resize(200, 100);
    // A selection event is logged as "+<index>" or "-<index>", so one key press can read "-3 +4
    // changed".
    View.OnItemSelection = [this](bool ASelected, int AIndex) {
      Events.push_back(std::string(1, ASelected ? '+' : '-').append(std::to_string(AIndex)));
    };
    View.OnItemChanged = [this] { Events.push_back("changed"); };
  }
  // Sets the count before SetItems, so the core lays out the new length from its first read.
  void Show(int ACount) {
    Lines.N = ACount;
    View.SetItems(&Lines);
  }
  // Middle of the row of item AIndex while it is on the screen.
  int RowY(int AIndex) const { return View.ItemRect(AIndex).Top + 5; }
  // Joins the logged events with single spaces and clears the log, so each check sees only what
  // happened since the previous one.
  std::string TakeEvents() {
    std::string s;
    for (const std::string& e : Events) s += (s.empty() ? "" : " ") + e;
    Events.clear();
    return s;
  }
};

TEST_F(StringsViewCoreTest, ScrollCommandsAndEndPositions) {
  Show(100);
  // 100 items on ten rows: the last page starts at 90, and LastTop reports that value.
  ASSERT_EQ(View.MaxLines(), 10);
  EXPECT_EQ(View.LastTop(), 90);
  struct Case {
    const char* name;
    int start;
    // Each command is called through a member pointer on the core after SetTopIndex(start).
    void (TStringsViewCore::*command)();
    int top;
  } cases[] = {
      {"LineDown", 0, &TStringsViewCore::LineDown, 1},
      {"LineUp at the top", 0, &TStringsViewCore::LineUp, 0},
      {"LineUp", 7, &TStringsViewCore::LineUp, 6},
      {"LineDown on the last page", 90, &TStringsViewCore::LineDown, 90},
      {"PageDown", 0, &TStringsViewCore::PageDown, 10},
      {"PageDown near the end", 85, &TStringsViewCore::PageDown, 90},
      {"PageUp near the start", 5, &TStringsViewCore::PageUp, 0},
      {"PageUp", 50, &TStringsViewCore::PageUp, 40},
      {"GoBottom", 3, &TStringsViewCore::GoBottom, 90},
      {"GoTop", 50, &TStringsViewCore::GoTop, 0},
  };
  for (const Case& c : cases) {
    View.SetTopIndex(c.start);
    (View.*c.command)();
    EXPECT_EQ(View.TopIndex(), c.top) << c.name;
    // A full screen always ends nine items below the top, capped at the last item, 99.
    EXPECT_EQ(View.LastIndex(), std::min(c.top + 9, 99)) << c.name;
  }
  // A list shorter than the screen never scrolls.
  Show(5);
  // With 5 items on ten rows the last page is the first page, so even GoBottom keeps the top at 0.
  View.GoBottom();
  EXPECT_EQ(View.TopIndex(), 0);
  EXPECT_EQ(View.LastTop(), 0);
}

// Whatever moves the view down stops at the last page, which ends with the
// last line, wrapped or not: never the last line alone at the top, which is a
// blank window when the text ends in a line break.
TEST_F(StringsViewCoreTest, EveryWayDownEndsOnTheLastPage) {
  // Fifty 10-pixel characters in the 196-pixel text area of a 200-pixel row split 19 + 19 + 12.
  // Item 99 is empty, like the blank line after a final line break.
  Lines.Texts[99] = u"";
  Lines.Texts[97] = std::u16string(50, u'x');  // three rows when wrapped
  Show(100);
  struct Way {
    const char* name;
    // Each way starts from top 0. The lambdas capture by reference, so they drive the fixture's
    // View.
    std::function<void()> go;
  } ways[] = {
      {"End", [&] { View.KeyDown(svkEnd, {}); }},
      {"Page Down past the end",
       [&] {
         // Twenty pages of ten rows is twice the length of the list, so the loop must be stopped
         // by the end, not by running out of presses.
         for (int i = 0; i < 20; ++i) View.KeyDown(svkNext, {});
       }},
      {"Down past the end",
       [&] {
         for (int i = 0; i < 120; ++i) View.KeyDown(svkDown, {});
       }},
      {"the wheel",
       [&] {
         // -120 is one notch down. 120 notches is more than the 100 items.
         for (int i = 0; i < 120; ++i) View.WheelScroll(-120);
       }},
      {"the thumb at the last item", [&] { View.ScrollToTop(99); }},
      {"the top set to the last item", [&] { View.SetTopIndex(99); }},
      {"selecting the last item",
       [&] {
         View.SetEnableSelect(true);
         View.SetItemIndex(99);
         View.SetEnableSelect(false);
       }},
      {"selecting the item before it",
       [&] {
         View.SetEnableSelect(true);
         View.SetItemIndex(98);
         View.SetEnableSelect(false);
       }},
  };
  for (bool wrap : {false, true}) {
    View.SetWordWrap(wrap);
    // Wrapped, the last page holds ten rows: items 92 to 99, item 97 in three.
    const int lastTop = wrap ? 92 : 90;
    EXPECT_EQ(View.LastTop(), lastTop) << "wrap " << wrap;
    for (const Way& w : ways) {
      View.SetTopIndex(0);
      w.go();
      EXPECT_EQ(View.TopIndex(), lastTop) << w.name << ", wrap " << wrap;
      EXPECT_EQ(View.LastIndex(), 99) << w.name << ", wrap " << wrap;
      // LastComplete and ScreenFull together require the last item to be wholly visible and no
      // rows to be left empty below it.
      EXPECT_TRUE(View.LastComplete() && View.ScreenFull()) << w.name << ", wrap " << wrap;
    }
    // A taller view at the end shows more of the text above the last page.
    View.Resize(200, 150);
    // 150 pixels hold fifteen rows. Unwrapped that is items 85 to 99. Wrapped it is items 87 to
    // 99: thirteen items, item 97 taking two extra rows.
    EXPECT_EQ(View.TopIndex(), wrap ? 87 : 85) << "wrap " << wrap;
    EXPECT_EQ(View.LastIndex(), 99);
    View.Resize(200, 100);
  }
}

TEST_F(StringsViewCoreTest, OneItemStepsMoveThePixelsOtherMovesRepaint) {
  Show(100);
  View.SetTopIndex(5);
  // Clears the history, so only the two single steps below are compared.
  Host.Scrolls.clear();
  View.LineDown();
  View.LineUp();
  EXPECT_EQ(Host.Scrolls, (std::vector<std::pair<int, int>>{{0, -10}, {0, 10}}));
  const int invalidates = Host.Invalidates;
  View.PageDown();
  // PageDown adds no pixel scroll. It repaints through Invalidate instead.
  EXPECT_EQ(Host.Scrolls.size(), 2u);
  EXPECT_GT(Host.Invalidates, invalidates);
}

// Sideways the view goes as far as puts the end of the widest line on the
// screen in the middle of the view, so some text always shows; a move that
// brings only shorter lines pulls the text back into view.
TEST_F(StringsViewCoreTest, KeysScrollHorizontallyOnlyWhenAllowed) {
  Lines.Texts[3] = std::u16string(39, u'w');  // 390 pixels, 40 digit widths
  Lines.Texts[12] = std::u16string(29, u'w');
  Show(100);
  // The first member is Ctrl and the second Shift, as ctrl{true, false} here and shift{false,
  // true} later show.
  const TSVShiftState none{}, ctrl{true, false};
  EXPECT_TRUE(View.KeyDown(svkRight, none));
  EXPECT_EQ(View.LeftOffset(), 1);
  // One step right moves the pixels one digit width, 10 pixels, to the left.
  EXPECT_EQ(Host.Scrolls.back(), std::make_pair(-10, 0));
  // Half the view (10 digit widths) plus the widest line (40) gives a range of 50. With a page of
  // 20 the maximum offset is 30, which puts column 40, the line's end, at column 10, the middle of
  // the view.
  ASSERT_EQ(View.HScrollRange(), 10 + 40);
  View.KeyDown(svkEnd, ctrl);
  EXPECT_EQ(View.LeftOffset(), 30);
  EXPECT_EQ(View.MaxLeftOffset(), 30);
  // At the maximum, Right and Ctrl+Page Down both leave the offset at 30.
  View.KeyDown(svkRight, none);
  View.KeyDown(svkNext, ctrl);
  EXPECT_EQ(View.LeftOffset(), 30) << "past the range";
  View.KeyDown(svkPrior, ctrl);
  EXPECT_EQ(View.LeftOffset(), 20);
  // Back to the maximum, so the vertical steps below start from offset 30.
  View.KeyDown(svkEnd, ctrl);

  // A step that keeps the wide line moves the pixels and keeps the offset.
  Host.Scrolls.clear();
  View.KeyDown(svkDown, none);
  EXPECT_EQ(View.LeftOffset(), 30);
  EXPECT_EQ(Host.Scrolls.back(), std::make_pair(0, -10));
  // Once it has gone, the widest line left (item 12) ends in the middle.
  const int invalidates = Host.Invalidates;
  for (int i = 0; i < 3; ++i) View.KeyDown(svkDown, none);
  EXPECT_EQ(View.TopIndex(), 4);
  EXPECT_EQ(View.LeftOffset(), 20);
  EXPECT_GT(Host.Invalidates, invalidates) << "all of the text moved";
  // Lines that fit the view leave nothing to scroll to.
  View.KeyDown(svkEnd, none);
  EXPECT_EQ(View.TopIndex(), 90) << "End without Ctrl goes to the last page";
  EXPECT_EQ(View.LeftOffset(), 0);
  View.KeyDown(svkEnd, ctrl);
  EXPECT_EQ(View.LeftOffset(), 0);
  View.KeyDown(svkHome, none);
  View.KeyDown(svkEnd, ctrl);
  View.KeyDown(svkHome, ctrl);
  EXPECT_EQ(View.LeftOffset(), 0);
  EXPECT_EQ(View.TopIndex(), 0);

  // With word wrap there is no horizontal scrolling: Ctrl+End goes to the last
  // item, Left and Right are swallowed.
  View.SetWordWrap(true);
  View.SetTopIndex(0);
  EXPECT_TRUE(View.KeyDown(svkRight, none));
  EXPECT_EQ(View.LeftOffset(), 0);
  View.KeyDown(svkEnd, ctrl);
  EXPECT_EQ(View.TopIndex(), 90);
  // A key the core does not handle returns false, leaving it to the caller.
  EXPECT_FALSE(View.KeyDown(svkOther, none));
}

TEST_F(StringsViewCoreTest, LaysOutOnlyOneScreenOfAHugeList) {
  // A hundred million lines are never read in full: the first layout reads only the ten rows on
  // screen.
  Show(100'000'000);
  EXPECT_EQ(Lines.Reads, 10) << "ten visible rows, nothing above the first";
  Lines.Reads = 0;
  // A jump reads the ten visible rows plus the item just above the new top.
  View.SetTopIndex(50'000'000);
  EXPECT_EQ(Lines.Reads, 10 + 1) << "the visible rows and the one above";
  EXPECT_EQ(View.LastIndex(), 50'000'009);
  Lines.Reads = 0;
  View.LineDown();
  EXPECT_EQ(Lines.Reads, 11);
  // LastTop comes from the count alone: 100,000,000 - 10.
  EXPECT_EQ(View.LastTop(), 100'000'000 - 10);
}

TEST_F(StringsViewCoreTest, GrowthWhileTheScreenIsFullChangesOnlyTheScrollBars) {
  Show(50);
  Lines.Reads = 0;
  const int ranges = Host.RangeUpdates;
  const int invalidates = Host.Invalidates;
  // The screen already shows ten of fifty items. Adding items below must not read lines or
  // repaint, only update the scroll ranges.
  Lines.N = 5000;
  View.ItemsUpdated();
  EXPECT_EQ(Lines.Reads, 0);
  EXPECT_EQ(Host.Invalidates, invalidates);
  EXPECT_GT(Host.RangeUpdates, ranges);
  EXPECT_EQ(View.LastTop(), 5000 - 10);
}

TEST_F(StringsViewCoreTest, GrowthFillsAScreenThatHadRoom) {
  // Three items leave seven rows empty. Growing to twenty must lay out rows down to item 9.
  Show(3);
  EXPECT_FALSE(View.ScreenFull());
  Lines.N = 20;
  View.ItemsUpdated();
  EXPECT_TRUE(View.ScreenFull());
  EXPECT_EQ(View.LastIndex(), 9);
}

TEST_F(StringsViewCoreTest, TheLastRecordedLineIsReadAgainWhenTheListGrows) {
  // A list still being counted shows its last line empty until its end is
  // known; a full screen that ends on it must not keep it blank.
  Lines.Texts[9] = u"";
  // Ten items fill the ten rows exactly, so the screen ends on item 9, which reads as empty.
  Show(10);
  ASSERT_TRUE(View.ScreenFull());
  ASSERT_EQ(View.Screen()[9].DrawLines[0], u"");
  Lines.Texts.erase(9);
  Lines.N = 11;
  View.ItemsUpdated();
  EXPECT_EQ(View.Screen()[9].DrawLines[0], u"line 9");
}

TEST_F(StringsViewCoreTest, ShrinkingMovesTheTopButNeverBelowZero) {
  Show(100);
  View.SetTopIndex(50);
  int topEvents = 0;
  View.OnTopIndexChanged = [&] { ++topEvents; };
  Lines.N = 20;
  View.ItemsUpdated();
  // Twenty items on ten rows: the last page of what remains starts at 10, not at the old top of
  // 50.
  EXPECT_EQ(View.TopIndex(), 10) << "the last page of what is left";
  EXPECT_EQ(View.LastIndex(), 19);
  // The move to the new top is reported exactly once.
  EXPECT_EQ(topEvents, 1);
  Lines.N = 0;
  // An empty list must lay out without a single read.
  Lines.Reads = 0;
  View.ItemsUpdated();
  EXPECT_EQ(View.TopIndex(), 0);
  EXPECT_TRUE(View.Screen().empty());
  EXPECT_EQ(Lines.Reads, 0);
  // Keys and the wheel on an empty list must leave the top at 0 and read nothing.
  for (TSVKey key : {svkDown, svkNext, svkEnd, svkUp}) View.KeyDown(key, {});
  View.WheelScroll(-120);
  EXPECT_EQ(View.TopIndex(), 0);
  Lines.N = 30;
  View.ItemsUpdated();
  EXPECT_EQ(View.LastIndex(), 9) << "the list shows again once it grows";
}

TEST_F(StringsViewCoreTest, ZeroMetricsAndAViewLowerThanARowNeitherDivideNorLoop) {
  TFakeMeasurer zero;
  zero.RowHeight = 0;
  zero.DigitWidth = 0;
  // A separate core, built without a host, on a measurer whose row height and digit width are
  // zero.
  TStringsViewCore view(zero);
  view.Resize(200, 100);
  TCountingLines lines(100'000'000);
  view.SetItems(&lines);
  // No row fits, so nothing is laid out and no line is read from the huge list.
  EXPECT_EQ(lines.Reads, 0);
  EXPECT_EQ(view.MaxLines(), 0);
  EXPECT_EQ(view.MaxChars(), 0);
  // Item 0 becomes 5000 pixels wide, because text widths still come from the literal 10, while
  // digit widths are zero.
  lines.Texts[0] = std::u16string(500, u'w');
  view.SetEnableSelect(true);
  // Each of these keys must return, with zero metrics and selection enabled.
  for (TSVKey key : {svkDown, svkNext, svkRight, svkEnd, svkHome}) view.KeyDown(key, {});
  view.KeyDown(svkEnd, {true, false});
  // With no room for rows, selecting an item makes it the top.
  view.SetItemIndex(5'000'000);
  EXPECT_EQ(view.TopIndex(), 5'000'000);

  // Five pixels high: one row does not fit.
  Show(100);
  // Five pixels cannot hold a 10-pixel row, so MaxLines drops to 0 and Down is not handled.
  View.Resize(200, 5);
  EXPECT_EQ(View.MaxLines(), 0);
  EXPECT_FALSE(View.KeyDown(svkDown, {}));
  EXPECT_EQ(View.TopIndex(), 0);
  View.SetEnableSelect(true);
  // Selection still works with no visible rows, and the selected item counts as on the screen.
  View.SetItemIndex(60);
  EXPECT_EQ(View.ItemIndex(), 60);
  EXPECT_TRUE(View.ItemInScreen(60));
}

TEST_F(StringsViewCoreTest, TheWheelMovesOneItemPerMessageAndNothingSideways) {
  Show(100);
  View.SetEnableSelect(true);
  // -360 is three notches in one message, yet the top moves by only one item.
  View.WheelScroll(-360);
  EXPECT_EQ(View.TopIndex(), 1);
  View.WheelScroll(0);
  EXPECT_EQ(View.TopIndex(), 1);
  View.WheelScroll(120);
  EXPECT_EQ(View.TopIndex(), 0);
  // The current item stays 0 after the wheel moves the view.
  EXPECT_EQ(View.ItemIndex(), 0) << "the wheel never selects";
}

TEST_F(StringsViewCoreTest, SingleSelectionFollowsClickKeyAndDrag) {
  Show(100);
  View.SetEnableSelect(true);
  EXPECT_EQ(View.ItemIndex(), 0);
  // x 20 is inside the text area, and RowY(3) is the middle of row 3.
  View.MouseDown(20, RowY(3), {});
  EXPECT_EQ(TakeEvents(), "+3 changed");
  View.KeyDown(svkDown, {});
  EXPECT_EQ(TakeEvents(), "-3 +4 changed");
  // A move with the button held is a drag, so the current and selected item follow the pointer.
  View.MouseMove(20, RowY(6), true, {});
  EXPECT_EQ(TakeEvents(), "-4 +6 changed");
  View.MouseMove(20, RowY(8), false, {});
  EXPECT_EQ(TakeEvents(), "") << "no button, no drag";
  // A click on the current, already selected item fires no event.
  View.MouseDown(20, RowY(6), {});
  EXPECT_EQ(TakeEvents(), "") << "the same item again";
  EXPECT_EQ(View.Selection(), std::vector<int>{6});
  // The old and the new current item are repainted.
  EXPECT_EQ(Host.Repainted.back(), View.ItemRect(6));
}

TEST_F(StringsViewCoreTest, MultipleSelectionTogglesOnClickAndMovesOnKeys) {
  Show(100);
  View.SetEnableSelect(true);
  View.SetMultiSelect(true);
  View.MouseDown(20, RowY(2), {});
  View.MouseDown(20, RowY(5), {});
  // With multiple selection each click toggles its own item and reports a change.
  EXPECT_EQ(TakeEvents(), "+2 changed +5 changed");
  View.MouseDown(20, RowY(2), {});
  EXPECT_EQ(TakeEvents(), "-2 changed");
  View.KeyDown(svkDown, {});
  // The current item is 2, now unselected. Down moves to 3 and selects it.
  EXPECT_EQ(TakeEvents(), "+3 changed");
  View.KeyDown(svkDown, {});
  EXPECT_EQ(TakeEvents(), "-3 +4 changed") << "the key moves the selection of the old item";
  View.MouseMove(20, RowY(7), true, {});
  EXPECT_EQ(TakeEvents(), "changed") << "a drag only moves the current item";
  EXPECT_EQ(View.ItemIndex(), 7);
  // Selection lists items in the order they were selected, so 5 comes before 4.
  EXPECT_EQ(View.Selection(), (std::vector<int>{5, 4}));
}

TEST_F(StringsViewCoreTest, ExtendedSelectionRangesFromTheAnchor) {
  Show(100);
  View.SetEnableSelect(true);
  View.SetMultiSelect(true);
  View.SetExtendedSelect(true);
  const TSVShiftState shift{false, true}, ctrl{true, false};
  View.MouseDown(20, RowY(2), {});
  EXPECT_EQ(TakeEvents(), "+2 changed");
  EXPECT_EQ(View.ExtendAncor(), 2);
  View.MouseDown(20, RowY(5), shift);
  // A Shift click clears the old selection, then selects from the anchor to the click. The
  // anchor's own item is selected last.
  EXPECT_EQ(TakeEvents(), "-2 +3 +4 +5 +2 changed") << "the anchor goes last";
  EXPECT_EQ(View.ExtendAncor(), 2);
  // A Ctrl click toggles item 4 off and makes it the new anchor.
  View.MouseDown(20, RowY(4), ctrl);
  EXPECT_EQ(TakeEvents(), "-4 changed");
  EXPECT_EQ(View.ExtendAncor(), 4);
  EXPECT_EQ(View.Selection(), (std::vector<int>{3, 5, 2}));
  View.KeyDown(svkUp, shift);
  // Shift+Up clears the selection and selects only from 3 up to the anchor, leaving the anchor out
  // because it was unselected.
  EXPECT_EQ(TakeEvents(), "-3 -5 -2 +3 changed") << "anchor 4 was not selected";
  View.KeyDown(svkDown, ctrl);
  EXPECT_EQ(TakeEvents(), "changed") << "Ctrl with a key only moves the current item";
  // A drag without Ctrl selects the range from the anchor, above it too.
  View.MouseMove(20, RowY(1), true, {});
  // The drag to 1 selects 1 to 3 but not 4, the unselected anchor.
  EXPECT_EQ(TakeEvents(), "-3 +1 +2 +3 changed");
  View.MouseMove(20, RowY(1), true, ctrl);
  EXPECT_EQ(TakeEvents(), "") << "Ctrl drag over the current item";
  View.MouseMove(20, RowY(6), true, ctrl);
  EXPECT_EQ(TakeEvents(), "+6 changed") << "Ctrl drag toggles";
  // A plain click clears every selected item in selection order, selects 8 and moves the anchor
  // there.
  View.MouseDown(20, RowY(8), {});
  EXPECT_EQ(TakeEvents(), "-1 -2 -3 -6 +8 changed");
  EXPECT_EQ(View.ExtendAncor(), 8);
}

TEST_F(StringsViewCoreTest, DraggingBeyondTheViewScrollsOneItemPerMove) {
  Show(100);
  View.SetEnableSelect(true);
  View.MouseDown(20, RowY(5), {});
  // y 130 is below the 100-pixel view. The current item becomes 10, one past the last visible row,
  // and the view scrolls by one item only.
  View.MouseMove(20, 130, true, {});
  EXPECT_EQ(View.ItemIndex(), 10);
  EXPECT_EQ(View.TopIndex(), 1);
  // A point further below still moves just one item per move event.
  View.MouseMove(20, 140, true, {});
  EXPECT_EQ(View.ItemIndex(), 11);
  EXPECT_EQ(View.TopIndex(), 2);
  EXPECT_EQ(View.LastIndex(), 11);
  // Above the view, the top goes back one to 1, and that item becomes current.
  View.MouseMove(20, -3, true, {});
  EXPECT_EQ(View.ItemIndex(), 1);
  EXPECT_EQ(View.TopIndex(), 1);
}

TEST_F(StringsViewCoreTest, SelectionEdgeCases) {
  Show(3);
  View.SetEnableSelect(true);
  TakeEvents();
  // Three items fill rows 0 to 29, so y 80 hits no item.
  View.MouseDown(20, 80, {});
  EXPECT_EQ(TakeEvents(), "") << "a click below the last item";
  EXPECT_EQ(View.ItemIndex(), 0);
  View.KeyDown(svkUp, {});
  EXPECT_EQ(TakeEvents(), "") << "Up on the first item";
  View.SetItemIndex(-1);
  EXPECT_EQ(View.ItemIndex(), -1);
  // From no current item, Down goes to the first item.
  View.KeyDown(svkDown, {});
  EXPECT_EQ(View.ItemIndex(), 0);
  View.SetSelected(2, true);
  View.SetItemIndex(-1);
  // SetSelected reports only the selection of item 2, without a change event, and SetItemIndex(-1)
  // leaves the selection as it was.
  EXPECT_EQ(TakeEvents(), "+0 changed +2") << "ItemIndex -1 fires nothing";
  EXPECT_EQ(View.Selection(), (std::vector<int>{0, 2}));

  // A disabled view reads nothing as selected and changes nothing.
  Host.IsEnabled = false;
  EXPECT_FALSE(View.GetSelected(2));
  View.SetSelected(1, true);
  // A disabled view reports every item as disabled, including one selected before the host was
  // disabled.
  EXPECT_EQ(View.ItemState(0), static_cast<TOwnerDrawState>(odDisabled));
  Host.IsEnabled = true;
  EXPECT_EQ(View.Selection(), (std::vector<int>{0, 2}));
  EXPECT_EQ(View.ItemState(2), static_cast<TOwnerDrawState>(odSelected));

  View.SetSelected(0, false);
  View.SetSelected(5, true);
  View.SetSelected(9, true);
  TakeEvents();
  View.SetSelected(2, false);
  View.ClearSelection();
  // ClearSelection reports the remaining items in selection order, including 5 and 9, which lie
  // past the three items.
  EXPECT_EQ(TakeEvents(), "-2 -5 -9");
}

TEST_F(StringsViewCoreTest, SelectingAnItemFarBelowJumpsUntilItIsOnTheScreen) {
  Show(1000);
  View.SetEnableSelect(true);
  // Targets above and below the current view, each of which must end on the screen.
  for (int target : {57, 999, 12, 500}) {
    View.SetItemIndex(target);
    EXPECT_TRUE(View.ItemInScreen(target)) << target;
  }
  // With items taller than the screen the item ends at the top.
  View.SetWordWrap(true);
  // 400 characters at 19 a row make about 22 rows, more than the ten the screen holds, so the item
  // can only start at the top.
  Lines.Texts[700] = std::u16string(400, u'x');
  View.SetItemIndex(700);
  EXPECT_EQ(View.TopIndex(), 700);

  // Far below in a huge list: a few screens are laid out, not every page.
  Lines.N = 100'000'000;
  View.ItemsUpdated();
  View.SetTopIndex(0);
  Lines.Reads = 0;
  View.SetItemIndex(90'000'123);
  EXPECT_TRUE(View.ItemInScreen(90'000'123));
  // 55 is five screens of eleven reads each, far fewer than the pages between the top and the
  // target.
  EXPECT_LT(Lines.Reads, 5 * 11);
}

// ---- word wrap ------------------------------------------------------------------

struct WrapCase {
  const char* name;
  std::u16string text;
  // Expected rows after wrapping. Joined, they give back the text with tabs turned into spaces.
  std::vector<std::u16string> rows;
};

// Makes gtest print the case name for a failing parameter.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

// Inherits the core fixture, so every case runs on the same measurer and 200 x 100 view.
class StringsViewWrapTest : public StringsViewCoreTest,
                            public ::testing::WithParamInterface<WrapCase> {};

TEST_P(StringsViewWrapTest, BreaksAtTheLastSpaceOrBetweenCharacters) {
  const WrapCase& c = GetParam();
  Measurer.Wide[u'W'] = 60;
  // 54 pixels less 2 on each side: five characters of 10 pixels.
  TSVRect rect{0, 20, 54, 100};
  TSVStringsArray rows;
  Measurer.WidthCalls = 0;
  // DefaultWrapItem fills rows and rewrites the rect's Bottom to the top plus the height of the
  // rows.
  View.DefaultWrapItem(c.text, rect, {}, rows);
  EXPECT_EQ(rows, c.rows);
  std::u16string joined, expected = c.text;
  for (const auto& r : rows) joined += r;
  for (char16_t& ch : expected) ch = ch == u'\t' ? u' ' : ch;
  EXPECT_EQ(joined, expected) << "rows joined give back the text";
  // Low surrogates are left out of the count, so a surrogate pair is one character, as in the
  // measurer.
  int characters = 0;
  for (size_t i = 0; i < c.text.size(); ++i)
    characters += !(c.text[i] >= 0xDC00 && c.text[i] <= 0xDFFF);
  EXPECT_EQ(Measurer.WidthCalls, characters) << "one measurement per character";
  // Text that yields no rows still takes one 10-pixel row.
  EXPECT_EQ(rect.Bottom, 20 + 10 * static_cast<int>(std::max<size_t>(rows.size(), 1)));
}

// "space that does not fit": "hello" fills all five places, so the space gets a row of its own.
// "wide character first": 'W' cannot fit even alone, so an empty row comes before it. The
// surrogate cases show that a pair never splits: five characters fill a row, and a pair fits in
// the fifth place.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringsViewWrapTest,
    ::testing::Values(
        WrapCase{"empty", u"", {u""}}, WrapCase{"fits", u"abcde", {u"abcde"}},
        WrapCase{"space stays up", u"ab cd ef", {u"ab ", u"cd ef"}},
        WrapCase{"long word", u"abcdefghijkl", {u"abcde", u"fghij", u"kl"}},
        WrapCase{"space that does not fit", u"hello world", {u"hello", u" ", u"world"}},
        WrapCase{"wide character", u"aWb", {u"a", u"W", u"b"}},
        WrapCase{"wide character first", u"Wab", {u"", u"W", u"ab"}},
        WrapCase{"tab as space", u"ab\tcdefg", {u"ab ", u"cdefg"}},
        WrapCase{"surrogate pair kept", u"abcde\U0001F600x", {u"abcde", u"\U0001F600x"}},
        WrapCase{"surrogate pair fits", u"abcd\U0001F600x", {u"abcd\U0001F600", u"x"}}),
    [](const ::testing::TestParamInfo<WrapCase>& info) {
      // Test names allow only letters, digits and underscores, so every other character becomes
      // '_'.
      std::string n = info.param.name;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST_F(StringsViewCoreTest, WrapMeasuresRunsInTheirFont) {
  // A run in a font twice as wide: "ab" + "CD" (20 each) + "e" = 70 pixels.
  TSVFormatInfo run;
  // Pos counts from 1: position 3 with length 2 covers "CD".
  run.Pos = 3;
  run.Len = 2;
  run.FontInfo.FontSize = 20;
  TSVRect rect{0, 0, 54, 100};
  TSVStringsArray rows;
  View.DefaultWrapItem(u"abCDe", rect, {run}, rows);
  // "ab" plus "C" is 40 pixels. "D" would make 60, more than the 50 available, so the row breaks
  // inside the run.
  EXPECT_EQ(rows, (TSVStringsArray{u"abC", u"De"}));
  // The upper row breaks inside the run: its height is the run font's.
  EXPECT_EQ(rect.Bottom, 40 + 10);
}

TEST_F(StringsViewCoreTest, WordWrapLaysOutItemsOverSeveralRows) {
  Lines.Texts[0] = u"one two three four five six seven";
  // The first item has 33 characters. The other items are short "line <i>" texts.
  Show(50);
  View.SetWordWrap(true);
  ASSERT_FALSE(View.HorzScrollAllowed());
  // 196 pixels for text: 19 characters a row.
  EXPECT_EQ(View.Screen()[0].DrawLines,
            (TSVStringsArray{u"one two three four ", u"five six seven"}));
  // Item 0 wraps to two 10-pixel rows, so item 1 starts at pixel 20.
  EXPECT_EQ(View.Screen()[0].DrawRect.Height(), 20);
  EXPECT_EQ(View.Screen()[1].DrawRect.Top, 20);
  // Two rows for item 0 and one each for items 1 to 8 fill the ten rows.
  EXPECT_EQ(View.LastIndex(), 8);
  Host.Scrolls.clear();
  View.LineDown();
  EXPECT_EQ(Host.Scrolls.back(), std::make_pair(0, -20)) << "both rows of the old top leave";
  View.LineUp();
  EXPECT_EQ(Host.Scrolls.back(), std::make_pair(0, 20));
}

// ---- the item painter's layout ---------------------------------------------------------

TEST_F(StringsViewCoreTest, SegmentsFollowRunsAndAlignment) {
  Show(10);
  const TSVRect rect{0, 30, 204, 50};  // text area 2..202
  TSVFormatInfo run;
  // Pos 2 with length 4 covers "bcde", which spans both rows "abc" and "def".
  run.Pos = 2;
  run.Len = 4;  // "bcde", across the row break
  run.FontInfo.FontSize = 20;
  int height = 0, width = 0;
  auto segs = View.DefaultItemSegments(rect, {run}, {u"abc", u"def"}, height, width);
  ASSERT_EQ(segs.size(), 4u);
  EXPECT_EQ(segs[0].Text, u"a");
  EXPECT_EQ(segs[0].RunIndex, -1);
  EXPECT_EQ(segs[1].Text, u"bc");
  EXPECT_EQ(segs[1].RunIndex, 0);
  // "a" is 10 pixels, so the run starts at 2 + 10.
  EXPECT_EQ(segs[1].Left, 12);
  EXPECT_EQ(segs[2].Text, u"de");
  EXPECT_EQ(segs[2].RunIndex, 0);
  EXPECT_EQ(segs[2].Row, 1);
  EXPECT_EQ(segs[3].Text, u"f");
  // "de" in the run font is 40 pixels, so "f" starts at 2 + 40.
  EXPECT_EQ(segs[3].Left, 2 + 40);
  EXPECT_EQ(segs[0].Top, 30 + 1) << "an 8-pixel font is centred in a 10-pixel row";
  // A 40-pixel font centred in a 10-pixel row starts (10 - 40) / 2 = -15 pixels from the row top.
  EXPECT_EQ(segs[1].Top, 30 - 15) << "a 40-pixel font sits above the row";
  EXPECT_EQ(height, 20);
  // width adds up every segment across both rows: "a" 10, "bc" 40, "de" 40, "f" 10.
  EXPECT_EQ(width, 10 + 40 + 40 + 10);

  View.SetAlignment(taRightJustify);
  segs = View.DefaultItemSegments(rect, {}, {u"abcdef"}, height, width);
  // Six characters of 10 pixels end at the right edge of the text area, 202.
  EXPECT_EQ(segs[0].Left, 202 - 60);

  // Centred on a run: the run's middle is the middle of the text area.
  View.SetAlignment(taCenter);
  TSVFormatInfo centred;
  // Position 3 with length 2 covers "cd", so the line splits into "ab", "cd" and "efgh".
  centred.Pos = 3;
  centred.Len = 2;
  centred.Centered = true;
  segs = View.DefaultItemSegments(rect, {centred}, {u"abcdefgh"}, height, width);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[1].Left + segs[1].Width / 2, (2 + 202) / 2);
  segs = View.DefaultItemSegments(rect, {}, {u"abcdefgh"}, height, width);
  // Without a centred run, the 80-pixel line is centred in the 200-pixel text area.
  EXPECT_EQ(segs[0].Left, 2 + (200 - 80) / 2);

  // The horizontal offset moves left-aligned text by whole digit widths.
  View.SetAlignment(taLeftJustify);
  // A line wider than the view leaves room to scroll, so the two CharRight steps move the offset
  // by two digit widths.
  Lines.Texts[0] = std::u16string(100, u'w');
  View.ReDraw();
  View.CharRight();
  View.CharRight();
  segs = View.DefaultItemSegments(rect, {}, {u"abc"}, height, width);
  EXPECT_EQ(segs[0].Left, 2 - 20);
}

TEST_F(StringsViewCoreTest, LabelsWidthRejectsValuesThatLeaveNoRoom) {
  Show(10);
  View.SetShowLabels(true);
  // 0 and negative widths are refused, and so are 194 and 250 in a 200-pixel view. 193 is
  // accepted.
  for (int w : {0, -5, 194, 250}) {
    View.SetLabelsWidth(w);
    EXPECT_EQ(View.LabelsWidth(), 0) << w;
  }
  View.SetLabelsWidth(193);
  EXPECT_EQ(View.LabelsWidth(), 193);
  View.SetLabelsWidth(40);
  // The text starts 2 pixels after the 40-pixel labels column.
  EXPECT_EQ(View.Screen()[0].DrawRect.Left, 42);
  EXPECT_EQ(View.ItemAtPos(10, 5, false), -1) << "the labels column holds no item";
  EXPECT_EQ(View.ItemAtPos(10, 5, true), 10);
}

TEST_F(StringsViewCoreTest, MetricsOnlyGrow) {
  TSVFontInfo big;
  big.FontSize = 30;
  // A run font of size 30 raises the row height to 60 and the digit width to 30.
  View.ApplyFontSizes({big});
  EXPECT_EQ(View.CharHeight(), 60);
  EXPECT_EQ(View.CharWidth(), 30);
  // The default font would give 10-pixel rows, but the larger values are kept, leaving room for
  // one row in 100 pixels.
  View.FontMetricsFromFont();
  EXPECT_EQ(View.CharHeight(), 60);
  EXPECT_EQ(View.MaxLines(), 1);
}

// ---- the widget ----------------------------------------------------------------------------

class StringsViewWidgetTest : public ::testing::Test {
 protected:
  TCountingLines Lines{1000};
  // The real widget. Its core measures with Qt font metrics.
  TStringsView View;

  void SetUp() override {
    // Showing and processing events lets the widget settle at its size before the items are set.
    View.resize(320, 240);
    View.show();
    View.activateWindow();
    QApplication::processEvents();
    View.SetItems(&Lines);
    QApplication::processEvents();
  }
  // The row height is the font's line spacing. The first widget test checks that CharHeight
  // matches it.
  int RowHeight() const { return QFontMetrics(View.font()).lineSpacing(); }
  // The middle of row ARow in viewport coordinates, at x 20 inside the text.
  QPoint RowPoint(int ARow) const { return QPoint(20, ARow * RowHeight() + RowHeight() / 2); }
  void Wheel(QPoint ADelta) {
    // Sends the delta as the angle delta with no pixel delta, straight to the viewport, where the
    // widget handles the wheel.
    QWheelEvent e(QPointF(20, 20), View.viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), ADelta,
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(View.viewport(), &e);
  }
};

TEST_F(StringsViewWidgetTest, KeysScrollByItems) {
  ASSERT_EQ(View.CharHeight(), RowHeight());
  // Only whole rows count, so a partly visible row is not one of them.
  const int rows = View.viewport()->height() / RowHeight();
  Lines.Reads = 0;
  // A synchronous repaint draws the rows already laid out without reading any line.
  View.viewport()->repaint();
  EXPECT_EQ(Lines.Reads, 0) << "painting reads no lines";
  QTest::keyClick(&View, Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(View.TopIndex(), 1);
  EXPECT_EQ(Lines.Reads, static_cast<int>(View.Core().Screen().size()) + 1)
      << "a step reads the visible lines and the one above";
  QTest::keyClick(&View, Qt::Key_PageDown);
  EXPECT_EQ(View.TopIndex(), 1 + rows);
  // The last position shows the last page.
  const int lastTop = 1000 - rows;
  QTest::keyClick(&View, Qt::Key_End);
  EXPECT_EQ(View.TopIndex(), lastTop);
  EXPECT_EQ(View.verticalScrollBar()->value(), lastTop);
  EXPECT_EQ(View.verticalScrollBar()->maximum(), lastTop);
  QTest::keyClick(&View, Qt::Key_Home);
  EXPECT_EQ(View.TopIndex(), 0);
  // Scroll bar actions reach the core, so the top follows the bar to its maximum and back by one
  // page.
  View.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(View.TopIndex(), lastTop);
  View.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(View.TopIndex(), lastTop - rows);
  Lines.Texts[502] = std::u16string(200, u'w');
  View.verticalScrollBar()->setSliderPosition(500);  // the thumb dragged
  EXPECT_EQ(View.TopIndex(), 500);
  ASSERT_TRUE(View.horizontalScrollBar()->isVisible());
  // Each single step of the horizontal bar is one digit width of offset.
  View.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  View.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(View.Core().LeftOffset(), 2);
  EXPECT_EQ(View.horizontalScrollBar()->value(), 2);
  View.SetWordWrap(true);
  QApplication::processEvents();
  EXPECT_FALSE(View.horizontalScrollBar()->isVisible()) << "no sideways scrolling with word wrap";
}

TEST_F(StringsViewWidgetTest, AModifierAloneDoesNothing) {
  View.Core().SetEnableSelect(true);
  View.Core().SetMultiSelect(true);
  View.Core().SetExtendedSelect(true);
  // Sets up the current and selected item before the counters are connected, so this click is not
  // counted.
  QTest::mouseClick(View.viewport(), Qt::LeftButton, {}, RowPoint(2));
  int events = 0;
  QObject::connect(&View, &TStringsView::ItemChanged, [&] { ++events; });
  QObject::connect(&View, &TStringsView::ItemSelection, [&] { ++events; });
  for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta}) {
    QTest::keyClick(&View, key);
  }
  EXPECT_EQ(events, 0);
  EXPECT_EQ(View.ItemIndex(), 2);
  EXPECT_EQ(View.Core().Selection(), std::vector<int>{2});
  EXPECT_EQ(View.TopIndex(), 0);
}

TEST_F(StringsViewWidgetTest, ClicksSelectWithTheirModifiers) {
  View.Core().SetEnableSelect(true);
  View.Core().SetMultiSelect(true);
  View.Core().SetExtendedSelect(true);
  std::vector<std::pair<bool, int>> selection;
  QObject::connect(&View, &TStringsView::ItemSelection,
                   [&](bool ASelected, int AIndex) { selection.emplace_back(ASelected, AIndex); });
  QTest::mouseClick(View.viewport(), Qt::LeftButton, {}, RowPoint(3));
  QTest::mouseClick(View.viewport(), Qt::LeftButton, Qt::ShiftModifier, RowPoint(5));
  QTest::mouseClick(View.viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(4));
  // The Shift click selects 4, 5 and then anchor 3. The Ctrl click removes 4, leaving {5, 3}.
  EXPECT_EQ(View.Core().Selection(), (std::vector<int>{5, 3}));
  EXPECT_EQ(selection.front(), std::make_pair(true, 3));
  EXPECT_EQ(selection.back(), std::make_pair(false, 4));
  QTest::keyClick(&View, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(View.ItemIndex(), 5);
  // Shift+Down from 4 to 5 selects only 5, because anchor 4 was unselected.
  EXPECT_EQ(View.Core().Selection(), (std::vector<int>{5})) << "anchor 4 not selected";
}

TEST_F(StringsViewWidgetTest, TheWheelScrollsOnlyWithVerticalMovement) {
  Wheel(QPoint(0, -120));
  EXPECT_EQ(View.TopIndex(), 1);
  // A purely horizontal wheel delta does not move the top.
  Wheel(QPoint(120, 0));
  EXPECT_EQ(View.TopIndex(), 1);
  // A delta of 15, an eighth of a notch, still moves the view up one item.
  Wheel(QPoint(0, 15));
  EXPECT_EQ(View.TopIndex(), 0);
}

TEST_F(StringsViewWidgetTest, AStepDownMovesThePictureUpByOneRow) {
  const int h = RowHeight();
  const QImage before = View.viewport()->grab().toImage();
  QTest::keyClick(&View, Qt::Key_Down);
  QApplication::processEvents();
  const QImage after = View.viewport()->grab().toImage();
  ASSERT_EQ(before.size(), after.size());
  const int rows = before.height() / h;
  ASSERT_GE(rows, 3);
  // The text is really there: row 1 holds pixels other than the background.
  const QRgb background = View.Color().rgb();
  int ink = 0;
  for (int y = h; y < 2 * h; ++y) {
    for (int x = 0; x < before.width(); ++x) ink += before.pixel(x, y) != background;
  }
  EXPECT_GT(ink, 20);
  // Every row but the last must be the row one row-height lower in the old picture. The freed
  // bottom row is not compared.
  for (int y = 0; y < (rows - 1) * h; ++y) {
    for (int x = 0; x < before.width(); ++x) {
      ASSERT_EQ(after.pixel(x, y), before.pixel(x, y + h)) << "x " << x << " y " << y;
    }
  }
}

// What the screen shows after partial repaints (moved pixels and repainted
// strips) must equal a full paint of the new state.
TEST_F(StringsViewWidgetTest, PartialRepaintsShowTheSameAsAFullPaint) {
  View.Core().SetEnableSelect(true);
  View.setFocus();
  QApplication::processEvents();
  // Grabs what the window actually shows after the updates, cut to the viewport, and converts it
  // to the format of the fresh paint for comparison.
  auto shown = [&] {
    QApplication::processEvents();
    const QPoint origin = View.viewport()->mapTo(View.window(), QPoint(0, 0));
    return View.screen()
        ->grabWindow(View.window()->winId(), origin.x(), origin.y(), View.viewport()->width(),
                     View.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  };
  // Renders the viewport again from its current state for comparison.
  auto painted = [&] {
    return View.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  const int rows = View.viewport()->height() / RowHeight();
  // Lines wider than the view on the first screens, short ones after.
  for (int i = 0; i < 2 * rows; ++i) Lines.Texts[i] = u"wide " + std::u16string(100, u'w');
  // The line texts changed behind the core, so it lays out again.
  View.ReDraw();
  struct Step {
    const char* name;
    std::function<void()> act;
  } steps[] = {
      {"scroll down one item", [&] { View.Core().LineDown(); }},
      {"scroll up one item", [&] { View.Core().LineUp(); }},
      {"scroll right", [&] { QTest::keyClick(&View, Qt::Key_Right); }},
      {"select by click",
       [&] { QTest::mouseClick(View.viewport(), Qt::LeftButton, {}, RowPoint(3)); }},
      {"select by key", [&] { QTest::keyClick(&View, Qt::Key_Down); }},
      {"select past the last row", [&] { View.SetItemIndex(rows + 1); }},
  };
  // The steps run in order on one widget, and each compares the screen with a fresh paint.
  for (const Step& step : steps) {
    step.act();
    const QImage onScreen = shown();
    ASSERT_FALSE(onScreen.isNull()) << step.name;
    EXPECT_TRUE(onScreen == painted()) << step.name;
  }
  EXPECT_GT(View.Core().LeftOffset(), 0);
  EXPECT_GT(View.TopIndex(), 0);
  // Down to short lines, the text comes back sideways into view.
  View.Core().PageDown();
  View.Core().PageDown();
  EXPECT_EQ(View.Core().LeftOffset(), 0);
  EXPECT_TRUE(shown() == painted()) << "paged down to short lines";
}

TEST_F(StringsViewWidgetTest, AFontChangeOnlyRaisesTheRowHeight) {
  const int oldRow = View.CharHeight();
  QFont big = View.font();
  big.setPointSize(big.pointSize() * 2);
  View.setFont(big);
  const int bigRow = QFontMetrics(big).lineSpacing();
  ASSERT_GT(bigRow, oldRow);
  EXPECT_EQ(View.CharHeight(), bigRow);
  // The viewport now fits only as many rows of the new height as its height holds.
  EXPECT_EQ(View.Core().MaxLines(), View.viewport()->height() / bigRow);
  QFont small = big;
  // A quarter of the doubled size is smaller than the original font, yet the row height stays at
  // the doubled value.
  small.setPointSize(big.pointSize() / 4);
  View.setFont(small);
  EXPECT_EQ(View.CharHeight(), bigRow);
}

// Full blocks give pixels of the pure text colour; the run is the first block.
TEST_F(StringsViewWidgetTest, ItemColoursFollowTheStateAndRunColoursAreBgr) {
  // The low byte is red: 0x000000FF paints pure red, and 0x00804020 gives red 0x20, green 0x40,
  // blue 0x80.
  EXPECT_EQ(View.ColorToRGB(0x000000FF), QColor(255, 0, 0));
  EXPECT_EQ(View.ColorToRGB(0x00804020), QColor(0x20, 0x40, 0x80));
  const int h = View.CharHeight();
  // Draws two full blocks separated by a space into a grey image the height of a row, in the given
  // state. The run colours the first block red.
  auto paint = [&](TOwnerDrawState AState) {
    QImage image(200, h, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    painter.setFont(View.font());
    TSVFormatInfo run;
    run.Pos = 1;
    run.Len = 1;
    run.FontInfo.FontColor = 0x000000FF;
    int height = 0, width = 0;
    View.DefaultDrawItem(painter, {0, 0, 200, h}, height, width, {run}, 0, {u"\u2588 \u2588"},
                         AState);
    return image;
  };
  auto has = [](const QImage& AImage, const QColor& AColor) {
    for (int y = 0; y < AImage.height(); ++y) {
      for (int x = 0; x < AImage.width(); ++x) {
        if (AImage.pixel(x, y) == AColor.rgb()) return true;
      }
    }
    return false;
  };
  // Expected run colour on a selected item: each channel of the run colour XORed with the item
  // text colour.
  auto xored = [](const QColor& a, const QColor& b) {
    return QColor(a.red() ^ b.red(), a.green() ^ b.green(), a.blue() ^ b.blue());
  };
  const QPalette& pal = View.palette();
  const QColor red(255, 0, 0), text = pal.color(QPalette::Text);
  struct Case {
    const char* name;
    TOwnerDrawState state;
    bool focus;
    QColor back, itemText, runColour;
  } cases[] = {
      {"plain", 0, false, View.Color(), text, red},
      {"selected", odSelected, false, pal.color(QPalette::Button), text, xored(red, text)},
      {"selected with focus", odSelected, true, pal.color(QPalette::Highlight),
       pal.color(QPalette::HighlightedText), xored(red, pal.color(QPalette::HighlightedText))},
      {"disabled", odDisabled, false, View.Color(), pal.color(QPalette::Disabled, QPalette::Text),
       red},
  };
  for (const Case& c : cases) {
    // Focus decides the selected colours, so it is set or cleared per case and checked before
    // painting.
    c.focus ? View.setFocus() : View.clearFocus();
    QApplication::processEvents();
    ASSERT_EQ(View.hasFocus(), c.focus) << c.name;
    const QImage image = paint(c.state);
    // The pixel at x 199 lies past the drawn text and shows the item background.
    EXPECT_EQ(image.pixel(199, h / 2), c.back.rgb()) << c.name;
    EXPECT_TRUE(has(image, c.itemText)) << c.name;
    EXPECT_TRUE(has(image, c.runColour)) << c.name;
  }
}

TEST_F(StringsViewWidgetTest, LabelsStandInTheirColumn) {
  // Every item reads "text" and carries a right-aligned full-block label.
  View.SetOnFormatItem([](int, std::u16string& AText, TSVFormatArray&, TSVLabelInfo& ALabel) {
    AText = u"text";
    ALabel.Text = u"\u2588";
    ALabel.Alignment = taRightJustify;
  });
  View.Core().SetShowLabels(true);
  View.Core().SetLabelsWidth(60);
  ASSERT_TRUE(View.Core().HasLabels());
  // The text starts 2 pixels after the 60-pixel labels column.
  EXPECT_EQ(View.Core().Screen()[0].DrawRect.Left, 62);
  const QImage image = View.viewport()->grab().toImage();
  const QColor text = View.palette().color(QPalette::Text);
  // Lists the x positions in [AFrom, ATo) where the first row holds a pixel of the text colour.
  auto inkColumns = [&](int AFrom, int ATo) {
    std::vector<int> xs;
    for (int x = AFrom; x < ATo; ++x) {
      for (int y = 0; y < RowHeight(); ++y) {
        if (image.pixel(x, y) == text.rgb()) {
          xs.push_back(x);
          break;
        }
      }
    }
    return xs;
  };
  const std::vector<int> label = inkColumns(0, 56);
  ASSERT_FALSE(label.empty());
  EXPECT_GT(label.front(), 30) << "the label is right-aligned";
  // x 58 in row 5, below any label text, is the separator drawn in the Mid colour.
  EXPECT_EQ(image.pixel(58, RowHeight() * 5), View.palette().color(QPalette::Mid).rgb())
      << "the separator runs down the whole column";
  EXPECT_FALSE(inkColumns(62, 120).empty()) << "the text starts after the column";
}

TEST_F(StringsViewWidgetTest, WithoutAListOnlyTheBackgroundShows) {
  // With no list set, painting must draw nothing but the background.
  View.SetItems(nullptr);
  const QImage image = View.viewport()->grab().toImage();
  const QRgb background = View.Color().rgb();
  int other = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) other += image.pixel(x, y) != background;
  }
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace tessary
