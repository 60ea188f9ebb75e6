/*
 * Tests for the text index, which builds a table of tokens (text and type) plus a sequence file
 * that maps each corpus position to a token and a file. They check that each token's posting list
 * and frequency match the token sequence fed in, across adds, flushes, reopenings and file
 * deletions. They also cover part-of-speech pair counts, and the refusal of unfinished, damaged or
 * symlinked index files. Pattern searches with wildcards, equal characters and regular expressions
 * are tested too. The helpers derive every expectation from the plain token sequence, and
 * TestIndex wraps creation, Add, Flush, Reopen and Release.
 */
#include "index/TextIndex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "index/IndexFileBytes.h"
#include "index/RegExpr.h"
#include "settings/Config.h"
#include "support/TestFiles.h"
#include "support/TestIndex.h"

namespace tessary {
namespace {

using test::ErrorOf;
using test::ExtentAt;
using test::FreeChainOnDisk;
using test::Int32At;
using test::PutInt32At;
using test::ReadBytes;
using test::TaggedWords;
using test::TempDir;
using test::TestIndex;
using test::TestToken;
using test::Words;
using test::WriteBytes;

// ---- text index -----------------------------------------------------------------------

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// Builds the posting list from whatever storage the token uses (inline, buffer or page chain),
// requires it sorted, and copies it into a vector so EXPECT_EQ can compare and print it.
std::vector<uint32_t> PosList(const TIndexToken& token) {
  const auto list = token.MakePosList();
  EXPECT_TRUE(list->IsSorted());
  return {list->PData(), list->PData() + list->Count()};
}

// Takes the left operand by value, appends the right one to that copy and returns it, so corpora
// can be written as sums of pieces without changing either operand.
std::vector<TestToken> operator+(std::vector<TestToken> a, const std::vector<TestToken>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The index must hold exactly the given token sequence: the sequence file
// position by position, and every token's posting list and frequency.
void ExpectIndexHolds(TTextIndex& index, const std::vector<TestToken>& sequence) {
  // In the first pass, each position p checks the sequence file's token id and file index, and p
  // is pushed onto its token's expected list. Because p only rises, every expected list comes out
  // sorted, as posting lists must.
  TSeqIndex& seq = index.SeqIndex();
  // An ASSERT in this void helper ends only the helper; the calling test goes on unless it checks
  // for failures itself.
  ASSERT_EQ(seq.Count(), static_cast<int32_t>(sequence.size()));
  std::map<int32_t, std::vector<uint32_t>> expected;
  for (size_t p = 0; p < sequence.size(); ++p) {
    const TIndexToken* token = index.FindToken(sequence[p].text, sequence[p].type);
    ASSERT_NE(token, nullptr) << p;
    ASSERT_EQ(seq.GetTokenID(static_cast<int32_t>(p)), token->TokenID()) << p;
    EXPECT_EQ(seq.GetFileIndex(static_cast<int32_t>(p)), sequence[p].file) << p;
    expected[token->TokenID()].push_back(static_cast<uint32_t>(p));
  }
  // Every id in the table is checked, not just those in the sequence. expected[id] creates an
  // empty list for an absent id, so a token left without positions (after a file deletion) must
  // report frequency 0 and an empty list.
  for (int32_t id = 0; id < index.Count(); ++id) {
    const TIndexToken& token = index.GetItem(id);
    EXPECT_EQ(token.TokenID(), id);
    EXPECT_EQ(PosList(token), expected[id]) << id;
    EXPECT_EQ(token.Frequency(), static_cast<int32_t>(expected[id].size())) << id;
  }
}

// A flushed posting chain: every extent but the last is full.
void ExpectChainShape(const std::string& pageFile, const TIndexToken& token) {
  // With fewer than three positions, the token keeps them in FirstPage and LastPage (see
  // PostingListStorageByFrequency), so there is no chain to inspect.
  if (token.Frequency() < 3) return;
  const std::string file = ReadBytes(pageFile);
  std::vector<int> slots;
  for (int32_t page = token.FirstPage(); page != 0; page = ExtentAt(file, page).next) {
    ASSERT_EQ(ExtentAt(file, page).type, etPositions);
    // Pages are 32 bytes and an extent starts with an 8-byte header (type, then next), so an
    // extent of size pages holds (size*32 - 8)/4 positions. An 8-page extent holds (256 - 8)/4 =
    // 62.
    slots.push_back((ExtentAt(file, page).size * 32 - 8) / 4);
    // Caps the walk so that a chain looping back on itself fails the test instead of hanging it.
    ASSERT_LT(slots.size(), 10000u);
  }
  ASSERT_FALSE(slots.empty());
  // The extents before the last must not already hold every position, and the last must hold the
  // rest. For 140 positions in extents of 62, 62 and a last one: 124 < 140, and the last must give
  // at least 16 more slots.
  const int full = std::accumulate(slots.begin(), slots.end() - 1, 0);
  EXPECT_LT(full, token.Frequency());
  EXPECT_GE(full + slots.back(), token.Frequency());
}

TEST(TextIndex, TokenHashAndBuckets) {
  // The exact numbers pin HashOf and BucketOf, so any change to the hash or to how a hash picks a
  // bucket fails here.
  EXPECT_EQ(TTextIndex::HashOf(u"a"), 177670u);
  EXPECT_EQ(TTextIndex::BucketOf(u"a"), 46598u);
  EXPECT_EQ(TTextIndex::HashOf(u"the"), 193506854u);
  EXPECT_EQ(TTextIndex::BucketOf(u"the"), 44582u);
  // Equal texts of different types are two tokens.
  TestIndex ix({{u"x", ttPOSTagValue}, {u"x", ttWord}, {u"x", ttPOSTagValue}});
  // The tag-typed "x" comes first in the sequence, so it gets id 0 and the word "x" gets id 1.
  const TIndexToken* tag = ix->FindToken(u"x", ttPOSTagValue);
  const TIndexToken* word = ix->FindToken(u"x", ttWord);
  ASSERT_TRUE(tag && word);
  EXPECT_EQ(tag->TokenID(), 0);
  EXPECT_EQ(word->TokenID(), 1);
  EXPECT_EQ(tag->Frequency(), 2);
  EXPECT_EQ(ix->FindToken(u"x", ttTag), nullptr);
  EXPECT_EQ(ix->FindToken(u"y", ttWord), nullptr);
  // FrequencyOfToken adds up the same text over every type asked for: 2 tag occurrences plus 1
  // word occurrence give 3.
  EXPECT_EQ(ix->FrequencyOfToken(u"x", {ttWord, ttPOSTagValue}), 3);
  EXPECT_EQ(ix->FrequencyOfToken(u"x", {ttPOSTagValue}), 2);
  EXPECT_EQ(ix->FrequencyOfToken(u"x", {ttTag}), 0);
  EXPECT_EQ(ix->FrequencyOfToken(u"nothing", {ttWord}), 0);
}

TEST(TextIndex, PostingListStorageByFrequency) {
  TestIndex ix(Words(u"o o o o x o o o o x"));
  const TIndexToken& x = *ix->FindToken(u"x", ttWord);
  // The positions of x are 4 and 9, and LastPage holds the second of them.
  EXPECT_EQ(x.FirstPage(), 4);  // two positions stay inline
  EXPECT_EQ(x.LastPage(), 9);
  EXPECT_EQ(x.BufferSize(), 0);
  // A third position moves x into a buffer of 6 slots with 3 in use, and both page fields are
  // cleared to 0.
  ix.Add(Words(u"x"));
  EXPECT_EQ(x.BufferSize(), 6);
  EXPECT_EQ(x.BufferIndex(), 3);
  EXPECT_EQ(x.FirstPage(), 0);
  EXPECT_EQ(x.LastPage(), 0);
  EXPECT_EQ(PosList(x), (std::vector<uint32_t>{4, 9, 10}));

  TestIndex many;
  // Seven positions grow y's buffer to 62 slots, the capacity of one 8-page extent.
  many.Add(std::vector<TestToken>(7, {u"y"}));
  const TIndexToken& y = *many->FindToken(u"y", ttWord);
  EXPECT_EQ(y.BufferSize(), 62);
  // At 63 positions, 62 fill one extent in the page file and the 63rd waits alone in the buffer.
  many.Add(std::vector<TestToken>(56, {u"y"}));  // 63 positions
  EXPECT_NE(y.FirstPage(), 0);
  EXPECT_EQ(y.FirstPage(), y.LastPage());  // one full 8-page extent
  EXPECT_EQ(y.BufferIndex(), 1);
  // After flushing, the buffered position is written to a second 8-page extent linked from the
  // first; next 0 ends the chain.
  many.Flush();
  const std::string file = ReadBytes(many.PageFile());
  EXPECT_EQ(ExtentAt(file, y.FirstPage()).size, 8);
  EXPECT_EQ(ExtentAt(file, y.FirstPage()).next, y.LastPage());
  EXPECT_EQ(ExtentAt(file, y.LastPage()).size, 8);
  EXPECT_EQ(ExtentAt(file, y.LastPage()).next, 0);
  // Every token is y, so its positions are 0 to 62.
  std::vector<uint32_t> all(63);
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(PosList(y), all);
}

TEST(TextIndex, PostingListsStayExactAcrossFlushesAndReopens) {
  // The frequencies sit on both sides of the limits seen above: 2/3 (inline to buffer), 6/7
  // (buffer growth), 62/63 (one extent) and 124/125 (two extents). The later additions cross the
  // same limits from each starting shape.
  for (int32_t freq : {1, 2, 3, 6, 7, 62, 63, 124, 125}) {
    for (bool reopen : {false, true}) {
      for (int32_t more : {1, 4, 10, 62, 70}) {
        SCOPED_TRACE(::testing::Message()
                     << freq << (reopen ? " reopened" : " flushed") << " + " << more);
        // x among other tokens, so that its positions are spread out.
        std::vector<TestToken> sequence;
        // x alternates with y or z, so x holds the even positions 0, 2, 4 and so on, and other
        // tokens sit between them.
        for (int32_t i = 0; i < freq; ++i) {
          sequence.push_back({u"x"});
          sequence.push_back({i % 3 == 0 ? u"y" : u"z"});
        }
        TestIndex ix(sequence);
        if (reopen) {
          ix.Reopen();
        } else {
          ix.Flush();
        }
        ExpectIndexHolds(ix.Index(), sequence);
        std::vector<TestToken> later;
        for (int32_t i = 0; i < more; ++i) {
          // The first half of the later pairs continues file 0 and the rest open file 1, so
          // additions cross a file boundary.
          const int32_t file = i < more / 2 ? 0 : 1;
          later.push_back({u"w", ttWord, file});
          later.push_back({u"x", ttWord, file});
        }
        ix.Add(later);
        sequence = sequence + later;
        ExpectIndexHolds(ix.Index(), sequence);  // buffered positions included
        ix.Flush();
        ExpectIndexHolds(ix.Index(), sequence);
        ExpectChainShape(ix.PageFile(), *ix->FindToken(u"x", ttWord));
        ix.Reopen();
        ExpectIndexHolds(ix.Index(), sequence);
        // Three more x in file 1, then a reopen: the added positions must be present when the
        // files are read back.
        ix.Add(Words(u"x x x", 1));  // and once more after reopening
        ix.Reopen();
        ExpectIndexHolds(ix.Index(), sequence + Words(u"x x x", 1));
        ExpectChainShape(ix.PageFile(), *ix->FindToken(u"x", ttWord));
      }
    }
  }
}

// A long corpus grows and shrinks posting chains in every way; the free
// chain must keep the page file from growing without bound.
TEST(TextIndex, ContinuedIndexEqualsOneBuiltInOneGo) {
  std::vector<TestToken> sequence;
  for (int32_t i = 0; i < 3000; ++i) {
    // k runs over 0..96. Values below 40 give "the", 40 to 59 give "of", and the rest give one
    // letter a+k%26, so a few tokens get long chains and many get short ones. The value i/1000
    // puts the tokens in files 0, 1 and 2.
    const int32_t k = (i * 7919) % 97;
    sequence.push_back({k < 40   ? u"the"
                        : k < 60 ? u"of"
                                 : std::u16string(1, u'a' + k % 26),
                        ttWord, i / 1000});
  }
  TestIndex whole(sequence);
  whole.Flush();
  TestIndex pieces;
  // The pieces are 250 tokens each. Offsets that are multiples of 500 reopen the index and the
  // others flush it, so both ways of saving interleave over twelve rounds.
  for (size_t at = 0; at < sequence.size(); at += 250) {
    pieces.Add(std::vector<TestToken>(sequence.begin() + static_cast<long>(at),
                                      sequence.begin() + static_cast<long>(at + 250)));
    if (at % 500 == 0) {
      pieces.Reopen();
    } else {
      pieces.Flush();
    }
  }
  ExpectIndexHolds(pieces.Index(), sequence);
  ExpectIndexHolds(whole.Index(), sequence);
  // Both indexes meet the tokens in the same order, so equal ids must name equal texts.
  for (int32_t id = 0; id < whole->Count(); ++id) {
    EXPECT_EQ(whole->GetItem(id).Token(), pieces->GetItem(id).Token());
    ExpectChainShape(pieces.PageFile(), pieces->GetItem(id));
  }
  // The loose factor of three lets the piecewise file hold some spare extents, but rules out
  // dropping every extent that a growing chain leaves behind.
  EXPECT_LT(ReadBytes(pieces.PageFile()).size(), 3 * ReadBytes(whole.PageFile()).size());
}

// Random additions, flushes, reopenings and removals of files against a plain
// list of what the index should hold.
TEST(TextIndex, RandomChangesKeepTheIndexExact) {
  // A fixed seed makes every run take the same rounds, so a failing round can be reproduced.
  std::mt19937 rng(7);
  TestIndex ix;
  std::vector<TestToken> model;
  int32_t files = 0;
  int deletions = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Skewed choice of 12 texts: a few get long posting lists.
    const int n = static_cast<int>(rng() % 200);
    std::vector<TestToken> added;
    for (int i = 0; i < n; ++i) {
      const uint32_t r = rng() % 1000;
      // Half of the draws give 'a' and a quarter give 'b'; the rest spread over 'a'+r%12. The text
      // is that character once or twice, depending on r%2.
      const char16_t c = static_cast<char16_t>(u'a' + (r < 500 ? 0 : r < 750 ? 1 : r % 12));
      added.push_back({std::u16string(1 + r % 2, c), ttWord, files});
    }
    // The file number moves on only after this round's tokens are tagged. A jump of 2 skips a
    // number, and that file never receives tokens.
    if (rng() % 4 == 0) files += 1 + static_cast<int32_t>(rng() % 2);  // maybe an empty file
    ix.Add(added);
    model = model + added;
    switch (rng() % 4) {
      case 0:
        ix.Flush();
        break;
      case 1:
        ix.Reopen();
        break;
      case 2:
        // f is drawn below FilesCount-1, so the last file, which later additions may continue, is
        // never deleted.
        if (ix->SeqIndex().FilesCount() > 1) {
          const int32_t f =
              static_cast<int32_t>(rng() % static_cast<uint32_t>(ix->SeqIndex().FilesCount() - 1));
          ix->DeleteFile(f);
          // The model mirrors the deletion: tokens of file f are dropped and later file numbers
          // shift down by one.
          std::erase_if(model, [&](const TestToken& t) { return t.file == f; });
          for (TestToken& t : model) t.file -= t.file > f ? 1 : 0;
          files = std::max(0, files - 1);
          ++deletions;
        }
        break;
      default:
        break;
    }
    ExpectIndexHolds(ix.Index(), model);
    // Stopping at the first failing round keeps one divergence from flooding the log with its
    // consequences.
    if (::testing::Test::HasFailure()) return;
  }
  // With seed 7 at least three rounds must delete a file, so deletion really is exercised.
  EXPECT_GE(deletions, 3);
  ix.Reopen();
  ExpectIndexHolds(ix.Index(), model);
  for (int32_t id = 0; id < ix->Count(); ++id) ExpectChainShape(ix.PageFile(), ix->GetItem(id));
}

TEST(TextIndex, AFileWithoutTokensKeepsItsIndex) {
  // Files 0 and 2 are empty: the tokenizer registers every file.
  TestIndex ix;
  // Files 0 and 2 are registered with no tokens, so the files holding tokens keep their numbers 1
  // and 3.
  ix->AddFile(0);
  ix.Add(Words(u"a b", 1));
  ix->AddFile(2);
  ix.Add(Words(u"c", 3));
  ix.Reopen();
  EXPECT_EQ(ix->SeqIndex().FilesCount(), 4);
  // Position 2 holds "c", which belongs to file 3.
  EXPECT_EQ(ix->SeqIndex().GetFileIndex(2), 3);
  // The word after "b" is "c" in file 3, another file, so there is none.
  EXPECT_EQ(ix->NextTokenInd(1, {ttWord}), -1);  // b ends file 1
}

TEST(TextIndex, TheFileLimitLeavesAConsistentIndex) {
  TestIndex ix(Words(u"a b"));
  // Registering file 4088 is accepted; everything numbered 4089 is refused.
  ix->AddFile(4088);
  EXPECT_EQ(ErrorOf([&] { ix->AddToken(u"new", ttWord, 4089, 0, 1); }),
            "SeqIndex: Max files limit reached.");
  EXPECT_EQ(ErrorOf([&] { ix->AddFile(4089); }), "SeqIndex: Max files limit reached.");
  // The refused AddToken still leaves "new" in the token table with frequency 0, and the reopened
  // index counts it among 3 tokens while the sequence stays "a b".
  ASSERT_NE(ix->FindToken(u"new", ttWord), nullptr);
  EXPECT_EQ(ix->FindToken(u"new", ttWord)->Frequency(), 0);
  ix.Reopen();
  EXPECT_EQ(ix->Count(), 3);
  ExpectIndexHolds(ix.Index(), Words(u"a b"));
}

TEST(TextIndex, NeighboursStayInTheirFile) {
  // Positions: 0 "a", 1 tag "<p>", 2 "b" in file 0; 3 "c", 4 "d" in file 2.
  TestIndex ix(std::vector<TestToken>{{u"a"}, {u"<p>", ttTag}, {u"b"}} + Words(u"c d", 2));
  const TIndexTokenTypes words{ttWord};
  // The search skips the tag, whose type is not asked for, and finds "b" at 2.
  EXPECT_EQ(ix->NextTokenInd(0, words), 2);
  EXPECT_EQ(ix->NextTokenInd(0, {ttTag}), 1);
  EXPECT_EQ(ix->NextTokenInd(2, words), -1);  // the next file starts with a word
  // "c" opens file 2, so there is no earlier word in its file.
  EXPECT_EQ(ix->PrevTokenInd(3, words), -1);
  EXPECT_EQ(ix->PrevTokenInd(4, words), 3);
  EXPECT_EQ(ix->PrevTokenInd(2, words), 0);
  EXPECT_EQ(ix->PrevTokenInd(2, {ttPOSTagValue}), -1);
  // Position 5 is past the end of the sequence, and id Count() is past the end of the table; both
  // raise EError.
  EXPECT_THROW(ix->NextTokenInd(5, words), EError);
  EXPECT_THROW(ix->GetItem(ix->Count()), EError);
}

TEST(TextIndex, CountsWordsAndTypesOfOccurringTokens) {
  // b loses its only file and stays in the table with frequency 0.
  TestIndex ix(std::vector<TestToken>{{u"a"}, {u"a"}, {u"x", ttTag}, {u"a"}, {u"x", ttTag}} +
               Words(u"b", 1));
  // File 1 holds only "b", so b's only position goes.
  ix->DeleteFile(1);
  // Both outputs start at -1, so a call that leaves them unset fails the check.
  int32_t words = -1, types = -1;
  ix->CountWordsTypes({ttWord}, words, types);
  // Three "a" make three words of one type; with ttTag added, the two tags give 5 occurrences of 2
  // types.
  EXPECT_EQ(words, 3);
  EXPECT_EQ(types, 1);
  ix->CountWordsTypes({ttWord, ttTag}, words, types);
  EXPECT_EQ(words, 5);
  EXPECT_EQ(types, 2);
  EXPECT_EQ(ix->FindToken(u"b", ttWord)->Frequency(), 0);
}

// A test installs a settings object of its own and leaves none behind.
struct ScopedConfig {
  // Fills the global Config with fresh default settings for the test and empties it again on
  // destruction, so later tests run without settings.
  ScopedConfig() { Config = std::make_unique<ConcordConfig>(); }
  ~ScopedConfig() { Config.reset(); }
  ConcordConfig* operator->() { return Config.get(); }
};

TEST(TextIndex, PartOfSpeechPairs) {
  // Tags after words: A B T counts (B, T) only.
  TestIndex after(Words(u"A B") + std::vector<TestToken>{{u"T", ttPOSTagValue}} +
                      std::vector<TestToken>{{u"T", ttPOSTagValue, 1}} + Words(u"C", 1),
                  true, false);
  auto id = [](TestIndex& ix, const char16_t* text, TIndexTokenType type = ttWord) {
    return ix->FindToken(text, type)->TokenID();
  };
  const int32_t t = id(after, u"T", ttPOSTagValue);
  EXPECT_EQ(after->POSPairFrequency(id(after, u"B"), t), 1);
  EXPECT_EQ(after->POSPairFrequency(id(after, u"A"), t), 0);
  // In file 1 the tag comes before "C", and with tags after words that does not pair them.
  EXPECT_EQ(after->POSPairFrequency(id(after, u"C"), t), 0);
  EXPECT_EQ(after->POSPairFrequency(id(after, u"A"), -1), 1);  // the word's frequency

  // Tags before words: T A B counts (A, T) once; a tag value ending a file
  // never pairs with the first word of the next.
  TestIndex before(std::vector<TestToken>{{u"T", ttPOSTagValue}} + Words(u"A B") +
                       std::vector<TestToken>{{u"T", ttPOSTagValue}} + Words(u"C", 1),
                   true, true);
  const int32_t bt = id(before, u"T", ttPOSTagValue);
  EXPECT_EQ(before->POSPairFrequency(id(before, u"A"), bt), 1);
  EXPECT_EQ(before->POSPairFrequency(id(before, u"B"), bt), 0);
  EXPECT_EQ(before->POSPairFrequency(id(before, u"C"), bt), 0);

  // Without pairs collected, the word's frequency answers.
  TestIndex plain(TaggedWords(u"a/X a/X", false), false, false);
  EXPECT_FALSE(plain->POSPairsCollected());
  // Pair collection is off, so the first id's own frequency, 2, is the answer whatever the tag id.
  EXPECT_EQ(plain->POSPairFrequency(0, 1), 2);
}

TEST(TextIndex, TokenAndPairTablesSurviveReopening) {
  const auto corpus = TaggedWords(u"the/DT cat/NN sat/VBD on/IN the/DT mat/NN", false) +
                      TaggedWords(u"a/DT cat/NN the/DT dog/NN", false, 1);
  TestIndex ix(corpus, true, false);
  ix.Flush();
  // The token and pair tables are written out before and after reopening, and the bytes must be
  // equal.
  platform::MemoryStream tokens, pairs;
  ix->WriteToStream(tokens);
  ix->POSPairsWriteToStream(pairs);
  ix.Reopen();
  EXPECT_TRUE(ix->POSPairsCollected());
  platform::MemoryStream tokens2, pairs2;
  ix->WriteToStream(tokens2);
  ix->POSPairsWriteToStream(pairs2);
  EXPECT_EQ(tokens.Bytes(), tokens2.Bytes());
  EXPECT_EQ(pairs.Bytes(), pairs2.Bytes());
  ExpectIndexHolds(ix.Index(), corpus);
  const int32_t cat = ix->FindToken(u"cat", ttWord)->TokenID();
  const int32_t nn = ix->FindToken(u"NN", ttPOSTagValue)->TokenID();
  // "cat/NN" occurs once in each file, so the pair counts 2.
  EXPECT_EQ(ix->POSPairFrequency(cat, nn), 2);

  // Collecting the pairs anew from the sequence gives the same table.
  ix->CollectPOSPairs();
  platform::MemoryStream pairs3;
  ix->POSPairsWriteToStream(pairs3);
  EXPECT_EQ(pairs.Bytes(), pairs3.Bytes());

  // More tokens after reopening are counted, and the new table replaces the
  // old one, whose extents go back to the free chain.
  const int32_t oldPairs = ix->PageIndex().FirstPOSPairsPage();
  ix.Add(TaggedWords(u"cat/NN", false, 1));
  ix.Flush();
  EXPECT_NE(ix->PageIndex().FirstPOSPairsPage(), oldPairs);
  // After the flush, the old table's first page must appear among the free chain's entries read
  // from the page file.
  const auto freeChain = FreeChainOnDisk(ReadBytes(ix.PageFile()));
  EXPECT_NE(
      std::find_if(freeChain.begin(), freeChain.end(), [&](auto e) { return e.first == oldPairs; }),
      freeChain.end());
  ix.Reopen();
  // The added "cat/NN" raises the pair count from 2 to 3, and it survives reopening.
  EXPECT_EQ(ix->POSPairFrequency(cat, nn), 3);
}

TEST(TextIndex, ProgressOfReopeningAndCollecting) {
  std::vector<TestToken> corpus = Words(u"a b c a");
  // 2100 "z" tokens make the corpus long enough to pass through several progress steps.
  for (int i = 0; i < 2100; ++i) corpus.push_back({u"z"});
  TestIndex ix(corpus);
  ix.Flush();
  const std::string page = ix.PageFile(), seqFile = ix.SeqFile();
  // The test's index is closed, so that a plain TTextIndex can open the files with a progress
  // callback.
  ix.Release().reset();
  std::vector<std::pair<bool, int32_t>> calls;
  const TTextIndexProgressCalback record = [&](bool setup, int32_t value) {
    calls.emplace_back(setup, value);
  };
  TTextIndex again(page, seqFile, true, false, fmOpenReadWrite, record);
  // Each phase reports first with setup true, then with setup false and values rising from 0. The
  // exact counts pin how many steps reopening and collecting take for this corpus.
  EXPECT_EQ(calls, (std::vector<std::pair<bool, int32_t>>{
                       {true, 4}, {false, 0}, {false, 1}, {false, 2}, {false, 3}}));
  calls.clear();
  again.CollectPOSPairs(record);
  EXPECT_EQ(calls,
            (std::vector<std::pair<bool, int32_t>>{{true, 2}, {false, 0}, {false, 1}, {false, 2}}));
  EXPECT_TRUE(again.POSPairsCollected());
}

TEST(TextIndex, APairTableThatFellBehindIsNotReadBack) {
  const auto corpus = TaggedWords(u"a/X b/Y", false);
  TestIndex ix(corpus, true, false);
  ix.Flush();
  const std::string page = ix.PageFile(), seqFile = ix.SeqFile();
  ix.Release().reset();
  // Reopened without pairs, given more tokens that nobody counts...
  {
    // Opened with pair collection off, so the tokens added here are never counted into the stored
    // pair table.
    TTextIndex noPairs(page, seqFile, false, false, fmOpenReadWrite);
    noPairs.AddToken(u"a", ttWord, 0, 100, 1);
    noPairs.AddToken(u"X", ttPOSTagValue, 0, 102, 1);
    noPairs.Flush();
  }
  // ...so the stored table is gone, and the pairs must be collected anew.
  TTextIndex again(page, seqFile, true, false, fmOpenReadWrite);
  EXPECT_FALSE(again.POSPairsCollected());
  again.CollectPOSPairs();
  // The added "a" and "X" form a second pair, so collecting anew gives 2.
  EXPECT_EQ(again.POSPairFrequency(again.FindToken(u"a", ttWord)->TokenID(),
                                   again.FindToken(u"X", ttPOSTagValue)->TokenID()),
            2);
}

TEST(TextIndex, DeleteFileMovesLaterPositionsDown) {
  std::vector<TestToken> files[3];
  files[0] = Words(u"a b a");
  // Every fifth token of file 1 is "a", so the 70 tokens are 14 "a" and 56 "b". File 2 gets 69
  // tokens, 65 of them "c", so c's chain spills past one extent.
  for (int32_t i = 0; i < 70; ++i) files[1].push_back({i % 5 == 0 ? u"a" : u"b", ttWord, 1});
  files[2] = Words(u"b c a c", 2);
  for (int32_t i = 0; i < 65; ++i) files[2].push_back({u"c", ttWord, 2});
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    // Variant 0 deletes from an index still in memory, 1 from a flushed one and 2 from a reopened
    // one.
    TestIndex ix(files[0] + files[1] + files[2], true, false);
    if (variant == 1) ix.Flush();
    if (variant == 2) ix.Reopen();
    ix->DeleteFile(1);
    std::vector<TestToken> left = files[0] + files[2];
    // Once file 1 is gone, file 2 becomes file 1.
    for (TestToken& t : left) t.file = t.file == 2 ? 1 : t.file;
    ExpectIndexHolds(ix.Index(), left);
    // Deleting a file leaves the pair table not collected, even though the index was built with
    // pairs.
    EXPECT_FALSE(ix->POSPairsCollected());
    ix.Add(Words(u"c a", 1));
    left = left + Words(u"c a", 1);
    ix.Reopen();
    ExpectIndexHolds(ix.Index(), left);
    EXPECT_FALSE(ix->POSPairsCollected());  // the stale pair table was not kept
    for (int32_t id = 0; id < ix->Count(); ++id) ExpectChainShape(ix.PageFile(), ix->GetItem(id));
  }
}

// Files left by a run that stopped before its index was flushed: what a
// kill leaves, since the index writes nothing when it goes.
TEST(TextIndex, AnUnfinishedIndexIsRefusedWhenOpened) {
  struct Case {
    const char* what;
    // Each change runs after the first flush and reopening, so every case starts from a good index
    // on disk.
    std::function<void(TTextIndex&)> change;  // after the first flush and reopening
    bool flushAtEnd;
  };
  const std::vector<Case> cases = {
      {"flushed (control)", [](TTextIndex& ix) { ix.AddToken(u"three", ttWord, 0, 8, 1); }, true},
      {"a token added", [](TTextIndex& ix) { ix.AddToken(u"three", ttWord, 0, 8, 1); }, false},
      {"a position of a known token added", [](TTextIndex& ix) { ix.AddTokenID(0, 0, 8); }, false},
      {"a file registered", [](TTextIndex& ix) { ix.AddFile(1); }, false},
      {"a file removed", [](TTextIndex& ix) { ix.DeleteFile(0); }, false},
  };
  for (const Case& c : cases) {
    TestIndex ix(Words(u"one two one"));
    ix.Reopen();
    const std::string page = ix.PageFile(), seqFile = ix.SeqFile();
    // Release hands over the index, so that only the case's code decides whether anything gets
    // flushed before it is destroyed.
    auto index = ix.Release();
    c.change(*index);
    if (c.flushAtEnd) index->Flush();
    index.reset();
    const std::string error =
        ErrorOf([&] { TTextIndex(page, seqFile, false, false, fmOpenReadWrite); });
    if (c.flushAtEnd) {
      EXPECT_EQ(error, "(no error)") << c.what;
    } else {
      EXPECT_EQ(error, "TextIndex: The index in file \"" + page +
                           "\" was not finished; it cannot be used.")
          << c.what;
    }
  }
  // A new index that was never flushed.
  TempDir dir;
  {
    // A new index that gets a token but is never flushed before it goes out of scope.
    TTextIndex fresh(dir.File("p"), dir.File("s"), false, false, fmCreate);
    fresh.AddToken(u"one", ttWord, 0, 0, 1);
  }
  EXPECT_NE(ErrorOf([&] {
              TTextIndex(dir.File("p"), dir.File("s"), false, false, fmOpenReadWrite);
            }).find("was not finished"),
            std::string::npos);
}

TEST(TextIndex, AnIndexWhoseBuildWasKilledIsRefused) {
  TempDir dir;
  const std::string page = dir.File("p"), seqFile = dir.File("s");
  // The child builds 5000 tokens and kills itself with SIGKILL, so no destructor or flush runs.
  // The parent checks that it died that way, then that opening is refused naming the page file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TTextIndex ix(page, seqFile, false, false, fmCreate);
    for (int i = 0; i < 5000; ++i) ix.AddToken(i % 2 ? u"odd" : u"even", ttWord, 0, i * 5, 1);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_NE(ErrorOf([&] {
              TTextIndex(page, seqFile, false, false, fmOpenReadWrite);
            }).find("\"" + page + "\" was not finished"),
            std::string::npos);
}

// ---- damaged index files ------------------------------------------------------------------

// Opens an index and reads all of it as the searches would: every token's
// posting list and every position's token.
void ReadWholeIndex(const std::string& page, const std::string& seqFile) {
  TTextIndex ix(page, seqFile, false, false, fmOpenReadWrite);
  // Making every posting list reads each chain, and looking up each position's token reads the
  // whole sequence file, so damage anywhere is reached.
  for (int32_t id = 0; id < ix.Count(); ++id) ix.GetItem(id).MakePosList();
  for (int32_t p = 0; p < ix.SeqIndex().Count(); ++p) ix.GetItem(ix.SeqIndex().GetTokenID(p));
}

// The extents of a chain, from the file's bytes.
std::vector<int32_t> ChainPages(const std::string& file, int32_t first) {
  std::vector<int32_t> pages;
  // At most 100 extents are followed, so a damaged chain that loops cannot hang the helper.
  for (int32_t page = first; page != 0 && pages.size() < 100; page = ExtentAt(file, page).next) {
    pages.push_back(page);
  }
  return pages;
}

TEST(TextIndex, DamagedFilesAreRefusedNamingTheFile) {
  // "a" occurs 140 times: a posting chain of three extents (62, 62, 16).
  std::vector<TestToken> corpus;
  for (int i = 0; i < 140; ++i) {
    corpus.push_back({u"a", ttWord, i < 70 ? 0 : 1});
    corpus.push_back({i % 3 ? u"b" : u"c", ttWord, i < 70 ? 0 : 1});
  }
  TestIndex built(corpus);
  built.Flush();
  const std::string page = built.PageFile(), seqFile = built.SeqFile();
  const int32_t words = built->PageIndex().FirstWordsPage();
  built.Release().reset();
  const std::string goodPage = ReadBytes(page), goodSeq = ReadBytes(seqFile);
  TTextIndex probe(page, seqFile, false, false, fmOpenReadWrite);
  const TIndexToken* token = probe.FindToken(u"a", ttWord);
  ASSERT_NE(token, nullptr);
  const std::vector<int32_t> chain = ChainPages(goodPage, token->FirstPage());
  ASSERT_EQ(chain.size(), 3u);
  ASSERT_EQ(chain.back(), token->LastPage());
  const int32_t otherChain = probe.FindToken(u"b", ttWord)->FirstPage();
  // The byte offset of the first position in an extent is its page times 32, plus the 8-byte
  // header.
  const size_t firstData = static_cast<size_t>(chain[0]) * 32 + 8;
  const size_t lastData = static_cast<size_t>(chain[2]) * 32 + 8;

  auto next = [](int32_t ext, int32_t to) {
    // Writes the "next" field, which sits 4 bytes into the extent's header.
    return [=](std::string& f) { PutInt32At(f, static_cast<size_t>(ext) * 32 + 4, to); };
  };
  const std::string pageDamaged = "The file \"" + page + "\" is damaged";
  const std::string indexDamaged = "The index file \"" + page + "\" is damaged";
  const std::string seqDamaged = "The file \"" + seqFile + "\" is damaged";
  struct Case {
    const char* what;
    bool seq;  // damage the sequence file, else the page file
    std::function<void(std::string&)> damage;
    std::string error;  // found in the message; empty: opens and reads
  };
  const std::vector<Case> cases = {
      {"good files (control)", false, [](std::string&) {}, ""},
      {"chain leads to itself", false, next(chain[1], chain[1]), pageDamaged},
      {"chain leads back to its first extent", false, next(chain[2], chain[0]), pageDamaged},
      {"chain ends early", false, next(chain[1], 0), pageDamaged},
      {"chain goes on past its last extent", false, next(chain[2], otherChain), pageDamaged},
      {"positions out of order", false,
       [&](std::string& f) { PutInt32At(f, firstData + 4, Int32At(f, firstData + 12)); },
       pageDamaged},
      {"position past the sequence file", false,
       [&](std::string& f) { PutInt32At(f, lastData + 15 * 4, 100000); }, pageDamaged},
      {"token table extent marked as a posting list", false,
       [&](std::string& f) { f[static_cast<size_t>(words) * 32] = etPositions; }, pageDamaged},
      {"posting extent marked as the token table", false,
       [&](std::string& f) { f[static_cast<size_t>(chain[1]) * 32] = etWords; }, pageDamaged},
      {"no files but entries", true, [](std::string& f) { PutInt32At(f, 24, 0); }, seqDamaged},
      {"first file starts past 0", true, [](std::string& f) { PutInt32At(f, 28, 1); }, seqDamaged},
      {"data start before the entries", true, [](std::string& f) { PutInt32At(f, 12, 16372); },
       seqDamaged},
      {"data start after the entries", true, [](std::string& f) { PutInt32At(f, 12, 16396); },
       seqDamaged},
      {"data start off the grid", true, [](std::string& f) { PutInt32At(f, 12, 16382); },
       seqDamaged},
      {"entry names a token past the table", true,
       [](std::string& f) { PutInt32At(f, 16384 + 12 * 200, 16777216); }, seqDamaged},
      {"entry names a negative token", true,
       [](std::string& f) { PutInt32At(f, 16384 + 12 * 3, -2); }, seqDamaged},
      {"positions the token table does not count", true,
       [](std::string& f) {
         // The position count drops from 280 to 279 and the file is cut by one 12-byte entry. The
         // sequence then agrees with itself but not with the token table.
         PutInt32At(f, 16, 279);
         f.resize(f.size() - 12);
       },
       indexDamaged},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of the good bytes and restores them afterwards, so the cases
    // do not build on one another.
    std::string bytes = c.seq ? goodSeq : goodPage;
    c.damage(bytes);
    WriteBytes(c.seq ? seqFile : page, bytes);
    const std::string error = ErrorOf([&] { ReadWholeIndex(page, seqFile); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "(no error)") << c.what;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    WriteBytes(c.seq ? seqFile : page, c.seq ? goodSeq : goodPage);
  }
  // The control again, holding the corpus.
  TTextIndex again(page, seqFile, false, false, fmOpenReadWrite);
  // After the last restore, the files must still open and hold the corpus.
  ExpectIndexHolds(again, corpus);
}

// ---- links --------------------------------------------------------------------------------

TEST(TextIndex, IndexFilesAreNeverWrittenThroughALink) {
  TempDir dir;
  const std::string page = dir.File("PAGE_IDX.tmp"), seqFile = dir.File("SEQ_IDX.tmp");
  const std::string victim = dir.File("victim"), gone = dir.File("gone");
  struct Case {
    const char* what;
    bool linkPage;  // which name is a link (to victim, or to a missing file)
    bool dangling;
    uint16_t mode;
  };
  const std::vector<Case> cases = {
      {"new page file", true, false, fmCreate},
      {"new sequence file", false, false, fmCreate},
      {"new page file, link to nothing", true, true, fmCreate},
      {"reopened page file", true, false, fmOpenReadWrite},
      {"reopened sequence file", false, false, fmOpenReadWrite},
  };
  for (const Case& c : cases) {
    {
      // Good index files first, so that only the link stands in the way.
      TTextIndex good(page, seqFile, false, false, fmCreate);
      good.AddToken(u"x", ttWord, 0, 0, 1);
      good.Flush();
    }
    const std::string linked = c.linkPage ? page : seqFile;
    // The victim holds a copy of the linked file's bytes, so any write through the link would show
    // as a change in it.
    WriteBytes(victim, c.linkPage ? ReadBytes(page) : ReadBytes(seqFile));
    const std::string before = ReadBytes(victim);
    std::filesystem::remove(linked);
    std::filesystem::create_symlink(c.dangling ? gone : victim, linked);
    const std::string error = ErrorOf([&] { TTextIndex(page, seqFile, false, false, c.mode); });
    EXPECT_NE(error.find("The index file \"" + linked + "\" is a symbolic link"), std::string::npos)
        << c.what << ": " << error;
    // The victim must keep its bytes, and the dangling link's target must not come into being.
    EXPECT_EQ(ReadBytes(victim), before) << c.what;
    EXPECT_FALSE(std::filesystem::exists(gone)) << c.what;
    std::filesystem::remove(linked);
  }
  // Control: old regular files of those names are replaced by a new index.
  WriteBytes(page, "old");
  WriteBytes(seqFile, "old");
  {
    TTextIndex fresh(page, seqFile, false, false, fmCreate);
    fresh.AddToken(u"y", ttWord, 0, 0, 1);
    fresh.Flush();
  }
  TTextIndex reopened(page, seqFile, false, false, fmOpenReadWrite);
  ExpectIndexHolds(reopened, Words(u"y"));
}

TEST(TextIndex, DamagedTablesRaise) {
  // Positions the token table does not account for.
  {
    TestIndex ix(Words(u"a b c"));
    ix.Flush();
    const std::string page = ix.PageFile(), seqFile = ix.SeqFile();
    ix.Release().reset();
    {
      // An entry is added to the sequence file alone, so it holds a position that the token table
      // does not account for.
      TSeqIndex seq(seqFile, fmOpenReadWrite);
      seq.AddEntry(0, 0, 9, 1);
      seq.Flush();
    }
    // rfind with start 0 checks that the message begins with the given text.
    EXPECT_EQ(ErrorOf([&] {
                TTextIndex(page, seqFile, false, false, fmOpenReadWrite);
              }).rfind("TextIndex: The index file \"" + page + "\" is damaged", 0),
              0u);
  }
  TempDir dir;
  TTextIndex ix(dir.File("p"), dir.File("s"), true, false, fmCreate);
  // A pair table whose stored size differs from the size this index expects.
  platform::MemoryStream wrongSize(std::string("\x00\x01\x00\x00", 4));
  EXPECT_EQ(
      ErrorOf([&] { ix.POSPairsReadFromStream(wrongSize); }),
      "TextIndex: POSHashTable size diffres. The index file \"" + dir.File("p") + "\" is damaged.");
  platform::MemoryStream cutShort(std::string("\x05\0\0\0\x01\x01\0a\0", 9));
  EXPECT_EQ(ErrorOf([&] { ix.ReadFromStream(cutShort); }), "Stream read error.");
  TTextIndex other(dir.File("p2"), dir.File("s2"), false, false, fmCreate);
  // A token record whose type the reader does not know.
  platform::MemoryStream badType(std::string("\x01\0\0\0\x09\0\0", 7) + std::string(12, '\0'));
  EXPECT_NE(ErrorOf([&] { other.ReadFromStream(badType); }).find("unknown type"),
            std::string::npos);
}

// ---- token pattern search ---------------------------------------------------------------

std::vector<TestToken> SearchCorpus() {
  // File 0 holds the word forms, a tag value "walk" and accented variants. File 1 holds a CJK
  // word, a token starting with a surrogate pair and tokens for the a*b%c cases.
  return Words(u"walk walks walked walking sidewalk walker wal walk café cafe ab a abc") +
         std::vector<TestToken>{{u"walk", ttPOSTagValue}} +
         Words(u"日本 \U0001D11Ex axbyc abxc ac", 1);
}

// Positions of the tokens whose text is one of texts, ascending, from the
// corpus itself.
std::vector<uint32_t> PositionsOf(const std::vector<TestToken>& corpus,
                                  const std::vector<std::u16string>& texts,
                                  TIndexTokenTypes types = {ttWord}) {
  std::vector<uint32_t> out;
  // Scans the corpus in order, so the result is ascending, as the index's lists must be.
  for (size_t p = 0; p < corpus.size(); ++p) {
    if (types.Contains(corpus[p].type) &&
        std::find(texts.begin(), texts.end(), corpus[p].text) != texts.end()) {
      out.push_back(static_cast<uint32_t>(p));
    }
  }
  return out;
}

std::vector<uint32_t> ValuesOf(const TDWordsList& list) {
  EXPECT_TRUE(list.IsSorted());
  return {list.PData(), list.PData() + list.Count()};
}

TEST(PatternSearch, WildcardsOfTheIndexAndOfTheSettings) {
  TestIndex ix;
  struct Case {
    const char16_t* pattern;
    const char16_t* word;
    bool match;
  } cases[] = {
      {u"walk*", u"walk", true}, {u"walk*", u"walked", true}, {u"walk*", u"walking", true},
      {u"wal?", u"walk", true},  {u"wal?", u"wal", false},    {u"wal?", u"walks", false},
      {u"walk%", u"walk", true}, {u"walk%", u"walks", true},  {u"walk%", u"walked", false},
      {u"*", u"", true},         {u"%", u"", true},           {u"%", u"x", true},
      {u"?", u"", false},        {u"a*b%c", u"abc", true},    {u"a*b%c", u"axbyc", true},
      {u"a*b%c", u"abxc", true}, {u"a*b%c", u"ac", false},    {u"", u"", true},
      {u"", u"a", false},        {u"**a**", u"a", true},      {u"*\u00e9", u"caf\u00e9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ix->MatchPattern(c.word, c.pattern), c.match)
        << Narrow(c.pattern) << " ~ " << Narrow(c.word);
  }
  // A null pattern matches any word.
  EXPECT_TRUE(ix->MatchPattern(u"anything", static_cast<const char16_t*>(nullptr)));

  // Wildcards of the index's own.
  ix->SetWild0orMore(u'#');
  ix->SetWildExactly1(u'.');
  EXPECT_TRUE(ix->MatchPattern(u"walking", u"wal#"));
  EXPECT_TRUE(ix->MatchPattern(u"walk", u"wa.k"));
  EXPECT_FALSE(ix->MatchPattern(u"walking", u"wal*"));  // "*" stands for itself now
  EXPECT_TRUE(ix->MatchPattern(u"wal*", u"wal*"));

  // Equal characters of the index's own.
  ix->SetUseEqualChars(true);
  TCharSetArray sets(1);
  sets[0].Include(u'a');
  sets[0].Include(0xE1);  // á
  ix->SetEqualCharSets(sets);
  EXPECT_TRUE(ix->MatchPattern(u"ab", u"\u00e1."));
  // Only characters up to 255 join equal-character sets; above that a character equals only
  // itself.
  EXPECT_FALSE(ix->MatchPattern(u"\u0101b", u"a."));  // above 255: only itself
  EXPECT_TRUE(ix->MatchPattern(u"\u0101b", u"\u0101."));

  // With settings, theirs decide: the user typed the patterns with them.
  ScopedConfig config;
  config->wild0orMore = u'+';
  config->wild0or1 = u'~';
  config->wildExactly1 = u'!';
  EXPECT_TRUE(ix->MatchPattern(u"walking", u"wal+"));
  EXPECT_FALSE(ix->MatchPattern(u"walking", u"wal#"));
  EXPECT_TRUE(ix->MatchPattern(u"walks", u"walk~"));
  EXPECT_TRUE(ix->MatchPattern(u"walk", u"wa!k"));
  EXPECT_FALSE(ix->MatchPattern(u"ab", u"\u00e1!"));  // the settings' switch is off
  config->useEqual = true;
  config->equalchars = u"e=\u00e9 ; a=\u00e1=\u00e0";
  EXPECT_TRUE(ix->MatchPattern(u"ab", u"\u00e0!"));
  EXPECT_TRUE(ix->MatchPattern(u"cafe", u"caf\u00e9"));
  EXPECT_FALSE(ix->MatchPattern(u"cafa", u"caf\u00e9"));
  config->equalchars = u"1=2";  // refused by the settings: no groups
  EXPECT_FALSE(ix->MatchPattern(u"cafe", u"caf\u00e9"));
}

TEST(PatternSearch, FrequenciesAndPositionsOfWildcardPatterns) {
  const auto corpus = SearchCorpus();
  TestIndex ix(corpus);
  ix.Flush();
  const std::vector<std::u16string> walkStar = {u"walk", u"walks", u"walked", u"walking",
                                                u"walker"};
  // walk* takes walk twice, walks, walked, walking and walker: 6. Sidewalk and wal do not match.
  EXPECT_EQ(ix->FreqOfPattern(u"walk*", false, {ttWord}), 6);
  EXPECT_EQ(ValuesOf(*ix->SearchPattern(u"walk*", false, {ttWord})), PositionsOf(corpus, walkStar));
  // One token: its posting list as it is.
  EXPECT_EQ(ValuesOf(*ix->SearchPattern(u"walk", false, {ttWord})), PositionsOf(corpus, {u"walk"}));
  // Type sets filter: the tag value "walk" is not a word.
  EXPECT_EQ(ix->FreqOfPattern(u"walk", false, {ttPOSTagValue}), 1);
  // The word "walk" twice plus the tag value once gives 3.
  EXPECT_EQ(ix->FreqOfPattern(u"walk", false, {ttWord, ttPOSTagValue}), 3);
  EXPECT_EQ(ValuesOf(*ix->SearchPattern(u"walk", false, {ttPOSTagValue})),
            PositionsOf(corpus, {u"walk"}, {ttPOSTagValue}));
  // An empty set of types matches nothing.
  EXPECT_EQ(ix->FreqOfPattern(u"walk*", false, TIndexTokenTypes{}), 0);
  // Nothing matches.
  EXPECT_EQ(ix->FreqOfPattern(u"zz*", false, {ttWord}), 0);
  const auto none = ix->SearchPattern(u"zz*", false, {ttWord});
  EXPECT_EQ(none->Count(), 0);
  EXPECT_TRUE(none->IsSorted());
  // Multi-unit tokens: a surrogate pair is two units to a wildcard.
  EXPECT_EQ(ix->FreqOfPattern(u"??x", false, {ttWord}), 1);
  EXPECT_EQ(ix->FreqOfPattern(u"\u65e5?", false, {ttWord}), 1);

  // The settings' wildcards reach the searches.
  ScopedConfig config;
  config->wild0orMore = u'#';
  EXPECT_EQ(ix->FreqOfPattern(u"walk#", false, {ttWord}), 6);
  EXPECT_EQ(ix->FreqOfPattern(u"walk*", false, {ttWord}), 0);
  config->useEqual = true;
  config->equalchars = u"e=\u00e9";
  EXPECT_EQ(ValuesOf(*ix->SearchPattern(u"caf\u00e9", false, {ttWord})),
            PositionsOf(corpus, {u"cafe", u"caf\u00e9"}));
}

TEST(PatternSearch, SearchPatternsListsAPositionOncePerMatchingPattern) {
  const auto corpus = SearchCorpus();
  TestIndex ix(corpus);
  ix.Flush();
  // A position of "walk" is matched by both patterns, so it appears twice in the sorted list.
  auto list = ix->SearchPatterns({u"walk", u"walk*"}, false, {ttWord});
  std::vector<uint32_t> expected = PositionsOf(corpus, {u"walk"});
  const std::vector<uint32_t> star =
      PositionsOf(corpus, {u"walk", u"walks", u"walked", u"walking", u"walker"});
  expected.insert(expected.end(), star.begin(), star.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ValuesOf(*list), expected);
  EXPECT_EQ(ix->SearchPatterns({}, false, {ttWord})->Count(), 0);
  // Each regular expression must match the whole token with its first match. "ab" takes only "ab"
  // and "a" only "a", so no position appears twice.
  EXPECT_EQ(ValuesOf(*ix->SearchPatterns({u"ab", u"a"}, true, {ttWord})),
            PositionsOf(corpus, {u"ab", u"a"}));
}

TEST(PatternSearch, OccurrencesWalkInCorpusOrderFromAnyPlace) {
  // Among fillers, w0 to w9 stand at a quarter of the positions and v0 to v2
  // at one in a hundred: a single token walks its posting list, "w*" a
  // bitmap of its dense positions, "v*" a sorted copy of its sparse ones.
  std::mt19937 random(3);
  std::vector<TestToken> corpus;
  for (int i = 0; i < 4000; ++i) {
    const int r = static_cast<int>(random() % 400);
    std::u16string text = r < 100 ? u"w" : r < 104 ? u"v" : u"x";
    // "w" gets a digit from r%10 and "v" one from r%3, so there are ten w tokens and three v
    // tokens.
    if (text != u"x") text += static_cast<char16_t>(u'0' + r % (r < 100 ? 10 : 3));
    corpus.push_back({text, ttWord, i < 2500 ? 0 : 1});
  }
  TestIndex ix(corpus);
  // Reopening makes the occurrences come from the stored posting lists, not from buffers.
  ix.Reopen();
  const std::vector<std::u16string> ws = {u"w0", u"w1", u"w2", u"w3", u"w4",
                                          u"w5", u"w6", u"w7", u"w8", u"w9"};
  struct Case {
    std::vector<std::u16string> patterns;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {{u"w3"}, PositionsOf(corpus, {u"w3"})},
      {{u"w*"}, PositionsOf(corpus, ws)},
      {{u"v*"}, PositionsOf(corpus, {u"v0", u"v1", u"v2"})},
      // A token that two patterns take counts once.
      {{u"v1", u"v*", u"w2"}, PositionsOf(corpus, {u"v0", u"v1", u"v2", u"w2"})},
      {{u"zz*"}, {}},
  };
  TSeqIndex& seq = ix->SeqIndex();
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.patterns[0]));
    auto occurrences = ix->FindOccurrences(c.patterns, false, {ttWord});
    const int32_t count = occurrences->Count();
    ASSERT_EQ(count, static_cast<int32_t>(c.expected.size()));
    // From the start, then from further on, then back again: every check of
    // a good index passes, wherever the walk started.
    for (const int32_t from : {0, count / 2, 1, count - 1, count}) {
      // With no occurrences, count/2 is 0 and the starts 1 and -1 are skipped, so only the empty
      // walks from 0 remain.
      if (from < 0 || from > count) continue;
      occurrences->Seek(from);
      for (int32_t k = from; k < count; ++k) {
        const int32_t p = occurrences->Next();
        ASSERT_EQ(p, static_cast<int32_t>(c.expected[static_cast<size_t>(k)])) << from << " " << k;
        // For a good index, the token named by the sequence file at p is the one whose posting
        // gave p.
        ASSERT_NO_THROW(occurrences->Check(p, seq.GetTokenID(p))) << p;
      }
    }
    if (count > 0) {
      // The token the sequence file holds must be the posting's.
      occurrences->Seek(0);
      const int32_t p = occurrences->Next();
      const std::string token = Narrow(ix->GetItem(seq.GetTokenID(p)).Token());
      // Passing x's id, which is never the posting's token, must raise the damage message naming
      // both files, the position and the token.
      EXPECT_EQ(ErrorOf([&] { occurrences->Check(p, ix->FindToken(u"x", ttWord)->TokenID()); }),
                "The index is damaged: \"" + ix.PageFile() + "\" lists position " +
                    std::to_string(p) + " for \"" + token + "\", but \"" + ix.SeqFile() +
                    "\" holds another token there.");
    }
  }
}

