// A small real corpus for concordance tests: UTF-16 files in a private folder,
// loaded as the program loads them (names, shared streams, buffered readers)
// and indexed by the tokenizer into CorpusIndex. Everything goes when the
// object goes.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "colloc/CollocationList.h"
#include "concordance/Concordance.h"
#include "index/IndexLifecycle.h"
#include "index/TextIndex.h"
#include "settings/Config.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary::test {

// The text of the first file: positions 0 The, 1 red, 2 wine, 3 is, 4 good,
// 5 Red, 6 wine, 7 and, 8 red, 9 wine, 10 again, 11 white, 12 wine; its
// character offsets: "red" 4 and 36, "wine" 8, 27, 43 and 61.
inline const std::u16string kWine =
    u"The red wine is good.\r\nRed wine and red\r\n\r\nwine again; white wine.";
// Positions 13 Wine, 14 red, 15 wine.
inline const std::u16string kShort = u"Wine, red wine.";

class ConcordanceCorpus {
 public:
  // The settings every corpus starts from: markup tags in angle brackets,
  // part-of-speech tags after "_" (used only when WordTag says so), a few
  // delimiters, case kept.
  ConcordanceCorpus() {
    Config = std::make_unique<ConcordConfig>();
    Config->delimiters = u".,;:!?()=/\"";
    Config->TagStart = u'<';
    Config->TagStop = u'>';
    Config->WordTag = wtNone;
    Config->wTagDelimiter = u'_';
    Config->wTagStop = u']';
  }
  ~ConcordanceCorpus() {
    CloseTextIndex(true);
    BufStreams.clear();
    FileStreams.clear();
    CorpusFiles.clear();
    Config.reset();
  }
  ConcordanceCorpus(const ConcordanceCorpus&) = delete;
  ConcordanceCorpus& operator=(const ConcordanceCorpus&) = delete;

  // Loads the files (name, text) in order and indexes them with the settings
  // of Config as they are now.
  void Load(std::initializer_list<std::pair<std::string, std::u16string>> AFiles) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& [name, text] : AFiles) files.emplace_back(name, Utf16LeBytes(text));
    LoadBytes(files);
  }
  // The same with the files' bytes as they are given, byte-order mark and all.
  void LoadBytes(const std::vector<std::pair<std::string, std::string>>& AFiles) {
    for (const auto& [name, bytes] : AFiles) {
      const std::string path = dir_.File(name);
      WriteBytes(path, bytes);
      FileStreams.push_back(std::make_unique<TFileSynchroStream>(path));
      BufStreams.push_back(std::make_unique<TBufStream>(*FileStreams.back()));
      CorpusFiles.push_back(path);
    }
    CreateTextIndex();
    IndexCorpusFiles(0, static_cast<int32_t>(CorpusFiles.size()) - 1, nullptr);
  }

  static int32_t Id(std::u16string_view AText, TIndexTokenType AType = ttWord) {
    const TIndexToken* t = CorpusIndex->FindToken(AText, AType);
    if (!t) throw EError("no such token in the test corpus");
    return t->TokenID();
  }
  static int32_t Tag(std::u16string_view AText) { return Id(AText, ttPOSTagValue); }

  // A list of rows, each a sequence of words (IDs, or -1 / -2) and, when given,
  // their tags; the list's span is that of the longest row.
  struct Row {
    std::vector<int32_t> Words;
    std::vector<int32_t> Tags = {};
  };
  static std::unique_ptr<TCollocationList> Rows(const std::vector<Row>& ARows) {
    size_t span = 1;
    for (const Row& r : ARows) span = std::max(span, r.Words.size());
    auto list = std::make_unique<TCollocationList>(static_cast<int>(span));
    for (const Row& r : ARows) {
      std::vector<int32_t> words = r.Words, tags = r.Tags;
      words.resize(span, -1);
      if (!tags.empty()) tags.resize(span, -1);
      list->Add(words.data(), tags.empty() ? nullptr : tags.data(), 0, nullptr);
    }
    return list;
  }
  // One row of words given as texts.
  static std::unique_ptr<TCollocationList> Words(const std::vector<std::u16string_view>& AWords) {
    Row row;
    for (std::u16string_view w : AWords) row.Words.push_back(Id(w));
    return Rows({row});
  }

  // Every line of a concordance in the order shown, each with its text.
  static std::vector<TConcordanceLine> Lines(const TConcordance& AConcordance) {
    std::vector<TConcordanceLine> lines;
    for (int i = 0; i < AConcordance.Count(); ++i) lines.push_back(AConcordance.Line(i));
    return lines;
  }

  const std::string& Folder() const { return dir_.Path(); }

 private:
  TempDir dir_;
  TempDir temp_;
  ScopedEnv tmpdir_{"TMPDIR", temp_.Path().c_str()};
};

}  // namespace tessary::test
