/*
 * Tests of the corpus commands, run against the program's global corpus state that CorpusFixture
 * sets up and clears. Each test writes files into the fixture's corpus folder, calls a loading or
 * freeing command, and then checks several things: the global lists CorpusFiles, FileStreams and
 * BufStreams, the index in CorpusIndex, the counts WordCount and TypeCount, and what the fixture's
 * hooks recorded. A FakeUi is created in the scope of each command, with the messages the command
 * should show queued by Expect together with the answer to give. Tests that loop over cases call
 * UnloadCorpus at the end of each case, so the next case starts from an empty corpus.
 */
#include <sys/stat.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app/CorpusFixture.h"
#include "app/CorpusLoader.h"
#include "app/OpenCorporaWindow.h"
#include "app/Workspace.h"
#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::FileExists;
using test::Status;

// 6 words of 6 types, 5 words of 5 types, 3 words of 3 types; 10 types in
// the first two files together, since "cat" comes twice.
const std::u16string kTextA = u"The cat sat on the mat.";
// Held as plain bytes, not UTF-16, so the loader must load it through a converted copy.
const std::string kTextB = "A dog and a cat.";
const std::u16string kTextC = u"birds sing loudly";

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool FolderExists(std::string path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

class CorpusLoaderTest : public test::CorpusFixture {
 protected:
  std::u16string Utf16(const std::string& s) { return platform::Utf8ToUtf16(s); }
  // Returns -1 when no index exists at all, which tells a freed index apart from an index of no
  // files (0).
  int32_t IndexedFiles() { return CorpusIndex ? CorpusIndex->SeqIndex().FilesCount() : -1; }
  QListWidget* List(TCorporaListDlg& dlg) { return dlg.findChild<QListWidget*>("CorporaList"); }
  QPushButton* Button(TCorporaListDlg& dlg, const char* name) {
    return dlg.findChild<QPushButton*>(name);
  }
  // The Select flag adds each row to the selection rather than replacing it, so several rows can
  // be chosen at once.
  void Select(TCorporaListDlg& dlg, std::initializer_list<int> rows) {
    for (int r : rows) {
      List(dlg)->setCurrentRow(r, QItemSelectionModel::Select);
    }
  }
};

TEST_F(CorpusLoaderTest, Utf16FileLoadedAsItIsAndUtf8FileThroughAConvertedCopy) {
  const std::string a = Utf16File("a.txt", kTextA);
  const std::string b = BytesFile("b.txt", kTextB);
  test::FakeUi ui;
  LoadChosenCorpusFiles({a, b});

  ASSERT_EQ(CorpusFiles.size(), 2u);
  EXPECT_EQ(CorpusFiles[0], a);
  // rfind with position 0 is a starts-with test: the second file is a copy inside ConvertedFolder,
  // not the chosen file.
  EXPECT_EQ(CorpusFiles[1].rfind(ConvertedFolder(), 0), 0u) << CorpusFiles[1];
  EXPECT_TRUE(IsUnicodeFile(CorpusFiles[1]));
  EXPECT_EQ(FileStreams.size(), 2u);
  EXPECT_EQ(BufStreams.size(), 2u);
  // The copy's bytes begin directly with the UTF-16LE encoding of the source text.
  EXPECT_EQ(test::ReadBytes(CorpusFiles[1]).rfind(test::Utf16LeBytes(u"A dog and a cat."), 0), 0u);
  EXPECT_EQ(IndexedFiles(), 2);
  EXPECT_EQ(WordCount, 11);
  EXPECT_EQ(TypeCount, 10);
  ASSERT_FALSE(status.empty());
  // 6 words of a plus 5 words of b gives 11; the types are 6 + 5 less the one shared "cat", giving
  // 10.
  EXPECT_EQ(status.back(), (Status{11, 10, 2}));
  EXPECT_EQ(shown, std::vector<std::string>{a});  // the first file only
  // CorpusPath carries no trailing slash, while the fixture's folder path ends in one.
  EXPECT_EQ(CorpusPath + "/", corpus.Path());
  EXPECT_FALSE(BusyLoading);
  EXPECT_FALSE(BusyIndexing);
  ASSERT_EQ(ui.Progress.size(), 1u);
  EXPECT_EQ(ui.Progress[0].Kind, pkSimple);
  ASSERT_FALSE(ui.Progress[0].Labels.empty());
  EXPECT_EQ(ui.Progress[0].Labels[0], u"Please wait.");
  EXPECT_EQ(ui.Progress[0].Caption, u"Building index");
  EXPECT_TRUE(ui.Progress[0].Shown);
  EXPECT_TRUE(ui.Progress[0].Freed);
}

TEST_F(CorpusLoaderTest, BatchGoesOnPastAFileThatIsNotAdded) {
  const std::string a = Utf16File("a.txt", kTextA);
  const std::string c = Utf16File("c.txt", kTextC);
  const std::string missing = corpus.File("missing.txt");
  // The control characters make the text check treat the file as binary, so the loader asks
  // whether to open it.
  const std::string binary = Utf16File("binary.txt", u"\x01\x02\x03\x04\x05\x06 word");
  const std::u16string question =
      Utf16(binary) + u"\r\ndoes not seem to be a text file. Open anyway?";
  struct Case {
    const char* Name;
    std::string Second;
    std::u16string Message;
    int Answer;
    std::vector<std::string> Loaded;
  } cases[] = {
      {"cannot be opened", missing, u"Unable to open file: " + Utf16(missing) + u".", mrOk, {a, c}},
      {"binary refused", binary, question, mrCancel, {a, c}},
      {"binary accepted", binary, question, mrOk, {a, binary, c}},
  };
  // The inner block ends each case's FakeUi before the next case starts, and UnloadCorpus empties
  // the corpus for the next case.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    {
      test::FakeUi ui;
      ui.Expect(k.Message, k.Answer);
      EXPECT_TRUE(LoadCorpusFiles({a, k.Second, c}, false));
      EXPECT_EQ(CorpusFiles, k.Loaded);
      EXPECT_EQ(FileStreams.size(), k.Loaded.size());
      EXPECT_EQ(BufStreams.size(), k.Loaded.size());
      EXPECT_EQ(IndexedFiles(), static_cast<int32_t>(k.Loaded.size()));
      EXPECT_TRUE(UnloadCorpus());
    }
  }
}

