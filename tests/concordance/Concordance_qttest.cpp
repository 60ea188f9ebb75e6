// The concordance without its window: lines found in a small real corpus
// (UTF-16 files indexed by the tokenizer), their text and context read from
// the files, the sort orders, the export text and file, and the pages that
// PrintString draws on a recording printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/ConcordanceCorpus.h"
#include "concordance/Concordance.h"
#include "concordance/HitSearch.h"
#include "concordance/PrintString.h"
#include "index/IndexFileBytes.h"
#include "index/IndexLifecycle.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"

namespace tessary {
namespace {

using test::ConcordanceCorpus;

// What a line is expected to be.
struct LineCase {
  int File;
  int First, Last;     // corpus positions
  int64_t Begin, End;  // character offsets in the file
  int LineNo;
  std::u16string Text;
  int BeginOfMatch, EndOfMatch;
};

void ExpectLines(const TConcordance& c, const std::vector<LineCase>& expected) {
  ASSERT_EQ(c.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < c.Count(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    const TConcordanceLine& line = c.Line(i);
    const LineCase& e = expected[static_cast<size_t>(i)];
    EXPECT_EQ(line.Data.FileIndex, e.File);
    EXPECT_EQ(line.Data.FirstIndex, e.First);
    EXPECT_EQ(line.Data.LastIndex, e.Last);
    EXPECT_EQ(line.Data.BeginFilePos, e.Begin);
    EXPECT_EQ(line.Data.EndFilePos, e.End);
    EXPECT_EQ(line.Data.LineNo, e.LineNo);
    EXPECT_EQ(platform::Utf16ToUtf8(line.Text), platform::Utf16ToUtf8(e.Text));
    EXPECT_EQ(line.Data.BeginOfMatch, e.BeginOfMatch);
    EXPECT_EQ(line.Data.EndOfMatch, e.EndOfMatch);
    EXPECT_EQ(line.Data.Order, i);
  }
}

using test::kShort;
using test::kWine;

class ConcordanceLinesTest : public ::testing::Test {
 protected:
  ConcordanceCorpus corpus;
};

TEST_F(ConcordanceLinesTest, OneAndTwoWordRowsAreFoundInEveryFileWithTheirText) {
  corpus.Load({{"wine.txt", kWine}, {"short.txt", kShort}});
  struct Case {
    const char* Name;
    std::vector<std::u16string_view> Words;
    std::vector<LineCase> Lines;
  };
  for (const Case& k : std::vector<Case>{
           {"one word",
            {u"wine"},
            {
                // At offset 8 the left context is all there is before it.
                {0, 2, 2, 8, 12, 1, u"The red wine is good. Red wine and red wine again; white wi",
                 9, 12},
                {0, 6, 6, 27, 31, 2,
                 u"The red wine is good. Red wine and red wine again; white wine.", 27, 30},
                {0, 9, 9, 43, 47, 4,
                 u"The red wine is good. Red wine and red wine again; white wine.", 40, 43},
                // 51 characters before offset 61, three of them carriage returns
                // that are dropped, and a line feed after a space that goes.
                {0, 12, 12, 61, 65, 4, u"ne is good. Red wine and red wine again; white wine.", 48,
                 51},
                // The capitalised "Wine" is another token; the right context
                // stops at the end of the file.
                {1, 15, 15, 10, 14, 1, u"Wine, red wine.", 11, 14},
            }},
           {"two words",
            {u"red", u"wine"},
            {
                {0, 1, 2, 4, 12, 1, u"The red wine is good. Red wine and red wine again; white wi",
                 5, 12},
                // "red" CR LF CR LF "wine" is one space in the line.
                {0, 8, 9, 36, 47, 2,
                 u"The red wine is good. Red wine and red wine again; white wine.", 36, 43},
                {1, 14, 15, 6, 14, 1, u"Wine, red wine.", 7, 14},
            }},
       }) {
    SCOPED_TRACE(k.Name);
    TConcordance c(ConcordanceCorpus::Words(k.Words));
    c.BuildWholeList();
    ExpectLines(c, k.Lines);
  }
}

TEST_F(ConcordanceLinesTest, RowsComeInRowOrderThenFileThenPosition) {
  corpus.Load({{"wine.txt", kWine}, {"short.txt", kShort}});
  TConcordance c(ConcordanceCorpus::Rows({{{ConcordanceCorpus::Id(u"white")}},
                                          {{ConcordanceCorpus::Id(u"Red")}},
                                          {{ConcordanceCorpus::Id(u"Wine")}},
                                          {{ConcordanceCorpus::Id(u"again")}}}));
  c.BuildWholeList();
  std::vector<int> firsts;
  for (const TConcordanceLine& l : ConcordanceCorpus::Lines(c)) firsts.push_back(l.Data.FirstIndex);
  EXPECT_EQ(firsts, (std::vector<int>{11, 5, 13, 10}));
}

TEST_F(ConcordanceLinesTest, HitAtTheStartOfAFileAndLongContextsAreCut) {
  const std::u16string before(60, u'x');
  const std::u16string after(60, u'y');
  corpus.Load({{"start.txt", u"wine " + before + u" wine " + after}});
  TConcordance c(ConcordanceCorpus::Words({u"wine"}));
  c.BuildWholeList();
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Line(0).Data.BeginOfMatch, 1);
  EXPECT_EQ(c.Line(0).Text, u"wine " + before.substr(0, 50));
  EXPECT_EQ(c.Line(1).Data.BeginOfMatch, 52);
  EXPECT_EQ(c.Line(1).Text, u"x" + before.substr(0, 49) + u" wine " + after.substr(0, 50));
}

TEST_F(ConcordanceLinesTest, OccurrencesNeverOverlapAndAFailedAttemptResumesAfterItsStart) {
  corpus.Load({{"a.txt", u"a a a"}, {"b.txt", u"a a b"}});
  const int32_t a = ConcordanceCorpus::Id(u"a"), b = ConcordanceCorpus::Id(u"b");
  TConcordance c(ConcordanceCorpus::Rows({{{a, a}}, {{a, b}}}));
  c.BuildWholeList();
  ASSERT_EQ(c.Count(), 3);
  // a a in "a a a" once, a a in "a a b" once, then a b from its second token;
  // nothing reaches from one file into the next.
  EXPECT_EQ(c.Line(0).Data.FirstIndex, 0);
  EXPECT_EQ(c.Line(0).Data.LastIndex, 1);
  EXPECT_EQ(c.Line(1).Data.FirstIndex, 3);
  EXPECT_EQ(c.Line(2).Data.FirstIndex, 4);
  EXPECT_EQ(c.Line(2).Data.LastIndex, 5);
  EXPECT_EQ(c.Line(2).Text, u"a a b");
  EXPECT_EQ(c.Line(2).Data.BeginOfMatch, 3);
}

TEST_F(ConcordanceLinesTest, GapMatchesAnyWordAndShorterRowsMatchTheirWords) {
  corpus.Load({{"wine.txt", kWine}});
  const int32_t red = ConcordanceCorpus::Id(u"red"), wine = ConcordanceCorpus::Id(u"wine");
  struct Case {
    const char* Name;
    ConcordanceCorpus::Row Row;
    std::vector<int> Firsts;
  };
  for (const Case& k : std::vector<Case>{
           {"gap then wine", {{-2, wine}}, {1, 5, 8, 11}},
           {"red then gap", {{red, -2}}, {1, 8}},
           // A row of a full extract ends in -1: its two words are looked for.
           {"red wine, shorter than the span", {{red, wine, -1}}, {1, 8}},
           {"nothing but the end", {{-1, -1}}, {}},
       }) {
    SCOPED_TRACE(k.Name);
    TConcordance c(ConcordanceCorpus::Rows({k.Row}));
    c.BuildWholeList();
    std::vector<int> firsts;
    for (const TConcordanceLine& l : ConcordanceCorpus::Lines(c))
      firsts.push_back(l.Data.FirstIndex);
    EXPECT_EQ(firsts, k.Firsts);
  }
}

TEST(MarkupLinesTest, MarkupTagsBreakASequenceUnlessTheyAreSkipped) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "tags skipped" : "tags counted");
    ConcordanceCorpus local;
    Config->Skip_Normal_Tags = skip;
    local.Load({{"tags.txt", u"red <b>wine</b> and red wine"}});
    TConcordance c(ConcordanceCorpus::Words({u"red", u"wine"}));
    c.BuildWholeList();
    std::vector<std::u16string> hits;
    for (const TConcordanceLine& l : ConcordanceCorpus::Lines(c)) {
      hits.push_back(
          l.Text.substr(l.Data.BeginOfMatch - 1, l.Data.EndOfMatch - l.Data.BeginOfMatch + 1));
    }
    if (skip) {
      EXPECT_EQ(hits, (std::vector<std::u16string>{u"red <b>wine", u"red wine"}));
    } else {
      EXPECT_EQ(hits, (std::vector<std::u16string>{u"red wine"}));
    }
  }
}