TEST(PatternSearch, RegularExpressionsJudgedByTheirFirstMatch) {
  const auto corpus = SearchCorpus();
  TestIndex ix(corpus);
  ix.Flush();
  struct Case {
    const char16_t* expression;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {u"walk(s|ed)?", {u"walk", u"walks", u"walked"}},  // not sidewalk, not walker
      {u"caf.", {u"caf\u00e9", u"cafe"}},                // é is one character
      {u"a|ab", {u"a"}},                                 // the first match of "ab" is "a"
      {u"ab|a", {u"ab", u"a"}},
      {u"\u65e5.", {u"\u65e5\u672c"}},
      // A surrogate pair is one character.
      {u"..", {u"\u65e5\u672c", u"\U0001D11Ex", u"ab", u"ac"}},
      {u"x{3}", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValuesOf(*ix->SearchPattern(c.expression, true, {ttWord})),
              PositionsOf(corpus, c.tokens))
        << Narrow(c.expression);
  }
  EXPECT_EQ(ix->FreqOfPattern(u"walk", true, {ttPOSTagValue}), 1);

  // Caseless when the settings ignore case, as typed otherwise.
  EXPECT_EQ(ix->FreqOfPattern(u"WALK", true, {ttWord}), 0);
  ScopedConfig config;
  config->ignoreCase = true;
  // With ignoreCase set in the settings, "WALK" finds both word occurrences of "walk".
  EXPECT_EQ(ix->FreqOfPattern(u"WALK", true, {ttWord}), 2);
}

TEST(PatternSearch, ABadRegularExpressionRaisesPcresMessage) {
  TestIndex ix(SearchCorpus());
  ix.Flush();
  try {
    ix->SearchPattern(u"walk(", true, {ttWord});
    FAIL() << "no error";
  } catch (const ERegExprError& e) {
    // Offset 5 is the end of "walk(", where the missing closing parenthesis is noticed; the PCRE
    // message is kept apart for the caller.
    EXPECT_EQ(std::string(e.what()).rfind("Error in regular expression at offset 5", 0), 0u)
        << e.what();
    EXPECT_NE(e.PcreMessage().find("parenthesis"), std::string::npos);
  }
  EXPECT_THROW(ix->FreqOfPattern(u"[", true, {ttWord}), ERegExprError);
  // Nothing of the types asked for: nothing is compiled, nothing found.
  EXPECT_EQ(ix->FreqOfPattern(u"walk(", true, {ttTagStart}), 0);
  EXPECT_EQ(ix->SearchPattern(u"walk(", true, {ttTagStart})->Count(), 0);
}

}  // namespace
}  // namespace tessary
