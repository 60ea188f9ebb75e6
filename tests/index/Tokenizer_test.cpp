/*
 * Tests that TCorpusTokenizer reads a UTF-16 file through a TFileSynchroStream and gives a
 * TTokenSink the file index and then each token with its type, position and line. The fixture
 * writes the text to a temporary file, with or without a byte-order mark, tokenizes it as file 3
 * and returns a RecordingSink of what arrived. Table cases each start from BaseSettings plus one
 * tweak and pin positions, line counts, tags, skipped characters and block edges. Further tests
 * walk a long file over several blocks and check the progress gauge.
 */
#include "index/Tokenizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "index/TokenizerSettings.h"
#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "settings/Progress.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "textio/SharedFileStream.h"

namespace tessary {
namespace {

using namespace std::string_literals;

using test::BaseSettings;

// One reported token, compared field by field.
struct Tok {
  std::u16string Text;
  TIndexTokenType Type;
  int64_t Pos;
  int32_t Line;
  bool operator==(const Tok&) const = default;
};

// gtest uses this to print a Tok in failure messages. Type names are looked up by the numeric
// value of Type. Text over 40 UTF-8 bytes is cut to its first 20 bytes plus its length in units,
// so a 255-unit word prints as 20 a's then "...(255)".
void PrintTo(const Tok& t, std::ostream* os) {
  static const char* const kTypes[] = {"none", "word", "tagstart", "tag", "postag", "posvalue"};
  std::string text = platform::Utf16ToUtf8(t.Text);
  if (text.size() > 40) text = text.substr(0, 20) + "...(" + std::to_string(t.Text.size()) + ")";
  *os << '"' << text << "\" " << kTypes[t.Type] << " @" << t.Pos << " line " << t.Line;
}

class RecordingSink : public TTokenSink {
 public:
  void AddFile(int32_t AFileIndex) override { Files.push_back(AFileIndex); }
  void AddToken(std::u16string_view AToken, TIndexTokenType ATokenType, int32_t AFileInd,
                int64_t AFilePos, int32_t ALineNo) override {
    // A token must carry the index from the latest AddFile, or -1 if none came yet, so a token
    // reported before its file fails here.
    EXPECT_EQ(AFileInd, Files.empty() ? -1 : Files.back());
    Tokens.push_back({std::u16string(AToken), ATokenType, AFilePos, ALineNo});
  }
  std::vector<int32_t> Files;
  std::vector<Tok> Tokens;
};

std::u16string Spaces(int n) { return std::u16string(static_cast<size_t>(n), u' '); }

// The first text block holds the byte-order mark and positions 0 to 4094.
constexpr int kEdge = TCorpusTokenizer::kBlockUnits - 1;

class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    BaseSettings(*Config);
  }
  void TearDown() override { Config.reset(); }

  // Each call overwrites the same file in the fixture's folder. File index 3 is why every case
  // expects Files to be {3}.
  RecordingSink Tokenize(const std::u16string& text, bool bom = true,
                         TProgressForm* form = nullptr) {
    const std::string name = dir.File("corpus.txt");
    test::WriteUtf16File(name, text, bom);
    TFileSynchroStream stream(name);
    RecordingSink sink;
    TCorpusTokenizer tokenizer(*Config);
    tokenizer.TokenizeFile(stream, 3, sink, form);
    return sink;
  }

  test::TempDir dir;
};

// Settings is applied on top of BaseSettings; with Bom false the file has no byte-order mark.
struct Case {
  const char* Name;
  std::function<void(ConcordConfig&)> Settings;
  std::u16string Text;
  std::vector<Tok> Expected;
  bool Bom = true;
};

const auto kNoChange = [](ConcordConfig&) {};

// Two starts, one of them "<POS ", which the case expects to match regardless of case; both close
// at "]".
const auto kOutsideBefore = [](ConcordConfig& c) {
  c.WordTag = wtOutside;
  c.wTagStarts = {u"[", u"<POS "};
  c.wTagStop = u']';
};

TEST_F(TokenizerTest, TextGivesTokensWithTypePositionAndLine) {
  const std::u16string longWord(300, u'a');
  const std::u16string smiley = u"\xD83D\xDE00";
  const std::vector<Case> cases = {
      {"plain text, last token without a line break",
       kNoChange,
       u"The cat sat.\nOn the mat",
       {{u"The", ttWord, 0, 1},
        {u"cat", ttWord, 4, 1},
        {u"sat", ttWord, 8, 1},
        {u"On", ttWord, 13, 2},
        {u"the", ttWord, 16, 2},
        {u"mat", ttWord, 20, 2}}},
      {"CR LF counts the line feeds",
       kNoChange,
       u"one\r\ntwo\r\n\r\nthree",
       {{u"one", ttWord, 0, 1}, {u"two", ttWord, 5, 2}, {u"three", ttWord, 12, 4}}},
      {"CR alone counts no line",
       kNoChange,
       u"one\rtwo\rthree",
       {{u"one", ttWord, 0, 1}, {u"two", ttWord, 4, 1}, {u"three", ttWord, 8, 1}}},
      {"markup tags",
       kNoChange,
       u"the <b>cat</b> <p class=x>",
       {{u"the", ttWord, 0, 1},
        {u"b", ttTagStart, 5, 1},
        {u"cat", ttWord, 7, 1},
        {u"b", ttTagStart, 12, 1},
        {u"p", ttTagStart, 16, 1},
        {u"class", ttTag, 18, 1},
        {u"x", ttTag, 24, 1}}},
      {"markup tags skipped still split words",
       [](ConcordConfig& c) { c.Skip_Normal_Tags = true; },
       u"a<x>b <p class=x>c",
       {{u"a", ttWord, 0, 1}, {u"b", ttWord, 4, 1}, {u"c", ttWord, 17, 1}}},
      {"tag stop # ends a tag at a space",
       [](ConcordConfig& c) { c.TagStop = u'#'; },
       u"<a b\n<c\rd>",
       {{u"a", ttTagStart, 1, 1},
        {u"b", ttWord, 3, 1},
        {u"c", ttTagStart, 6, 2},
        {u"d>", ttWord, 8, 2}}},
      {"ignoreCase lower-cases Latin-1 and beyond",
       [](ConcordConfig& c) { c.ignoreCase = true; },
       u"The \u00C6R\u00D8 \u03A9MEGA <B>",
       {{u"the", ttWord, 0, 1},
        {u"\u00E6r\u00F8", ttWord, 4, 1},
        {u"\u03C9mega", ttWord, 8, 1},
        {u"b", ttTagStart, 15, 1}}},
      {"embedded part-of-speech tags after the word",
       [](ConcordConfig& c) { c.WordTag = wtEmbeded; },
       u"dogs_NNS bark_VVB\ndogs_NNS_X end",
       {{u"dogs", ttWord, 0, 1},
        {u"NNS", ttPOSTagValue, 5, 1},
        {u"bark", ttWord, 9, 1},
        {u"VVB", ttPOSTagValue, 14, 1},
        {u"dogs", ttWord, 18, 2},
        {u"NNS", ttPOSTagValue, 23, 2},
        {u"end", ttWord, 29, 2}}},
      {"outside tags before the word, starts matched ignoring case, before the markup tag",
       kOutsideBefore,
       u"[NN]dog <pos VB]runs [NN X]cat <b>x",
       {{u"NN", ttPOSTagValue, 1, 1},
        {u"dog", ttWord, 4, 1},
        {u"VB", ttPOSTagValue, 13, 1},
        {u"runs", ttWord, 16, 1},
        {u"NN", ttPOSTagValue, 22, 1},
        {u"cat", ttWord, 27, 1},
        {u"b", ttTagStart, 32, 1},
        {u"x", ttWord, 34, 1}}},
      {"outside tags after the word",
       [](ConcordConfig& c) {
         // A tag after its word; the value's position is its first unit inside the braces, so NN
         // is at 5.
         c.WordTag = wtOutside;
         c.wTagStarts = {u"{"};
         c.wTagStop = u'}';
       },
       u"dog {NN} cat{VB}",
       {{u"dog", ttWord, 0, 1},
        {u"NN", ttPOSTagValue, 5, 1},
        {u"cat", ttWord, 9, 1},
        {u"VB", ttPOSTagValue, 13, 1}}},
      {"only the first 8 word-tag starts count",
       [](ConcordConfig& c) {
         c.WordTag = wtOutside;
         // With nine starts only the first eight count, so "h:" still marks X as a tag value,
         // while "i:" is split at the delimiter into the word i and the word Y.
         c.wTagStarts = {u"a:", u"b:", u"c:", u"d:", u"e:", u"f:", u"g:", u"h:", u"i:"};
         c.wTagStop = u'#';
       },
       u"h:X i:Y",
       {{u"X", ttPOSTagValue, 2, 1}, {u"i", ttWord, 4, 1}, {u"Y", ttWord, 6, 1}}},
      {"a start longer than the rest of the file is not one",
       kOutsideBefore,
       u"x <po",
       {{u"x", ttWord, 0, 1}, {u"po", ttTagStart, 3, 1}}},
      {"skipped characters join the token at its first kept unit",
       [](ConcordConfig& c) {
         // A token that begins with skipped characters is placed at its first kept unit: "-x"
         // gives x at 18, not 17.
         c.useSkip = true;
         c.skippingchars = u"-'";
       },
       u"co-operate don't -x",
       {{u"cooperate", ttWord, 0, 1}, {u"dont", ttWord, 11, 1}, {u"x", ttWord, 18, 1}}},
      {"skipped characters are kept when skipping is off",
       [](ConcordConfig& c) { c.skippingchars = u"-"s; },
       u"co-op",
       {{u"co-op", ttWord, 0, 1}}},
      {"U+FEFF joins, U+0000 ends the file",
       kNoChange,
       std::u16string(u"ab\uFEFFcd ef") + u'\0' + u"gh",
       {{u"abcd", ttWord, 0, 1}, {u"ef", ttWord, 6, 1}}},
      {"surrogate pair inside a token",
       kNoChange,
       u"x " + smiley + u"y z",
       {{u"x", ttWord, 0, 1}, {smiley + u"y", ttWord, 2, 1}, {u"z", ttWord, 6, 1}}},
      {"a token longer than 255 units keeps its first 255",
       kNoChange,
       longWord + u" b",
       {{longWord.substr(0, 255), ttWord, 0, 1}, {u"b", ttWord, 301, 1}}},
      {"a file without the byte-order mark starts at position 0",
       kNoChange,
       u"ab cd",
       {{u"ab", ttWord, 0, 1}, {u"cd", ttWord, 3, 1}},
       false},
      {"an empty file gives nothing", kNoChange, u"", {}},
      // Across the edge of the first 8,192-byte block.
      {"token split by the block edge",
       kNoChange,
       Spaces(kEdge - 3) + u"split rest",
       {{u"split", ttWord, kEdge - 3, 1}, {u"rest", ttWord, kEdge + 3, 1}}},
      {"word-tag start split by the block edge",
       kOutsideBefore,
       Spaces(kEdge - 2) + u"<pos NN]word",
       {{u"NN", ttPOSTagValue, kEdge + 3, 1}, {u"word", ttWord, kEdge + 6, 1}}},
      {"CR LF split by the block edge",
       kNoChange,
       Spaces(kEdge - 1) + u"a\r\nb",
       {{u"a", ttWord, kEdge - 1, 1}, {u"b", ttWord, kEdge + 2, 2}}},
      {"surrogate pair split by the block edge",
       kNoChange,
       Spaces(kEdge - 1) + smiley + u"z",
       {{smiley + u"z", ttWord, kEdge - 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Config is rebuilt for every case so that one case's tweak never carries into the next.
    Config = std::make_unique<ConcordConfig>();
    BaseSettings(*Config);
    c.Settings(*Config);
    const RecordingSink sink = Tokenize(c.Text, c.Bom);
    EXPECT_EQ(sink.Files, std::vector<int32_t>{3});
    EXPECT_EQ(sink.Tokens, c.Expected);
  }
}

// Words of changing lengths over several blocks, each expected where it was
// written, so that nothing is lost, doubled or shifted at any block edge.
TEST_F(TokenizerTest, EveryTokenOfALongFileKeepsItsPlace) {
  std::u16string text;
  std::vector<Tok> expected;
  int32_t line = 1;
  for (int i = 0; text.size() < 5 * TCorpusTokenizer::kBlockUnits; ++i) {
    // Words are "w" plus i mod 37 x's, 1 to 37 units long, so block edges fall at changing offsets
    // inside words. Every fifth word ends its line with CR LF, and the loop stops once the text
    // spans at least five blocks.
    std::u16string word = u"w"s + std::u16string(static_cast<size_t>(i % 37), u'x');
    // The expected position is the text length before the word, since, as the table shows,
    // positions do not count the byte-order mark.
    expected.push_back({word, ttWord, static_cast<int64_t>(text.size()), line});
    text += word;
    if (i % 5 == 4) {
      text += u"\r\n";
      ++line;
    } else {
      text += u' ';
    }
  }
  EXPECT_EQ(Tokenize(text).Tokens, expected);
}

TEST_F(TokenizerTest, EveryBlockAfterTheFirstAdvancesTheGauge) {
  TProgressForm form(pkSimple);
  form.SetMaxValue(1000);
  // 20,002 bytes: three blocks with data and the read that finds the end.
  Tokenize(std::u16string(10000, u'a'), true, &form);
  EXPECT_EQ(form.Progress(), 3);
}

}  // namespace
}  // namespace tessary