TEST_F(ConcordanceLinesTest, EmptyListAndAbsentRowsGiveNoLines) {
  corpus.Load({{"wine.txt", kWine}});
  TConcordance none(ConcordanceCorpus::Rows({}));
  none.BuildWholeList();
  EXPECT_EQ(none.Count(), 0);
  TConcordance absent(ConcordanceCorpus::Words({u"wine", u"The"}));
  absent.BuildWholeList();
  EXPECT_EQ(absent.Count(), 0);
  EXPECT_THROW(absent.Line(0), EError);
}

// A corpus of a few words in a fixed pseudo-random order, with markup tags,
// part-of-speech tags on some words and line breaks, so that rows overlap,
// repeat, cross line ends and meet tags everywhere. Each of the words a, b,
// c, A and d stands at about every sixth position; e, the word of rare rows,
// at about one in forty.
std::u16string MixedText(uint32_t ASeed, int AWords) {
  static const char16_t* const kWords[] = {u"a", u"b", u"c", u"A", u"d"};
  std::u16string text;
  uint32_t x = ASeed;
  for (int i = 0; i < AWords; ++i) {
    x = x * 1103515245u + 12345u;
    const uint32_t r = (x >> 16) % 40;
    text += r == 39 ? u"e" : kWords[r % 5];
    if (r % 7 == 0) text += u"_N";
    if (r % 11 == 0) text += u"_V";
    text += r % 13 == 0 ? u" <p> " : (r % 17 == 0 ? u"\r\n\r\n" : u" ");
  }
  return text;
}

// Lines found on ACores cores in ARanges ranges of the corpus while it lives.
struct TRangesOnCores {
  explicit TRangesOnCores(int ARanges, int ACores = 3) {
    platform::SetCoresForWork(ACores);
    concordance::SetHitSearchRanges(ARanges);
  }
  ~TRangesOnCores() {
    concordance::SetHitSearchRanges(0);
    platform::SetCoresForWork(0);
  }
  TRangesOnCores(const TRangesOnCores&) = delete;
  TRangesOnCores& operator=(const TRangesOnCores&) = delete;
};

// Every row on its own, the way the lines were found before they were found
// for all rows in one pass.
std::vector<TConcordanceLine> RowByRow(TConcordance& c) {
  c.ClearList();
  for (int row = 0; row < c.ColList()->Count(); ++row) c.BuildList(row);
  std::vector<TConcordanceLine> lines = ConcordanceCorpus::Lines(c);
  c.ClearList();
  return lines;
}

