/*
 * Turns short test texts into tokens and builds a TTextIndex from them in two files of a temporary
 * folder. Words cuts a text at blanks, and TaggedWords splits each "word/tag" piece into a word
 * token and a tag-value token in the order the caller asks for. TestIndex feeds the tokens to the
 * index in list order, counting made-up character positions separately for each file.
 */
#include "support/TestIndex.h"

namespace tessary::test {

std::u16string NumberedWord(std::u16string_view prefix, int64_t number) {
  std::u16string word(prefix);
  // Each digit is ASCII, so widening it to char16_t keeps it; for example u"w" and 12 give u"w12".
  for (char c : std::to_string(number)) word += static_cast<char16_t>(c);
  return word;
}

std::vector<TestToken> Words(std::u16string_view text, int32_t file) {
  std::vector<TestToken> tokens;
  size_t at = 0;
  while (at < text.size()) {
    // When no blank is left, find returns npos, and min turns it into the end of the text.
    const size_t end = std::min(text.find(u' ', at), text.size());
    // Blanks next to each other, or at either end, give empty pieces, and these are skipped.
    if (end > at) tokens.push_back({std::u16string(text.substr(at, end - at)), ttWord, file});
    at = end + 1;
  }
  return tokens;
}

std::vector<TestToken> TaggedWords(std::u16string_view text, bool tagBefore, int32_t file) {
  std::vector<TestToken> tokens;
  for (const TestToken& w : Words(text, file)) {
    // Only the first slash splits, so "a/b/c" gives the word "a" and the tag value "b/c".
    const size_t slash = w.text.find(u'/');
    if (slash == std::u16string::npos) {
      tokens.push_back(w);
      continue;
    }
    TestToken word{w.text.substr(0, slash), ttWord, file};
    TestToken tag{w.text.substr(slash + 1), ttPOSTagValue, file};
    if (tagBefore) {
      tokens.push_back(tag);
      tokens.push_back(word);
    } else {
      tokens.push_back(word);
      tokens.push_back(tag);
    }
  }
  return tokens;
}

TestIndex::TestIndex(const std::vector<TestToken>& tokens, bool posMarked, bool tagBefore)
    : pageFile_(dir_.File("PAGE_IDX.tmp")),
      seqFile_(dir_.File("SEQ_IDX.tmp")),
      posMarked_(posMarked),
      tagBefore_(tagBefore),
      index_(std::make_unique<TTextIndex>(pageFile_, seqFile_, posMarked, tagBefore, fmCreate)) {
  Add(tokens);
}

void TestIndex::Add(const std::vector<TestToken>& tokens) {
  for (const TestToken& t : tokens) {
    index_->AddFile(t.file);
    // A file seen for the first time starts at position 0.
    uint32_t& pos = nextCharPos_[t.file];
    index_->AddToken(t.text, t.type, t.file, pos, 1);
    // The next token starts one unit after this one ends: "ab" at 0 puts the next token at 3.
    pos += static_cast<uint32_t>(t.text.size()) + 1;
  }
}

void TestIndex::Reopen() {
  // Flushing before the reset writes out what was added, and the old index is gone before the new
  // one opens the same two files.
  index_->Flush();
  index_.reset();
  index_ =
      std::make_unique<TTextIndex>(pageFile_, seqFile_, posMarked_, tagBefore_, fmOpenReadWrite);
}

}  // namespace tessary::test
