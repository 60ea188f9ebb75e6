// A concordance reads its lines' text from the corpus files it found them in,
// long after it found them. Whatever happens to a file meanwhile, no line
// shows, saves or prints other words at the old places, nothing waits for
// ever and nothing crashes: a file that was replaced, renamed or linked still
// gives the text that was indexed, one that changed in place is said to have
// changed (once) and its lines are neither saved nor printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/ConcordanceCorpus.h"
#include "concordance/Concordance.h"
#include "platform/EError.h"
#include "platform/Unicode.h"
#include "support/FakeUi.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using test::ConcordanceCorpus;

// A text of AWords words, "wine" every fifth, with line breaks now and then.
std::u16string Words(int AWords, std::u16string_view AWord) {
  std::u16string text;
  for (int i = 0; i < AWords; ++i) {
    text += i % 5 == 2 ? u"wine" : AWord;
    text += i % 9 == 8 ? u"\r\n" : u" ";
  }
  return text;
}

// The same length as Words(AWords, u"red"), other words at every place.
std::u16string OtherWords(int AWords) { return Words(AWords, u"ale"); }

std::vector<std::u16string> Texts(const TConcordance& c) {
  std::vector<std::u16string> texts;
  for (const TConcordanceLine& line : ConcordanceCorpus::Lines(c)) texts.push_back(line.Text);
  return texts;
}

// The first line in which two lists of lines differ, to be printed.
std::string FirstDifference(const std::vector<std::u16string>& A,
                            const std::vector<std::u16string>& B) {
  for (size_t i = 0; i < std::min(A.size(), B.size()); ++i)
    if (A[i] != B[i])
      return "line " + std::to_string(i) + ": \"" + platform::Utf16ToUtf8(A[i]) + "\" against \"" +
             platform::Utf16ToUtf8(B[i]) + "\"";
  return std::to_string(A.size()) + " lines against " + std::to_string(B.size());
}

std::vector<std::string> FilesIn(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(AFolder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Lets the file system's clock move on, so that a change made now has
// another time than the file had when it was written.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Two files with "wine" in both: the first is changed, the second never.
class ChangedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus.Load({{"a.txt", Words(600, u"red")}, {"b.txt", Words(40, u"old")}});
    path = CorpusFiles[0];
    c = std::make_unique<TConcordance>(ConcordanceCorpus::Words({u"wine"}));
    ASSERT_TRUE(c->BuildWholeList());
    firstOfB = 0;
    while (firstOfB < c->Count() && c->Line(firstOfB).Data.FileIndex == 0) ++firstOfB;
    ASSERT_GT(firstOfB, 0);
    ASSERT_LT(firstOfB, c->Count());
    before = Texts(*c);
    c->AppendExportText({}, exportBefore);
    NextTick();
  }
  std::u16string Notice() const {
    return u"The corpus file \"" + platform::Utf8ToUtf16(path) +
           u"\" has changed since this concordance found its lines. Its lines cannot be shown, "
           u"saved or printed any more.";
  }
  std::string Refusal() const {
    return "The concordance cannot be saved or printed: the corpus file \"" + path +
           "\" has changed since its lines were found.";
  }

  ConcordanceCorpus corpus;
  std::string path;
  std::unique_ptr<TConcordance> c;
  int firstOfB = 0;
  std::vector<std::u16string> before;
  std::vector<std::u16string> exportBefore;
};