TEST(OnePassLinesTest, AllRowsTogetherGiveTheLinesOfEachRowInTurn) {
  for (const bool skipTags : {false, true}) {
    for (const bool tagged : {false, true}) {
      SCOPED_TRACE(std::string(skipTags ? "markup skipped" : "markup counted") +
                   (tagged ? ", tagged" : ""));
      ConcordanceCorpus local;
      Config->Skip_Normal_Tags = skipTags;
      if (tagged) Config->WordTag = wtEmbeded;
      local.Load({{"one.txt", MixedText(1, 900)},
                  {"two.txt", MixedText(2, 700)},
                  {"three.txt", u"a"},
                  {"four.txt", MixedText(4, 600)}});
      const int32_t a = ConcordanceCorpus::Id(u"a"), b = ConcordanceCorpus::Id(u"b");
      const int32_t c = ConcordanceCorpus::Id(u"c"), d = ConcordanceCorpus::Id(u"d");
      const int32_t up = ConcordanceCorpus::Id(u"A"), e = ConcordanceCorpus::Id(u"e");
      std::vector<ConcordanceCorpus::Row> rows;
      // Every pair of words, and the same rows again.
      for (const int32_t x : {a, b, c, d, up})
        for (const int32_t y : {a, b, c, d, up}) rows.push_back({{x, y}});
      rows.push_back({{a, b}});
      // Repeated words overlap; gaps first, inside and last; a shorter row.
      for (const ConcordanceCorpus::Row& r : std::vector<ConcordanceCorpus::Row>{
               {{a, a, a}}, {{-2, b}}, {{a, -2, c}}, {{b, -2}}, {{-2, -2}}, {{c}}, {{d, a, b, c}},
               {{e}}, {{e, -2}}, {{e, a}}})
        rows.push_back(r);
      if (tagged) {
        const int32_t n = ConcordanceCorpus::Tag(u"N"), v = ConcordanceCorpus::Tag(u"V");
        for (const ConcordanceCorpus::Row& r : std::vector<ConcordanceCorpus::Row>{
                 {{a, b}, {n, -1}}, {{a, b}, {-1, -1}}, {{a, b}, {v, n}}, {{b, -2}, {n, v}}})
          rows.push_back(r);
      }
      // All rows (a gap first: every position is tried), the rows that
      // start with a word and those that start with a (frequent words: the
      // positions that hold them are found by reading every position), and
      // those that start with the rare e (the positions listed for it).
      for (const int chosen : {0, 1, 2, 3}) {
        SCOPED_TRACE("rows " + std::to_string(chosen));
        std::vector<ConcordanceCorpus::Row> some;
        for (const ConcordanceCorpus::Row& r : rows)
          if (chosen == 0 || (chosen == 1 && r.Words[0] != -2) ||
              (chosen == 2 && r.Words[0] == a) || (chosen == 3 && r.Words[0] == e))
            some.push_back(r);
        TConcordance conc(ConcordanceCorpus::Rows(some));
        const std::vector<TConcordanceLine> expected = RowByRow(conc);
        ASSERT_GT(expected.size(), chosen == 3 ? 60u : 250u);
        // In one walk, and in ranges on three cores: a few, so many that lines
        // of a range reach into the next and overlap lines of their rows
        // there, and one a position, so that lines reach over whole ranges.
        for (const int ranges : {1, 7, 500, 5000}) {
          SCOPED_TRACE(std::to_string(ranges) + " ranges");
          {
            const TRangesOnCores on(ranges);
            ASSERT_TRUE(conc.BuildWholeList());
          }
          ASSERT_EQ(conc.Count(), static_cast<int>(expected.size()));
          for (int i = 0; i < conc.Count(); ++i) {
            const TConcordanceLine& got = conc.Line(i);
            const TConcordanceLine& want = expected[static_cast<size_t>(i)];
            const TListItemData &g = got.Data, &w = want.Data;
            ASSERT_TRUE(got.Text == want.Text && g.BeginOfMatch == w.BeginOfMatch &&
                        g.EndOfMatch == w.EndOfMatch && g.FirstIndex == w.FirstIndex &&
                        g.LastIndex == w.LastIndex && g.FileIndex == w.FileIndex &&
                        g.BeginFilePos == w.BeginFilePos && g.EndFilePos == w.EndFilePos &&
                        g.Order == w.Order && g.LineNo == w.LineNo)
                << "line " << i << ": " << platform::Utf16ToUtf8(got.Text) << " | "
                << platform::Utf16ToUtf8(want.Text);
          }
        }

        // Every sort order is the stable order that CompareItems defines.
        const std::vector<std::vector<TSortOptions>> orders = {{{soRight, 1}},
                                                               {{soLeft, 2}, {soMatch, 0}},
                                                               {{soMatch, 0}},
                                                               {{soLeft, 1}, {soRight, 2}}};
        for (const auto& sorts : orders) {
          std::vector<int> byCompare(static_cast<size_t>(conc.Count()));
          for (int i = 0; i < conc.Count(); ++i) byCompare[static_cast<size_t>(i)] = i;
          conc.Sorts = sorts;
          std::stable_sort(byCompare.begin(), byCompare.end(),
                           [&](int x, int y) { return conc.CompareItems(x, y) < 0; });
          std::vector<int> want;
          for (const int i : byCompare) want.push_back(conc.Line(i).Data.Order);
          ASSERT_TRUE(conc.SortList());
          std::vector<int> got;
          for (const TConcordanceLine& l : ConcordanceCorpus::Lines(conc))
            got.push_back(l.Data.Order);
          EXPECT_EQ(got, want);
        }
      }
    }
  }
}

TEST(OnePassLinesTest, TheFirstRowsLinesAreThereWhileTheRestAreFound) {
  for (const auto& [oneRow, ranges] :
       std::vector<std::pair<bool, int>>{{true, 1}, {false, 1}, {true, 9}, {false, 9}}) {
    SCOPED_TRACE(std::string(oneRow ? "one row" : "three rows") + ", " + std::to_string(ranges) +
                 " ranges");
    std::optional<TRangesOnCores> on(std::in_place, ranges);
    ConcordanceCorpus local;
    local.Load({{"one.txt", MixedText(1, 900)}, {"two.txt", MixedText(2, 700)}});
    const int32_t a = ConcordanceCorpus::Id(u"a"), b = ConcordanceCorpus::Id(u"b");
    std::vector<ConcordanceCorpus::Row> rows{{{a, b}}};
    if (!oneRow) rows.insert(rows.end(), {{{b}}, {{a}}});
    TConcordance conc(ConcordanceCorpus::Rows(rows));
    // What the lines were each time the search told how far it was.
    std::vector<std::vector<TConcordanceLine>> seen;
    ASSERT_TRUE(conc.BuildWholeList([&](int64_t, int64_t) {
      seen.push_back(ConcordanceCorpus::Lines(conc));
      return true;
    }));
    on.reset();
    const std::vector<TConcordanceLine> last = ConcordanceCorpus::Lines(conc);
    // The lines of a, b alone: all of them were there, and no others, before
    // the lines of the other rows were put in their places.
    TConcordance first(ConcordanceCorpus::Rows({rows[0]}));
    first.BuildWholeList();
    ASSERT_GT(first.Count(), 0);
    bool firstRowSeen = false;
    for (const std::vector<TConcordanceLine>& lines : seen) {
      firstRowSeen = firstRowSeen || lines.size() == static_cast<size_t>(first.Count());
      ASSERT_LE(lines.size(), last.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].Text, last[i].Text) << i;
        ASSERT_EQ(lines[i].Data.FirstIndex, last[i].Data.FirstIndex) << i;
        ASSERT_EQ(lines[i].Data.Order, last[i].Data.Order) << i;
      }
    }
    EXPECT_TRUE(firstRowSeen);
  }
}

