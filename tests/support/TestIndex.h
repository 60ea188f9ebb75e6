// A small text index built from a list of tokens, in a private folder, for
// tests of the index and of everything that reads it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/TextIndex.h"
#include "support/TestFiles.h"

namespace tessary::test {

struct TestToken {
  std::u16string text;
  TIndexTokenType type = ttWord;
  int32_t file = 0;
};

// The words of a text split at blanks, all of one file.
std::vector<TestToken> Words(std::u16string_view text, int32_t file = 0);
// Words with part-of-speech tags, "the/DT cat/NN": each word and its tag
// value as two tokens, the tag value first when tagBefore. A word without
// "/" has no tag.
std::vector<TestToken> TaggedWords(std::u16string_view text, bool tagBefore, int32_t file = 0);
// A word of a prefix and a number, "w12", for texts of many different words.
std::u16string NumberedWord(std::u16string_view prefix, int64_t number);

// Builds the index from the tokens in list order: position i is token i.
// Files come in ascending order; every file from 0 to the highest file named
// is registered, also one without tokens. Character positions are made up (each token one unit
// after the end of the one before in its file); every token is on line 1.
class TestIndex {
 public:
  explicit TestIndex(const std::vector<TestToken>& tokens = {}, bool posMarked = false,
                     bool tagBefore = false);

  TTextIndex& Index() { return *index_; }
  TTextIndex* operator->() { return index_.get(); }

  // Adds more tokens to the index as it is.
  void Add(const std::vector<TestToken>& tokens);
  void Flush() { index_->Flush(); }
  // Flushes, closes and opens the two files again.
  void Reopen();
  // Hands the index over, for instance to CorpusIndex; the files stay until
  // the TestIndex goes.
  std::unique_ptr<TTextIndex> Release() { return std::move(index_); }

  const std::string& PageFile() const { return pageFile_; }
  const std::string& SeqFile() const { return seqFile_; }

 private:
  TempDir dir_;
  std::string pageFile_;
  std::string seqFile_;
  bool posMarked_;
  bool tagBefore_;
  std::map<int32_t, uint32_t> nextCharPos_;
  std::unique_ptr<TTextIndex> index_;
};

}  // namespace tessary::test
