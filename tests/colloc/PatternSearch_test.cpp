#include "colloc/PatternSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "colloc/CollocationList.h"
#include "colloc/StopList.h"
#include "index/IndexFileBytes.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "support/FakeUi.h"
#include "support/TestIndex.h"

namespace tessary {
namespace {

using namespace std::string_literals;

using test::TestToken;

struct TTerm {
  std::u16string Word;
  std::u16string Tag = u"";
};

std::unique_ptr<TExtractRecord> Pattern(TExtractSyntax ASyntax, TExtractOrder AOrder,
                                        const std::vector<TTerm>& ATerms) {
  auto r = std::make_unique<TExtractRecord>();
  r->SetSyntax(ASyntax);
  r->SetOrder(AOrder);
  r->SetPatternString(u"pattern");
  for (const TTerm& t : ATerms)
    r->AddTerm(std::make_unique<TExtractTerm>(t.Word, t.Tag, ASyntax == esRegExp));
  return r;
}

std::string Utf8(const std::u16string& S) { return platform::Utf16ToUtf8(S); }

std::string Text(int32_t AID) { return Utf8(CorpusIndex->GetItem(AID).Token()); }

// A window as "words|mask@TermStart" with "/TAG" after tagged words.
std::string WindowKey(const int32_t* AWords, const int32_t* ATags, const int32_t* AMask, int ASpan,
                      int ATermStart) {
  std::string s, mask;
  for (int i = 0; i < ASpan; ++i) {
    if (i) s += ' ';
    s += Text(AWords[i]);
    if (ATags && ATags[i] >= 0) s += "/"s + Text(ATags[i]);
    mask += AMask[i] ? '1' : '0';
  }
  return s + "|" + mask + "@" + std::to_string(ATermStart);
}

// Record r of the list as its window key and "xFreq".
std::string RowKey(const TCollocationList& L, int r) {
  const int span = L.Span();
  std::vector<int32_t> words(span), tags(span), mask(span);
  for (int i = 0; i < span; ++i) {
    words[i] = L.GetWord(i, r);
    tags[i] = L.TagsExists(r) ? L.GetTag(i, r) : -1;
    mask[i] = L.GetMatchMask(i, r);
  }
  return WindowKey(words.data(), L.TagsExists(r) ? tags.data() : nullptr, mask.data(), span,
                   L.GetTermStart(r)) +
         "x" + std::to_string(L.GetFrequency(r));
}

// Every record of the list as its window key and "xFreq", sorted.
std::vector<std::string> Rows(const TCollocationList& L) {
  std::vector<std::string> rows;
  for (int r = 0; r < L.Count(); ++r) rows.push_back(RowKey(L, r));
  std::sort(rows.begin(), rows.end());
  return rows;
}

using TRows = std::vector<std::string>;

class PatternSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUp();
    Config->wild0orMore = u'*';
    Config->wild0or1 = u'%';
    Config->wildExactly1 = u'?';
    Config->tagSearchChar = u'&';
    Config->tagUnorderedChar = u'+';
    Config->tagSubsequentChar = u'>';
    Config->SpanRange = 2;
    Config->Min_Word_Freq = 1;
    Config->Last_Method_Selected = scMutualInformation;
  }
  void TearDown() override {
    CorpusIndex.reset();
    corpus_.reset();
    ShutDown();
  }

  void Build(const std::vector<TestToken>& ATokens, bool ATagged = false, bool ATagBefore = false) {
    CorpusIndex.reset();
    corpus_ = std::make_unique<test::TestIndex>(ATokens, ATagged, ATagBefore);
    corpus_->Flush();
    CorpusIndex = corpus_->Release();
    WordCount = CorpusIndex->SeqIndex().Count();
  }

  // Runs one pattern into a list of the current span, neither cropped nor scored.
  TRows Run(const TExtractRecord& APattern) {
    TCollocationList list(Config->SpanRange);
    EXPECT_TRUE(APattern.Search(list));
    return Rows(list);
  }
  TRows Run(TExtractSyntax ASyntax, TExtractOrder AOrder, const std::vector<TTerm>& ATerms) {
    return Run(*Pattern(ASyntax, AOrder, ATerms));
  }

  std::unique_ptr<test::TestIndex> corpus_;
};

std::vector<TestToken> Files(const std::vector<std::u16string>& ATexts) {
  std::vector<TestToken> tokens;
  for (size_t f = 0; f < ATexts.size(); ++f) {
    auto words = test::Words(ATexts[f], static_cast<int32_t>(f));
    tokens.insert(tokens.end(), words.begin(), words.end());
  }
  return tokens;
}

