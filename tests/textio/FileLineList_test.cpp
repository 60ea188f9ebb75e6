#include "textio/FileLineList.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings/Config.h"
#include "support/TestFiles.h"

namespace tessary {
namespace {

using namespace std::chrono_literals;

constexpr int kChunk = 32768;  // characters in one 64 KB chunk

// Records the events and lets a test wait for the end of the count.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> changed{0};
  std::atomic<int> completed{0};

  TFileStrings::TNotifyEvent OnChanged() {
    return [this](TFileStrings*) { ++changed; };
  }
  TFileStrings::TNotifyEvent OnCompleted() {
    return [this](TFileStrings*) {
      std::lock_guard<std::mutex> lock(m);
      ++completed;
      cv.notify_all();
    };
  }
  bool WaitCompleted() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 60s, [this] { return completed > 0; });
  }
};

class FileStringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->delimiters = u".,;";
    Config->TagStart = u'<';
    Config->TagStop = u'>';
    Config->WordTag = wtEmbeded;
    Config->wTagDelimiter = u'_';
  }
  void TearDown() override {
    lines.reset();
    reader.reset();
    stream.reset();
    Config.reset();
  }

  // Opens the text and waits for the count to end.
  TFileStrings& Counted(const std::u16string& text) {
    Start(text, events.OnChanged(), events.OnCompleted());
    EXPECT_TRUE(events.WaitCompleted());
    return *lines;
  }
  void Start(const std::u16string& text, TFileStrings::TNotifyEvent changed,
             TFileStrings::TNotifyEvent completed, int maxLine = TFileStrings::kMaxLineChars) {
    test::WriteUtf16File(dir.File("corpus.txt"), text);
    stream = std::make_unique<TFileSynchroStream>(dir.File("corpus.txt"));
    reader = std::make_unique<TBufStream>(*stream);
    ApplyTagSettings(*reader);
    lines = std::make_unique<TFileStrings>(*stream, *reader, std::move(changed),
                                           std::move(completed), maxLine);
  }
  std::vector<std::u16string> All() {
    std::vector<std::u16string> out;
    for (int i = 0; i < lines->Count(); ++i) out.push_back(lines->Get(i));
    return out;
  }

  test::TempDir dir;
  Events events;
  std::unique_ptr<TFileSynchroStream> stream;
  std::unique_ptr<TBufStream> reader;
  std::unique_ptr<TFileStrings> lines;
};

std::u16string Repeat(char16_t c, int n) { return std::u16string(n, c); }

TEST_F(FileStringsTest, LineBreaks) {
  const std::u16string x = Repeat(u'x', kChunk - 1);
  const std::u16string y = Repeat(u'y', kChunk - 2);
  const std::u16string z = Repeat(u'z', kChunk - 3);
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"empty text", u"", {}},
      {"one line", u"a", {u"a"}},
      {"LF", u"a\nb", {u"a", u"b"}},
      {"CR LF", u"a\r\nb", {u"a", u"b"}},
      {"break at the end", u"a\n", {u"a", u""}},
      {"breaks only", u"\n\r\n", {u"", u"", u""}},
      {"lone CR, LF later in the chunk", u"a\rb\nc", {u"ab", u"c"}},
      {"lone CR, no LF after it", u"a\nb\rc\rd", {u"a", u"b", u"c", u"d"}},
      {"tab reads as space", u"a\tb", {u"a b"}},
      // The line's text stops at U+0000, the breaks after it still count.
      {"U+0000 inside a chunk", std::u16string(u"a\0b\nc\rd", 7), {u"a", u"c", u"d"}},
      {"CR ends a chunk, LF starts the next", x + u"\r\nz", {x, u"z"}},
      {"CR ends a chunk, no LF after it", x + u"\rz\n", {x, u"z", u""}},
      {"lone CR, LF only in the next chunk", u"a\rb" + z + u"\nc", {u"a", u"b" + z, u"c"}},
      {"exactly 65,536 bytes", u"a\n" + y, {u"a", y}},
      {"exactly 65,536 bytes ending in LF", y + u"b\n", {y + u"b", u""}},
  };
  for (const Case& c : cases) {
    Events e;
    // Lines as long as a chunk stay whole here, to show the chunk edges.
    Start(c.text, e.OnChanged(), e.OnCompleted(), 2 * kChunk);
    ASSERT_TRUE(e.WaitCompleted()) << c.name;
    EXPECT_EQ(e.completed, 1) << c.name;
    EXPECT_EQ(e.changed, static_cast<int>(c.lines.size())) << c.name;
    EXPECT_TRUE(All() == c.lines) << c.name;
    EXPECT_EQ(lines->FileSize(), 2 * static_cast<int64_t>(c.text.size())) << c.name;
    lines.reset();
  }
}