// A folder, pipe or device chosen as a corpus file is refused with a message
// naming it, and the batch goes on; a pipe must not hang the loading.
TEST_F(CorpusLoaderTest, OnlyRegularFilesAreLoaded) {
  const std::string a = Utf16File("a.txt", kTextA);
  const std::string c = Utf16File("c.txt", kTextC);
  const std::string folder = corpus.File("folder.txt");
  const std::string pipe = corpus.File("pipe.txt");
  // The folder and the pipe get .txt names, so only their kind, not their name, can lead to their
  // refusal.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string Second;
    std::u16string Kind;  // empty: loaded
  } cases[] = {
      {BytesFile("b.txt", kTextB), u""},
      {folder, u"a folder"},
      {pipe, u"a pipe"},
      {"/dev/zero", u"a device"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Second);
    test::FakeUi ui;
    if (!k.Kind.empty())
      ui.Expect(u"Unable to open file: " + Utf16(k.Second) + u". It is " + k.Kind +
                u", not a regular file.");
    EXPECT_TRUE(LoadCorpusFiles({a, k.Second, c}, false));
    // With an empty Kind, b is loaded as well, giving three files; otherwise only a and c are
    // loaded.
    ASSERT_EQ(CorpusFiles.size(), k.Kind.empty() ? 3u : 2u);
    EXPECT_EQ(CorpusFiles.front(), a);
    EXPECT_EQ(CorpusFiles.back(), c);
    EXPECT_EQ(IndexedFiles(), static_cast<int32_t>(CorpusFiles.size()));
    // The single-file path refuses it the same way.
    if (!k.Kind.empty()) {
      ui.Expect(u"Unable to open file: " + Utf16(k.Second) + u". It is " + k.Kind +
                u", not a regular file.");
      // The second entry is refused again, so AddCorpusFile reports false and the file count stays
      // as checked above.
      EXPECT_FALSE(AddCorpusFile(k.Second));
    }
    EXPECT_TRUE(UnloadCorpus());
  }
}

