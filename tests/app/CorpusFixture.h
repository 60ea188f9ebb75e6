// A fixture for the corpus commands: settings as the program starts with,
// private folders for the corpus, the temporary index files and the converted
// copies, the corpus hooks recording what the main window was asked, and
// everything loaded taken away again at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CorpusLoader.h"
#include "index/IndexLifecycle.h"
#include "index/TextIndex.h"
#include "settings/Config.h"
#include "settings/CorpusConversion.h"
#include "settings/FileHelpers.h"
#include "support/FakeUi.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary::test {

// What the status bar was asked to show.
struct Status {
  int32_t Words, Types;
  int Files;
  bool operator==(const Status&) const = default;
};

inline void PrintTo(const Status& s, std::ostream* os) {
  *os << "{" << s.Words << " words, " << s.Types << " types, " << s.Files << " files}";
}

// ACount sentences "the aK bK " with K = I / ARepeat for sentence I: each
// sentence ARepeat times in a row, so that every pair with "the" and every
// n-gram occurs about ARepeat times, and what a run has counted grows with
// the text it has read.
inline std::u16string RepeatedSentences(int ACount, int ARepeat = 1) {
  std::u16string text;
  for (int i = 0; i < ACount; ++i) {
    std::u16string k;
    for (const char c : std::to_string(i / ARepeat)) k += static_cast<char16_t>(c);
    text += u"the a" + k + u" b" + k + u" ";
  }
  return text;
}

class CorpusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Config = std::make_unique<ConcordConfig>();
    Config->delimiters = u".,;:!?()=/\"";
    Config->TagStart = u'<';
    Config->TagStop = u'>';
    Config->wTagDelimiter = u'_';
    Config->wTagStop = u']';
    Config->SpanRange = 2;
    Config->Min_Word_Freq = 1;
    ExeDir = exe.Path();
    CorpusHooks.ShowFullText = [this](const std::string& f) { shown.push_back(f); };
    CorpusHooks.CloseFullText = [this](const std::string& f) { closedTexts.push_back(f); };
    CorpusHooks.CloseAllChildWindows = [this] { ++closedAll; };
    CorpusHooks.CloseCollocLists = [this] { ++closedLists; };
    CorpusHooks.CloseConcordances = [this] { ++closedConcordances; };
    CorpusHooks.DisplayCorpusInfo = [this] {
      status.push_back({WordCount, TypeCount, static_cast<int>(CorpusFiles.size())});
    };
  }
  void TearDown() override {
    CorpusHooks = {};
    BufStreams.clear();
    FileStreams.clear();
    CorpusFiles.clear();
    CloseTextIndex(true);
    RemoveFolder(ConvertedFolder());
    WorkspaceFile.clear();
    WorkspaceDir.clear();
    ExeDir.clear();
    BusyLoading = false;
    InvalidateWordCount();
    Config.reset();
  }

  // A UTF-16 corpus file in the corpus folder.
  std::string Utf16File(const std::string& name, const std::u16string& text) {
    const std::string path = corpus.File(name);
    WriteUtf16File(path, text);
    return path;
  }
  std::string BytesFile(const std::string& name, const std::string& bytes) {
    const std::string path = corpus.File(name);
    WriteBytes(path, bytes);
    return path;
  }

  TempDir corpus;
  TempDir temp;
  TempDir exe;
  ScopedEnv tmpdir{"TMPDIR", temp.Path().c_str()};
  std::vector<std::string> shown;
  std::vector<std::string> closedTexts;
  int closedAll = 0;
  int closedLists = 0;
  int closedConcordances = 0;
  std::vector<Status> status;
};

}  // namespace tessary::test
