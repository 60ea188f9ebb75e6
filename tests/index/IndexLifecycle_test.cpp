#include "index/IndexLifecycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "index/IndexChecksums.h"
#include "index/TokenizerSettings.h"
#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
#include "settings/Progress.h"
#include "support/FakeUi.h"
#include "support/ReadOnlyView.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "support/TestIndex.h"
#include "textio/SharedFileStream.h"

namespace tessary {
namespace {

using test::BaseSettings;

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

// A saved index is checked whole against the hashes its workspace keeps:
// damage anywhere, even where no search would notice it (a token changed to
// another, a line number), is refused naming the file, and no index is open.
TEST_F(IndexLifeTest, ASavedIndexIsCheckedWholeAgainstItsHashes) {
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = WorkspaceFileName("SEQ_IDX"), page = WorkspaceFileName("PAGE_IDX");
  const std::optional<TIndexHashes> hashes = TextIndexHashes(seq, page);
  ASSERT_TRUE(hashes);
  EXPECT_EQ(TextIndexHashes(seq + ".other", page), std::nullopt);  // not the open index's
  CloseTextIndex(false);
  const std::string seqBytes = test::ReadBytes(seq), pageBytes = test::ReadBytes(page);
  // Position 1 is "cat" (token 1) at character 4 on line 1.
  const int64_t entry1 = 16384 + 12;
  struct Case {
    const char* Name;
    std::string File;  // the one damaged
    std::function<void(std::string&)> Damage;
  };
  const Case cases[] = {
      {"nothing (control)", "", [](std::string&) {}},
      {"a sequence entry given another token", seq, [&](std::string& b) { b[size_t(entry1)] = 2; }},
      {"a line number changed", seq, [&](std::string& b) { b[size_t(entry1 + 8)] = 7; }},
      {"a byte of the sequence file's header", seq, [](std::string& b) { b[20] ^= 1; }},
      {"a byte of the page file's token table", page, [](std::string& b) { b.back() ^= 0x20; }},
      {"the page file longer", page, [](std::string& b) { b += std::string(32, '\0'); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::string damagedSeq = seqBytes, damagedPage = pageBytes;
    if (!k.File.empty()) k.Damage(k.File == seq ? damagedSeq : damagedPage);
    test::WriteBytes(seq, damagedSeq);
    test::WriteBytes(page, damagedPage);
    try {
      OpenTextIndex(seq, page, nullptr, hashes);
      EXPECT_TRUE(k.File.empty()) << "opened";
      EXPECT_EQ(Capture(), Expected());
    } catch (const EError& e) {
      EXPECT_EQ(std::string(e.what()), "The index file \"" + k.File +
                                           "\" is not the one saved with the workspace: it is "
                                           "damaged, or was changed since.");
      EXPECT_FALSE(CorpusIndex);
    }
    CloseTextIndex(false);
  }
}

// With the sums of its blocks beside it, a saved index is opened without
// reading it whole: each block is checked when it is first read. Damage of
// any byte of either file is never used: the opening refuses it, or every
// answer the index gives is the undamaged one until a read reaches the damage
// and is refused; checking the rest finds it all the same.
TEST_F(IndexLifeTest, ASavedIndexIsCheckedBlockByBlockAgainstItsSums) {
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = WorkspaceFileName("SEQ_IDX"), page = WorkspaceFileName("PAGE_IDX");
  const std::string sumsFile = WorkspaceFileName("SUMS_IDX");
  const std::optional<TIndexHashes> hashes = TextIndexHashes(seq, page, sumsFile);
  ASSERT_TRUE(hashes);
  CloseTextIndex(false);
  const std::string seqBytes = test::ReadBytes(seq), pageBytes = test::ReadBytes(page);
  const std::string sumsBytes = test::ReadBytes(sumsFile);
  // The sums are those of the files as saved.
  const std::optional<TIndexSums> sums = ReadIndexSums(sumsFile);
  ASSERT_TRUE(sums);
  EXPECT_EQ(sums->Seq.Whole, hashes->Seq);
  EXPECT_EQ(sums->Page.Whole, hashes->Page);
  EXPECT_EQ(sums->Seq.Size, int64_t(seqBytes.size()));
  EXPECT_EQ(sums->Seq.Blocks.size(), (seqBytes.size() + 16383) / 16384);

  const std::string refused =
      "\" is not the one saved with the workspace: it is damaged, or was "
      "changed since.";
  // Bytes of every part of both files: each byte of the headers' fields, and
  // of the rest (reserved room, extents, entries) every few.
  std::vector<std::pair<std::string, size_t>> damages;
  for (size_t i = 0; i < pageBytes.size(); i += i < 32 ? 1 : i < 256 ? 8 : 3)
    damages.emplace_back(page, i);
  for (size_t i = 0; i < 48; ++i) damages.emplace_back(seq, i);
  for (size_t i = 48; i < 16384; i += 1009) damages.emplace_back(seq, i);
  for (size_t i = 16384; i < seqBytes.size(); i += 3) damages.emplace_back(seq, i);
  int opened = 0;
  for (const auto& [file, at] : damages) {
    SCOPED_TRACE(file + " byte " + std::to_string(at));
    std::string damaged = file == seq ? seqBytes : pageBytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
    test::WriteBytes(file, damaged);
    const std::string expected = "The index file \"" + file + refused;
    try {
      OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
      ASSERT_TRUE(CorpusIndex);
      ++opened;
      try {
        EXPECT_EQ(Capture(), Expected());
      } catch (const EError& e) {
        EXPECT_EQ(e.what(), expected);
      }
      try {
        CorpusIndex->Check()->CheckAll();
        ADD_FAILURE() << "the damage was not found";
      } catch (const EError& e) {
        EXPECT_EQ(e.what(), expected);
      }
      EXPECT_EQ(TextIndexDamage(), expected);
      // From then on no read of either file is let through.
      TSeqIndex::TEntry entry;
      EXPECT_THROW(CorpusIndex->SeqIndex().ReadEntries(0, 1, &entry), EError);
    } catch (const EError& e) {
      EXPECT_EQ(e.what(), expected);
      EXPECT_FALSE(CorpusIndex);
    }
    CloseTextIndex(false);
    test::WriteBytes(file, file == seq ? seqBytes : pageBytes);
    if (HasFailure()) break;
  }
  // Damage where opening does not read (the sequence file's entries) is
  // found later: opening reads no more than it needs.
  EXPECT_GT(opened, 0);

  // Undamaged, it opens and answers as built; checked whole, it stays open.
  OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
  EXPECT_EQ(Capture(), Expected());
  EXPECT_NO_THROW(CorpusIndex->Check()->CheckAll());
  EXPECT_TRUE(CorpusIndex->Check()->Complete());
  EXPECT_EQ(TextIndexDamage(), "");
  CloseTextIndex(false);

  // Sums that cannot serve (damaged, of other files, missing) leave the
  // files to be hashed whole, as without them; the sums are then written
  // anew for the next opening.
  const struct {
    const char* Name;
    std::function<void()> Spoil;
  } spoiled[] = {
      {"a byte of the sums",
       [&] {
         std::string bytes = sumsBytes;
         bytes[40] ^= 1;
         test::WriteBytes(sumsFile, bytes);
       }},
      {"sums of other files",
       [&] {
         TIndexSums other = *sums;
         other.Seq.Whole ^= 1;
         ASSERT_TRUE(WriteIndexSums(sumsFile, other));
       }},
      {"no sums", [&] { std::filesystem::remove(sumsFile); }},
  };
  for (const auto& k : spoiled) {
    SCOPED_TRACE(k.Name);
    k.Spoil();
    OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
    EXPECT_FALSE(CorpusIndex->Check());
    EXPECT_EQ(Capture(), Expected());
    CloseTextIndex(false);
    EXPECT_EQ(test::ReadBytes(sumsFile), sumsBytes);
  }
  // A damaged file with spoiled sums is refused as before, on opening.
  test::WriteBytes(sumsFile, "spoiled");
  test::WriteBytes(seq, std::string(seqBytes).replace(16384 + 20, 1, "\x07"));
  try {
    OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
    ADD_FAILURE() << "opened";
  } catch (const EError& e) {
    EXPECT_EQ(e.what(), "The index file \"" + seq + refused);
  }
  EXPECT_FALSE(CorpusIndex);
}

// The blocks nobody reads are checked in the background: damage there is
// found and told without any search reaching it, and refuses the index.
TEST_F(IndexLifeTest, DamageWhereNothingReadsIsFoundInTheBackground) {
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = WorkspaceFileName("SEQ_IDX"), page = WorkspaceFileName("PAGE_IDX");
  const std::string sumsFile = WorkspaceFileName("SUMS_IDX");
  const std::optional<TIndexHashes> hashes = TextIndexHashes(seq, page, sumsFile);
  CloseTextIndex(false);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "undamaged");
    // The line number of position 0, which opening does not read.
    std::string bytes = test::ReadBytes(seq);
    bytes[16384 + 8] = damaged ? 9 : 1;
    test::WriteBytes(seq, bytes);
    OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
    std::promise<std::string> told;
    CheckTextIndexInBackground([&](const std::string& AReason) { told.set_value(AReason); });
    std::future<std::string> reason = told.get_future();
    if (damaged) {
      ASSERT_EQ(reason.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      const std::string expected =
          "The index file \"" + seq +
          "\" is not the one saved with the workspace: it is damaged, or was changed since.";
      EXPECT_EQ(reason.get(), expected);
      EXPECT_EQ(TextIndexDamage(), expected);
      EXPECT_THROW(Capture(), EError);
    } else {
      for (int i = 0; i < 400 && !CorpusIndex->Check()->Complete(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(CorpusIndex->Check()->Complete());
      EXPECT_EQ(reason.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
      EXPECT_EQ(Capture(), Expected());
    }
    CloseTextIndex(false);
  }
}

// An index opened with its sums and then grown (files added to the corpus)
// is checked whole before its first change: what the program writes is its
// own, and damage it did not write is still refused.
TEST_F(IndexLifeTest, AnIndexCheckedByItsSumsIsCheckedWholeBeforeItChanges) {
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = WorkspaceFileName("SEQ_IDX"), page = WorkspaceFileName("PAGE_IDX");
  const std::string sumsFile = WorkspaceFileName("SUMS_IDX");
  std::optional<TIndexHashes> hashes = TextIndexHashes(seq, page, sumsFile);
  CloseTextIndex(false);
  const std::string seqBytes = test::ReadBytes(seq);
  AddCorpusFile("three.txt", u"the cat again");

  // The line number of position 0, which opening does not read.
  test::WriteBytes(seq, std::string(seqBytes).replace(16384 + 8, 1, "\x09"));
  OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
  EXPECT_THROW(IndexCorpusFiles(4, 4, nullptr), EError);
  EXPECT_FALSE(CorpusIndex);  // a failed indexing discards the index

  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  hashes = TextIndexHashes(seq, page, sumsFile);
  CloseTextIndex(false);
  OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
  IndexCorpusFiles(4, 4, nullptr);
  const IndexState grown = Capture();
  EXPECT_EQ(grown.Files, 5);
  EXPECT_EQ(grown.CatPositions, "1,9,16");
  hashes = TextIndexHashes(seq, page, sumsFile);
  CloseTextIndex(false);
  OpenTextIndex(seq, page, nullptr, hashes, sumsFile);
  EXPECT_EQ(Capture(), grown);
  EXPECT_NO_THROW(CorpusIndex->Check()->CheckAll());
}

// An index file that is no file (a pipe, a folder, a device) is refused at
// once, saying what it is, whether or not the index is to be checked against
// hashes; a pipe is never waited for. A page file of 64 GiB (sparse: it takes
// no room) is refused by its size before a byte of it is hashed.
TEST_F(IndexLifeTest, IndexFilesThatAreNoFilesAreRefusedAtOnce) {
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::string seq = WorkspaceFileName("SEQ_IDX"), page = WorkspaceFileName("PAGE_IDX");
  const std::string sumsFile = WorkspaceFileName("SUMS_IDX");
  const std::optional<TIndexHashes> hashes = TextIndexHashes(seq, page, sumsFile);
  ASSERT_TRUE(hashes);
  CloseTextIndex(false);
  const std::string seqBytes = test::ReadBytes(seq), pageBytes = test::ReadBytes(page);
  const std::string sumsBytes = test::ReadBytes(sumsFile);

  struct Case {
    const char* Name;
    bool Seq;          // which file is replaced
    std::string Kind;  // "pipe", "folder", "device", "sparse"
  };
  const Case cases[] = {
      {"the page file a pipe", false, "pipe"},     {"the sequence file a pipe", true, "pipe"},
      {"the page file a folder", false, "folder"}, {"the sequence file a folder", true, "folder"},
      {"the page file a device", false, "device"}, {"the sequence file a device", true, "device"},
      {"the page file 64 GiB", false, "sparse"},
  };
  for (const Case& k : cases) {
    for (const int check : {0, 1, 2}) {  // no hashes, hashes without sums, hashes and sums
      SCOPED_TRACE(std::string(k.Name) + (check == 0 ? "" : check == 1 ? ", hashed" : ", summed"));
      const std::string replaced = k.Seq ? seq : page;
      std::string name = replaced;
      std::filesystem::remove_all(replaced);
      if (k.Kind == "pipe") {
        ASSERT_EQ(::mkfifo(replaced.c_str(), 0600), 0);
      } else if (k.Kind == "folder") {
        ASSERT_TRUE(platform::MakeFolder(replaced));
      } else if (k.Kind == "device") {
        name = "/dev/null";
      } else {
        test::WriteBytes(replaced, pageBytes.substr(0, 256));
        std::filesystem::resize_file(replaced, int64_t{64} << 30);
      }
      if (check == 2)
        test::WriteBytes(sumsFile, sumsBytes);
      else
        std::filesystem::remove(sumsFile);
      std::string error;
      const bool ended =
          test::EndsWithin(5.0,
                           [&] {
                             try {
                               OpenTextIndex(k.Seq ? name : seq, k.Seq ? page : name, nullptr,
                                             check ? hashes : std::nullopt, sumsFile);
                             } catch (const EError& e) {
                               error = e.what();
                             }
                           },
                           {replaced});
      EXPECT_TRUE(ended) << "waited";
      EXPECT_FALSE(CorpusIndex);
      if (k.Kind == "sparse") {
        EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << error;
      } else {
        const std::string kind = k.Kind == "pipe"     ? "It is a pipe, not a regular file."
                                 : k.Kind == "folder" ? "It is a folder, not a regular file."
                                                      : "It is a device, not a regular file.";
        EXPECT_EQ(error, std::string(k.Seq ? "SeqIndex" : "PageIndex") + ": The index file \"" +
                             name + "\" is not used. " + kind);
      }
      CloseTextIndex(false);
      std::filesystem::remove_all(replaced);
      test::WriteBytes(seq, seqBytes);
      test::WriteBytes(page, pageBytes);
    }
  }
}

// A workspace on a read-only disk opens its index to read; nothing of it is
// written, on opening or on closing.
TEST_F(IndexLifeTest, AnIndexOnAReadOnlyDiskIsOpenedToRead) {
  OpenWorkspace("novels");
  CreateTextIndex();
  IndexCorpusFiles(0, 3, nullptr);
  const std::optional<TIndexHashes> hashes =
      TextIndexHashes(WorkspaceFileName("SEQ_IDX"), WorkspaceFileName("PAGE_IDX"));
  CloseTextIndex(false);
  const test::ReadOnlyView view(work.Path(), temp.File("read-only"));
  if (!view.Made()) GTEST_SKIP() << "no read-only mount can be made here";
  const std::string seq = temp.File("read-only/novels/SEQ_IDX.tmp");
  const std::string page = temp.File("read-only/novels/PAGE_IDX.tmp");
  WorkspaceDir = temp.File("read-only/novels/");
  OpenTextIndex(seq, page, nullptr, hashes);
  EXPECT_TRUE(TextIndexReadOnly());
  EXPECT_EQ(Capture(), Expected());
  EXPECT_EQ(TextIndexHashes(seq, page), hashes);
  EXPECT_NO_THROW(CloseTextIndex(false));
  // A new index cannot be made there: the reason is the disk's.
  try {
    CreateTextIndex();
    ADD_FAILURE() << "made";
  } catch (const EError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + WorkspaceFileName("PAGE_IDX") +
                                         "\". Read-only file system");
  }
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
  for (int i = 0; i < kFiles; ++i)
    AddCorpusFile(std::string("f").append(std::to_string(i)), i % 100 ? u"" : u"w");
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

TEST_F(IndexLifeTest, IndexBuiltOnSeveralCoresIsTheOneOfOneCore) {
  // Files read side by side give the same index files, byte for byte, as
  // files read one after the other, and the same progress: with tags or
  // without, files of many blocks of tokens among short and empty ones.
  std::u16string tagged, plain;
  for (int i = 0; i < 30000; ++i) {
    const std::u16string word = test::NumberedWord(u"w", i * 7919 % 1013);
    tagged += word + (i % 3 ? u"_NN " : u"_VB ");
    plain += word + (i % 50 ? u" " : u"\n<p>");
  }
  AddCorpusFile("tagged.txt", tagged);
  AddCorpusFile("plain.txt", plain);
  AddCorpusFile("short.txt", u"cat dogs_NNS");
  struct Build {
    std::string Seq, Page;
    std::vector<std::u16string> Labels;
    int Max = 0, Reached = 0;
  };
  auto build = [&](int ACores, TWordTags ATags) {
    platform::SetCoresForWork(ACores);
    Config->WordTag = ATags;
    test::FakeUi ui;
    CreateTextIndex();
    BuildTextIndex();
    platform::SetCoresForWork(0);
    Build b;
    EXPECT_TRUE(platform::ReadWholeFile(SeqIndexFile, b.Seq));
    EXPECT_TRUE(platform::ReadWholeFile(PageIndexFile, b.Page));
    b.Labels = ui.Progress.at(0).Labels;
    b.Max = ui.Progress[0].MaxValue;
    b.Reached = ui.Progress[0].Progress;
    CloseTextIndex(true);
    return b;
  };
  for (const TWordTags tags : {wtNone, wtEmbeded}) {
    SCOPED_TRACE(tags);
    const Build one = build(1, tags);
    EXPECT_GT(one.Seq.size(), 16384u + 60000u * 12);
    EXPECT_EQ(one.Labels.size(), 7u);
    for (const int cores : {2, 4, 8}) {
      const Build several = build(cores, tags);
      EXPECT_TRUE(several.Seq == one.Seq) << cores << " cores";
      EXPECT_TRUE(several.Page == one.Page) << cores << " cores";
      EXPECT_EQ(several.Labels, one.Labels);
      EXPECT_EQ(several.Max, one.Max);
      EXPECT_EQ(several.Reached, one.Reached);
    }
  }
}

TEST_F(IndexLifeTest, TypesTakeTheirIDsByFirstOccurrenceOnAnyNumberOfCores) {
  // Workers that read files side by side meet a file's types long before
  // the types of the files ahead of it are in the index: still every type
  // takes its ID at its first occurrence in the corpus, and the index files
  // come out as on one core, byte for byte.
  std::u16string blocks;  // types recurring across blocks, new ones in each
  for (int i = 0; i < 9000; ++i) blocks += test::NumberedWord(u"w", i * 7 % (i / 5 + 1)) + u" ";
  struct Case {
    const char* Name;
    TWordTags Tags;
    std::vector<std::u16string> Files;
  } const cases[] = {
      {"new types between known ones", wtNone, {u"a b a", u"b c a d c", u"", u"e a e f\nb g"}},
      {"a text as word and as tag", wtNone, {u"<b>x</b> b", u"b <b>b</b> <x> x"}},
      {"tag values", wtEmbeded, {u"run_VB dogs_NNS", u"VB run_NN NN_NN dogs_VB"}},
      {"texts of the same hash", wtNone, {u"aQ x", u"b0 aQ", u"b0 b0 aQ"}},
      {"files of many blocks", wtNone, {blocks, u"w1 new " + blocks, blocks + u" last"}},
  };
  auto build = [&](const Case& ACase, int ACores) {
    CorpusFiles.clear();
    FileStreams.clear();
    for (size_t f = 0; f < ACase.Files.size(); ++f)
      AddCorpusFile(std::to_string(ACores) + "-" + std::to_string(f) + ".txt", ACase.Files[f]);
    Config->WordTag = ACase.Tags;
    platform::SetCoresForWork(ACores);
    test::FakeUi ui;
    CreateTextIndex();
    BuildTextIndex();
    platform::SetCoresForWork(0);
    std::string seq, page;
    EXPECT_TRUE(platform::ReadWholeFile(SeqIndexFile, seq));
    EXPECT_TRUE(platform::ReadWholeFile(PageIndexFile, page));
    CloseTextIndex(true);
    return std::make_pair(seq, page);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto one = build(c, 1);
    for (const int cores : {2, 3, 8}) {
      const auto several = build(c, cores);
      EXPECT_TRUE(several.first == one.first) << cores << " cores: the sequence files differ";
      EXPECT_TRUE(several.second == one.second) << cores << " cores: the page files differ";
    }
  }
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
