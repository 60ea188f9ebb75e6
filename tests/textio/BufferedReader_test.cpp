#include "textio/BufferedReader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/EError.h"
#include "settings/Config.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

constexpr int kWindow = TBufStream::kWindowChars;

// A text whose code units differ from their neighbours and never are U+0000,
// so a character read from the wrong position shows.
std::u16string Pattern(int n) {
  std::u16string s(n, u' ');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char16_t>(0x100 + (i * 7919) % 0xC000);
  return s;
}

class BStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->delimiters = u".,;";
  }
  void TearDown() override { Config.reset(); }

  // Writes the corpus file and opens a stream and a reader over it.
  TBufStream& Open(const std::u16string& text) {
    test::WriteUtf16File(dir.File("corpus.txt"), text);
    stream = std::make_unique<TFileSynchroStream>(dir.File("corpus.txt"));
    reader = std::make_unique<TBufStream>(*stream);
    return *reader;
  }

  test::TempDir dir;
  std::unique_ptr<TFileSynchroStream> stream;
  std::unique_ptr<TBufStream> reader;
};

// ---- reading ----

TEST_F(BStreamTest, SequentialReadGivesEveryCharacterThenZero) {
  for (int n : {0, 1, 255, kWindow - 1, kWindow, kWindow + 1, 3 * kWindow + 17}) {
    const std::u16string text = Pattern(n);
    TBufStream& r = Open(text);
    ASSERT_EQ(r.BStreamSize(), n);
    std::u16string got;
    for (char16_t c; (c = r.GetChar()) != 0;) got += c;
    EXPECT_TRUE(got == text) << n << " characters";
    EXPECT_EQ(r.Position(), n);
    EXPECT_EQ(r.GetChar(), 0);  // and stays there
  }
}

TEST_F(BStreamTest, FarJumpsAndStepsBackReadTheFileItself) {
  const int n = 5 * kWindow + 123;
  const std::u16string text = Pattern(n);
  TBufStream& r = Open(text);
  // Far both ways, the window edges, the first 256 characters (less than one
  // back-off) and the last character.
  const std::vector<int64_t> jumps = {4 * kWindow + 5,
                                      10,
                                      kWindow - 1,
                                      kWindow,
                                      2 * kWindow + 255,
                                      300,
                                      0,
                                      n - 1,
                                      kWindow + 1,
                                      200,
                                      3 * kWindow,
                                      255,
                                      256,
                                      n - 300};
  for (int64_t p : jumps) {
    r.SetPosition(p);
    ASSERT_EQ(r.Position(), p);
    for (int64_t k = p; k < std::min<int64_t>(p + 600, n); ++k) {
      ASSERT_EQ(r.GetChar(), text[k]) << "jump to " << p << ", position " << k;
    }
    // Back again over what was read and past where the jump landed.
    for (int64_t k = std::min<int64_t>(p + 600, n) - 1; k >= std::max<int64_t>(p - 700, 0); --k) {
      ASSERT_EQ(r.GetCharBack(), text[k]) << "back from " << p << ", position " << k;
      ASSERT_EQ(r.Position(), k);
    }
  }
  // The whole text backwards from its end.
  r.SetPosition(n);
  for (int64_t k = n - 1; k >= 0; --k) ASSERT_EQ(r.GetCharBack(), text[k]) << k;
  EXPECT_EQ(r.GetCharBack(), 0);
  EXPECT_EQ(r.Position(), 0);
}