TEST_F(PatternSearch, PhraseWindowsTriedForOneAnchorAreTriedAgainForTheNext) {
  // With the second file "a" is the more frequent word, so the second term is
  // the anchor. For the first "b" the window "y b a b" does not hold the
  // phrase where that anchor stands; for the second "b" it does, and it must
  // be counted. Whichever term is the anchor, the windows are the same.
  for (const std::vector<std::u16string>& files :
       {std::vector<std::u16string>{u"x y b a b z", u"a a a"},
        std::vector<std::u16string>{u"x y b a b z"}}) {
    Build(Files(files));
    Config->SpanRange = 4;
    EXPECT_EQ(Run(esWordPhrase, eoPhrase, {{u"a"}, {u"b"}}),
              (TRows{"b a b z|0110@1x1", "y b a b|0011@2x1"}));
  }
}

TEST_F(PatternSearch, PhraseWindowsAtEveryOffsetCutAtTheFileEdges) {
  struct Case {
    std::vector<std::u16string> Files;
    int Span;
    TRows Expected;
  } cases[] = {
      // In the middle of a file: the phrase at the window's end, middle and start.
      {{u"x y a b z w"}, 4, {"a b z w|1100@0x1", "x y a b|0011@2x1", "y a b z|0110@1x1"}},
      // On the second token: only windows from the file's first token on.
      {{u"x a b z w"}, 4, {"a b z w|1100@0x1", "x a b z|0110@1x1"}},
      // Near the end: windows that would run past it are not counted.
      {{u"w x y a b"}, 4, {"x y a b|0011@2x1"}},
      // Windows never cross into the next file.
      {{u"x y a", u"b z w", u"a b"}, 2, {"a b|11@0x1"}},
      {{u"q a b", u"z w"}, 5, {}},
      // Span 2: one window per occurrence, counted per occurrence.
      {{u"a b a b x a", u"b a b"}, 2, {"a b|11@0x3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.Files[0]));
    Build(Files(c.Files));
    Config->SpanRange = c.Span;
    EXPECT_EQ(Run(esWordPhrase, eoPhrase, {{u"a"}, {u"b"}}), c.Expected);
  }
}

TEST_F(PatternSearch, CloseAnchorsShareTheirWindowsOnce) {
  Build(Files({u"x k k y z"}));
  Config->SpanRange = 3;
  EXPECT_EQ(Run(esWordPhrase, eoPhrase, {{u"k"}}),
            (TRows{"k k y|100@0x1", "k y z|100@0x1", "x k k|010@1x1"}));
}

TEST_F(PatternSearch, OrdersDecideWhereTheTermsMayStand) {
  Build(Files({u"p q k r s", u"office x post", u"post y office", u"x ab y"}));
  Config->SpanRange = 3;
  // Unordered: every window that holds the anchor is tried.
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"k"}, {u"r"}}),
            (TRows{"k r s|110@0x1", "q k r|011@1x1"}));
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"r"}, {u"k"}}),
            (TRows{"k r s|110@0x1", "q k r|011@1x1"}));
  // One token may satisfy two terms of an unordered pattern.
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"a*"}, {u"*b"}}), (TRows{"x ab y|010@1x1"}));
  // In sequence: office before post does not count; a gap does.
  EXPECT_EQ(Run(esWordPhrase, eoSeq, {{u"post"}, {u"office"}}), (TRows{"post y office|101@0x1"}));
  // More terms than the span: nothing, and no error.
  Config->SpanRange = 2;
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"p"}, {u"q"}, {u"k"}}), TRows{});
}

TEST_F(PatternSearch, RegularExpressionsMustCoverTheWholeToken) {
  Build(Files({u"color x colour y colours z f\u00e4rbe f\u00e4rben"}));
  Config->SpanRange = 2;
  EXPECT_EQ(Run(esRegExp, eoPhrase, {{u"colou?r"}}),
            (TRows{"color x|10@0x1", "colour y|10@0x1", "x colour|01@1x1"}));
  EXPECT_EQ(Run(esRegExp, eoPhrase, {{u"f\u00e4rb.?"}}),
            (TRows{"f\u00e4rbe f\u00e4rben|10@0x1", "z f\u00e4rbe|01@1x1"}));
  EXPECT_EQ(Run(esRegExp, eoSeq, {{u"c.*"}, {u"[xy]"}}),
            (TRows{"color x|11@0x1", "colour y|11@0x1"}));
  // Ignoring case, the expression as typed finds the lower-cased tokens.
  Config->ignoreCase = true;
  EXPECT_EQ(Run(esRegExp, eoSeq, {{u"C\\w*"}, {u"[XY]"}}),
            (TRows{"color x|11@0x1", "colour y|11@0x1"}));
}