// A line longer than the limit goes on in the next list line: after a blank
// shortly before the limit, else at the limit, never inside a surrogate pair,
// and across chunk edges; the lines joined give back the text.
TEST_F(FileStringsTest, LongLinesGoOnInTheNextLine) {
  constexpr int kMax = 100;
  constexpr int kBack = TFileStrings::kBreakLookBack;
  const std::u16string pair = u"\U0001F600";
  const std::u16string x = Repeat(u'x', 2 * kMax);
  struct Case {
    const char* name;
    std::u16string text;
    int max;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"exactly the limit", Repeat(u'a', kMax), kMax, {Repeat(u'a', kMax)}},
      {"one over, no blank", Repeat(u'a', kMax + 1), kMax, {Repeat(u'a', kMax), u"a"}},
      {"twice and a half",
       Repeat(u'a', 250),
       kMax,
       {Repeat(u'a', kMax), Repeat(u'a', kMax), Repeat(u'a', 50)}},
      {"after the last blank",
       Repeat(u'a', 60) + u" " + Repeat(u'b', 60),
       kMax,
       {Repeat(u'a', 60) + u" ", Repeat(u'b', 60)}},
      {"a tab counts as a blank",
       Repeat(u'a', 60) + u"\t" + Repeat(u'b', 60),
       kMax,
       {Repeat(u'a', 60) + u" ", Repeat(u'b', 60)}},
      {"a real break starts the count again",
       Repeat(u'a', 90) + u"\n" + Repeat(u'b', 90),
       kMax,
       {Repeat(u'a', 90), Repeat(u'b', 90)}},
      {"a pair at the limit stays whole",
       Repeat(u'a', kMax - 1) + pair + u"b",
       kMax,
       {Repeat(u'a', kMax - 1), pair + u"b"}},
      {"a blank too far back is not used",
       u"a " + Repeat(u'b', kBack + 10) + Repeat(u'c', 10),
       kBack + 12,
       {u"a " + Repeat(u'b', kBack + 10), Repeat(u'c', 10)}},
      // The line reaches its limit in the second chunk, a blank stands just
      // before the chunk's start: the break is at the limit.
      {"limit beyond a chunk edge",
       Repeat(u'a', kChunk - 1) + u" " + x,
       kChunk + 50,
       {Repeat(u'a', kChunk - 1) + u" " + Repeat(u'x', 50), Repeat(u'x', 150)}},
  };
  for (const Case& c : cases) {
    Events e;
    Start(c.text, e.OnChanged(), e.OnCompleted(), c.max);
    ASSERT_TRUE(e.WaitCompleted()) << c.name;
    const std::vector<std::u16string> got = All();
    EXPECT_TRUE(got == c.lines) << c.name << ": " << got.size() << " lines";
    lines.reset();
  }
  // The program's own limit: a long text of words in one line.
  std::u16string text;
  while (text.size() < 20 * TFileStrings::kMaxLineChars) {
    text += u"word" + Repeat(u'w', static_cast<int>(text.size() % 7)) + u" ";
  }
  Counted(text);
  std::u16string joined;
  const std::vector<std::u16string> all = All();
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_LE(all[i].size(), static_cast<size_t>(TFileStrings::kMaxLineChars));
    if (i + 1 < all.size()) {
      EXPECT_GT(all[i].size(), static_cast<size_t>(TFileStrings::kMaxLineChars - kBack));
    }
    joined += all[i];
  }
  EXPECT_GE(lines->Count(), 20);
  EXPECT_TRUE(joined == text);
}

TEST_F(FileStringsTest, StartsGoToTheCacheInBlocksAndGetReadsBothPlaces) {
  // 4,097 lines: one full block in the cache, one start in the worker's
  // block. The worker is held at its last line so that the lines are read
  // while the count still runs.
  std::u16string text;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 4097; ++i) {
    expected.push_back(u"line" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    text += expected.back() + (i < 4096 ? u"\r\n" : u"");
  }
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  auto changed = [&](TFileStrings* s) {
    if (s->Count() != 4097) return;
    std::unique_lock<std::mutex> lock(m);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  Start(text, changed, events.OnCompleted());
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return held; }));
  }
  EXPECT_EQ(test::ReadBytes(lines->CacheName()).size(), 4u * 4096);
  EXPECT_TRUE(lines->Get(0) == expected[0]);
  EXPECT_TRUE(lines->Get(4095) == expected[4095]);  // its end lies in the worker's block
  EXPECT_TRUE(lines->Get(4096).empty());            // end not known yet
  EXPECT_EQ(events.completed, 0);
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(events.WaitCompleted());
  EXPECT_TRUE(All() == expected);

  // The cache: one little-endian start per line.
  const std::string cache = test::ReadBytes(lines->CacheName());
  ASSERT_EQ(cache.size(), 4u * 4097);
  auto entry = [&](int i) {
    const auto* b = reinterpret_cast<const unsigned char*>(cache.data()) + 4 * i;
    return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24;
  };
  EXPECT_EQ(entry(0), 0);
  EXPECT_EQ(entry(1), 7);
  EXPECT_EQ(entry(4096), 7 * 4096);
}