TEST_F(BStreamTest, RangesLimitWhatIsRead) {
  const int n = 3 * kWindow;
  const std::u16string text = Pattern(n);
  TBufStream& r = Open(text);
  struct Case {
    int64_t start, stop;
  } cases[] = {{0, 10},
               {kWindow - 3, kWindow + 3},  // across the window edge
               {100, 2 * kWindow + 50},     // across two edges
               {5, 5},
               {2 * kWindow, n},
               {n - 1, n + 100},  // past the text: only what there is
               {9, 4}};
  for (const Case& c : cases) {
    r.SetRange(c.start, c.stop);
    EXPECT_EQ(r.RangeStart(), c.start);
    EXPECT_EQ(r.RangeEnd(), c.stop);
    std::u16string got;
    for (char16_t ch; (ch = r.GetChar()) != 0;) got += ch;
    int64_t len = std::max<int64_t>(std::min<int64_t>(c.stop, n) - c.start, 0);
    EXPECT_TRUE(got == text.substr(c.start, len)) << c.start << ".." << c.stop;
    // At the range start the cursor goes no further back.
    r.SetPosition(c.start);
    EXPECT_EQ(r.GetCharBack(), 0);
    EXPECT_EQ(r.Position(), c.start);
  }
}

TEST_F(BStreamTest, PositionsOutsideTheRangeReadNothing) {
  TBufStream& r = Open(Pattern(1000));
  r.SetRange(10, 20);
  r.SetPosition(25);
  EXPECT_EQ(r.GetChar(), 0);
  r.SetPosition(-1);
  EXPECT_EQ(r.Position(), -1);
  EXPECT_EQ(r.BufP(), nullptr);
  EXPECT_EQ(r.GetChar(), 0);
  EXPECT_EQ(r.GetCharBack(), 0);
  r.SetPosition(19);
  EXPECT_NE(r.GetChar(), 0);
  EXPECT_EQ(r.GetChar(), 0);
}

TEST_F(BStreamTest, TwoReadersOnTwoThreadsShareOneStream) {
  const int n = 4 * kWindow + 7;
  const std::u16string text = Pattern(n);
  Open(text);
  auto readAll = [&](bool backwards, int& errors) {
    TBufStream r(*stream);
    if (backwards) {
      r.SetPosition(n);
      for (int k = n - 1; k >= 0; --k) errors += r.GetCharBack() != text[k];
    } else {
      for (int k = 0; k < n; ++k) errors += r.GetChar() != text[k];
    }
  };
  int errorsA = 0, errorsB = 0;
  {
    std::jthread a(readAll, false, std::ref(errorsA));
    std::jthread b(readAll, true, std::ref(errorsB));
  }
  EXPECT_EQ(errorsA, 0);
  EXPECT_EQ(errorsB, 0);
}

// ---- classification ----

// One letter per class: n none, d delimiter, s white space, l line end,
// w word, t tag, p part-of-speech tag.
std::string Classes(TBufStream& r) {
  static const char kLetters[] = "ndslwtp";
  std::string out;
  TCharType t;
  while (r.GetClassifiedChar(t) != 0) out += kLetters[t];
  return out;
}

struct TagSettings {
  char16_t tagStart = u'<', tagStop = u'>';
  TWordTags wordTag = wtNone;
  std::vector<std::u16string> starts;
  char16_t wTagStop = 0, wTagDelimiter = 0;
};

void Apply(const TagSettings& s, TBufStream& r) {
  Config->TagStart = s.tagStart;
  Config->TagStop = s.tagStop;
  Config->WordTag = s.wordTag;
  Config->wTagStarts = s.starts;
  Config->wTagStop = s.wTagStop;
  Config->wTagDelimiter = s.wTagDelimiter;
  ApplyTagSettings(r);
}