TEST_F(PatternSearch, StopWordsAndRareWordsSpoilTheirWindows) {
  Build(Files({u"the cat sat the cat ran the dog sat"}));
  Config->SpanRange = 2;
  CorpusStopList->Words() = {u"THE"};
  CorpusStopList->SetValid(true);
  Config->useStopList = true;
  EXPECT_EQ(Run(esWordPhrase, eoPhrase, {{u"cat"}}), (TRows{"cat ran|10@0x1", "cat sat|10@0x1"}));
  // "ran" and "dog" occur once.
  Config->Min_Word_Freq = 2;
  EXPECT_EQ(Run(esWordPhrase, eoPhrase, {{u"cat"}}), (TRows{"cat sat|10@0x1"}));
  // An anchor rarer than the minimum finds nothing.
  Config->useStopList = false;
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"the"}, {u"d*"}}), TRows{});
  // "sat" is the anchor; "dog sat" holds a rare word.
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"the"}, {u"s*"}}), (TRows{"sat the|11@0x1"}));
}

TEST_F(PatternSearch, MarkupTagsAreWindowTokensUnlessSkipped) {
  std::vector<TestToken> tokens = test::Words(u"a");
  tokens.push_back({u"p", ttTagStart, 0});
  tokens.push_back({u"/p", ttTag, 0});
  auto tail = test::Words(u"b c");
  tokens.insert(tokens.end(), tail.begin(), tail.end());
  Build(tokens);
  Config->SpanRange = 3;
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"a"}, {u"b"}}), TRows{});
  Config->Skip_Normal_Tags = true;
  EXPECT_EQ(Run(esWordPhrase, eoNonSeq, {{u"a"}, {u"b"}}), (TRows{"a b c|110@0x1"}));
}

class TaggedSearch : public PatternSearch, public ::testing::WithParamInterface<bool> {};

TEST_P(TaggedSearch, TagsBeforeOrAfterTheirWords) {
  const bool before = GetParam();
  Build(test::TaggedWords(u"the/DT big cat/NN sat/VBD the/DT cats/NNS ran/VBD", before), true,
        before);
  Config->WordTag = wtOutside;
  Config->wTagBefore = before;
  Config->SpanRange = 2;
  // A word anchor, then a tag anchor (one VBD is rarer than every word of "*").
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"cat", u"NN"}}),
            (TRows{"big cat/NN|01@1x1", "cat/NN sat/VBD|10@0x1"}));
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"*", u"VB?"}}),
            (TRows{"cat/NN sat/VBD|01@1x1", "cats/NNS ran/VBD|01@1x1", "sat/VBD the/DT|10@0x1"}));
  // A word without a tag matches only the any-run tag.
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"b*", u"*"}, {u"c*", u"NN%"}}),
            (TRows{"big cat/NN|11@0x1"}));
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"b*", u"?*"}, {u"c*", u"NN%"}}), TRows{});
  // Meta-tags: any of the values; the name is found ignoring case.
  Config->wMetaTags = {{u"Noun", {u"NN", u"NNS"}}, {u"None", {}}};
  EXPECT_EQ(Run(esWordTag, eoNonSeq, {{u"*", u"noun"}, {u"*", u"VBD"}}),
            (TRows{"cat/NN sat/VBD|11@0x1", "cats/NNS ran/VBD|11@0x1"}));
  // A meta-tag without values has no tag frequency: as the anchor it finds nothing.
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"*", u"none"}}), TRows{});

  // The tag-before flag comes from the settings only for tags outside words.
  Config->WordTag = wtEmbeded;
  Config->wTagBefore = true;
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"cat", u"NN"}}).size(), before ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Tags, TaggedSearch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Before" : "After"; });

// ---- A damaged index ----

// Where the page file keeps the first position of token AText, a token of
// frequency 1 or 2 whose record lies in the token table's first extent.
size_t InlineFirstAt(const std::string& APage, std::u16string_view AText) {
  const test::Extent table = test::ExtentAt(APage, test::Int32At(APage, 24));
  size_t at = 4;
  for (int32_t i = 0; i < test::Int32At(table.data, 0); ++i) {
    const size_t length = static_cast<uint8_t>(table.data[at + 1]) |
                          static_cast<size_t>(static_cast<uint8_t>(table.data[at + 2])) << 8;
    const std::u16string text(reinterpret_cast<const char16_t*>(table.data.data() + at + 3),
                              length);
    at += 3 + 2 * length;
    if (text == AText) return static_cast<size_t>(test::Int32At(APage, 24)) * 32 + 8 + at + 4;
    at += 12;
    if (at + 3 > table.data.size()) break;
  }
  ADD_FAILURE() << "no record of the token in the first extent";
  return 0;
}