TEST(OnePassLinesTest, StoppingLeavesNoLinesOrTheOrderBefore) {
  ConcordanceCorpus local;
  local.Load({{"one.txt", MixedText(1, 400)}});
  TConcordance conc(ConcordanceCorpus::Rows({{{ConcordanceCorpus::Id(u"a"), -2}}}));
  int calls = 0;
  EXPECT_FALSE(conc.BuildWholeList([&](int64_t, int64_t) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(conc.Count(), 0);
  ASSERT_TRUE(conc.BuildWholeList([](int64_t ADone, int64_t ATotal) { return ADone <= ATotal; }));
  const int all = conc.Count();
  ASSERT_GT(all, 10);
  {
    // In ranges on the cores, stopped at each of the times it tells how far
    // it is: while the first range is walked, while the calling thread walks
    // others or waits for them, and before the end.
    const TRangesOnCores on(9);
    int stops = 0;
    for (int stopAt = 1;; ++stopAt) {
      SCOPED_TRACE("stopped at call " + std::to_string(stopAt));
      calls = 0;
      const bool built = conc.BuildWholeList([&](int64_t ADone, int64_t ATotal) {
        EXPECT_LE(ADone, ATotal);
        return ++calls < stopAt;
      });
      EXPECT_EQ(conc.Count(), built ? all : 0);
      if (built) break;
      ++stops;
    }
    EXPECT_GE(stops, 2);
  }
  conc.Sorts = {{soRight, 1}};
  EXPECT_FALSE(conc.SortList([](int64_t, int64_t) { return false; }));
  for (int i = 0; i < conc.Count(); ++i) EXPECT_EQ(conc.Line(i).Data.Order, i);
}

TEST(OnePassLinesTest, ALongSearchTellsHowFarItIsAndStopsMidway) {
  ConcordanceCorpus local;
  // Long enough that the places listed for e are told of twice midway.
  local.Load({{"long.txt", MixedText(7, 200000)}});
  const int32_t a = ConcordanceCorpus::Id(u"a"), b = ConcordanceCorpus::Id(u"b");
  const int32_t e = ConcordanceCorpus::Id(u"e");
  struct Case {
    const char* Name;
    ConcordanceCorpus::Row Row;
  };
  // At every position (a gap first: each place's walk reads on past it),
  // at the positions that hold a frequent word, and at the places listed for
  // a rare one.
  for (const Case& k : std::vector<Case>{{"every position", {{-2, a}}},
                                         {"a frequent first word", {{a, b}}},
                                         {"listed places", {{e, -2}}}}) {
    SCOPED_TRACE(k.Name);
    TConcordance conc(ConcordanceCorpus::Rows({k.Row}));
    int midway = 0;
    ASSERT_TRUE(conc.BuildWholeList([&](int64_t ADone, int64_t ATotal) {
      EXPECT_LE(ADone, ATotal);
      midway += ADone > 0 && ADone < ATotal;
      return true;
    }));
    const int all = conc.Count();
    EXPECT_GE(midway, 2);
    int calls = 0;
    EXPECT_FALSE(conc.BuildWholeList([&](int64_t, int64_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(conc.Count(), 0);
    ASSERT_TRUE(conc.BuildWholeList());
    EXPECT_EQ(conc.Count(), all);
  }
}

// While the lines are looked for in ranges, the count of lines found takes in
// what every range has found so far, not only the lines the list may show
// yet: it grows with each range walked and holds all lines by the time every
// place has been walked. On one core the ranges are walked one after the
// other, each telling once how far the search is.
TEST(OnePassLinesTest, TheCountOfLinesFoundGrowsWithEveryRange) {
  ConcordanceCorpus local;
  local.Load({{"long.txt", MixedText(7, 120000)}});
  const int32_t a = ConcordanceCorpus::Id(u"a"), b = ConcordanceCorpus::Id(u"b");
  const int32_t c = ConcordanceCorpus::Id(u"c"), e = ConcordanceCorpus::Id(u"e");
  struct Case {
    const char* Name;
    std::vector<ConcordanceCorpus::Row> Rows;
  };
  // At the positions that hold frequent first words, at the places listed
  // for a rare one and at every position; one row (the list shows the first
  // range's lines meanwhile) and two (the first row's lines of the first
  // range).
  for (const Case& k : std::vector<Case>{{"one row, frequent words", {{{a, b}}}},
                                         {"two rows, frequent words", {{{a, b}}, {{c}}}},
                                         {"one row, listed places", {{{e, -2}}}},
                                         {"two rows, listed places", {{{e, -2}}, {{e}}}},
                                         {"every position", {{{-2, a}}, {{c}}}}}) {
    for (const int cores : {1, 3}) {
      SCOPED_TRACE(std::string(k.Name) + ", " + std::to_string(cores) + " cores");
      TConcordance conc(ConcordanceCorpus::Rows(k.Rows));
      struct Told {
        int64_t Done, Total;
        int Found, Count;
      };
      std::vector<Told> told;
      {
        const TRangesOnCores on(12, cores);
        ASSERT_TRUE(conc.BuildWholeList([&](int64_t ADone, int64_t ATotal) {
          told.push_back({ADone, ATotal, conc.Found(), conc.Count()});
          return true;
        }));
      }
      const int all = conc.Count();
      ASSERT_GT(all, 1000);
      EXPECT_EQ(conc.Found(), all);
      std::vector<int> midway;
      bool atTheEnd = false;
      for (size_t i = 0; i < told.size(); ++i) {
        const Told& t = told[i];
        EXPECT_GE(t.Found, t.Count) << i;
        if (i > 0) {
          EXPECT_GE(t.Found, told[i - 1].Found) << i;
        }
        if (t.Done < t.Total && (midway.empty() || midway.back() != t.Found))
          midway.push_back(t.Found);
        // The first time every place has been walked all lines are counted,
        // though the list may show fewer until they are in their order.
        if (t.Done == t.Total && !atTheEnd) {
          atTheEnd = true;
          EXPECT_EQ(t.Found, all) << i;
        }
      }
      EXPECT_TRUE(atTheEnd);
      // A new count at the end of each range but the last.
      if (cores == 1) {
        EXPECT_GE(midway.size(), 10u);
        EXPECT_GT(midway.back(), all * 3 / 4);
      }
    }
  }
}

// Tags after their words ("the_DT"): the, DT, cat, NN, sat, VBD, on, the, mat, NN.
class TaggedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config->WordTag = wtEmbeded;
    corpus.Load({{"tagged.txt", u"the_DT cat_NN sat_VBD on the mat_NN"}});
  }
  std::vector<std::u16string> Hits(const ConcordanceCorpus::Row& ARow) {
    TConcordance c(ConcordanceCorpus::Rows({ARow}));
    c.BuildWholeList();
    std::vector<std::u16string> hits;
    for (const TConcordanceLine& l : ConcordanceCorpus::Lines(c)) {
      hits.push_back(
          l.Text.substr(l.Data.BeginOfMatch - 1, l.Data.EndOfMatch - l.Data.BeginOfMatch + 1));
    }
    return hits;
  }
  ConcordanceCorpus corpus;
};

TEST_F(TaggedLinesTest, WordsWithTagsFindTheTaggedSequence) {
  const int32_t the = ConcordanceCorpus::Id(u"the"), cat = ConcordanceCorpus::Id(u"cat");
  TConcordance c(ConcordanceCorpus::Rows(
      {{{the, cat}, {ConcordanceCorpus::Tag(u"DT"), ConcordanceCorpus::Tag(u"NN")}}}));
  c.BuildWholeList();
  ExpectLines(c, {{0, 0, 2, 0, 10, 1, u"the_DT cat_NN sat_VBD on the mat_NN", 1, 10}});
}

TEST_F(TaggedLinesTest, TagsDecideTheMatchExceptInAGap) {
  const int32_t the = ConcordanceCorpus::Id(u"the"), mat = ConcordanceCorpus::Id(u"mat");
  const int32_t dt = ConcordanceCorpus::Tag(u"DT"), nn = ConcordanceCorpus::Tag(u"NN");
  struct Case {
    const char* Name;
    ConcordanceCorpus::Row Row;
    std::vector<std::u16string> Hits;
  };
  for (const Case& k : std::vector<Case>{
           // The second "the" has no tag: only -1 matches it.
           {"untagged the", {{the, mat}, {-1, nn}}, {u"the mat"}},
           {"tagged the", {{the, mat}, {dt, nn}}, {}},
           {"wrong tag", {{the, mat}, {-1, dt}}, {}},
           {"a gap ignores its tag", {{-2, mat}, {dt, nn}}, {u"the mat"}},
       }) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(Hits(k.Row), k.Hits);
  }
}

TEST_F(TaggedLinesTest, ARowWithoutTagsInAListWithTagsMatchesByItsWords) {
  const int32_t the = ConcordanceCorpus::Id(u"the"), cat = ConcordanceCorpus::Id(u"cat");
  const int32_t mat = ConcordanceCorpus::Id(u"mat");
  TConcordance c(ConcordanceCorpus::Rows(
      {{{the, cat}, {ConcordanceCorpus::Tag(u"DT"), ConcordanceCorpus::Tag(u"NN")}},
       {{the, mat}}}));
  c.BuildWholeList();
  ASSERT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Line(0).Data.FirstIndex, 0);
  EXPECT_EQ(c.Line(1).Data.FirstIndex, 7);
}

TEST(TaggedBeforeTest, TagsBeforeTheirWordsAreLookedUpBeforeThem) {
  ConcordanceCorpus corpus;
  Config->WordTag = wtOutside;
  Config->wTagBefore = true;
  Config->wTagStarts = {u"["};
  corpus.Load({{"before.txt", u"[DT] the [NN] cat [VB] sat"}});
  const int32_t the = ConcordanceCorpus::Id(u"the"), cat = ConcordanceCorpus::Id(u"cat");
  const int32_t dt = ConcordanceCorpus::Tag(u"DT"), nn = ConcordanceCorpus::Tag(u"NN");
  TConcordance match(ConcordanceCorpus::Rows({{{the, cat}, {dt, nn}}}));
  match.BuildWholeList();
  ASSERT_EQ(match.Count(), 1);
  EXPECT_EQ(match.Line(0).Data.BeginFilePos, 5);
  EXPECT_EQ(match.Line(0).Data.EndFilePos, 17);
  TConcordance swapped(ConcordanceCorpus::Rows({{{the, cat}, {nn, dt}}}));
  swapped.BuildWholeList();
  EXPECT_EQ(swapped.Count(), 0);
}

TEST_F(ConcordanceLinesTest, ContextKeepsLineBreaksAndStopsAtTheEdgesOfTheText) {
  const std::u16string head(1100, u'h');
  corpus.Load({{"wine.txt", kWine}, {"long.txt", head + u" red\r\nwine."}});
  TConcordance c(ConcordanceCorpus::Words({u"red", u"wine"}));
  c.BuildWholeList();
  ASSERT_EQ(c.Count(), 3);
  const TConcordanceContext second = c.GetContext(1);
  EXPECT_EQ(second.Before, u"The red wine is good.\r\nRed wine and ");
  EXPECT_EQ(second.Hit, u"red\r\n\r\nwine");
  EXPECT_EQ(second.After, u" again; white wine.");
  // 1025 characters before the hit, the rest of the file after it.
  const TConcordanceContext third = c.GetContext(2);
  EXPECT_EQ(third.Before, head.substr(0, 1024) + u" ");
  EXPECT_EQ(third.Hit, u"red\r\nwine");
  EXPECT_EQ(third.After, u".");
  EXPECT_THROW(c.GetContext(3), EError);
}

// ---- a damaged index ----

// Closes the index with its files kept, writes AValue over the field at byte
// AField (0 the token ID, 4 the character position) of the sequence file's
// entry of position APos, and opens the index again.
void DamageSequenceEntry(int32_t APos, int AField, int32_t AValue) {
  const std::string seq = CorpusIndex->SeqIndex().FileName();
  const std::string page = CorpusIndex->PageIndex().FileName();
  CloseTextIndex(false);
  std::fstream f(seq, std::ios::in | std::ios::out | std::ios::binary);
  int32_t dataStart = 0;
  f.seekg(12);
  f.read(reinterpret_cast<char*>(&dataStart), 4);
  f.seekp(dataStart + 12 * int64_t{APos} + AField);
  f.write(reinterpret_cast<const char*>(&AValue), 4);
  f.close();
  ASSERT_FALSE(f.fail());
  OpenTextIndex(seq, page, nullptr);
}

TEST(DamagedIndexTest, PlacesOutOfOrderOrPastTheEndOfTheFileAreRefusedNamingTheFiles) {
  // 160 characters before "red wine", so that a hit whose end lies far
  // before its start cannot be read as a line.
  const std::u16string filler(160, u'x');
  struct Case {
    const char* Why;
    std::vector<std::u16string_view> Row;
    int32_t Pos;       // the entry changed
    int32_t FilePos;   // its new character position
    std::string Tail;  // how the message ends
  };
  const Case cases[] = {
      {"the last word of a hit before the first",
       {u"red", u"wine"},
       2,
       0,
       ", before the token ahead of it at character 161."},
      {"a word before the one ahead of it",
       {u"wine"},
       2,
       100,
       ", before the token ahead of it at character 161."},
      {"a word past the end of the file",
       {u"wine"},
       2,
       0x7FFFFFF0,
       ", which holds only 170 characters."},
      // The word after it is then before it, but the one to blame is the
      // one past the end.
      {"a word past the end of the file with a word after it",
       {u"red", u"wine"},
       1,
       0x7FFFFFF0,
       ", which holds only 170 characters."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Why);
    ConcordanceCorpus local;
    local.Load({{"text.txt", filler + u" red wine."}});  // x..., red at 161, wine at 165
    DamageSequenceEntry(k.Pos, 4, k.FilePos);
    TConcordance c(ConcordanceCorpus::Words(k.Row));
    EXPECT_EQ(test::ErrorOf([&] { c.BuildWholeList(); }),
              "The index is damaged: \"" + CorpusIndex->SeqIndex().FileName() +
                  "\" places position " + std::to_string(k.Pos) + " at character " +
                  std::to_string(k.FilePos) + " of \"" + CorpusFiles[0] + "\"" + k.Tail);
    EXPECT_EQ(c.Count(), 0);
  }
}

TEST(DamagedIndexTest, APostingTheSequenceContradictsIsRefusedNamingBothFiles) {
  ConcordanceCorpus local;
  // Words enough that "wine" is rare and the positions listed for it are
  // read, not every position.
  std::u16string other;
  for (int i = 0; i < 400; ++i) other += u"other ";
  local.Load({{"wine.txt", kWine}, {"short.txt", kShort}, {"other.txt", other}});
  // Position 9 is "wine" to the page file and "red" to the sequence file.
  DamageSequenceEntry(9, 0, ConcordanceCorpus::Id(u"red"));
  // Found in one walk, and in ranges on the cores, where another thread than
  // the caller's may meet it.
  for (const int ranges : {1, 20}) {
    SCOPED_TRACE(std::to_string(ranges) + " ranges");
    const TRangesOnCores on(ranges);
    TConcordance c(ConcordanceCorpus::Words({u"wine"}));
    EXPECT_EQ(test::ErrorOf([&] { c.BuildWholeList(); }),
              "The index is damaged: \"" + CorpusIndex->PageIndex().FileName() +
                  "\" lists position 9 for \"wine\", but \"" +
                  CorpusIndex->SeqIndex().FileName() + "\" holds another token there.");
    EXPECT_EQ(c.Count(), 0);
  }
}

TEST(FlattenLineBreaksTest, ARunOfLineBreaksIsOneSpace) {
  struct Case {
    std::u16string In, Out;
  };
  for (const Case& k : std::vector<Case>{
           {u"foo\n\nbar", u"foo bar"},
           {u"\nfoo", u" foo"},
           {u"\n\nfoo", u" foo"},
           {u"foo \nbar", u"foo bar"},
           {u"foo\n \nbar", u"foo  bar"},
           {u"foo\tbar", u"foo\tbar"},
           {u"", u""},
       }) {
    EXPECT_EQ(FlattenLineBreaks(k.In), k.Out) << platform::Utf16ToUtf8(k.In);
  }
}

// ---- sorting ----

TEST(SortKeyTest, MenuTagsGiveTheirKeys) {
  EXPECT_EQ(SortKeyFromTag(1), (TSortOptions{soLeft, 2}));
  EXPECT_EQ(SortKeyFromTag(2), (TSortOptions{soLeft, 1}));
  EXPECT_EQ(SortKeyFromTag(3), (TSortOptions{soMatch, 0}));
  EXPECT_EQ(SortKeyFromTag(4), (TSortOptions{soRight, 1}));
  EXPECT_EQ(SortKeyFromTag(5), (TSortOptions{soRight, 2}));
  EXPECT_THROW(SortKeyFromTag(0), EError);
  EXPECT_THROW(SortKeyFromTag(6), EError);
}

// Positions 0 key, 1 zz, 2 mm, 3 key, 4 aa, 5 bb, 6 BB, 7 key, 8 Aa, 9 cc,
// 10 AA, 11 key in the first file, then 12 aa, 13 aa in the second. The rows
// mm and key give the lines (by Order) 0: mm@2, 1: key@0, 2: key@3,
// 3: key@7, 4: key@11.
class ConcordanceSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus.Load({{"s.txt", u"key zz\nmm key aa bb\nBB key Aa\ncc AA key"}, {"t.txt", u"aa aa"}});
    c = std::make_unique<TConcordance>(ConcordanceCorpus::Rows(
        {{{ConcordanceCorpus::Id(u"mm")}}, {{ConcordanceCorpus::Id(u"key")}}}));
    c->BuildWholeList();
  }
  std::vector<int> Orders() const {
    std::vector<int> orders;
    for (const TConcordanceLine& l : ConcordanceCorpus::Lines(*c)) orders.push_back(l.Data.Order);
    return orders;
  }
  ConcordanceCorpus corpus;
  std::unique_ptr<TConcordance> c;
};