TEST_F(FileStringsTest, SuppressionLeavesOutWhatIsChosen) {
  // The first line opens a tag that the second line's start lies in.
  const std::u16string text = u"<s>The dog_NN  barked\t.</s>\n<note\nstill> end";
  TFileStrings& l = Counted(text);
  ASSERT_EQ(l.Count(), 3);
  struct Case {
    bool tags, pos, words;
    std::u16string line0, line2;
  } cases[] = {
      {false, false, false, u"<s>The dog_NN  barked .</s>", u"still> end"},
      {true, false, false, u"The dog_NN barked .", u" end"},
      {false, true, false, u"<s>The dog barked .</s>", u"still> end"},
      {true, true, false, u"The dog barked .", u" end"},
      {false, false, true, u"<s> _NN </s>", u"still> "},
      {true, false, true, u" _NN ", u""},  // the space after _NN still counts
      {false, true, true, u"<s> </s>", u"still> "},
  };
  for (const Case& c : cases) {
    l.SupressOptions = {c.tags, c.pos, c.words};
    EXPECT_TRUE(l.Get(0) == c.line0) << c.tags << c.pos << c.words;
    EXPECT_TRUE(l.Get(2) == c.line2) << c.tags << c.pos << c.words;
  }
}

TEST_F(FileStringsTest, TagOpenedBeyondTheLookBackIsNotSeen) {
  const std::u16string text = u"<" + Repeat(u'x', 600) + u"\ny> z";
  TFileStrings& l = Counted(text);
  l.SupressOptions.Tags = true;
  // Classified from 512 characters back, the "y>" is plain text.
  EXPECT_TRUE(l.Get(1) == u"y> z");
}

TEST_F(FileStringsTest, AU0000BeforeTheLineEndsOnlyTheLookBack) {
  TFileStrings& l = Counted(std::u16string(u"<a\0b>\nc <d> e", 13));
  ASSERT_EQ(l.Count(), 2);
  l.SupressOptions.Tags = true;
  EXPECT_TRUE(l.Get(0) == u"");  // the line stops at U+0000, inside its tag
  EXPECT_TRUE(l.Get(1) == u"c e");
}

TEST_F(FileStringsTest, TheListCannotBeChangedAndChecksItsIndex) {
  TFileStrings& l = Counted(u"a\nb");
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"Clear", [&] { l.Clear(); }, "\"Clear\" method is invalid for TFileStrings."},
      {"Delete", [&] { l.Delete(0); }, "\"Delete\" method is invalid for TFileStrings."},
      {"Insert", [&] { l.Insert(0, u"x"); }, "\"Insert\" method is invalid for TFileStrings."},
      {"Get -1", [&] { l.Get(-1); }, "List index out of bounds (-1)."},
      {"Get Count", [&] { l.Get(2); }, "List index out of bounds (2)."},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " did not raise";
    } catch (const EStringListError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(l.Count(), 2);
}

TEST_F(FileStringsTest, DestroyingWhileCountingStopsTheWorkerAndDeletesTheCache) {
  std::u16string text;
  for (int i = 0; i < 200000; ++i) text += u"w\n";
  std::atomic<int> changed{0}, completed{0};
  std::atomic<bool> first{false};
  Start(
      text,
      [&](TFileStrings*) {
        ++changed;
        first = true;
        std::this_thread::sleep_for(50us);  // a slow receiver keeps the count running
      },
      [&](TFileStrings*) { ++completed; });
  while (!first) std::this_thread::sleep_for(1ms);
  const std::string cache = lines->CacheName();
  EXPECT_TRUE(test::FileExists(cache));
  lines.reset();
  const int seen = changed;
  EXPECT_LT(seen, 200001);
  EXPECT_FALSE(test::FileExists(cache));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changed, seen);
  EXPECT_EQ(completed, 0);
}

TEST_F(FileStringsTest, AFailedCacheWriteEndsTheCountAndStillSignalsIt) {
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += u"ab\n";
  test::WriteUtf16File(dir.File("corpus.txt"), text);
  // Files may not grow beyond 4 KB from here on, so the first block of 16 KB
  // cannot be written.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  stream = std::make_unique<TFileSynchroStream>(dir.File("corpus.txt"));
  reader = std::make_unique<TBufStream>(*stream);
  lines =
      std::make_unique<TFileStrings>(*stream, *reader, events.OnChanged(), events.OnCompleted());
  const bool done = events.WaitCompleted();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(done);
  EXPECT_EQ(events.completed, 1);
  EXPECT_EQ(lines->Count(), 4095);
  EXPECT_TRUE(lines->Get(0) == u"ab");
  EXPECT_TRUE(lines->Get(4093) == u"ab");
  EXPECT_TRUE(lines->Get(4094).empty());  // its end never came
}

}  // namespace
}  // namespace tessary