TEST_F(PatternSearch, PositionsThatTheSequenceFileContradictsAreRefused) {
  // "be" five times (a posting chain), "bo" twice and "bi" once (kept in the
  // token table), each word followed by `gap` fillers: the anchor "b*" walks
  // its positions through a bitmap when the gaps are short and through a
  // sorted copy when they are long.
  for (const int gap : {1, 100}) {
    SCOPED_TRACE(gap);
    std::vector<TestToken> tokens;
    for (const char16_t* w : {u"be", u"bo", u"be", u"bi", u"be", u"bo", u"be", u"be"}) {
      tokens.push_back({w});
      for (int i = 0; i < gap; ++i) tokens.push_back({u"x"});
    }
    // The position of the n-th occurrence of a word.
    auto at = [&](std::u16string_view AWord, int ANth) {
      for (size_t p = 0; p < tokens.size(); ++p)
        if (tokens[p].text == AWord && ANth-- == 0) return static_cast<int32_t>(p);
      ADD_FAILURE() << "no such occurrence";
      return int32_t{0};
    };
    Build(tokens);
    const std::string page = corpus_->PageFile(), seqFile = corpus_->SeqFile();
    auto id = [](std::u16string_view AWord) {
      return CorpusIndex->FindToken(AWord, ttWord)->TokenID();
    };
    const int32_t be = id(u"be"), bo = id(u"bo"), x = id(u"x");
    const size_t beChain =
        static_cast<size_t>(CorpusIndex->FindToken(u"be", ttWord)->FirstPage()) * 32 + 8;
    auto entry = [](int32_t APos) { return static_cast<size_t>(16384 + 12 * APos); };
    CorpusIndex.reset();
    const std::string goodPage = test::ReadBytes(page), goodSeq = test::ReadBytes(seqFile);

    struct Case {
      const char* What;
      std::u16string Anchor;
      std::function<void(std::string& APage, std::string& ASeq)> Damage;
      std::u16string Token;  // the error names it and Position; empty: no error
      int32_t Position;
    };
    const std::vector<Case> cases = {
        {"good files (control)", u"b*", [](std::string&, std::string&) {}, u"", 0},
        {"an entry of be holds x", u"be",
         [&](std::string&, std::string& s) { test::PutInt32At(s, entry(at(u"be", 2)), x); }, u"be",
         at(u"be", 2)},
        {"an entry of be holds x, wildcard", u"b*",
         [&](std::string&, std::string& s) { test::PutInt32At(s, entry(at(u"be", 2)), x); }, u"be",
         at(u"be", 2)},
        {"an entry of be holds bo, which the wildcard takes too", u"b*",
         [&](std::string&, std::string& s) { test::PutInt32At(s, entry(at(u"be", 2)), bo); }, u"be",
         at(u"be", 2)},
        {"an entry of be and one of bo swapped", u"b*",
         [&](std::string&, std::string& s) {
           test::PutInt32At(s, entry(at(u"be", 2)), bo);
           test::PutInt32At(s, entry(at(u"bo", 1)), be);
         },
         u"be", at(u"be", 2)},
        {"a posting of be moved onto an x", u"be",
         [&](std::string& p, std::string&) { test::PutInt32At(p, beChain + 4, at(u"be", 1) + 1); },
         u"be", at(u"be", 1) + 1},
        {"a posting of be moved onto an x, wildcard", u"b*",
         [&](std::string& p, std::string&) { test::PutInt32At(p, beChain + 4, at(u"be", 1) + 1); },
         u"be", at(u"be", 1) + 1},
        {"a posting of be moved onto a bo", u"be",
         [&](std::string& p, std::string&) { test::PutInt32At(p, beChain + 4, at(u"bo", 0)); },
         u"be", at(u"bo", 0)},
        {"a posting of be moved onto a bo, which the wildcard lists too", u"b*",
         [&](std::string& p, std::string&) { test::PutInt32At(p, beChain + 4, at(u"bo", 0)); },
         u"be", at(u"bo", 0)},
        {"the position of bi in the token table moved onto an x", u"b*",
         [&](std::string& p, std::string&) {
           test::PutInt32At(p, InlineFirstAt(p, u"bi"), at(u"bi", 0) + 1);
         },
         u"bi", at(u"bi", 0) + 1},
    };
    for (const Case& c : cases) {
      std::string damagedPage = goodPage, damagedSeq = goodSeq;
      c.Damage(damagedPage, damagedSeq);
      test::WriteBytes(page, damagedPage);
      test::WriteBytes(seqFile, damagedSeq);
      CorpusIndex = std::make_unique<TTextIndex>(page, seqFile, false, false, fmOpenReadWrite);
      const std::string error = test::ErrorOf([&] {
        TCollocationList list(2);
        Pattern(esWordPhrase, eoPhrase, {{c.Anchor}, {u"*"}})->Search(list);
      });
      const std::string expected =
          c.Token.empty() ? "(no error)"
                          : "The index is damaged: \"" + page + "\" lists position " +
                                std::to_string(c.Position) + " for \"" + Utf8(c.Token) +
                                "\", but \"" + seqFile + "\" holds another token there.";
      EXPECT_EQ(error, expected) << c.What;
      CorpusIndex.reset();
    }
  }

  // A tag value as the anchor: the second NN is held to be a VBD.
  Build(test::TaggedWords(u"the/DT cat/NN sat/VBD a/DT dog/NN ran/VBD", false), true, false);
  Config->WordTag = wtOutside;
  const std::string page = corpus_->PageFile(), seqFile = corpus_->SeqFile();
  const int32_t vbd = CorpusIndex->FindToken(u"VBD", ttPOSTagValue)->TokenID();
  const int32_t secondNN = 9;  // a DT dog NN
  ASSERT_EQ(CorpusIndex->SeqIndex().GetTokenID(secondNN),
            CorpusIndex->FindToken(u"NN", ttPOSTagValue)->TokenID());
  CorpusIndex.reset();
  std::string seqBytes = test::ReadBytes(seqFile);
  test::PutInt32At(seqBytes, 16384 + 12 * secondNN, vbd);
  test::WriteBytes(seqFile, seqBytes);
  CorpusIndex = std::make_unique<TTextIndex>(page, seqFile, true, false, fmOpenReadWrite);
  EXPECT_EQ(test::ErrorOf([&] {
              TCollocationList list(2);
              Pattern(esWordTag, eoPhrase, {{u"*", u"NN"}})->Search(list);
            }),
            "The index is damaged: \"" + page + "\" lists position 9 for \"NN\", but \"" + seqFile +
                "\" holds another token there.");
}

