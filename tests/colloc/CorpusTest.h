// A fresh settings object, stop list, index and corpus for each test of the
// n-gram collection and of full extract, and the counts of a list by text.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "colloc/CollocationList.h"
#include "colloc/NGramCollection.h"
#include "colloc/StopList.h"
#include "index/TextIndex.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "support/TestIndex.h"

namespace tessary {
namespace {

// Sequence text (tags upper-cased after their words) to frequency.
using Counts = std::map<std::string, int>;

Counts CountsOf(const TCollocationList& L) {
  Counts c;
  for (int i = 0; i < L.Count(); ++i)
    c[platform::Utf16ToUtf8(L.GetCollocation(i))] += L.GetFrequency(i);
  return c;
}

// A fresh settings object, stop list, index and corpus for every test; the
// program's own come back afterwards.
class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedConfig_ = std::move(Config);
    Config = std::make_unique<ConcordConfig>();
    Config->Min_Word_Freq = 1;
    Config->SpanRange = 2;
    Config->Skip_Normal_Tags = true;
    savedStop_ = std::move(CorpusStopList);
    CorpusStopList = std::make_unique<TStopList>();
    savedIndex_ = std::move(CorpusIndex);
    savedFiles_ = CorpusFiles;
    savedSettings_ = FullExtractSettings;
    savedWordCount_ = WordCount;
  }
  void TearDown() override {
    CorpusIndex.reset();
    index_.reset();
    CorpusIndex = std::move(savedIndex_);
    CorpusStopList = std::move(savedStop_);
    Config = std::move(savedConfig_);
    CorpusFiles = savedFiles_;
    FullExtractSettings = savedSettings_;
    WordCount = savedWordCount_;
  }
  // Makes CorpusIndex from the tokens; WordCount counts the words.
  void Load(const std::vector<test::TestToken>& ATokens, bool APOSMarked = false) {
    CorpusIndex.reset();
    index_ = std::make_unique<test::TestIndex>(ATokens, APOSMarked, false);
    CorpusIndex = index_->Release();
    CorpusFiles.clear();
    for (int f = 0; f < CorpusIndex->SeqIndex().FilesCount(); ++f) {
      CorpusFiles.push_back("file" + std::to_string(f) + ".txt");
    }
    int32_t types = 0;
    CorpusIndex->CountWordsTypes({ttWord}, WordCount, types);
  }
  // Files of blank-separated words, file i from texts[i].
  void LoadFiles(const std::vector<std::u16string>& ATexts) {
    std::vector<test::TestToken> tokens;
    for (size_t f = 0; f < ATexts.size(); ++f) {
      for (const auto& t : test::Words(ATexts[f], static_cast<int32_t>(f))) tokens.push_back(t);
    }
    Load(tokens);
  }
  void UseStopWords(const std::vector<std::u16string>& AWords) {
    CorpusStopList->Words() = AWords;
    CorpusStopList->SetValid(true);
    Config->useStopList = true;
  }
  Counts Collect(int AN, bool APFrames = false, bool AInnerOnly = false, bool ATags = false) {
    TCollocationList L(AN);
    CollectCorpusNGrams(&L, AN, ATags, Config->Min_Word_Freq, false, nullptr, APFrames, AInnerOnly);
    return CountsOf(L);
  }

 private:
  std::unique_ptr<ConcordConfig> savedConfig_;
  std::unique_ptr<TStopList> savedStop_;
  std::unique_ptr<TTextIndex> savedIndex_;
  std::vector<std::string> savedFiles_;
  TFullExtractSettings savedSettings_;
  int32_t savedWordCount_ = 0;
  std::unique_ptr<test::TestIndex> index_;
};

}  // namespace
}  // namespace tessary