TEST_F(BStreamTest, ClassifiesByTagState) {
  const TagSettings plain;
  const TagSettings hashStop{u'<', u'#', wtNone, {}, 0, 0};
  const TagSettings none{0, 0, wtNone, {}, 0, 0};
  const TagSettings embedded{u'<', u'>', wtEmbeded, {}, 0, u'_'};
  const TagSettings outside{u'<', u'>', wtOutside, {u"[[", u"<pos "}, u'>'};
  const TagSettings brackets{u'<', u'>', wtOutside, {u"[[", u"<pos "}, u']'};
  const TagSettings outsideHash{u'<', u'>', wtOutside, {u"/"}, u'#'};
  struct Case {
    const char* name;
    TagSettings settings;
    std::u16string text;
    std::string classes;
  } cases[] = {
      {"markup tag", plain, u"a<b c>d", "wtttttw"},
      {"tag stop # ends at space", hashStop, u"a<b cd", "wtttww"},
      {"tag stop # ends at CR, LF after it", hashStop, u"<b\r\nc", "tttsw"},
      {"CR LF and lone LF", plain, u"a\r\nb\nc d.", "wlswlwswd"},
      {"lone CR", plain, u"a\rb", "wlw"},
      {"tab is a delimiter", plain, u"a\tb", "wdw"},
      {"embedded tag ends at a delimiter", embedded, u"dog_NN cat_VB.", "wwwpppswwwpppd"},
      {"embedded tag ends at a line end", embedded, u"a_X\nb", "wpplw"},
      {"outside tag", outside, u"dog<pos NN>cat<b>", "wwwppppppppwwwttt"},
      {"outside start must match whole", outside, u"a<po>", "wtttt"},
      {"outside start, case matters", outside, u"<POS x>", "ttttttt"},
      {"second start in the list", brackets, u"x[[y]z", "wppppw"},
      {"outside tag with # stop", outsideHash, u"go/VB now", "wwppppwww"},
      {"no tags set", none, u"<a>", "www"},
  };
  for (const Case& c : cases) {
    TBufStream& r = Open(c.text);
    Apply(c.settings, r);
    EXPECT_EQ(Classes(r), c.classes) << c.name;
  }
}

TEST_F(BStreamTest, DelimitersAreTheSpecialCharactersWhenTheReaderIsMade) {
  Config->wild0orMore = u'*';
  Config->delimiters = u".\u0101";  // above U+00FF: never a delimiter
  TBufStream& r = Open(u"a*b.c\u0101d\u00A0e");
  Config->delimiters = u"abcde";  // too late for this reader
  EXPECT_EQ(Classes(r), "wdwdwwwww");
}

TEST_F(BStreamTest, LineFeedAfterAJumpKnowsTheCarriageReturnBeforeIt) {
  std::u16string text(3 * kWindow, u'a');
  for (int64_t cr : {int64_t{100}, int64_t{2 * kWindow + 100}}) {
    text[cr] = u'\r';
    text[cr + 1] = u'\n';
  }
  TBufStream& r = Open(text);
  for (int64_t lf : {int64_t{2 * kWindow + 101}, int64_t{101}}) {
    r.SetPosition(kWindow + 5000);  // away from both
    r.SetRange(lf, lf + 2);
    EXPECT_EQ(Classes(r), "sw") << lf;
  }
}

TEST_F(BStreamTest, LastTagStartLenIsTheFirstMatchingStart) {
  TBufStream& r = Open(u"[x [[y");
  Apply({u'<', u'>', wtOutside, {u"[[", u"["}, u' '}, r);
  TCharType t;
  r.GetClassifiedChar(t);
  EXPECT_EQ(t, ctWordTag);
  EXPECT_EQ(r.LastTagStartLen(), 1);
  r.GetClassifiedChar(t);  // x
  r.GetClassifiedChar(t);  // space ends the tag
  r.GetClassifiedChar(t);
  EXPECT_EQ(t, ctWordTag);
  EXPECT_EQ(r.LastTagStartLen(), 2);
}

TEST_F(BStreamTest, WordTagStartAcrossTheWindowEdge) {
  // The start's first character is the window's second-last one: the window
  // must slide to see the rest of it.
  std::u16string text(kWindow - 2, u'a');
  text += u"<pos NN>b<c>";
  TBufStream& r = Open(text);
  Apply({u'<', u'>', wtOutside, {u"<pos "}, u'>'}, r);
  std::string classes = Classes(r);
  EXPECT_EQ(classes.substr(kWindow - 4), "wwppppppppwttt");

  // A range that ends inside the start: no match, an ordinary tag start.
  r.SetRange(kWindow - 3, kWindow + 1);
  EXPECT_EQ(Classes(r), "wttt");
}