TEST_F(PatternSearch, AnyRunTagDoesNotMakeAnAnchorOfTheTags) {
  // Three untagged "b" and one tag value: the tag "*" also takes the words
  // without a tag, so the rare tag value must not stand for the term.
  Build(test::TaggedWords(u"b b b a/X", false), true, false);
  Config->WordTag = wtOutside;
  Config->SpanRange = 2;
  EXPECT_EQ(Run(esWordTag, eoPhrase, {{u"b", u"*"}}), (TRows{"b a/X|10@0x1", "b b|10@0x2"}));
}

TEST_F(PatternSearch, TheRarestTermIsTheAnchor) {
  // The anchor's positions are the progress window's gauge.
  std::vector<std::u16string> text;
  std::u16string words;
  for (int i = 0; i < 6000; ++i) words += u"the a ";
  for (int i = 0; i < 900; ++i) words += u"the ";
  Build(Files({words}));
  Config->SpanRange = 2;
  struct Case {
    std::vector<TTerm> Terms;
    int Gauge;
  } cases[] = {{{{u"the"}, {u"a"}}, 5999}, {{{u"a"}, {u"the"}}, 5999}, {{{u"the"}}, 6899}};
  for (const Case& c : cases) {
    test::FakeUi ui;
    Run(esWordPhrase, eoNonSeq, c.Terms);
    ASSERT_EQ(ui.Progress.size(), 1u);
    EXPECT_EQ(ui.Progress[0].Caption, u"Extracting");
    EXPECT_EQ(ui.Progress[0].Labels.back(), u"pattern");
    EXPECT_EQ(ui.Progress[0].MaxValue, c.Gauge);
    EXPECT_TRUE(ui.Progress[0].Shown);
    EXPECT_TRUE(ui.Progress[0].Freed);
  }
  // 5,000 positions at span 2 are not more than 10,000 units of work.
  words.clear();
  for (int i = 0; i < 5000; ++i) words += u"the a ";
  Build(Files({words}));
  test::FakeUi ui;
  Run(esWordPhrase, eoNonSeq, {{u"a"}});
  EXPECT_TRUE(ui.Progress.empty());
}