TEST_F(ChangedFileTest, AFileChangedInPlaceIsSaidOnceAndItsLinesAreNeitherShownNorSaved) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Change;
  };
  const Case cases[] = {
      {"cut to half", [](const std::string& p) { std::filesystem::resize_file(p, 2000); }},
      {"cut to 1,000 bytes", [](const std::string& p) { std::filesystem::resize_file(p, 1000); }},
      {"emptied", [](const std::string& p) { std::filesystem::resize_file(p, 0); }},
      {"rewritten in place, same size",
       [](const std::string& p) { test::WriteUtf16File(p, OtherWords(600)); }},
      {"rewritten in place, longer",
       [](const std::string& p) { test::WriteUtf16File(p, OtherWords(700)); }},
      {"rewritten with its size and times put back (cp -p, touch -r)",
       [](const std::string& p) {
         struct stat st;
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         test::WriteUtf16File(p, OtherWords(600));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    test::WriteUtf16File(path, Words(600, u"red"));
    ASSERT_TRUE(c->BuildWholeList());
    ASSERT_TRUE(Texts(*c) == before);
    NextTick();
    k.Change(path);

    // Every line of the file says it cannot be shown; the other file's stay.
    std::vector<std::u16string> expected = before;
    for (int i = 0; i < firstOfB; ++i)
      expected[size_t(i)] = u"(not shown: \"" + platform::Utf8ToUtf16(path) +
                            u"\" has changed since the concordance found its lines)";
    EXPECT_TRUE(Texts(*c) == expected) << FirstDifference(Texts(*c), expected);
    // The context pane says so, with a warning the first time only.
    {
      test::FakeUi ui;
      ui.Expect(Notice());
      EXPECT_EQ(c->GetContext(0).After, Notice());
      EXPECT_EQ(c->GetContext(1).After, Notice());
      EXPECT_FALSE(c->GetContext(firstOfB).Hit.empty());
    }
    // Neither printed nor saved: the old file stays, and nothing beside it.
    std::vector<std::u16string> st{u"kept"};
    try {
      c->AppendExportText({}, st);
      ADD_FAILURE() << "printed";
    } catch (const EError& e) {
      EXPECT_EQ(e.what(), Refusal());
    }
    EXPECT_EQ(st, std::vector<std::u16string>{u"kept"});
    test::TempDir out;
    test::WriteBytes(out.File("lines.txt"), "old");
    try {
      c->SaveExportText(out.File("lines.txt"), {});
      ADD_FAILURE() << "saved";
    } catch (const EError& e) {
      EXPECT_EQ(e.what(), Refusal());
    }
    EXPECT_EQ(test::ReadBytes(out.File("lines.txt")), "old");
    EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"lines.txt"});
  }
}

// The handle taken when the lines were found still reads the file that was
// indexed, whatever became of its name; a pipe in its place is never opened.
TEST(ReplacedFileTest, AFileReplacedRenamedOrLinkedStillGivesTheIndexedText) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Change;
  };
  const Case cases[] = {
      {"removed and written anew, same size",
       [](const std::string& p) {
         std::filesystem::remove(p);
         test::WriteUtf16File(p, OtherWords(600));
       }},
      {"renamed", [](const std::string& p) { std::filesystem::rename(p, p + ".moved"); }},
      {"given a second name, the first removed",
       [](const std::string& p) {
         std::filesystem::create_hard_link(p, p + ".link");
         std::filesystem::remove(p);
       }},
      {"replaced by a pipe",
       [](const std::string& p) {
         std::filesystem::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ConcordanceCorpus corpus;
    corpus.Load({{"a.txt", Words(600, u"red")}, {"b.txt", Words(40, u"old")}});
    const std::string path = CorpusFiles[0];
    TConcordance c(ConcordanceCorpus::Words({u"wine"}));
    ASSERT_TRUE(c.BuildWholeList());
    const std::vector<std::u16string> before = Texts(c);
    std::vector<std::u16string> exportBefore;
    c.AppendExportText({}, exportBefore);
    NextTick();
    k.Change(path);

    test::FakeUi ui;  // no message
    test::TempDir out;
    auto uses = std::async(std::launch::async, [&] {
      std::vector<std::u16string> printed;
      c.AppendExportText({}, printed);
      c.SaveExportText(out.File("lines.txt"), {});
      return std::make_tuple(Texts(c), printed, c.GetContext(0).Hit,
                             test::ReadBytes(out.File("lines.txt")));
    });
    if (uses.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Lets a waiting open of the pipe go, so that the test ends.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      uses.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "a use of the concordance waited";
      continue;
    }
    // Compared whole, not printed: they are long.
    const auto [texts, printed, hit, saved] = uses.get();
    EXPECT_TRUE(texts == before);
    EXPECT_TRUE(printed == exportBefore);
    EXPECT_EQ(hit, u"wine");
    std::u16string whole;
    for (const std::u16string& line : exportBefore) whole += line + u"\r\n";
    EXPECT_TRUE(saved == platform::Utf16ToUtf8(whole));
  }
}

// An export reads the text of its lines first, then makes them. A file cut
// short while its text is read stops the save with the reason, and leaves
// the old file as it was; one cut short after that changes nothing of what
// is saved, the text as it was indexed.
TEST(ChangedFileDuringASaveTest, AFileCutShortWhileItsTextIsReadStopsTheSave) {
  for (const bool whileRead : {true, false}) {
    SCOPED_TRACE(whileRead ? "while its text is read" : "while the lines are written");
    ConcordanceCorpus corpus;
    // More text than is read at a time, and lines enough for several pieces.
    corpus.Load({{"many.txt", Words(200000, u"red")}});
    const std::string path = CorpusFiles[0];
    TConcordance c(ConcordanceCorpus::Words({u"wine"}));
    ASSERT_TRUE(c.BuildWholeList());
    ASSERT_GT(c.Count(), 30000);
    test::TempDir out;
    const std::string name = out.File("lines.txt");
    c.SaveExportText(name, {});
    const std::string indexed = test::ReadBytes(name);
    test::WriteBytes(name, "old");
    bool cut = false;
    try {
      c.SaveExportText(name, {}, [&](int64_t ADone, int64_t) {
        // Nothing is done while the text is read.
        if (!cut && (ADone == 0) == whileRead) {
          std::filesystem::resize_file(path, 400000);
          cut = true;
        }
        return true;
      });
      EXPECT_FALSE(whileRead) << "saved";
      EXPECT_TRUE(test::ReadBytes(name) == indexed);
    } catch (const EError& e) {
      EXPECT_TRUE(whileRead) << e.what();
      EXPECT_EQ(std::string(e.what()),
                "The concordance cannot be saved or printed: the corpus file \"" + path +
                    "\" has changed since its lines were found.");
      EXPECT_EQ(test::ReadBytes(name), "old");
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"lines.txt"});
  }
}