TEST_F(BStreamTest, ApplyTagSettingsTakesACopy) {
  TBufStream& r = Open(u"x");
  Apply({u'[', u'#', wtOutside, {u"<t "}, u'>', u'/'}, r);
  Config->wTagStarts.clear();
  Config->wTagStarts.push_back(u"other");
  EXPECT_EQ(r.TagStart(), u'[');
  EXPECT_EQ(r.TagStop(), u'#');
  EXPECT_EQ(r.WordTag(), wtOutside);
  EXPECT_EQ(r.wTagStop(), u'>');
  EXPECT_EQ(r.wTagDelimiter(), u'/');
  ASSERT_EQ(r.wTagStarts().size(), 1u);
  EXPECT_TRUE(r.wTagStarts()[0] == u"<t ");
}

// ---- classes in advance, words ----

TEST_F(BStreamTest, EnumRangeMarksTheWholeWordTagStart) {
  // The start holds the stop character: read one by one the tag ends inside
  // its own start; classified in advance the start is part of the tag.
  TBufStream& r = Open(u"<t NN x");
  Apply({u'{', u'}', wtOutside, {u"<t "}, u' '}, r);
  EXPECT_EQ(Classes(r), "pppwwsw");
  r.EnumRange(0, 7);
  EXPECT_EQ(Classes(r), "ppppppw");
  // Backwards from the end with the stored classes.
  TCharType t;
  EXPECT_EQ(r.GetClassifiedCharBack(t), u'x');
  EXPECT_EQ(t, ctWord);
  EXPECT_EQ(r.GetClassifiedCharBack(t), u' ');
  EXPECT_EQ(t, ctWordTag);
  r.SetPosition(0);
  EXPECT_EQ(r.GetClassifiedCharBack(t), 0);
  EXPECT_EQ(t, ctDelimiter);
}

TEST_F(BStreamTest, EnumRangeTheWindowCannotHoldRaises) {
  // Too long for the window, and reaching past the end of the text: neither
  // can be classified whole.
  struct Case {
    int text;
    int64_t start, stop;
  } cases[] = {{3 * kWindow, 10, 10 + kWindow + 1},
               {7, 0, 10},
               {3 * kWindow, 3 * kWindow - 5, 3 * kWindow + 1}};
  for (const Case& c : cases) {
    TBufStream& r = Open(Pattern(c.text));
    r.EnumRange(0, 1);  // classes left over from before must go too
    try {
      r.EnumRange(c.start, c.stop);
      ADD_FAILURE() << "no error for " << c.start << ".." << c.stop;
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "Internal error:\rValidateBuffer failed");
    }
    TCharType t;
    EXPECT_EQ(r.GetClassifiedCharBack(t), 0);  // no classes left
    EXPECT_EQ(t, ctNone);
  }
}

TEST_F(BStreamTest, NextWordAndPrevWordSkipTagsAndDelimiters) {
  const std::u16string text = u"<b>The</b> dog_NN, ran";
  TBufStream& r = Open(text);
  Apply({u'<', u'>', wtEmbeded, {}, 0, u'_'}, r);
  struct Word {
    std::u16string text;
    int64_t start, end;
  };
  const std::vector<Word> words = {{u"The", 3, 6}, {u"dog", 11, 14}, {u"ran", 19, 22}};
  for (const Word& w : words) {
    EXPECT_TRUE(r.NextWord() == w.text);
    EXPECT_EQ(r.WordStartPosition(), w.start);
    EXPECT_EQ(r.WordEndPosition(), w.end);
  }
  EXPECT_TRUE(r.NextWord().empty());

  EXPECT_TRUE(r.PrevWord().empty());  // needs classes in advance
  r.EnumRange(0, static_cast<int64_t>(text.size()));
  r.SetPosition(static_cast<int64_t>(text.size()));
  for (auto w = words.rbegin(); w != words.rend(); ++w) {
    EXPECT_TRUE(r.PrevWord() == w->text);
    EXPECT_EQ(r.WordStartPosition(), w->start);
    EXPECT_EQ(r.WordEndPosition(), w->end);
  }
  EXPECT_TRUE(r.PrevWord().empty());
}