// The text test looks at the file the user chose. A converted copy is text
// whatever its source held, so testing the copy could never ask.
TEST_F(CorpusLoaderTest, ProgramFileIsQuestionedBeforeItIsConverted) {
  const std::string a = Utf16File("a.txt", kTextA);
  // The literal is split because a hex escape would otherwise take in the letter E after it, and
  // the length argument keeps the embedded zero byte.
  std::string elf(
      "\x7F"
      "ELF\x02\x01\x01\x00",
      8);
  // 8 + 8 + 8 + 40 bytes: the file is 64 bytes long.
  elf += std::string(8, '\0') + "\x02\x00\x3E\x00\x01\x00\x00\x00" + std::string(40, '\0');
  const std::string program = BytesFile("program", elf);
  const std::string text = BytesFile("notes.txt", kTextB);  // converted, asks nothing
  const std::u16string question =
      Utf16(program) + u"\r\ndoes not seem to be a text file. Open anyway?";
  struct Case {
    const char* Name;
    int Answer;
    size_t Loaded;
  } cases[] = {{"refused", mrCancel, 2}, {"accepted", mrOk, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    test::FakeUi ui;
    ui.Expect(question, k.Answer);
    EXPECT_TRUE(LoadCorpusFiles({a, program, text}, false));
    ASSERT_EQ(CorpusFiles.size(), k.Loaded);
    // CorpusSourceName maps a loaded file, possibly a converted copy, back to the path the user
    // chose; the text file is last in both cases.
    EXPECT_EQ(CorpusSourceName(CorpusFiles.back()), text);
    if (k.Loaded == 3) {
      EXPECT_EQ(CorpusSourceName(CorpusFiles[1]), program);
    }
    // A refused file is not even converted: only the text file's copy exists.
    size_t copies = 0;
    // Only regular files count. a is UTF-16 and needs no copy, so refused gives 2 loaded files and
    // 1 copy, and accepted gives 3 loaded files and 2 copies.
    for (const auto& entry : std::filesystem::directory_iterator(ConvertedFolder()))
      copies += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(copies, k.Loaded - 1);
    EXPECT_TRUE(UnloadCorpus());
  }
}

TEST_F(CorpusLoaderTest, FileAlreadyLoadedComesForwardAndIsNotAddedAgain) {
  const std::string c = Utf16File("c.txt", kTextC);
  // A UTF-8 file is loaded through a copy; choosing it again finds the copy.
  for (const std::string& a : {Utf16File("a.txt", kTextA), BytesFile("b.txt", kTextB)}) {
    SCOPED_TRACE(a);
    test::FakeUi ui;
    LoadCorpusFiles({a}, false);
    ASSERT_EQ(CorpusFiles.size(), 1u);
    const std::string loaded = CorpusFiles[0];
    EXPECT_EQ(CorpusSourceName(loaded), a);
    shown.clear();
    LoadCorpusFiles({a, c}, false);
    // Only the window of the file that was already loaded is shown again.
    EXPECT_EQ(shown, std::vector<std::string>{loaded});  // no window for c
    EXPECT_EQ(CorpusFiles, (std::vector<std::string>{loaded, c}));
    EXPECT_EQ(IndexedFiles(), 2);
    UnloadCorpus();
  }
}

TEST_F(CorpusLoaderTest, RemovingAFileThroughTheListRebuildsTheIndex) {
  const std::string a = Utf16File("a.txt", kTextA);
  // Written as UTF-16, so b is loaded as it is and its own path appears in shown and closedTexts.
  const std::string b = Utf16File("b.txt", u"A dog and a cat.");
  const std::string c = Utf16File("c.txt", kTextC);
  test::FakeUi ui;
  LoadCorpusFiles({a, b, c}, false);
  TCorporaListDlg dlg;
  dlg.show();
  ASSERT_EQ(List(dlg)->count(), 3);
  EXPECT_FALSE(Button(dlg, "RemoveBtn")->isEnabled());
  EXPECT_FALSE(Button(dlg, "ShowBtn")->isEnabled());
  Select(dlg, {1});
  EXPECT_TRUE(Button(dlg, "ShowBtn")->isEnabled());
  Button(dlg, "ShowBtn")->click();
  EXPECT_EQ(shown.back(), b);
  EXPECT_FALSE(Button(dlg, "ShowBtn")->isEnabled());  // the row was deselected
  Select(dlg, {1});

  // Nothing is taken away while the program is busy.
  BusyLoading = true;
  dlg.UpdateButtons();
  EXPECT_FALSE(Button(dlg, "RemoveBtn")->isEnabled());
  // RemoveSelected is called directly, past the disabled button, so the command's own busy check
  // is what keeps all three files.
  dlg.RemoveSelected();
  EXPECT_EQ(CorpusFiles.size(), 3u);
  BusyLoading = false;
  dlg.UpdateButtons();
  ASSERT_TRUE(Button(dlg, "RemoveBtn")->isEnabled());

  Button(dlg, "RemoveBtn")->click();
  EXPECT_EQ(CorpusFiles, (std::vector<std::string>{a, c}));
  EXPECT_EQ(FileStreams.size(), 2u);
  EXPECT_EQ(BufStreams.size(), 2u);
  EXPECT_EQ(closedTexts, std::vector<std::string>{b});
  // Only "at least once" is checked, since a rebuild may close the lists more than once.
  EXPECT_GE(closedLists, 1);
  EXPECT_GE(closedConcordances, 1);
  EXPECT_EQ(IndexedFiles(), 2);
  // 6 words of a and 3 of c, with no type shared, gives 9 words of 9 types.
  EXPECT_EQ(status.back(), (Status{9, 9, 2}));
  EXPECT_EQ(List(dlg)->count(), 2);
  EXPECT_EQ(List(dlg)->item(1)->text().toStdString(), c);
  EXPECT_TRUE(dlg.isVisible());
}

TEST_F(CorpusLoaderTest, RemovingEveryFileClosesTheListAndLeavesAnEmptyIndex) {
  const std::string a = Utf16File("a.txt", kTextA);
  const std::string c = Utf16File("c.txt", kTextC);
  test::FakeUi ui;
  LoadCorpusFiles({a, c}, false);
  TCorporaListDlg dlg;
  dlg.show();
  Select(dlg, {0, 1});
  Button(dlg, "RemoveBtn")->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_TRUE(CorpusFiles.empty());
  EXPECT_TRUE(FileStreams.empty());
  EXPECT_EQ(closedAll, 1);
  // 0 rather than -1: an index still exists, built from no files.
  EXPECT_EQ(IndexedFiles(), 0);
  EXPECT_EQ(status.back(), (Status{0, 0, 0}));
}

TEST_F(CorpusLoaderTest, UnloadDeletesTheIndexUnlessAWorkspaceIsOpenAndRemovesTheCopies) {
  test::TempDir work;
  for (bool workspace : {false, true}) {
    SCOPED_TRACE(workspace ? "workspace" : "no workspace");
    // The workspace globals are set only in the second pass and stay set until TearDown clears
    // them.
    if (workspace) {
      WorkspaceFile = work.File("w.tws");
      WorkspaceDir = work.File("w/");
    }
    test::FakeUi ui;
    LoadChosenCorpusFiles({Utf16File("a.txt", kTextA), BytesFile("b.txt", kTextB)});
    ASSERT_EQ(IndexedFiles(), 2);
    // The index file names are copied before unloading, since the checks below need them after the
    // corpus is freed.
    const std::string seq = SeqIndexFile, page = PageIndexFile;
    ASSERT_TRUE(FileExists(seq) && FileExists(page));
    ASSERT_TRUE(FolderExists(ConvertedFolder()));

    EXPECT_TRUE(UnloadCorpus());
    EXPECT_EQ(closedAll, 1);
    EXPECT_TRUE(CorpusFiles.empty() && FileStreams.empty() && BufStreams.empty());
    EXPECT_FALSE(CorpusIndex);
    EXPECT_EQ(FileExists(seq), workspace);
    EXPECT_EQ(FileExists(page), workspace);
    EXPECT_FALSE(FolderExists(ConvertedFolder()));
    EXPECT_EQ(status.back(), (Status{0, 0, 0}));
    // closedAll is reset so the next pass can again expect exactly one close.
    closedAll = 0;
  }
}

// A workspace opens its saved index as it is when it fits the corpus and is
// the one the workspace saved (its hashes tell). One that cannot serve is
// reported with the reason, which names the file and what is wrong, and the
// corpus is indexed anew; no answer comes from a damaged index.
TEST_F(CorpusLoaderTest, WorkspaceOpensItsSavedIndexOnlyWhenItFitsAndSaysWhyNot) {
  test::TempDir work;
  WorkspaceFile = work.File("w.tws");
  WorkspaceDir = work.File("w/");
  const std::string a = Utf16File("a.txt", kTextA);
  const std::string c = Utf16File("c.txt", kTextC);
  const std::string seq = WorkspaceFileName("SEQ_IDX");
  const std::string page = WorkspaceFileName("PAGE_IDX");
  const auto refused = [&](const std::string& AFile) {
    return u"The index file \"" + Utf16(AFile) +
           u"\" is not the one saved with the workspace: it is damaged, or was changed since.";
  };
  const std::u16string unchecked =
      u"The workspace keeps no check of its index files (\"Sequence file hash\" and \"Page file "
      u"hash\"), so they cannot be trusted.";
  // A workspace without its hash lines (saved by an earlier Tessary, or
  // edited by hand).
  const auto withoutHashes = [&] {
    platform::TIniFile ini(WorkspaceFile);
    ini.DeleteKey(u"Corpus files", u"Sequence file hash");
    ini.DeleteKey(u"Corpus files", u"Page file hash");
    ini.UpdateFile();
  };
  // Position 1, "cat" (token 1), made "sat" (token 2).
  const auto catMadeSat = [&] {
    std::string bytes = test::ReadBytes(seq);
    bytes[16384 + 12] = 2;
    test::WriteBytes(seq, bytes);
  };
  struct Case {
    const char* name;
    std::vector<std::string> indexed;  // the files the saved index is made of
    // Damages the workspace and answers the reason expected; empty when
    // the saved index fits.
    std::function<std::u16string(test::FakeUi&)> damage;
    int32_t words;  // after opening
  };
  const Case cases[] = {
      {"nothing damaged (control)", {a, c}, [](test::FakeUi&) { return std::u16string(); }, 9},
      {"a corpus file gone",
       {a, c},
       [&](test::FakeUi& ui) {
         // Only a loads, so the index built anew holds a's 6 words.
         std::filesystem::remove(c);
         ui.Expect(u"Unable to open file: " + Utf16(c) + u".");
         return u"Not every corpus file of the workspace could be loaded.";
       },
       6},
      {"page file missing",
       {a, c},
       [&](test::FakeUi&) {
         std::filesystem::remove(page);
         return u"The index file " + Utf16(page) + u" is missing.";
       },
       9},
      {"page file a pipe",
       {a, c},
       [&](test::FakeUi&) {
         std::filesystem::remove(page);
         EXPECT_EQ(::mkfifo(page.c_str(), 0600), 0);
         return u"The index file " + Utf16(page) + u" is a pipe, not a regular file.";
       },
       9},
      {"index of fewer files",
       {a},
       [&](test::FakeUi&) {
         // The saved index is built from a alone, while the later load lists both a and c.
         return u"The index file " + Utf16(seq) + u" holds 1 corpus file; the workspace lists 2.";
       },
       9},
      {"page file cut short",
       {a, c},
       [&](test::FakeUi&) {
         // The file still exists but is cut to 300 bytes.
         std::filesystem::resize_file(page, 300);
         return refused(page);
       },
       9},
      {"rebuild killed: token table not stored",
       {a, c},
       [&](test::FakeUi&) {
         std::string bytes = test::ReadBytes(page);
         bytes.replace(24, 4, std::string(4, '\0'));
         test::WriteBytes(page, bytes);
         return refused(page);
       },
       9},
      // The workspace keeps the hashes of its index with its corpus list;
      // they tell damage where no check of the index looks.
      {"a sequence entry given another token",
       {a, c},
       [&](test::FakeUi&) {
         catMadeSat();
         return refused(seq);
       },
       9},
      // Without them the index is not trusted, damaged or not.
      {"the hash lines removed",
       {a, c},
       [&](test::FakeUi&) {
         withoutHashes();
         return unchecked;
       },
       9},
      {"the hash lines removed and a sequence entry given another token",
       {a, c},
       [&](test::FakeUi&) {
         withoutHashes();
         catMadeSat();
         return unchecked;
       },
       9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Written again on every case because one case deletes c.
    Utf16File("c.txt", kTextC);
    {
      test::FakeUi ui;
      // The index is built from k.indexed, the workspace records those files and the index hashes,
      // and the unload keeps the index files because a workspace is open.
      LoadCorpusFiles(k.indexed, false);
      ASSERT_EQ(SeqIndexFile, seq);
      WriteWorkspaceCorpus(WorkspaceFile, k.indexed, {});
      ASSERT_TRUE(ReadWorkspaceIndexHashes(WorkspaceFile));
      UnloadCorpus();
    }
    test::FakeUi ui;
    // The damage is done only after the hashes were saved, so the saved hashes describe the
    // undamaged index.
    const std::u16string reason = k.damage(ui);
    if (!reason.empty()) ui.Expect(u"Error loading the index.\r\n" + reason);
    EXPECT_TRUE(LoadCorpusFiles({a, c}, true));
    // Damage where opening does not read is found by the check of the rest
    // in the background, and the index is built anew then.
    for (int i = 0; i < 400 && CorpusIndex && CorpusIndex->Check() &&
                    (!CorpusIndex->Check()->Complete() || CorpusIndex->Check()->Damaged());
         ++i)
      QTest::qWait(25);
    EXPECT_EQ(TextIndexDamage(), "");
    EXPECT_EQ(IndexedFiles(), static_cast<int32_t>(CorpusFiles.size()));
    EXPECT_EQ(WordCount, k.words);
    bool built = false;
    // A rebuild shows a "Building index" progress window; reopening a fitting index shows none.
    for (const auto& p : ui.Progress) built = built || p.Caption == u"Building index";
    EXPECT_EQ(built, !reason.empty());
    // What the index answers is the corpus's, never the damage's.
    if (CorpusFiles.size() == 2) {
      const TIndexToken* cat = CorpusIndex->FindToken(u"cat", ttWord);
      ASSERT_TRUE(cat);
      // catMadeSat puts the token of "sat" at position 1, so these checks fail if the damaged
      // index is ever used.
      EXPECT_EQ(CorpusIndex->SeqIndex().GetTokenID(1), cat->TokenID());
      EXPECT_EQ(cat->MakePosList()->CommaText(), "1");
    }
    UnloadCorpus();
    // remove_all also removes a pipe left in place of the page file, so the next case starts
    // without a saved index.
    std::filesystem::remove_all(seq);
    std::filesystem::remove_all(page);
  }
}

TEST_F(CorpusLoaderTest, IndexingFailureIsReportedAndLeavesNoFileLoaded) {
  const std::string a = Utf16File("a.txt", kTextA);
  // TMPDIR points at a folder that does not exist, so making a temporary index file fails.
  test::ScopedEnv noTemp("TMPDIR", temp.File("gone").c_str());
  std::string message;
  try {
    // The same call made here yields the exact message that the loader is expected to show.
    MakeTempFileName("PGX");
  } catch (const EError& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  test::FakeUi ui;
  ui.Expect(Utf16(message));
  EXPECT_FALSE(LoadCorpusFiles({a}, false));
  EXPECT_TRUE(CorpusFiles.empty() && FileStreams.empty() && BufStreams.empty());
  EXPECT_FALSE(CorpusIndex);
  // The window opened for the file is closed again when the load fails.
  EXPECT_EQ(closedTexts, std::vector<std::string>{a});  // the window opened for it
  EXPECT_EQ(status.back(), (Status{0, 0, 0}));
  EXPECT_FALSE(BusyLoading);
  EXPECT_FALSE(BusyIndexing);
  ASSERT_FALSE(ui.Progress.empty());
  EXPECT_TRUE(ui.Progress[0].Freed);
}

TEST_F(CorpusLoaderTest, FailureWhileAddingTakesOutTheBatchAndKeepsTheCorpusBefore) {
  const std::string a = Utf16File("a.txt", kTextA);
  const std::string c = Utf16File("c.txt", kTextC);
  test::FakeUi ui;
  LoadCorpusFiles({a}, false);
  // Only the second batch meets this hook, so a stays loaded while c fails when its window is
  // opened.
  CorpusHooks.ShowFullText = [](const std::string&) { throw EError("No window for you."); };
  ui.Expect(u"No window for you.");
  EXPECT_FALSE(LoadCorpusFiles({c}, false));
  EXPECT_EQ(CorpusFiles, std::vector<std::string>{a});
  EXPECT_EQ(FileStreams.size(), 1u);
  EXPECT_EQ(IndexedFiles(), 1);
  // The counts are back to those of a alone: 6 words of 6 types in 1 file.
  EXPECT_EQ(status.back(), (Status{6, 6, 1}));
  EXPECT_FALSE(BusyLoading);
}

TEST_F(CorpusLoaderTest, CommandsThatFreeTheCorpusWaitWhileBusy) {
  test::FakeUi ui;
  LoadCorpusFiles({Utf16File("a.txt", kTextA)}, false);
  // Enter and Leave come as a pair; between them, each of the three commands refuses and returns
  // false.
  BusyExtracting.Enter();
  EXPECT_FALSE(UnloadCorpus());
  EXPECT_FALSE(RebuildIndex());
  EXPECT_FALSE(RemoveCorpusFiles({0}));
  BusyExtracting.Leave();
  EXPECT_EQ(CorpusFiles.size(), 1u);
  EXPECT_EQ(IndexedFiles(), 1);
  // None of the refused commands closed a window or a list.
  EXPECT_EQ(closedAll + closedLists, 0);
}

}  // namespace
}  // namespace tessary