// Counts the message dialogs, from whatever thread they come.
class CountingUi : public TUserInterface {
 public:
  CountingUi() : previous_(InstallUserInterface(this)) {}
  ~CountingUi() override { InstallUserInterface(previous_); }
  int MessageDlg(const TMsgDlgRequest& ARequest) override {
    ++Shown;
    return TUserInterface::MessageDlg(ARequest);
  }
  std::atomic<int> Shown{0};

 private:
  TUserInterface* previous_;
};

// The window draws and shows context while an export makes its text on other
// threads: they read the same files at once, and a change that several of
// them meet at the same moment is said once.
TEST(ConcordanceOnTwoThreadsTest, LinesAreDrawnWhileSavedAndAChangeIsSaidOnce) {
  ConcordanceCorpus corpus;
  corpus.Load({{"a.txt", Words(20000, u"red")}, {"b.txt", Words(20000, u"old")}});
  TConcordance c(ConcordanceCorpus::Words({u"wine"}));
  ASSERT_TRUE(c.BuildWholeList());
  const std::vector<std::u16string> shown = Texts(c);
  test::TempDir out;
  c.SaveExportText(out.File("alone.txt"), {});

  auto drawn = std::async(std::launch::async, [&] { return Texts(c); });
  c.SaveExportText(out.File("together.txt"), {});
  EXPECT_TRUE(drawn.get() == shown);
  EXPECT_TRUE(test::ReadBytes(out.File("together.txt")) == test::ReadBytes(out.File("alone.txt")));

  NextTick();
  std::filesystem::resize_file(CorpusFiles[0], 100);
  CountingUi ui;
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      c.GetContext(0);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ui.Shown, 1);
  c.GetContext(1);
  EXPECT_EQ(ui.Shown, 1);
}

// A disk that fills up while the export is written: the message names the
// write that failed and the system's reason, and the old file stays.
TEST(ConcordanceSaveFailureTest, AWriteThatFailsIsNamedWithTheSystemsReason) {
  ConcordanceCorpus corpus;
  corpus.Load({{"a.txt", Words(2000, u"red")}});
  TConcordance c(ConcordanceCorpus::Words({u"wine"}));
  ASSERT_TRUE(c.BuildWholeList());
  test::TempDir out;
  const std::string name = out.File("lines.txt");
  test::WriteBytes(name, "old");
  std::string message;
  {
    const test::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set());
    try {
      c.SaveExportText(name, {});
    } catch (const EError& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message,
            "Cannot write file \"" + name + "\". Writing it failed at byte 4096: File too large.");
  EXPECT_EQ(test::ReadBytes(name), "old");
  EXPECT_EQ(FilesIn(out.Path()), std::vector<std::string>{"lines.txt"});
}

}  // namespace
}  // namespace tessary