TEST_F(PatternSearch, CancelKeepsWhatWasCountedAndSkipsTheOtherPatterns) {
  std::u16string words;
  for (int i = 0; i < 6000; ++i) words += u"k x ";
  words += u"y z";
  Build(Files({words}));
  Config->SpanRange = 2;
  TExtractRecords records;
  records.AddRecord(Pattern(esWordPhrase, eoPhrase, {{u"k"}}));
  records.AddRecord(Pattern(esWordPhrase, eoPhrase, {{u"y"}}));
  test::FakeUi ui;
  ui.CancelProgress(2, 1);  // at the 513th anchor position
  std::unique_ptr<TCollocationList> list = records.Search();
  EXPECT_EQ(ui.Progress.size(), 1u);  // the second pattern never ran
  EXPECT_EQ(Rows(*list), (TRows{"k x|10@0x512", "x k|01@1x511"}));
  EXPECT_FALSE(list->HasHashTable());
  EXPECT_EQ(list->ScoreType(), scMutualInformation);
  EXPECT_NE(list->GetScore(0), 0.0);
}

TEST_F(PatternSearch, RequestCropsAndScoresTheSharedList) {
  Build(Files({u"a b c a b a c"}));
  Config->SpanRange = 2;
  Config->Min_Word_Freq = 2;
  TExtractRecords records;
  records.AddRecord(Pattern(esWordPhrase, eoPhrase, {{u"b"}}));
  records.AddRecord(Pattern(esWordPhrase, eoPhrase, {{u"c"}}));
  std::unique_ptr<TCollocationList> list = records.Search();
  // "b c" is found once by each pattern; "b a", "c a" and "a c" once in all.
  EXPECT_EQ(Rows(*list), (TRows{"a b|01@1x2", "b c|10@0x2"}));
  EXPECT_EQ(list->ScoreType(), scMutualInformation);
}

// Sets the memory budget of a request's one-pass count while it lives.
struct SearchBudget {
  explicit SearchBudget(uint64_t ABytes) { SetSearchOnePassBudget(ABytes); }
  ~SearchBudget() { SetSearchOnePassBudget(0); }
};

// Every record of the list in its order, with its count, spread and score.
TRows OrderedRows(const TCollocationList& L) {
  TRows rows;
  for (int r = 0; r < L.Count(); ++r) {
    rows.push_back(RowKey(L, r) + " in " + std::to_string(L.GetFoundInFiles(r)) + " " +
                   std::to_string(L.GetScore(r)));
  }
  return rows;
}

TEST_F(PatternSearch, RequestOutgrowingItsBudgetGivesTheListOfOnePass) {
  // Skewed words in two files. Budgets that the list outgrows at once, inside
  // the first pattern and inside the second must give the list of a count in
  // one pass: the same rows in the same order, with the match mask and term
  // place of their first window, for every order, with and without tags.
  std::mt19937 rng(5);
  std::geometric_distribution<int> pick(0.3);
  std::vector<TestToken> tokens;
  for (int f = 0; f < 2; ++f) {
    std::u16string text;
    for (int i = 0; i < 3000; ++i) {
      text += test::NumberedWord(u"w", pick(rng));
      text += i % 3 ? u"/NN " : u"/VB ";
    }
    for (const TestToken& t : test::TaggedWords(text, false, f)) tokens.push_back(t);
  }
  Build(tokens, true);
  Config->WordTag = wtOutside;
  Config->wTagBefore = false;
  struct Case {
    TExtractSyntax Syntax;
    TExtractOrder Order;
    int Span, MinFreq;
  };
  const Case cases[] = {
      {esWordPhrase, eoPhrase, 5, 2}, {esWordPhrase, eoNonSeq, 4, 2},
      {esWordPhrase, eoSeq, 3, 3},    {esWordTag, eoPhrase, 4, 2},
      {esWordTag, eoNonSeq, 3, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "syntax " << int(c.Syntax) << ", order " << int(c.Order)
                                    << ", span " << c.Span << ", min " << c.MinFreq);
    Config->SpanRange = c.Span;
    Config->Min_Word_Freq = c.MinFreq;
    const std::u16string tag = c.Syntax == esWordTag ? u"*" : u"";
    // Two anchors of one word each, then "w?", whose many positions are
    // walked through a bitmap, and "w1?", whose few are walked through a
    // sorted copy.
    const std::u16string anchors[] = {u"w0", u"w1", u"w?", u"w1?"};
    auto run = [&](uint64_t ABudget) {
      SearchBudget budget(ABudget);
      TExtractRecords records;
      for (const std::u16string& a : anchors)
        records.AddRecord(Pattern(c.Syntax, c.Order, {{a, tag}, {u"*", tag}}));
      return OrderedRows(*records.Search());
    };
    const TRows expected = run(uint64_t{1} << 40);
    EXPECT_GT(expected.size(), 20u);
    // What the list takes after each pattern: a budget below it switches
    // inside that pattern, one just above it inside the next.
    TCollocationList sofar(c.Span);
    std::vector<uint64_t> after{sofar.MemoryBytes()};
    for (const std::u16string& a : anchors) {
      ASSERT_TRUE(Pattern(c.Syntax, c.Order, {{a, tag}, {u"*", tag}})->Search(sofar));
      after.push_back(sofar.MemoryBytes());
    }
    for (const uint64_t b : {uint64_t{1}, (after[0] + after[1]) / 2, after[1] + 1,
                             (after[2] + after[3]) / 2, (after[3] + after[4]) / 2}) {
      SCOPED_TRACE(b);
      EXPECT_EQ(run(b), expected);
    }
  }
}