TEST_F(ConcordanceSortTest, EachOrderSortsByItsKeys) {
  struct Case {
    const char* Name;
    std::vector<TSortOptions> Sorts;
    std::vector<int> Orders;
  };
  const TSortOptions left2{soLeft, 2}, left1{soLeft, 1}, term{soMatch, 0}, right1{soRight, 1},
      right2{soRight, 2};
  for (const Case& k : std::vector<Case>{
           // Keys: "", AA, BB, MM, ZZ; a hit at the start of a file has an empty key.
           {"1st left", {left1}, {1, 4, 3, 2, 0}},
           // "", BB, CC, KEY, ZZ.
           {"2nd left", {left2}, {1, 3, 4, 0, 2}},
           {"search term", {term}, {1, 2, 3, 4, 0}},
           // "" (the next file is not read), aa = Aa (case is ignored, the
           // order found stays), KEY, ZZ.
           {"1st right", {right1}, {4, 2, 3, 0, 1}},
           {"2nd right", {right2}, {4, 0, 2, 3, 1}},
           {"1st right, 1st left", {right1, left1}, {4, 3, 2, 0, 1}},
           {"1st left, 1st right", {left1, right1}, {1, 4, 3, 2, 0}},
           {"search term, 2nd left", {term, left2}, {1, 3, 4, 2, 0}},
           {"original order", {}, {0, 1, 2, 3, 4}},
       }) {
    SCOPED_TRACE(k.Name);
    c->Sorts.clear();
    c->SortList();
    c->Sorts = k.Sorts;
    c->SortList();
    EXPECT_EQ(Orders(), k.Orders);
    // The order agrees with CompareItems, pair by pair.
    for (int i = 0; i + 1 < c->Count(); ++i) EXPECT_LE(c->CompareItems(i, i + 1), 0) << i;
  }
}

TEST_F(ConcordanceSortTest, EqualKeysKeepTheOrderOfTheSortBefore) {
  c->Sorts = {{soLeft, 1}};
  c->SortList();
  c->Sorts = {{soRight, 1}};
  c->SortList();
  // By the right word, and among equal right words by the left one.
  EXPECT_EQ(Orders(), (std::vector<int>{4, 3, 2, 0, 1}));
}

TEST_F(ConcordanceSortTest, CompareItemsAnswersTheSignOfTheFirstUnequalKey) {
  // Line 2 is key@3 (1st right aa, 1st left mm), line 3 key@7 (Aa, BB).
  c->Sorts = {{soRight, 1}};
  EXPECT_EQ(c->CompareItems(2, 3), 0);
  c->Sorts = {{soRight, 1}, {soLeft, 1}};
  EXPECT_EQ(c->CompareItems(2, 3), 1);
  EXPECT_EQ(c->CompareItems(3, 2), -1);
  c->Sorts.clear();
  EXPECT_EQ(c->CompareItems(3, 2), 1);
  EXPECT_EQ(c->SortKeyText(c->Line(2).Data, {soMatch, 0}), u"key ");
  EXPECT_EQ(c->SortKeyText(c->Line(4).Data, {soRight, 2}), u"");
}

TEST_F(ConcordanceSortTest, LinesOfAClosedCorpusSortWithEmptyKeysAndHaveNoContext) {
  c->Sorts = {{soLeft, 1}};
  c->SortList();
  const std::vector<int> before = Orders();
  CloseTextIndex(true);
  BufStreams.clear();
  c->Sorts = {{soRight, 1}};
  c->SortList();
  EXPECT_EQ(Orders(), before);
  const TConcordanceContext context = c->GetContext(0);
  EXPECT_TRUE(context.Before.empty() && context.Hit.empty() && context.After.empty());
}

// ---- export ----

class ConcordanceExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus.Load({{"wine.txt", kWine}, {"short.txt", kShort}});
    c = std::make_unique<TConcordance>(ConcordanceCorpus::Words({u"red", u"wine"}));
    c->BuildWholeList();
  }
  std::vector<std::u16string> Export(const TExportOptions& AOptions) const {
    std::vector<std::u16string> st{u"kept"};
    c->AppendExportText(AOptions, st);
    st.erase(st.begin());
    return st;
  }
  ConcordanceCorpus corpus;
  std::unique_ptr<TConcordance> c;
};