TEST_F(BStreamTest, LongWordsAreCut) {
  const std::u16string longWord(300, u'w');
  TBufStream& r = Open(longWord + u" x");
  EXPECT_EQ(r.NextWord().size(), 255u);
  EXPECT_TRUE(r.NextWord() == u"x");
  r.EnumRange(0, 302);
  r.SetPosition(300);
  std::u16string_view w = r.PrevWord();
  EXPECT_EQ(w.size(), 255u);
  EXPECT_EQ(r.WordStartPosition(), 45);  // the characters nearest the end kept
}

// ---- searches ----

TEST_F(BStreamTest, FindStringAcrossWindowsWithTrailAndNotify) {
  std::u16string text(3 * kWindow, u'a');
  text.replace(kWindow - 2, 5, u"hello");  // across the first window edge
  text.replace(kWindow + 100, 6, u"hello ");
  text.replace(2 * kWindow + 10, 5, u"hello");
  TBufStream& r = Open(text);
  std::vector<int64_t> windows;
  TFindNotify notify = [&](TBufStream*, int64_t pos, bool&) { windows.push_back(pos); };

  EXPECT_EQ(r.FindString(u"hello", false, false, notify), kWindow - 2);
  EXPECT_EQ(r.Position(), kWindow - 2);
  EXPECT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], 0);
  r.GetChar();
  EXPECT_EQ(r.FindString(u"hello", true, false, nullptr), kWindow + 100);
  r.SetPosition(0);
  EXPECT_EQ(r.FindString(u"hello ", false, false, nullptr), kWindow + 100);  // own trail
  r.SetRange(kWindow + 101, 2 * kWindow + 14);  // the last one cut by the range end
  EXPECT_EQ(r.FindString(u"hello", false, false, nullptr), -1);

  // BreakOnly passes -1; a break stops the search.
  r.SetRange(0, static_cast<int64_t>(text.size()));
  windows.clear();
  TFindNotify stop = [&](TBufStream*, int64_t pos, bool& brk) {
    windows.push_back(pos);
    brk = true;
  };
  EXPECT_EQ(r.FindString(u"hello", false, true, stop), -1);
  EXPECT_EQ(windows, std::vector<int64_t>{-1});
}

TEST_F(BStreamTest, FindMultipleStrings) {
  struct Case {
    std::u16string text;
    int64_t start, stop, next;
  } cases[] = {
      {u"x <s> y </s> z <n>", 2, 8, 15},  // pair, then next in the window
      {u"x <n> <s> y </s>", -1, -1, 2},   // next before the pair ends the search
      {u"x <s> <n> </s>", 2, -1, 6},      // next inside an open pair
      {u"<s> <s> </s>", 0, 8, -1},        // the first start stays
      {u"</s> <s>", 5, -1, -1},           // a stop before any start is no pair
  };
  for (const Case& c : cases) {
    TBufStream& r = Open(c.text);
    int64_t s, e, n;
    r.FindMultipleStrings(u"<s>", u"</s>", u"<n>", false, false, false, s, e, n, false, nullptr);
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(e, c.stop);
    EXPECT_EQ(n, c.next);
  }
  // A pair whose parts lie in different windows, the stop across the window
  // edge at every place. The next string is a single character: a carry
  // sized by the shortest string would keep nothing of the stop.
  for (int64_t stop = kWindow - 3; stop < kWindow; ++stop) {
    std::u16string text(2 * kWindow, u'a');
    text.replace(10, 3, u"<s>");
    text.replace(stop, 4, u"</s>");
    TBufStream& r = Open(text);
    int64_t s, e, n;
    r.FindMultipleStrings(u"<s>", u"</s>", u"#", false, false, false, s, e, n, false, nullptr);
    EXPECT_EQ(s, 10);
    EXPECT_EQ(e, stop);
    EXPECT_EQ(n, -1);
  }
}

}  // namespace
}  // namespace tessary