// "k x" 6,000 times, "k y" at every fifth instead, then "q z"; the
// requests search the phrases "k" and "q" in span 2 at minimum frequency 2.
class PatternSearchCancel : public PatternSearch {
 protected:
  void SetUp() override {
    PatternSearch::SetUp();
    std::u16string words;
    for (int i = 0; i < 6000; ++i) words += i % 5 ? u"k x " : u"k y ";
    words += u"q z";
    Build(Files({words}));
    Config->SpanRange = 2;
    Config->Min_Word_Freq = 2;
  }
  // The request's rows with the list's budget ABudget, the progress windows
  // cancelled after the given calls (one entry per window, in the order they
  // open); exactly that many windows must open.
  TRows Run(uint64_t ABudget, const std::vector<int>& ACancelAfterCalls) {
    SearchBudget budget(ABudget);
    TExtractRecords records;
    records.AddRecord(Pattern(esWordPhrase, eoPhrase, {{u"k"}}));
    records.AddRecord(Pattern(esWordPhrase, eoPhrase, {{u"q"}}));
    test::FakeUi ui;
    for (const int calls : ACancelAfterCalls) ui.CancelProgress(calls, 1);
    auto list = records.Search();
    EXPECT_EQ(ui.Progress.size(), ACancelAfterCalls.size());
    return Rows(*list);
  }
};

TEST_F(PatternSearchCancel, InTwoPassesKeepsWhatWasCountedCropped) {
  // With the list over its budget at once, a cancel in the first pass still
  // gives the cropped counts of the anchors it saw, as a count in one pass
  // would, and the other patterns do not run.
  // Anchors 0 to 511: "k y" at every fifth, "k x" at the others, and the
  // pairs back to "k" from the second on.
  const TRows expected{"k x|10@0x409", "k y|10@0x103", "x k|01@1x408", "y k|01@1x103"};
  // Cancelled at the 513th anchor position.
  EXPECT_EQ(Run(uint64_t{1} << 40, {2}), expected);
  // A list over its budget at once shows no window before the first pass,
  // and the second pass shows none.
  EXPECT_EQ(Run(1, {2}), expected);
}

TEST_F(PatternSearchCancel, AfterASwitchInsideAPatternKeepsWhatWasCounted) {
  // A list that outgrows its budget at the 257th anchor position goes on in
  // two passes from there; a cancel in the first of them at the 1,025th
  // gives the cropped counts of a count in one pass cancelled there: the
  // anchors before the switch counted once, those after it up to the cancel.
  // Before the first count the list takes what an empty list takes, and
  // more after it.
  const uint64_t empty = TCollocationList(2).MemoryBytes();
  // Anchors 0 to 1,023: "k y" at every fifth, "k x" at the others.
  const TRows expected{"k x|10@0x819", "k y|10@0x205", "x k|01@1x818", "y k|01@1x205"};
  // One pass: the window is asked at anchors 0, 512 and 1,024.
  EXPECT_EQ(Run(uint64_t{1} << 40, {3}), expected);
  // The one pass is asked at anchor 0 and stops at 256; the first of the
  // two passes is asked at 512 and 1,024.
  EXPECT_EQ(Run(empty, {1000, 2}), expected);
}

// ---- Every order and span against a brute-force model ----