TEST_F(ConcordanceExportTest, OptionsShapeTheText) {
  const std::u16string l0 = u"The [[red wine]] is good. Red wine and red wine again; white wi";
  const std::u16string l1 = u"The red wine is good. Red wine and [[red wine]] again; white wine.";
  const std::u16string l2 = u"Wine, [[red wine]].";
  const std::u16string f0 = platform::Utf8ToUtf16(corpus.Folder() + "wine.txt");
  const std::u16string f1 = platform::Utf8ToUtf16(corpus.Folder() + "short.txt");
  struct Case {
    const char* Name;
    TExportOptions Options;
    std::vector<std::u16string> Text;
  };
  for (const Case& k : std::vector<Case>{
           {"defaults", {}, {l0, l1, l2}},
           {"limit above the count", {99, false, false, false}, {l0, l1, l2}},
           {"limit", {2, false, false, false}, {l0, l1}},
           {"file names", {0, true, false, false}, {f0, l0, f0, l1, f1, l2}},
           {"concealed with line numbers",
            {1, false, true, true},
            {u"Line 1: The [[________]] is good. Red wine and red wine again; white wi"}},
           {"everything",
            {0, true, true, true},
            {f0, u"Line 1: The [[________]] is good. Red wine and red wine again; white wi", f0,
             u"Line 2: The red wine is good. Red wine and [[________]] again; white wine.", f1,
             u"Line 1: Wine, [[________]]."}},
       }) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(Export(k.Options), k.Text);
  }
}

TEST_F(ConcordanceExportTest, TheCurrentOrderIsExported) {
  c->Sorts = {{soLeft, 1}};
  c->SortList();
  // The words left of the hits: The, and, Wine.
  EXPECT_EQ(Export({1, false, false, true}),
            (std::vector<std::u16string>{u"Line 2: The red wine is good. Red wine and [[red "
                                         u"wine]] again; white wine."}));
}

TEST_F(ConcordanceExportTest, SavedFileHasCrLfLinesWithoutAMarkAndReplacesTheOldOne) {
  test::TempDir dir;
  const std::string name = dir.File("lines.txt");
  test::WriteBytes(name, "an older and longer file than the export");
  SaveStringsToFile(name, Export({2, false, true, false}));
  EXPECT_EQ(test::ReadBytes(name),
            "The [[________]] is good. Red wine and red wine again; white wi\r\n"
            "The red wine is good. Red wine and [[________]] again; white wine.\r\n");
  SaveStringsToFile(name, {});
  EXPECT_EQ(test::ReadBytes(name), "");
  // A folder that is not there: an error naming the file, and nothing left behind.
  const std::string bad = dir.File("missing/lines.txt");
  const std::string error = test::ErrorOf([&] { SaveStringsToFile(bad, {u"x"}); });
  EXPECT_NE(error.find(bad), std::string::npos) << error;
}

TEST(StreamedExportTest, TheFileIsTheSavedTextInAnyNumberOfPieces) {
  ConcordanceCorpus local;
  local.Load({{"one.txt", MixedText(7, 6000)}, {"two.txt", MixedText(8, 3000)}});
  TConcordance conc(ConcordanceCorpus::Rows(
      {{{-2}}}));  // every word: more lines than one piece of the export holds
  ASSERT_TRUE(conc.BuildWholeList());
  ASSERT_GT(conc.Count(), 8192);
  test::TempDir dir;
  for (const TExportOptions& options :
       {TExportOptions{0, true, false, true}, TExportOptions{5000, false, true, false},
        TExportOptions{3, false, false, false}}) {
    std::vector<std::u16string> lines;
    conc.AppendExportText(options, lines);
    SaveStringsToFile(dir.File("whole.txt"), lines);
    ASSERT_TRUE(conc.SaveExportText(dir.File("pieces.txt"), options));
    EXPECT_TRUE(test::ReadBytes(dir.File("pieces.txt")) == test::ReadBytes(dir.File("whole.txt")))
        << options.MaxLines;
  }
  // Stopped half-way: the old file stays as it was, and nothing else is left.
  const std::string name = dir.File("kept.txt");
  test::WriteBytes(name, "old");
  EXPECT_FALSE(conc.SaveExportText(name, {}, [](int64_t ADone, int64_t) { return ADone < 4096; }));
  EXPECT_EQ(test::ReadBytes(name), "old");
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++files;
  EXPECT_EQ(files, 3);
  const std::string bad = dir.File("missing/lines.txt");
  const std::string error = test::ErrorOf([&] { conc.SaveExportText(bad, {}); });
  EXPECT_NE(error.find(bad), std::string::npos) << error;
}

// ---- printing ----

// A printer that records what it is told: 100 pixels per inch, an 11 x 8.5
// inch sheet whose printable area starts 25 pixels in and 30 down, text rows
// twice the font size high.
class RecordingPrinter : public TPrintCanvas {
 public:
  struct Text {
    int X, Y;
    std::u16string S;
    bool operator==(const Text&) const = default;
  };
  std::vector<std::string> Calls;
  std::vector<std::vector<Text>> Pages;
  TFont Font;
  int SheetWidth = 1100, SheetHeight = 850;

  void BeginDoc() override {
    Calls.push_back("BeginDoc");
    Pages.emplace_back();
  }
  void NewPage() override {
    Calls.push_back("NewPage");
    Pages.emplace_back();
  }
  void EndDoc() override { Calls.push_back("EndDoc"); }
  void Abort() override { Calls.push_back("Abort"); }
  int LogPixelsX() const override { return 100; }
  int LogPixelsY() const override { return 100; }
  int PhysicalOffsetX() const override { return 25; }
  int PhysicalOffsetY() const override { return 30; }
  int PhysicalWidth() const override { return SheetWidth; }
  int PhysicalHeight() const override { return SheetHeight; }
  int PageWidth() const override { return SheetWidth - 50; }
  int PageHeight() const override { return SheetHeight - 60; }
  void SetFont(const TFont& AFont) override { Font = AFont; }
  int TextHeight(std::u16string_view) override { return Font.Size * 2; }
  void TextOut(int X, int Y, std::u16string_view S) override {
    Pages.back().push_back({X, Y, std::u16string(S)});
  }
};

std::vector<std::u16string> Numbered(int n) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(platform::Utf8ToUtf16("line " + std::to_string(i)));
  return lines;
}

const TFont kPrintFont{u"Tahoma", 8, 0, 0, 0};

TEST(PrintStringTest, LinesFillPagesBetweenTheMargins) {
  RecordingPrinter printer;
  // Margins 0.75, 0.5, 0.75 and 1 inch: left 75 - 25, top 75 - 30, bottom
  // 850 - 100 - 30; a pitch of 17 fits 39 rows of 16 pixels on a page.
  EXPECT_EQ(PrintString(printer, Numbered(80), &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
            3);
  EXPECT_EQ(printer.Calls, (std::vector<std::string>{"BeginDoc", "NewPage", "NewPage", "EndDoc"}));
  ASSERT_EQ(printer.Pages.size(), 3u);
  EXPECT_EQ(printer.Pages[0].size(), 39u);
  EXPECT_EQ(printer.Pages[1].size(), 39u);
  EXPECT_EQ(printer.Pages[0][0], (RecordingPrinter::Text{50, 45, u"line 0"}));
  EXPECT_EQ(printer.Pages[0][1], (RecordingPrinter::Text{50, 62, u"line 1"}));
  EXPECT_EQ(printer.Pages[0][38], (RecordingPrinter::Text{50, 45 + 38 * 17, u"line 38"}));
  EXPECT_EQ(printer.Pages[2],
            (std::vector<RecordingPrinter::Text>{{50, 45, u"line 78"}, {50, 62, u"line 79"}}));
  EXPECT_EQ(printer.Font, kPrintFont);
}

TEST(PrintStringTest, EmptyTextIsOneEmptyPageAndAbortAbandonsTheJob) {
  RecordingPrinter printer;
  EXPECT_EQ(PrintString(printer, {}, &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f), 1);
  EXPECT_EQ(printer.Calls, (std::vector<std::string>{"BeginDoc", "EndDoc"}));
  EXPECT_TRUE(printer.Pages[0].empty());
  RecordingPrinter abandoned;
  EXPECT_EQ(PrintString(abandoned, Numbered(2), &kPrintFont, true, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
            1);
  EXPECT_EQ(abandoned.Calls, (std::vector<std::string>{"BeginDoc", "Abort"}));
}

// A printout of many lines takes them a piece at a time as the pages fill:
// the pages are those of the whole text at once, however the pieces fall, and
// a stop before a page abandons the job.
TEST(PrintStringTest, LinesTakenInPiecesFillTheSamePagesAndAStopPrintsNothing) {
  const std::vector<std::u16string> lines = Numbered(200);
  RecordingPrinter whole;
  const int pages = PrintString(whole, lines, &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f);
  ASSERT_EQ(pages, 6);
  for (size_t piece : {1u, 7u, 39u, 40u, 500u}) {
    SCOPED_TRACE(piece);
    size_t next = 0;
    int asked = 0;
    auto pieces = [&](std::vector<std::u16string>& ANext) {
      ++asked;
      if (next >= lines.size()) return false;
      // An empty piece now and then: the printout asks again.
      if (asked % 3 == 0) return true;
      for (size_t i = 0; i < piece && next < lines.size(); ++i) ANext.push_back(lines[next++]);
      return true;
    };
    RecordingPrinter printer;
    EXPECT_EQ(
        PrintStringPieces(printer, pieces, &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
        pages);
    EXPECT_EQ(printer.Pages, whole.Pages);
    EXPECT_EQ(printer.Calls, whole.Calls);
  }
  // Stopped before the third page: the job is abandoned, never ended.
  RecordingPrinter stopped;
  size_t next = 0;
  int pagesAsked = 0;
  EXPECT_EQ(
      PrintStringPieces(
          stopped,
          [&](std::vector<std::u16string>& ANext) {
            if (next >= lines.size()) return false;
            ANext.push_back(lines[next++]);
            return true;
          },
          &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f, [&] { return ++pagesAsked < 3; }),
      0);
  EXPECT_EQ(stopped.Calls, (std::vector<std::string>{"BeginDoc", "NewPage", "NewPage", "Abort"}));
  EXPECT_LT(next, 3u * 39u + 2u);  // no more lines were made than the pages took
}

TEST(PrintStringTest, NoRoomOrNoFontIsAnErrorAndAStartedJobIsDropped) {
  RecordingPrinter none;
  EXPECT_THROW(PrintString(none, Numbered(1), nullptr, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
               EError);
  EXPECT_TRUE(none.Calls.empty());

  RecordingPrinter narrow;
  narrow.SheetWidth = 120;
  try {
    PrintString(narrow, Numbered(1), &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f);
    ADD_FAILURE() << "no error";
  } catch (const EPrinter& e) {
    EXPECT_STREQ(e.what(),
                 "PrintString: the supplied margins are too large, thereis no area to print left "
                 "on the page.");
  }
  EXPECT_EQ(narrow.Calls, (std::vector<std::string>{"BeginDoc", "Abort"}));

  // Room between the margins, but less than one row: refused instead of
  // starting empty pages for ever.
  RecordingPrinter shortPaper;
  shortPaper.SheetHeight = 190;
  EXPECT_THROW(
      PrintString(shortPaper, Numbered(1), &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
      EPrinter);
  EXPECT_EQ(shortPaper.Calls, (std::vector<std::string>{"BeginDoc", "Abort"}));
}

// A text that cannot be made (a corpus file changed since the lines were
// found) starts no job when its first lines fail, and drops the job when a
// later piece fails: half a printout never passes for the whole.
TEST(PrintStringTest, ATextThatCannotBeMadeStartsNoJobOrDropsIt) {
  struct Case {
    int FailingPiece;
    std::vector<std::string> Calls;
  };
  // Pieces of 30 lines; 39 fit on a page.
  const Case cases[] = {{0, {}}, {2, {"BeginDoc", "NewPage", "Abort"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.FailingPiece);
    RecordingPrinter printer;
    int piece = 0;
    auto next = [&](std::vector<std::u16string>& ANext) {
      if (piece++ == k.FailingPiece) throw EError("the text has changed");
      ANext = Numbered(30);
      return true;
    };
    EXPECT_THROW(
        PrintStringPieces(printer, next, &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
        EError);
    EXPECT_EQ(printer.Calls, k.Calls);
  }
}

// A corpus file of odd length (UTF-16 text cut in the middle of a character)
// before another: the half character is no part of its text, and the next
// file's text is read at a character's boundary, for an export and a printout
// alike. Built with the sanitizers, a read out of line stops the test.
TEST(OddLengthFileTest, TheFileAfterItIsExportedAndPrintedWhole) {
  ConcordanceCorpus corpus;
  corpus.LoadBytes({{"odd.txt", test::Utf16LeBytes(u"The red wine is old.") + "A"},
                    {"next.txt", test::Utf16LeBytes(u"A red wine of the next file.")}});
  TConcordance c(ConcordanceCorpus::Words({u"red", u"wine"}));
  ASSERT_TRUE(c.BuildWholeList());
  const std::vector<std::u16string> lines = {u"The [[red wine]] is old.",
                                             u"A [[red wine]] of the next file."};
  std::vector<std::u16string> exported;
  c.AppendExportText({}, exported);
  EXPECT_EQ(exported, lines);
  test::TempDir dir;
  ASSERT_TRUE(c.SaveExportText(dir.File("lines.txt"), {}));
  EXPECT_EQ(test::ReadBytes(dir.File("lines.txt")),
            "The [[red wine]] is old.\r\nA [[red wine]] of the next file.\r\n");
  // Printed a line at a time, as the window makes its pieces.
  RecordingPrinter printer;
  int from = 0;
  auto next = [&](std::vector<std::u16string>& ANext) {
    if (from >= c.Count()) return false;
    c.AppendExportText({}, from, from + 1, ANext);
    ++from;
    return true;
  };
  EXPECT_EQ(PrintStringPieces(printer, next, &kPrintFont, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f),
            1);
  ASSERT_EQ(printer.Pages.size(), 1u);
  std::vector<std::u16string> printed;
  for (const RecordingPrinter::Text& t : printer.Pages[0]) printed.push_back(t.S);
  EXPECT_EQ(printed, lines);
}

}  // namespace
}  // namespace tessary
