#include "index/IndexLifecycle.h"
#include "index/Tokenizer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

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

struct Tok {
  std::u16string Text;
  TIndexTokenType Type;
  int64_t Pos;
  int32_t Line;
  bool operator==(const Tok&) const = default;
};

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
    EXPECT_EQ(AFileInd, Files.empty() ? -1 : Files.back());
    Tokens.push_back({std::u16string(AToken), ATokenType, AFilePos, ALineNo});
  }
  std::vector<int32_t> Files;
  std::vector<Tok> Tokens;
};

// The settings every case starts from: the default tag characters, some
// delimiters, no part-of-speech tags, nothing skipped, case kept.
void BaseSettings(ConcordConfig& c) {
  c.delimiters = u".,;:!?()=/\"";
  c.TagStart = u'<';
  c.TagStop = u'>';
  c.WordTag = wtNone;
  c.wTagDelimiter = u'_';
  c.wTagStop = u']';
}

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

struct Case {
  const char* Name;
  std::function<void(ConcordConfig&)> Settings;
  std::u16string Text;
  std::vector<Tok> Expected;
  bool Bom = true;
};

const auto kNoChange = [](ConcordConfig&) {};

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
         c.useSkip = true;
         c.skippingchars = u"-'";
       },
       u"co-operate don't -x",
       {{u"cooperate", ttWord, 0, 1}, {u"dont", ttWord, 11, 1}, {u"x", ttWord, 18, 1}}},
      {"skipped characters are kept when skipping is off",
       [](ConcordConfig& c) { c.skippingchars = u"-"; },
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
    std::u16string word = u"w" + std::u16string(static_cast<size_t>(i % 37), u'x');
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

// ---- Index life cycle ----

// What the index answers: counts, and every position with its token, file,
// character position and line. Equal states answer every lookup alike.
struct IndexState {
  int32_t Words = 0, Types = 0, AllWords = 0, AllTypes = 0, Files = 0;
  std::string Positions;
  std::string CatPositions;
  bool operator==(const IndexState&) const = default;
};

void PrintTo(const IndexState& s, std::ostream* os) {
  *os << s.Words << " words, " << s.Types << " types, " << s.AllWords << "/" << s.AllTypes
      << " with tags, " << s.Files << " files; cat at " << s.CatPositions << "; " << s.Positions;
}

IndexState Capture() {
  IndexState s;
  if (!CorpusIndex) return s;
  TTextIndex& index = *CorpusIndex;
  index.CountWordsTypes({ttWord}, s.Words, s.Types);
  index.CountWordsTypes({ttWord, ttTagStart, ttTag}, s.AllWords, s.AllTypes);
  TSeqIndex& seq = index.SeqIndex();
  s.Files = seq.FilesCount();
  for (int32_t i = 0; i < seq.Count(); ++i) {
    const TIndexToken& token = index.GetItem(seq.GetTokenID(i));
    s.Positions += platform::Utf16ToUtf8(token.Token()) + "/" + std::to_string(token.TokenType()) +
                   "/" + std::to_string(seq.GetFileIndex(i)) + ":" +
                   std::to_string(seq.GetFilePos(i)) + ":" + std::to_string(seq.GetLineNo(i)) + " ";
  }
  if (const TIndexToken* cat = index.FindToken(u"cat", ttWord))
    s.CatPositions = cat->MakePosList()->CommaText();
  return s;
}

bool Exists(const std::string& path) { return test::FileExists(path); }

class IndexLifeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    BaseSettings(*Config);
    // The second file has no tokens, yet the files after it keep their
    // index; the last one has none either, yet counts as a file.
    AddCorpusFile("one.txt", u"The cat sat on the mat.\nThe dog");
    AddCorpusFile("empty.txt", u"");
    AddCorpusFile("two.txt", u"a cat <b>and</b>\na dog");
    AddCorpusFile("empty too.txt", u"");
  }
  void TearDown() override {
    CloseTextIndex(true);
    CorpusFiles.clear();
    FileStreams.clear();
    WorkspaceFile.clear();
    WorkspaceDir.clear();
    Config.reset();
  }

  void AddCorpusFile(const std::string& name, const std::u16string& text) {
    const std::string path = corpus.File(name);
    test::WriteUtf16File(path, text);
    FileStreams.push_back(std::make_unique<TFileSynchroStream>(path));
    CorpusFiles.push_back(path);
  }

  // Opens a workspace whose index folder is <name>/ in the temporary folder.
  void OpenWorkspace(const std::string& name) {
    WorkspaceFile = work.File(name + ".tws");
    WorkspaceDir = work.File(name + "/");
    ASSERT_TRUE(platform::MakeFolder(WorkspaceDir));
  }

  static const IndexState& Expected() {
    static const IndexState state = {
        13,
        9,
        15,
        10,
        4,
        "The/1/0:0:1 cat/1/0:4:1 sat/1/0:8:1 on/1/0:12:1 the/1/0:15:1 mat/1/0:19:1 "
        "The/1/0:24:2 dog/1/0:28:2 a/1/2:0:1 cat/1/2:2:1 b/2/2:7:1 and/1/2:9:1 b/2/2:14:1 "
        "a/1/2:17:2 dog/1/2:19:2 ",
        "1,9"};
    return state;
  }

  test::TempDir corpus;
  test::TempDir temp;
  test::TempDir work;
  test::ScopedEnv tmpdir{"TMPDIR", temp.Path().c_str()};
};

TEST_F(IndexLifeTest, CorpusIndexedClosedReopenedMovedAndCopiedAnswersAlike) {
  test::FakeUi ui;
  // Without a workspace the index lives in new temporary files.
  CreateTextIndex();
  ASSERT_TRUE(CorpusIndex);
  const std::string runFolder = platform::RunTempFolder();
  EXPECT_EQ(runFolder.rfind(temp.Path() + platform::kRunFolderPrefix, 0), 0u) << runFolder;
  EXPECT_EQ(SeqIndexFile.rfind(runFolder + "SQX", 0), 0u) << SeqIndexFile;
  EXPECT_EQ(PageIndexFile.rfind(runFolder + "PGX", 0), 0u) << PageIndexFile;
  BuildTextIndex();
  EXPECT_EQ(Capture(), Expected());
  EXPECT_FALSE(BusyIndexing);
  EXPECT_EQ(ui.HourglassShown, 1);
  ASSERT_EQ(ui.Progress.size(), 1u);
  const test::FakeUi::ProgressLog& window = ui.Progress[0];
  EXPECT_EQ(window.Caption, u"Building index");
  EXPECT_EQ(window.Kind, pkSimple);
  EXPECT_TRUE(window.Shown);
  EXPECT_TRUE(window.Freed);
  EXPECT_EQ(window.Labels,
            (std::vector<std::u16string>{
                platform::Utf8ToUtf16(CorpusFiles[0]), platform::Utf8ToUtf16(CorpusFiles[1]),
                platform::Utf8ToUtf16(CorpusFiles[2]), platform::Utf8ToUtf16(CorpusFiles[3])}));
  EXPECT_EQ(window.MaxValue, 2);  // one block each for the files with text

  const std::string tempSeq = SeqIndexFile, tempPage = PageIndexFile;
  CloseTextIndex(false);
  EXPECT_FALSE(CorpusIndex);
  OpenTextIndex(tempSeq, tempPage, nullptr);
  EXPECT_EQ(Capture(), Expected()) << "reopened";

  // Saving a workspace moves the temporary files into its folder.
  OpenWorkspace("novels");
  const std::string seq1 = WorkspaceFileName("SEQ_IDX"), page1 = WorkspaceFileName("PAGE_IDX");
  MoveTextIndexFiles(seq1, page1);
  EXPECT_EQ(Capture(), Expected()) << "moved";
  EXPECT_EQ(SeqIndexFile, seq1);
  EXPECT_EQ(PageIndexFile, page1);
  EXPECT_FALSE(Exists(tempSeq));
  EXPECT_FALSE(Exists(tempPage));

  // The workspace keeps its files when the corpus is closed, and reopens them.
  CloseTextIndex(!HasWorkspace());
  EXPECT_TRUE(Exists(seq1) && Exists(page1));
  OpenTextIndex(seq1, page1, nullptr);
  EXPECT_EQ(Capture(), Expected()) << "reopened from the workspace folder";

  // Saving it as another workspace copies them; both folders hold the index.
  OpenWorkspace("poems");
  const std::string seq2 = WorkspaceFileName("SEQ_IDX"), page2 = WorkspaceFileName("PAGE_IDX");
  CopyTextIndexFiles(seq2, page2);
  EXPECT_EQ(Capture(), Expected()) << "copied";
  EXPECT_EQ(SeqIndexFile, seq2);
  EXPECT_TRUE(Exists(seq1) && Exists(page1) && Exists(seq2) && Exists(page2));
  CloseTextIndex(false);
  OpenTextIndex(seq1, page1, nullptr);
  EXPECT_EQ(Capture(), Expected()) << "the original after the copy";
}

// The index files are used as they were made: a link put in place of a
// temporary file's name is never written through, and one in a workspace's
// index folder is refused.
TEST_F(IndexLifeTest, IndexFilesAreNotWrittenThroughLinks) {
  test::FakeUi ui;
  const std::string victim = work.File("victim");
  test::WriteBytes(victim, "keep me");
  CreateTextIndex();
  for (const std::string& name : {PageIndexFile, SeqIndexFile}) {
    ASSERT_TRUE(std::filesystem::remove(name));
    std::filesystem::create_symlink(victim, name);
  }
  BuildTextIndex();
  EXPECT_EQ(Capture(), Expected());
  EXPECT_EQ(test::ReadBytes(victim), "keep me");
  CloseTextIndex(true);

  OpenWorkspace("novels");
  const std::string page = WorkspaceFileName("PAGE_IDX");
  std::filesystem::create_symlink(victim, page);
  std::string error;
  try {
    CreateTextIndex();
  } catch (const EError& e) {
    error = e.what();
  }
  EXPECT_NE(error.find("\"" + page + "\" is a symbolic link"), std::string::npos) << error;
  EXPECT_FALSE(CorpusIndex);
  EXPECT_EQ(test::ReadBytes(victim), "keep me");
}

// What a run killed while it had an index open leaves behind goes at the
// next start; the folder of a run still going stays.
TEST(IndexStartUp, TemporaryFilesOfRunsThatAreGoneAreRemoved) {
  test::TempDir temp;
  test::ScopedEnv tmpdir{"TMPDIR", temp.Path().c_str()};
  int goneLock = -1, liveLock = -1;
  const std::string gone = platform::MakeRunFolder(temp.Path(), goneLock);
  const std::string live = platform::MakeRunFolder(temp.Path(), liveLock);
  test::WriteBytes(gone + "PGXabcdef", std::string(8192, 'x'));
  test::WriteBytes(live + "PGXghijkl", "y");
  ::close(goneLock);
  StartUp();
  ShutDown();
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(test::FileExists(live + "PGXghijkl"));
  ::close(liveLock);
}

TEST_F(IndexLifeTest, OpeningReplacesTheOpenIndex) {
  // A saved index to open.
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  CloseTextIndex(false);
  const std::string seq = WorkspaceFileName("SEQ_IDX"), page = WorkspaceFileName("PAGE_IDX");
  WorkspaceFile.clear();
  WorkspaceDir.clear();

  // Without a workspace the temporary index open before is discarded; the
  // window's gauge follows the reading of the token table.
  CreateTextIndex();
  const std::string tempSeq = SeqIndexFile, tempPage = PageIndexFile;
  TProgressForm form(pkSimple);
  OpenTextIndex(seq, page, &form);
  EXPECT_FALSE(Exists(tempSeq) || Exists(tempPage));
  EXPECT_EQ(Capture(), Expected());
  EXPECT_EQ(form.MaxValue(), CorpusIndex->Count());
  EXPECT_EQ(SeqIndexFile, seq);
  EXPECT_EQ(PageIndexFile, page);

  // Opening the open index's own files again keeps them.
  OpenTextIndex(seq, page, nullptr);
  EXPECT_EQ(Capture(), Expected());

  // A file that is no index: the error passes on and no index is left.
  const std::string junk = work.File("junk");
  test::WriteBytes(junk, "not an index");
  EXPECT_THROW(OpenTextIndex(junk, page, nullptr), EError);
  EXPECT_FALSE(CorpusIndex);
  EXPECT_EQ(SeqIndexFile, junk);
  EXPECT_TRUE(Exists(seq) && Exists(page));
}

TEST_F(IndexLifeTest, IndexFilesMovedOrCopiedOntoThemselvesStay) {
  OpenWorkspace("novels");
  CreateTextIndex();
  EXPECT_EQ(SeqIndexFile, WorkspaceDir + "SEQ_IDX.tmp");
  EXPECT_EQ(PageIndexFile, WorkspaceDir + "PAGE_IDX.tmp");
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = SeqIndexFile, page = PageIndexFile;
  // The same files under other spellings.
  const std::string seqAlias = work.Path() + "novels/../novels/SEQ_IDX.tmp";
  const std::string pageAlias = work.Path() + "./novels/PAGE_IDX.tmp";
  for (const auto& [aSeq, aPage] : {std::pair{seq, page}, std::pair{seqAlias, pageAlias}}) {
    SCOPED_TRACE(aSeq);
    MoveTextIndexFiles(aSeq, aPage);
    EXPECT_EQ(Capture(), Expected());
    CopyTextIndexFiles(aSeq, aPage);
    EXPECT_EQ(Capture(), Expected());
    CloseTextIndex(false);
    ASSERT_TRUE(Exists(seq) && Exists(page));
    OpenTextIndex(aSeq, aPage, nullptr);
    EXPECT_EQ(Capture(), Expected());
  }
}

TEST_F(IndexLifeTest, FailedMoveOrCopyIsReportedAndTheIndexStaysWhereItWas) {
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = SeqIndexFile, page = PageIndexFile;
  const std::string missing = work.Path() + "no such folder/";
  // The sequence file cannot go; then only the page file cannot.
  const std::vector<std::pair<std::string, std::string>> targets = {
      {missing + "SEQ_IDX.tmp", work.File("PAGE_IDX.tmp")},
      {work.File("SEQ_IDX.tmp"), missing + "PAGE_IDX.tmp"}};
  for (const auto& [toSeq, toPage] : targets) {
    for (const char* verb : {"move", "copy"}) {
      SCOPED_TRACE(std::string(verb) + " to " + toSeq + ", " + toPage);
      try {
        if (verb[0] == 'm')
          MoveTextIndexFiles(toSeq, toPage);
        else
          CopyTextIndexFiles(toSeq, toPage);
        ADD_FAILURE() << "no error";
      } catch (const EError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(std::string("Unable to ") + verb + " the index file ", 0),
            0u)
            << e.what();
      }
      EXPECT_EQ(SeqIndexFile, seq);
      EXPECT_EQ(PageIndexFile, page);
      EXPECT_EQ(Capture(), Expected());
      EXPECT_FALSE(Exists(work.File("SEQ_IDX.tmp"))) << "half an index left behind";
    }
  }
}

TEST_F(IndexLifeTest, FailedIndexingIsRaisedAndLeavesNoIndex) {
  // More files than the sequence file has room for.
  CorpusFiles.clear();
  FileStreams.clear();
  platform::RaiseOpenFileLimit();
  const int kFiles = 4100;
  for (int i = 0; i < kFiles; ++i) AddCorpusFile("f" + std::to_string(i), i % 100 ? u"" : u"w");
  test::FakeUi ui;
  CreateTextIndex();
  const std::string seq = SeqIndexFile, page = PageIndexFile;
  try {
    BuildTextIndex();
    ADD_FAILURE() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "SeqIndex: Max files limit reached.");
  }
  EXPECT_FALSE(CorpusIndex);
  EXPECT_FALSE(Exists(seq) || Exists(page));
  EXPECT_FALSE(BusyIndexing);
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_TRUE(ui.Progress[0].Freed);
  // (FakeUi checks that the hourglass is off again.)
}

TEST_F(IndexLifeTest, ANewIndexTakesTheFilesBeforeTheRangeToo) {
  CreateTextIndex();
  IndexCorpusFiles(3, 3, nullptr);
  EXPECT_EQ(Capture(), Expected());
  // Adding to an index that holds the earlier files adds only the range.
  AddCorpusFile("three.txt", u"cat");
  IndexCorpusFiles(4, 4, nullptr);
  EXPECT_EQ(Capture().CatPositions, "1,9,15");
}

TEST_F(IndexLifeTest, FileIndexesOutsideTheCorpusAreRefused) {
  CreateTextIndex();
  EXPECT_THROW(IndexCorpusFiles(0, 4, nullptr), EError);
  EXPECT_THROW(IndexCorpusFiles(-1, 0, nullptr), EError);
  EXPECT_FALSE(BusyIndexing);
  CreateTextIndex();
  EXPECT_THROW(IndexCorpusFile(4, nullptr), EError);
}

TEST_F(IndexLifeTest, TagBeforeFlagIsTheOneSearchesUse) {
  struct Row {
    TWordTags Tags;
    bool Before;
    bool Marked, IndexBefore;
  };
  for (const Row& r : {Row{wtNone, true, false, false}, Row{wtEmbeded, true, true, false},
                       Row{wtOutside, true, true, true}, Row{wtOutside, false, true, false}}) {
    SCOPED_TRACE(std::to_string(r.Tags) + " before " + std::to_string(r.Before));
    Config->WordTag = r.Tags;
    Config->wTagBefore = r.Before;
    Config->wTagStarts = {u"["};
    CreateTextIndex();
    EXPECT_EQ(CorpusIndex->POSMarked(), r.Marked);
    EXPECT_EQ(CorpusIndex->POSTagBefore(), r.IndexBefore);
    IndexCorpusFiles(0, 3, nullptr);
    const std::string seq = SeqIndexFile, page = PageIndexFile;
    CloseTextIndex(false);
    OpenTextIndex(seq, page, nullptr);
    EXPECT_EQ(CorpusIndex->POSTagBefore(), r.IndexBefore);
    CloseTextIndex(true);
  }
}

TEST_F(IndexLifeTest, PartOfSpeechPairsAreCountedAfterIndexing) {
  CorpusFiles.clear();
  FileStreams.clear();
  AddCorpusFile("tagged.txt", u"dogs_NNS bark_VVB dogs_NNS run_VVB");
  Config->WordTag = wtEmbeded;
  CreateTextIndex();
  IndexCorpusFiles(0, 0, nullptr);
  ASSERT_TRUE(CorpusIndex->POSPairsCollected());
  const int32_t dogs = CorpusIndex->FindToken(u"dogs", ttWord)->TokenID();
  const int32_t nns = CorpusIndex->FindToken(u"NNS", ttPOSTagValue)->TokenID();
  const int32_t vvb = CorpusIndex->FindToken(u"VVB", ttPOSTagValue)->TokenID();
  EXPECT_EQ(CorpusIndex->POSPairFrequency(dogs, nns), 2);
  EXPECT_EQ(CorpusIndex->POSPairFrequency(dogs, vvb), 0);
}

TEST_F(IndexLifeTest, RebuildIsConfirmedOnlyWithFilesLoaded) {
  test::FakeUi ui;
  ui.Expect(u"The text index will be rebuild. Do you want to continue?", mrNo);
  EXPECT_FALSE(ConfirmIndexRebuild());
  ui.Expect(u"The text index will be rebuild. Do you want to continue?", mrYes);
  EXPECT_TRUE(ConfirmIndexRebuild());
  ASSERT_EQ(ui.Asked.size(), 2u);
  EXPECT_EQ(ui.Asked[0].Request.FocusBtn, mbYes);
  EXPECT_EQ(ui.Asked[0].Request.Buttons, (TMsgDlgButtons{mbYes, mbNo}));
  CorpusFiles.clear();
  FileStreams.clear();
  EXPECT_TRUE(ConfirmIndexRebuild());
  EXPECT_EQ(ui.Asked.size(), 2u);
}

}  // namespace
}  // namespace tessary