// Every complete window of a file, counted once when it holds the pattern:
// a phrase at its first place, the other orders as Match finds them.
TRows ModelRows(const TExtractRecord& R, int ASpan, const std::set<int32_t>& AStopIDs) {
  const TIndexTokenTypes types = Config->Skip_Normal_Tags
                                     ? TIndexTokenTypes{ttWord}
                                     : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  std::map<std::string, int> counts;
  for (int32_t f = 0; f < seq.FilesCount(); ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    std::vector<int32_t> ids;
    for (int32_t p = start; p < stop; ++p)
      if (types.Contains(CorpusIndex->GetItem(seq.GetTokenID(p)).TokenType()))
        ids.push_back(seq.GetTokenID(p));
    for (size_t s = 0; s + ASpan <= ids.size(); ++s) {
      const int32_t* w = &ids[s];
      if (std::any_of(w, w + ASpan, [&](int32_t id) {
            return CorpusIndex->GetItem(id).Frequency() < Config->Min_Word_Freq ||
                   AStopIDs.count(id);
          }))
        continue;
      std::vector<int32_t> mask(ASpan);
      int termPos = -1;
      bool found = false;
      if (R.Order() == eoPhrase) {
        for (int o = 0; o + R.TermsCount() <= ASpan && !found; ++o)
          found = R.Match(w, nullptr, o, termPos, mask.data());
      } else {
        found = R.Match(w, nullptr, 0, termPos, mask.data());
      }
      if (found) ++counts[WindowKey(w, nullptr, mask.data(), ASpan, termPos)];
    }
  }
  TRows rows;
  for (const auto& [key, n] : counts)
    if (n >= Config->Min_Word_Freq) rows.push_back(key + "x" + std::to_string(n));
  return rows;
}

TEST_F(PatternSearch, EveryOrderAndSpanCountsTheWindowsOfTheModel) {
  // Three files of a skewed vocabulary with markup tags here and there; the
  // second file is empty.
  std::mt19937 random(7);
  const std::u16string vocabulary[] = {u"a", u"a", u"a", u"b", u"b", u"c", u"d", u"e", u"e", u"f"};
  std::vector<TestToken> tokens;
  for (int32_t f : {0, 2, 3}) {
    const int length = f == 3 ? 4 : 60;
    for (int i = 0; i < length; ++i) {
      if (random() % 9 == 0) {
        if (random() % 2)
          tokens.push_back({u"p", ttTagStart, f});
        else
          tokens.push_back({u"/p", ttTag, f});
      }
      tokens.push_back({vocabulary[random() % 10], ttWord, f});
    }
  }
  Build(tokens);
  CorpusStopList->Words() = {u"e"};
  CorpusStopList->SetValid(true);
  const int32_t stopID = CorpusIndex->FindToken(u"e", ttWord)->TokenID();

  struct PatternCase {
    TExtractOrder Order;
    std::vector<TTerm> Terms;
  } patterns[] = {
      {eoPhrase, {{u"a"}, {u"b"}}},
      {eoPhrase, {{u"b"}, {u"*"}}},
      {eoPhrase, {{u"c"}, {u"a"}, {u"?"}}},
      {eoNonSeq, {{u"a"}, {u"d"}}},
      {eoNonSeq, {{u"b"}, {u"b"}}},
      {eoNonSeq, {{u"b"}, {u"f"}, {u"d"}}},
      {eoSeq, {{u"a"}, {u"b"}}},
      {eoSeq, {{u"d"}, {u"a"}, {u"c"}}},
      {eoSeq, {{u"p"}, {u"a"}}},
      // Anchors of several tokens.
      {eoPhrase, {{u"?"}, {u"*"}}},
      {eoSeq, {{u"*"}, {u"?"}}},
  };
  for (int span : {2, 3, 5}) {
    for (bool skipTags : {false, true}) {
      for (bool stop : {false, true}) {
        for (int minFreq : {1, 2}) {
          Config->SpanRange = span;
          Config->Skip_Normal_Tags = skipTags;
          Config->useStopList = stop;
          Config->Min_Word_Freq = minFreq;
          std::set<int32_t> stopIDs;
          if (stop) stopIDs.insert(stopID);
          for (const PatternCase& p : patterns) {
            auto pattern = Pattern(esWordPhrase, p.Order, p.Terms);
            SCOPED_TRACE(testing::Message()
                         << "span " << span << ", order " << int(p.Order) << ", first term "
                         << Utf8(p.Terms[0].Word) << ", skip tags " << skipTags << ", stop " << stop
                         << ", min " << minFreq);
            TCollocationList list(span);
            ASSERT_TRUE(pattern->Search(list));
            list.FreeHashTable();
            list.Crop(minFreq);
            EXPECT_EQ(Rows(list), ModelRows(*pattern, span, stopIDs));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessary
