/*
 * Keeps a word index over a token sequence: each distinct token, keyed by text and type, has a
 * posting list of the sequence positions where it occurs. That list is stored inline, in an
 * in-memory buffer, or as a chain of extents in the page file. TTextIndex owns the tokens in ID
 * order and finds them through hash buckets sorted by text and type. It adds new entries to the
 * sequence file and their positions to the tokens, and Flush stores the buffers, the token table
 * and an optional table of word/tag pair counts. A change starts with BeginChange, which marks the
 * file unfinished until the next Flush ends, and searches filter tokens by wildcard or regular
 * expression, then merge or walk their posting lists in position order.
 */
#include "index/TextIndex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "index/RegExpr.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"

namespace tessary {

// ---- TIndexToken ------------------------------------------------------------------

TIndexToken::TIndexToken(TPageIndex* APageIndex, int32_t ATokenID, std::u16string_view AToken,
                         TIndexTokenType ATokenType)
    : FToken(AToken), FTokenType(ATokenType), FTokenID(ATokenID), FPageIndex(APageIndex) {}

// Leaves the text, type and posting fields for ReadFromStream, which TTextIndex calls right after
// building a token this way.
TIndexToken::TIndexToken(TPageIndex* APageIndex, int32_t ATokenID)
    : FTokenID(ATokenID), FPageIndex(APageIndex) {}

void TIndexToken::WriteToStream(platform::Stream& AStream) const {
  // The length is stored in 16 bits below, so a longer token would be cut and misread.
  if (FToken.size() > 0xFFFF) throw EError("TextIndex: Token too long to store.");
  WriteByte(AStream, FTokenType);
  WriteWord(AStream, static_cast<uint16_t>(FToken.size()));
  // The text is written as raw UTF-16 code units, two bytes each, in memory byte order;
  // ReadFromStream reads it back the same way.
  AStream.WriteBuffer(FToken.data(), static_cast<int64_t>(FToken.size() * sizeof(char16_t)));
  WriteInt32(AStream, FFrequency);
  WriteInt32(AStream, FFirstPage);
  WriteInt32(AStream, FLastPage);
}

// Mirrors WriteToStream field for field. A stored token has no unsaved positions, so the buffer
// state is cleared; a later MakeRoom reloads the last extent if positions are added.
void TIndexToken::ReadFromStream(platform::Stream& AStream) {
  FTokenType = static_cast<TIndexTokenType>(ReadByte(AStream));
  FToken.resize(ReadWord(AStream));
  AStream.ReadBuffer(FToken.data(), static_cast<int64_t>(FToken.size() * sizeof(char16_t)));
  FFrequency = ReadInt32(AStream);
  FFirstPage = ReadInt32(AStream);
  FLastPage = ReadInt32(AStream);
  FBuffer.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
  FReplaceLast = false;
}

// Replaces the buffer with one of ASize slots and keeps the first FBufferIndex positions, 4 bytes
// each. It both creates a buffer and grows a small one to large, so ASize must be at least
// FBufferIndex.
void TIndexToken::AllocBuffer(int32_t ASize) {
  auto buffer = std::make_unique<uint32_t[]>(static_cast<size_t>(ASize));
  if (FBuffer) std::memcpy(buffer.get(), FBuffer.get(), static_cast<size_t>(FBufferIndex) * 4);
  FBuffer = std::move(buffer);
  FBufferSize = ASize;
}

// Makes sure the buffer has a free slot for the next position. With no buffer, either the two
// inline positions move into a new small buffer or a flushed chain's unfinished last extent is
// loaded. Then a full small buffer grows to large, and a full large buffer is written out as an
// extent and emptied.
void TIndexToken::MakeRoom() {
  if (!FBuffer) {
    if (FFrequency == 2) {
      // The third position: the two inline positions move into a buffer.
      AllocBuffer(kSmallBuffer);
      FBuffer[0] = static_cast<uint32_t>(FFirstPage);
      FBuffer[1] = static_cast<uint32_t>(FLastPage);
      FBufferIndex = 2;
      // From here on FFirstPage and FLastPage name chain pages, and no chain exists yet.
      FFirstPage = 0;
      FLastPage = 0;
      FReplaceLast = false;
    } else {
      LoadLastExtent();
    }
  }
  if (FBufferIndex == FBufferSize) {
    if (FBufferSize == kSmallBuffer) {
      AllocBuffer(kLargeBuffer);
    } else {
      // Only a full large buffer is written here, so every extent but the last holds kLargeBuffer
      // positions; LoadLastExtent relies on that.
      WriteBuffer();
      FBufferIndex = 0;
    }
  }
}

// Going on with a flushed posting list: the buffer starts with the positions
// of the chain's last extent when that one is not full, and replaces it.
void TIndexToken::LoadLastExtent() {
  // Up to kSmallBuffer positions the chain is one small extent; beyond that, every extent but the
  // last is a full large one, so the remainder counts the last extent's positions. For example a
  // frequency of 2 × kLargeBuffer + 5 reloads 5 positions, and a remainder of 0 means the last
  // extent is full and a fresh buffer starts.
  const bool small = FFrequency <= kSmallBuffer;
  const int32_t used = small ? FFrequency : FFrequency % kLargeBuffer;
  FBufferIndex = 0;
  AllocBuffer(small ? kSmallBuffer : kLargeBuffer);
  if (used > 0) {
    uint32_t data[kLargeBuffer];
    int32_t got = 0;
    FPageIndex->ReadExtent(FLastPage, data, got, etPositions);
    // got counts bytes, four per position; a shorter extent means the stored frequency cannot be
    // trusted.
    if (got / 4 < used) FPageIndex->RaiseDamaged("a posting list is shorter than its frequency");
    std::memcpy(FBuffer.get(), data, static_cast<size_t>(used) * 4);
  }
  FBufferIndex = used;
  // The buffer now holds the last extent's positions, so writing it must overwrite that extent
  // instead of appending a new one.
  FReplaceLast = used > 0;
}

// Returns the page of the extent whose NextPage is APage, or 0 when APage starts the chain. The
// step limit stops the walk on a chain that loops or runs longer than the frequency allows, and
// that is reported as damage.
int32_t TIndexToken::PreviousExtent(int32_t APage) const {
  if (FFirstPage == APage) return 0;
  // A posting list has at most one extent per 6 positions.
  int32_t steps = FFrequency / kSmallBuffer + 2;
  for (int32_t page = FFirstPage; steps-- > 0;) {
    const int32_t next = FPageIndex->ReadExtentHeader(page).NextPage;
    if (next == APage) return page;
    if (next == 0) break;
    page = next;
  }
  FPageIndex->RaiseDamaged("a posting list's chain is broken");
}

void TIndexToken::WriteBuffer() {
  // Slots not in use are written as zeros: the whole data area is written.
  std::fill(FBuffer.get() + FBufferIndex, FBuffer.get() + FBufferSize, 0u);
  // A small buffer fills a 1-page extent, a large one an 8-page extent.
  const uint8_t size = FBufferSize == kSmallBuffer ? 1 : 8;
  // When the buffer replaced a reloaded last extent, that extent is overwritten in place if its
  // size matches; otherwise it is freed and a new extent is linked after its predecessor.
  if (FReplaceLast) {
    if (FPageIndex->ReadExtentHeader(FLastPage).Size == size) {
      FPageIndex->RewriteExtent(FLastPage, etPositions, FBuffer.get());
    } else {
      // A 1-page last extent gives way to an 8-page one.
      const int32_t previous = PreviousExtent(FLastPage);
      FPageIndex->FreeChain(FLastPage);
      FLastPage = FPageIndex->WriteExtent(etPositions, size, previous, FBuffer.get());
      // Without a predecessor the new extent also starts the chain.
      if (previous == 0) FFirstPage = FLastPage;
    }
    FReplaceLast = false;
  } else {
    // Appends after the current last extent; with none yet (FLastPage 0), the new extent starts
    // the chain.
    FLastPage = FPageIndex->WriteExtent(etPositions, size, FLastPage, FBuffer.get());
    if (FFirstPage == 0) FFirstPage = FLastPage;
  }
}

// Stores unsaved positions and drops the buffer, so the head fields then name stored pages only;
// adding a position later reloads the last extent through MakeRoom.
void TIndexToken::Flush() {
  if (!FBuffer) return;
  WriteBuffer();
  FBuffer.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
}

// Appends this token's positions, ascending, to AList, which grows by the frequency.
void TIndexToken::AppendToPosList(TDWordsList& AList) const {
  if (FFrequency <= 0) return;
  const int32_t at = AList.Count();
  AList.SetCount(at + FFrequency);
  uint32_t* dest = AList.PData() + at;
  // Inline case: there is no chain and no buffer, and FFirstPage/FLastPage are the positions
  // themselves, the second only at frequency 2.
  if (FFrequency <= 2 && !FBuffer) {
    dest[0] = static_cast<uint32_t>(FFirstPage);
    if (FFrequency == 2) dest[1] = static_cast<uint32_t>(FLastPage);
    return;
  }
  // The chain holds every position not in the buffer (and, when the buffer
  // replaces its last extent, the first of those in the buffer too).
  const int32_t chain = ChainPositions();
  if (chain > 0) FPageIndex->ReadPostings(FFirstPage, FLastPage, FReplaceLast, dest, chain);
  if (FBufferIndex > 0) {
    std::memcpy(dest + chain, FBuffer.get(), static_cast<size_t>(FBufferIndex) * 4);
  }
  // Positions ascend strictly and lie in the sequence file: anything else
  // comes from a damaged file and would give wrong results.
  for (int32_t i = 1; i < chain; ++i) {
    if (dest[i] <= dest[i - 1]) FPageIndex->RaiseDamaged("a posting list is out of order");
  }
  if (chain > 0) {
    // The buffer is this run's own and holds the later positions.
    const int64_t bound = FBufferIndex > 0 ? int64_t{dest[chain]} : FPageIndex->PositionCount();
    if (dest[chain - 1] >= bound) {
      FPageIndex->RaiseDamaged("a posting list names a position past the sequence file");
    }
  }
}

// Sized to the frequency and flagged sorted, since a posting list ascends.
std::unique_ptr<TDWordsList> TIndexToken::MakePosList() const {
  auto list = std::make_unique<TDWordsList>(FFrequency);
  AppendToPosList(*list);
  list->SetIsSorted(true);
  return list;
}

// Removes the positions APosIndex1..APosIndex2 inclusive and moves every later one down by the
// size of that range, as those sequence entries go. For example removing 10..14 turns 3, 12, 20
// into 3, 15. A changed list is rebuilt: the old chain is freed and the kept positions are stored
// inline or as a new chain.
void TIndexToken::DeleteRange(int32_t APosIndex1, int32_t APosIndex2) {
  if (FFrequency <= 0 || APosIndex2 < APosIndex1) return;
  const auto list = MakePosList();
  uint32_t* d = list->PData();
  const uint32_t first = static_cast<uint32_t>(APosIndex1);
  const uint32_t last = static_cast<uint32_t>(APosIndex2);
  const uint32_t removed = last - first + 1;
  int32_t kept = 0;
  bool changed = false;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const uint32_t v = d[i];
    if (v < first) {
      d[kept++] = v;
    } else if (v > last) {
      d[kept++] = v - removed;
      changed = true;
    } else {
      changed = true;
    }
  }
  // No position moved or went, so the stored list stays as it is.
  if (!changed) return;
  // A chain can exist only above two positions or with a buffer, and a buffer never written leaves
  // FFirstPage at 0.
  if ((FFrequency > 2 || FBuffer) && FFirstPage > 0) FPageIndex->FreeChain(FFirstPage);
  FBuffer.reset();
  FBufferSize = 0;
  FBufferIndex = 0;
  FReplaceLast = false;
  FFrequency = kept;
  // Two positions or fewer go back inline; for a longer list the head fields are set and then
  // handed to WriteChain together with all kept positions.
  FFirstPage = kept >= 1 ? static_cast<int32_t>(d[0]) : 0;
  FLastPage = kept >= 2 ? static_cast<int32_t>(d[1]) : 0;
  if (kept > 2) FPageIndex->WriteChain(etPositions, d, kept * 4, FFirstPage, FLastPage);
}

// ---- THashBucket ------------------------------------------------------------------

namespace textindex {

// Inserts at AInd, which should come from FindItem so the bucket stays ordered by text and then
// type.
void THashBucket::Insert(TIndexToken* AIndexToken, int32_t AInd) {
  FList.insert(FList.begin() + AInd, TEntry{TTextIndex::HashOf(AIndexToken->Token()),
                                            AIndexToken->TokenType(), AIndexToken});
}

// Binary search over a bucket ordered by token text, then by type. On a hit AIndex is the entry's
// place; on a miss it is where the token would go to keep the order, and nullptr is returned.
TIndexToken* THashBucket::FindItem(std::u16string_view AToken, TIndexTokenType ATokenType,
                                   int32_t& AIndex) const {
  int32_t low = 0;
  int32_t high = Count() - 1;
  while (low <= high) {
    const int32_t middle = (low + high) >> 1;
    const TIndexToken* t = FList[static_cast<size_t>(middle)].Token;
    int c = std::u16string_view(t->Token()).compare(AToken);
    if (c == 0) c = static_cast<int>(t->TokenType()) - static_cast<int>(ATokenType);
    if (c == 0) {
      AIndex = middle;
      return FList[static_cast<size_t>(middle)].Token;
    }
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  AIndex = low;
  return nullptr;
}

}  // namespace textindex

// ---- TTextIndex -------------------------------------------------------------------

std::unique_ptr<TTextIndex> CorpusIndex;

namespace {

// The groups of the settings' equal-characters text ("a=b=c;e=f"): the
// characters at the odd places of each group. A text the settings would
// refuse gives no group.
TCharSetArray EqualCharSetsOf() {
  TCharSetArray sets;
  if (Config && ParseEqualChars()) {
    // Spaces are dropped, so "a = b; c = d" reads as "a=b;c=d" and gives {a, b} and {c, d}.
    std::u16string text = TrimSpaces(Config->equalchars);
    std::erase(text, u' ');
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u';', start);
      if (end == std::u16string::npos) end = text.size();
      TCharSet set;
      // k steps by two, skipping the separator between characters of one group.
      for (size_t k = start; k < end; k += 2) {
        set.Include(text[k]);
      }
      sets.push_back(set);
      start = end + 1;
    }
  }
  // At least one set is returned, empty when nothing was parsed.
  if (sets.empty()) sets.resize(1);
  return sets;
}

// Compares every field SearchChars fills, so the cached matcher is rebuilt whenever any of them
// changes.
bool SameChars(const TPatternChars& a, const TPatternChars& b) {
  return a.Wild0orMore == b.Wild0orMore && a.Wild0or1 == b.Wild0or1 &&
         a.WildExactly1 == b.WildExactly1 && a.UseEqualChars == b.UseEqualChars &&
         a.EqualCharSets == b.EqualCharSets;
}

}  // namespace

TTextIndex::TTextIndex(const std::string& APageIndex, const std::string& ASeqIndex, bool APOSMarked,
                       bool APOSTagBefore, uint16_t AMode,
                       const TTextIndexProgressCalback& AProgressCallback,
                       std::shared_ptr<TIndexCheck> ACheck)
    : FHashTable(kBuckets),
      FPOSMarked(APOSMarked),
      FPOSTagBefore(APOSTagBefore),
      FPOSPairsCollected(false),
      FPOSPairsHashTable(kBuckets),
      FCheck(std::move(ACheck)) {
  // A high byte of 0xFF in AMode asks for a new index; any other mode opens existing files and
  // reads their tables.
  const bool create = (AMode & 0xFF00) == 0xFF00;
  FPageIndex = std::make_unique<TPageIndex>(APageIndex, AMode,
                                            FCheck ? TIndexCheck::PageOf(FCheck) : nullptr);
  // Before the sequence file, whose header an unfinished run left stale.
  if (!create) CheckFinished();
  FSeqIndex =
      std::make_unique<TSeqIndex>(ASeqIndex, AMode, FCheck ? TIndexCheck::SeqOf(FCheck) : nullptr);
  Init(create, AProgressCallback);
}

// Builds a new, empty index on two files already open; nothing is read from them.
TTextIndex::TTextIndex(platform::File&& APageFile, platform::File&& ASeqFile, bool APOSMarked,
                       bool APOSTagBefore)
    : FHashTable(kBuckets),
      FPOSMarked(APOSMarked),
      FPOSTagBefore(APOSTagBefore),
      FPOSPairsCollected(false),
      FPOSPairsHashTable(kBuckets) {
  FPageIndex = std::make_unique<TPageIndex>(std::move(APageFile));
  FSeqIndex = std::make_unique<TSeqIndex>(std::move(ASeqFile));
  Init(true, nullptr);
}

// Ties the page index to the sequence index, then either marks a new index modified, so the first
// Flush writes its token table, or loads the stored tables. A new POS-marked index collects pairs
// from the start, since each added entry is tracked.
void TTextIndex::Init(bool ACreated, const TTextIndexProgressCalback& AProgressCallback) {
  FPageIndex->SetPositions(FSeqIndex.get());
  if (ACreated) {
    FModified = true;
    FPOSPairsCollected = FPOSMarked;
  } else {
    ReadStoredTables(AProgressCallback);
  }
  // The sequence index is given the token count here, and NewToken updates it for each new token.
  FSeqIndex->SetTokenLimit(Count());
}

TTextIndex::~TTextIndex() = default;

void TTextIndex::RaiseDamaged(const std::string& AWhat) const {
  throw EError("TextIndex: The index file \"" + FPageIndex->FileName() + "\" is damaged (" + AWhat +
               ").");
}

// Names the token by its text when the ID is in the table and by number otherwise, such as the -1
// RaiseListedTwice can pass.
void TTextIndex::RaisePostingMismatch(int32_t ATokenID, int32_t APosition) const {
  const std::string token =
      static_cast<uint32_t>(ATokenID) < FOriginalList.size()
          ? "\"" + platform::Utf16ToUtf8(FOriginalList[static_cast<size_t>(ATokenID)]->Token()) +
                "\""
          : "token " + std::to_string(ATokenID);
  throw EError("The index is damaged: \"" + FPageIndex->FileName() + "\" lists position " +
               std::to_string(APosition) + " for " + token + ", but \"" + FSeqIndex->FileName() +
               "\" holds another token there.");
}

// Every Flush stores a token table, so a header without one belongs to an
// index that was never finished, or that was being changed when its program
// stopped.
void TTextIndex::CheckFinished() const {
  // A words page of 0 or below is the mark BeginChange writes while a change is open and Flush
  // clears.
  if (FPageIndex->FirstWordsPage() <= 0) {
    throw EError("TextIndex: The index in file \"" + FPageIndex->FileName() +
                 "\" was not finished; it cannot be used.");
  }
}

void TTextIndex::ReadStoredTables(const TTextIndexProgressCalback& AProgressCallback) {
  CheckFinished();
  // A read past a table's end is reported as damage instead of as a read error.
  try {
    {
      auto stream = TChunkStream::CreateRead(*FPageIndex, FPageIndex->FirstWordsPage(), etWords);
      ReadFromStream(*stream, AProgressCallback);
    }
    CheckPostingLists();
    // A pair table is loaded only for a POS-marked index; without one, pairs stay uncollected
    // until CollectPOSPairs.
    if (FPOSMarked && FPageIndex->FirstPOSPairsPage() > 0) {
      auto stream =
          TChunkStream::CreateRead(*FPageIndex, FPageIndex->FirstPOSPairsPage(), etPOSPairs);
      POSPairsReadFromStream(*stream);
      FPOSPairsCollected = true;
    }
  } catch (const platform::EReadError&) {
    RaiseDamaged("a table ends early");
  }
}

// Every posting-list head must point into the files, and the frequencies
// must add up to the positions of the sequence file.
void TTextIndex::CheckPostingLists() const {
  const int64_t positions = FSeqIndex->Count();
  int64_t total = 0;
  for (const auto& token : FOriginalList) {
    const int32_t f = token->Frequency();
    total += f;
    const int32_t a = token->FirstPage();
    const int32_t b = token->LastPage();
    // One or two positions are stored inline, so they must be sequence positions and two must
    // ascend; longer lists store pages, which must be valid. Frequencies 1, 2 and 40, for example,
    // must sum to exactly the sequence count, 43.
    const bool ok = f == 0 || (f == 1 && a >= 0 && a < positions) ||
                    (f == 2 && a >= 0 && a < b && b < positions) ||
                    (f > 2 && FPageIndex->ValidPage(a) && FPageIndex->ValidPage(b));
    if (!ok) RaiseDamaged("a posting list lies outside the files");
  }
  if (total != positions) RaiseDamaged("the token table does not match the sequence file");
}

TIndexToken& TTextIndex::GetItem(int32_t AIndex) const {
  // The unsigned comparison also rejects negative indices.
  if (static_cast<uint32_t>(AIndex) >= FOriginalList.size()) {
    throw EError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  return *FOriginalList[static_cast<size_t>(AIndex)];
}

// The stored token table is out of date from the first change on; the next
// Flush writes it anew. So is a stored pair table that is not kept up to date.
void TTextIndex::BeginChange() {
  // Only the first change after a Flush does this work. The header is written with no words page
  // and flushed before the old table's pages are freed, so a stop in between leaves a file
  // CheckFinished refuses, never one whose table points at freed pages.
  if (!FModified) {
    // The header on disk says "not finished" before anything changes.
    const int32_t words = FPageIndex->FirstWordsPage();
    FPageIndex->SetFirstWordsPage(0);
    FPageIndex->Flush();
    if (words > 0) FPageIndex->FreeChain(words);
    // A pair table kept up to date during adds is replaced at Flush; any other would be stale from
    // now on and is dropped, -1 marking none.
    if (!(FPOSMarked && FPOSPairsCollected) && FPageIndex->FirstPOSPairsPage() > 0) {
      FPageIndex->FreeChain(FPageIndex->FirstPOSPairsPage());
      FPageIndex->SetFirstPOSPairsPage(-1);
    }
  }
  FModified = true;
}

TIndexToken* TTextIndex::NewToken(textindex::THashBucket& ABucket, std::u16string_view AToken,
                                  TIndexTokenType ATokenType) {
  int32_t at;
  // The search result is ignored; only the insertion place is used.
  ABucket.FindItem(AToken, ATokenType, at);
  // The new token's ID is its place in FOriginalList, which is the count before the push.
  FOriginalList.push_back(
      std::make_unique<TIndexToken>(FPageIndex.get(), Count(), AToken, ATokenType));
  TIndexToken* token = FOriginalList.back().get();
  ABucket.Insert(token, at);
  FSeqIndex->SetTokenLimit(Count());
  return token;
}

void TTextIndex::AddEntriesOf(TSeqIndex::TEntry* AEntries, int32_t ACount,
                              TIndexToken* const* ATokens, int32_t AFileInd) {
  // Postings go first because AddPostingsOf rewrites each entry's TokenID from an index into
  // ATokens to the global token ID, which the sequence index then stores.
  AddPostingsOf(AEntries, ACount, ATokens, AFileInd);
  FSeqIndex->AddEntries(AEntries, ACount, AFileInd);
}

// Entry i becomes sequence position first + i, first being the sequence count before the batch;
// room for the whole batch is checked before any position is added.
void TTextIndex::AddPostingsOf(TSeqIndex::TEntry* AEntries, int32_t ACount,
                               TIndexToken* const* ATokens, int32_t AFileInd) {
  if (!FModified) BeginChange();
  FSeqIndex->CheckRoomFor(ACount);
  const bool pairs = FPOSMarked && FPOSPairsCollected;
  const int32_t first = FSeqIndex->Count();
  // The token a few entries ahead is fetched with the end of its posting
  // list, so that the cache misses of several tokens overlap.
  constexpr int32_t kAhead = 8;
  for (int32_t i = 0; i < ACount; ++i) {
    if (i + kAhead < ACount) ATokens[AEntries[i + kAhead].TokenID]->Prefetch();
    TIndexToken& token = *ATokens[AEntries[i].TokenID];
    AEntries[i].TokenID = token.TokenID();
    token.AddPosition(first + i);
    // With pairs kept up to date, every entry passes through the same pairing state that
    // CollectPOSPairs uses.
    if (pairs) TrackPOSPair(AFileInd, token);
  }
}

void TTextIndex::AddTokenID(int32_t ATokenID, int32_t AFileInd, int64_t AFilePos) {
  // Looked up before BeginChange, so an unknown ID throws before the file is marked unfinished.
  TIndexToken& token = GetItem(ATokenID);
  BeginChange();
  // The new entry's position is the sequence count before it is added.
  const int32_t position = FSeqIndex->Count();
  FSeqIndex->AddEntry(ATokenID, AFileInd, static_cast<uint32_t>(AFilePos), 0);
  token.AddPosition(position);
}

void TTextIndex::AddFile(int32_t AFileInd) {
  // File indices the sequence index already has are ignored.
  if (AFileInd < FSeqIndex->FilesCount()) return;
  BeginChange();
  FSeqIndex->AddFile(AFileInd);
}

void TTextIndex::Flush() {
  if (!FModified) return;
  // Tokens store their buffers first, so the table written below holds their final chain pages.
  for (const auto& token : FOriginalList) token->Flush();
  // Left by a Flush that failed half-way.
  if (FPageIndex->FirstWordsPage() > 0) {
    FPageIndex->FreeChain(FPageIndex->FirstWordsPage());
    FPageIndex->SetFirstWordsPage(0);
  }
  {
    // The token table is written as a chain of etWords chunks; only once it is finished does the
    // header point to it, which marks the index finished again.
    auto stream = TChunkStream::CreateWrite(*FPageIndex, etWords);
    WriteToStream(*stream);
    stream->Finish();
    FPageIndex->SetFirstWordsPage(stream->StartPage());
  }
  if (FPOSMarked && FPOSPairsCollected) {
    // The previous pair table goes once the new one is complete.
    const int32_t old = FPageIndex->FirstPOSPairsPage();
    auto stream = TChunkStream::CreateWrite(*FPageIndex, etPOSPairs);
    POSPairsWriteToStream(*stream);
    stream->Finish();
    FPageIndex->SetFirstPOSPairsPage(stream->StartPage());
    if (old > 0) FPageIndex->FreeChain(old);
  }
  FSeqIndex->Flush();
  // The page index is flushed last, after every table and the sequence file have been written.
  FPageIndex->Flush();
  FModified = false;
}

// Counts the included types with at least one position and sums their frequencies; tokens emptied
// by DeleteFile stay in the table but are not counted.
void TTextIndex::CountWordsTypes(TIndexTokenTypes AIncludedTypes, int32_t& AWords,
                                 int32_t& ATypes) const {
  AWords = 0;
  ATypes = 0;
  for (const auto& token : FOriginalList) {
    if (token->Frequency() > 0 && AIncludedTypes.Contains(token->TokenType())) {
      ++ATypes;
      AWords += token->Frequency();
    }
  }
}

TIndexToken* TTextIndex::FindToken(std::u16string_view AToken, TIndexTokenType ATokenType) const {
  const uint32_t hash = HashOf(AToken);
  // The low 16 bits of the hash pick the bucket, whose Lookup is given the hash, text and type.
  return FHashTable[hash & 0xFFFF].Lookup(hash, AToken, ATokenType);
}

// Adds up the frequencies of all tokens with this text whose type is included; they share one
// bucket because the bucket depends on the text alone.
int32_t TTextIndex::FrequencyOfToken(std::u16string_view AToken,
                                     TIndexTokenTypes ATokenTypes) const {
  const textindex::THashBucket& bucket = FHashTable[BucketOf(AToken)];
  int32_t total = 0;
  for (int32_t i = 0; i < bucket.Count(); ++i) {
    const TIndexToken* token = bucket.GetItem(i);
    if (token->Token() == AToken && ATokenTypes.Contains(token->TokenType())) {
      total += token->Frequency();
    }
  }
  return total;
}

// Searches backwards from ATokenInd for the nearest position whose token type is included, staying
// inside the file that holds ATokenInd; a position in no file searches down to position 0. Returns
// -1 when nothing is found.
int32_t TTextIndex::PrevTokenInd(int32_t ATokenInd, TIndexTokenTypes ATokenType) const {
  if (static_cast<uint32_t>(ATokenInd) >= static_cast<uint32_t>(FSeqIndex->Count())) {
    throw EError("List index out of bounds (" + std::to_string(ATokenInd) + ")");
  }
  const int32_t file = FSeqIndex->GetFileIndex(ATokenInd);
  int32_t start = 0, stop = 0;
  if (file >= 0) FSeqIndex->GetFileRange(file, start, stop);
  for (int32_t p = ATokenInd - 1; p >= start; --p) {
    // A token ID outside the table throws through GetItem.
    if (ATokenType.Contains(GetItem(FSeqIndex->GetTokenID(p)).TokenType())) return p;
  }
  return -1;
}

// Searches forward inside the same file. A position in no file searches up to the start of file 0,
// or to the sequence's end when there are no files; -1 means nothing was found.
int32_t TTextIndex::NextTokenInd(int32_t ATokenInd, TIndexTokenTypes ATokenType) const {
  if (static_cast<uint32_t>(ATokenInd) >= static_cast<uint32_t>(FSeqIndex->Count())) {
    throw EError("List index out of bounds (" + std::to_string(ATokenInd) + ")");
  }
  const int32_t file = FSeqIndex->GetFileIndex(ATokenInd);
  int32_t start = 0, stop = FSeqIndex->Count();
  if (file >= 0) {
    FSeqIndex->GetFileRange(file, start, stop);
  } else if (FSeqIndex->FilesCount() > 0) {
    int32_t ignored;
    FSeqIndex->GetFileRange(0, stop, ignored);
  }
  for (int32_t p = ATokenInd + 1; p < stop; ++p) {
    if (ATokenType.Contains(GetItem(FSeqIndex->GetTokenID(p)).TokenType())) return p;
  }
  return -1;
}

// The count comes first, then the tokens in ID order, which ReadFromStream uses to give them back
// their IDs.
void TTextIndex::WriteToStream(platform::Stream& AStream) const {
  WriteInt32(AStream, Count());
  for (const auto& token : FOriginalList) token->WriteToStream(AStream);
}

// Loads tokens into an empty index, giving each its place as ID and inserting it into its bucket.
// The callback gets (true, count) first, then (false, i) after each token. Unknown types, negative
// frequencies and a text/type pair stored twice are reported as damage.
void TTextIndex::ReadFromStream(platform::Stream& AStream,
                                const TTextIndexProgressCalback& AProgressCallback) {
  if (Count() != 0) throw EError("TextIndex: The token table is already loaded.");
  const int32_t n = ReadInt32(AStream);
  if (n < 0) RaiseDamaged("the token count is negative");
  if (AProgressCallback) AProgressCallback(true, n);
  // Reserve no more than a damaged count could make us regret.
  FOriginalList.reserve(static_cast<size_t>(std::min(n, 1 << 20)));
  for (int32_t i = 0; i < n; ++i) {
    auto token = std::make_unique<TIndexToken>(FPageIndex.get(), i);
    token->ReadFromStream(AStream);
    if (token->TokenType() > kLastTokenType) RaiseDamaged("a token has an unknown type");
    if (token->Frequency() < 0) RaiseDamaged("a token has a negative frequency");
    textindex::THashBucket& bucket = FHashTable[BucketOf(token->Token())];
    int32_t at;
    if (bucket.FindItem(token->Token(), token->TokenType(), at)) {
      RaiseDamaged("a token is stored twice");
    }
    bucket.Insert(token.get(), at);
    FOriginalList.push_back(std::move(token));
    if (AProgressCallback) AProgressCallback(false, i);
  }
}

// Counts one more occurrence of a word/tag pair. The key puts the tag ID in the high 32 bits and
// the word ID in the low ones, and the bucket is |word + tag| modulo kBuckets; word 5 and tag 7
// give key 7 × 2^32 + 5 in bucket 12. Each bucket is a sorted key list whose objects are the
// counts.
void TTextIndex::AddPOSPair(int32_t AWord, int32_t ATag) {
  const int64_t key = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(ATag)) << 32) | static_cast<uint32_t>(AWord));
  auto& list = FPOSPairsHashTable[static_cast<size_t>(
      std::llabs(static_cast<int64_t>(AWord) + ATag) % kBuckets)];
  if (!list) {
    list = std::make_unique<TPOSPairsList>(64);
    list->SetSorted(true);
    list->SetHasObjects(true);
    // Grow by a quarter, not by thousands of slots: 65,536 buckets.
    list->SetDynamicDelta(true);
  }
  int32_t at;
  if (!list->Find(key, at)) at = list->Add(key);
  list->PObjects()[at] += 1;
}

// Without a tag, or before pairs are collected, the word token's total frequency is returned;
// otherwise the pair's stored count, 0 when it never occurred.
int32_t TTextIndex::POSPairFrequency(int32_t AWord, int32_t ATag) const {
  if (ATag < 0 || !FPOSPairsCollected) return GetItem(AWord).Frequency();
  const int64_t key = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(ATag)) << 32) | static_cast<uint32_t>(AWord));
  const auto& list = FPOSPairsHashTable[static_cast<size_t>(
      std::llabs(static_cast<int64_t>(AWord) + ATag) % kBuckets)];
  if (!list) return 0;
  const int32_t at = list->IndexOf(key);
  return at < 0 ? 0 : list->GetObject(at);
}

// Layout: the bucket count, then for each bucket its pair count, that many 8-byte keys and that
// many 4-byte counts; POSPairsReadFromStream reads the same.
void TTextIndex::POSPairsWriteToStream(platform::Stream& AStream) const {
  WriteInt32(AStream, kBuckets);
  for (const auto& list : FPOSPairsHashTable) {
    const int32_t n = list ? list->Count() : 0;
    WriteInt32(AStream, n);
    if (n > 0) {
      AStream.WriteBuffer(list->PData(), static_cast<int64_t>(n) * 8);
      AStream.WriteBuffer(list->PObjects(), static_cast<int64_t>(n) * 4);
    }
  }
}

// Replaces the whole pair table; keys must ascend strictly in each bucket, since lookups search
// them as sorted lists.
void TTextIndex::POSPairsReadFromStream(platform::Stream& AStream) {
  FreePOSPairsTable();
  if (ReadInt32(AStream) != kBuckets) {
    // The table comes from the page file, whose name the user needs.
    throw EError("TextIndex: POSHashTable size diffres. The index file \"" +
                 FPageIndex->FileName() + "\" is damaged.");
  }
  for (auto& list : FPOSPairsHashTable) {
    const int32_t n = ReadInt32(AStream);
    if (n < 0) RaiseDamaged("a pair count is negative");
    if (n == 0) continue;
    // Read in blocks, so that a damaged count cannot allocate more than the
    // stream holds.
    constexpr int32_t kBlock = 65536;
    list = std::make_unique<TPOSPairsList>(std::min(n, kBlock));
    list->SetHasObjects(true);
    list->SetDynamicDelta(true);
    for (int32_t done = 0; done < n;) {
      const int32_t step = std::min(kBlock, n - done);
      list->SetCount(done + step);
      AStream.ReadBuffer(list->PData() + done, static_cast<int64_t>(step) * 8);
      done += step;
    }
    // The counts are read in one piece, after the keys have made the list n long.
    AStream.ReadBuffer(list->PObjects(), static_cast<int64_t>(n) * 4);
    const int64_t* keys = list->PData();
    for (int32_t i = 1; i < n; ++i) {
      // Equal neighbours count as disorder too, since each pair has one key.
      if (keys[i - 1] >= keys[i]) RaiseDamaged("the pair table is out of order");
    }
    list->SetIsSorted(true);
    list->SetSorted(true);
  }
}

void TTextIndex::FreePOSPairsTable() {
  for (auto& list : FPOSPairsHashTable) list.reset();
}

// Pairs a word with its part-of-speech tag as entries pass in sequence order. With tags after
// words, a word waits in FPOSLastWID for the next tag; with tags before words, a tag waits in
// FPOSLastTID for the next word. A later word or tag of the waiting kind replaces it, and other
// token types leave the waiting state alone.
void TTextIndex::TrackPOSPair(int32_t AFileInd, const TIndexToken& AToken) {
  if (AFileInd != FPOSLastFileInd) {
    // Pairs never cross files.
    FPOSLastFileInd = AFileInd;
    FPOSLastWID = -1;
    FPOSLastTID = -1;
  }
  if (AToken.TokenType() == ttWord) {
    if (FPOSTagBefore && FPOSLastTID >= 0) {
      AddPOSPair(AToken.TokenID(), FPOSLastTID);
      FPOSLastTID = -1;
    } else {
      FPOSLastWID = AToken.TokenID();
    }
  } else if (AToken.TokenType() == ttPOSTagValue) {
    if (FPOSTagBefore || FPOSLastWID < 0) {
      FPOSLastTID = AToken.TokenID();
    } else {
      AddPOSPair(FPOSLastWID, AToken.TokenID());
      FPOSLastWID = -1;
    }
  }
}

// Rebuilds the pair table from the whole sequence, with progress in units of 1024 positions. A
// file range is looked up only when the scan passes the current file's end; positions in no file
// run under file -1 up to the start of file 0.
void TTextIndex::CollectPOSPairs(const TTextIndexProgressCalback& AProgressCallback) {
  FreePOSPairsTable();
  const int32_t count = FSeqIndex->Count();
  if (AProgressCallback) AProgressCallback(true, count / 1024);
  FPOSLastFileInd = -1;
  FPOSLastWID = -1;
  FPOSLastTID = -1;
  int32_t file = -1;
  int32_t fileEnd = 0;  // the first position after the current file
  for (int32_t p = 0; p < count; ++p) {
    if (p % 1024 == 0 && AProgressCallback) AProgressCallback(false, p / 1024);
    if (p >= fileEnd) {
      file = FSeqIndex->GetFileIndex(p);
      int32_t start = 0;
      fileEnd = count;
      if (file >= 0) {
        FSeqIndex->GetFileRange(file, start, fileEnd);
      } else if (FSeqIndex->FilesCount() > 0) {
        int32_t ignored;
        FSeqIndex->GetFileRange(0, fileEnd, ignored);
      }
    }
    TrackPOSPair(file, GetItem(FSeqIndex->GetTokenID(p)));
  }
  FPOSPairsCollected = true;
}

// Removes a file's positions from every posting list, moving later positions down, then deletes
// its sequence entries and compacts the page file. Pair counts are not recomputed: they are
// dropped and stay uncollected until CollectPOSPairs runs again.
void TTextIndex::DeleteFile(int32_t AFileIndex) {
  int32_t start, stop;
  FSeqIndex->GetFileRange(AFileIndex, start, stop);
  BeginChange();
  if (stop > start) {
    // stop is exclusive, while DeleteRange takes an inclusive range.
    for (const auto& token : FOriginalList) token->DeleteRange(start, stop - 1);
  }
  FSeqIndex->DeleteFile(AFileIndex);
  // The pair counts are gone; a stored table would come back stale.
  if (FPageIndex->FirstPOSPairsPage() > 0) {
    FPageIndex->FreeChain(FPageIndex->FirstPOSPairsPage());
    FPageIndex->SetFirstPOSPairsPage(-1);
  }
  FPageIndex->Compact();
  FreePOSPairsTable();
  FPOSPairsCollected = false;
}

// ---- token pattern search -----------------------------------------------------------

const TPatternChars& TTextIndex::SearchChars() {
  // The index's own pattern characters, with the settings' wildcards, equal-character switch and
  // sets laid over them when settings exist.
  TPatternChars& c = FSearchChars;
  c.Wild0orMore = FPatternChars.Wild0orMore;
  c.Wild0or1 = FPatternChars.Wild0or1;
  c.WildExactly1 = FPatternChars.WildExactly1;
  c.UseEqualChars = FPatternChars.UseEqualChars;
  const TCharSetArray* sets = &FPatternChars.EqualCharSets;
  if (Config) {
    // A wildcard the settings leave unset (0) stays the index's own.
    if (Config->wild0orMore != 0) c.Wild0orMore = Config->wild0orMore;
    if (Config->wild0or1 != 0) c.Wild0or1 = Config->wild0or1;
    if (Config->wildExactly1 != 0) c.WildExactly1 = Config->wildExactly1;
    c.UseEqualChars = Config->useEqual;
    // The settings' equal-character text is parsed again only when it changes or nothing has been
    // parsed yet.
    if (FConfigSets.empty() || Config->equalchars != FSearchEqualChars) {
      FSearchEqualChars = Config->equalchars;
      FConfigSets = EqualCharSetsOf();
    }
    sets = &FConfigSets;
  }
  // Assigned only when different, so an unchanged set array is not copied on each call.
  if (c.EqualCharSets != *sets) c.EqualCharSets = *sets;
  return c;
}

bool TTextIndex::MatchPattern(std::u16string_view AWord, const char16_t* APattern) {
  // A null pattern matches every word.
  return APattern == nullptr || MatchPattern(AWord, std::u16string_view(APattern));
}

bool TTextIndex::MatchPattern(std::u16string_view AWord, std::u16string_view APattern) {
  const TPatternChars& chars = SearchChars();
  // The compiled matcher is reused while the pattern and the search characters stay the same.
  if (!FCachedMatcher || APattern != FCachedPattern || !SameChars(chars, FCachedChars)) {
    FCachedMatcher = std::make_unique<TWildcardPattern>(APattern, chars);
    FCachedPattern = APattern;
    FCachedChars = chars;
  }
  return FCachedMatcher->Matches(AWord);
}

// Returns, in ID order, the tokens of an included type whose text matches the pattern.
std::vector<TIndexToken*> TTextIndex::FilterTokens(std::u16string_view APattern, bool AIsRegexp,
                                                   TIndexTokenTypes ATokenTypes) {
  std::vector<TIndexToken*> result;
  if (AIsRegexp) {
    // Compiled when the first token of an included type is tested, so a bad
    // expression raises only when there is something to test.
    std::optional<TRegExpr> expression;
    for (const auto& token : FOriginalList) {
      if (!ATokenTypes.Contains(token->TokenType())) continue;
      // Case is ignored only when settings exist and ask for it.
      if (!expression) expression.emplace(APattern, Config && Config->ignoreCase);
      if (expression->MatchToken(token->Token())) result.push_back(token.get());
    }
  } else {
    // Built once before the loop, with the search characters current at this call.
    const TWildcardPattern pattern(APattern, SearchChars());
    for (const auto& token : FOriginalList) {
      if (ATokenTypes.Contains(token->TokenType()) && pattern.Matches(token->Token())) {
        result.push_back(token.get());
      }
    }
  }
  return result;
}

int32_t TTextIndex::FreqOfPattern(std::u16string_view APattern, bool AIsRegexp,
                                  TIndexTokenTypes ATokenTypes) {
  int32_t total = 0;
  for (const TIndexToken* token : FilterTokens(APattern, AIsRegexp, ATokenTypes)) {
    total += token->Frequency();
  }
  return total;
}

std::unique_ptr<TDWordsList> TTextIndex::CollectPositions(
    const std::vector<std::vector<TIndexToken*>>& AMatches) {
  // Merges the posting lists of all given tokens into one sorted list, allocated once at the
  // summed frequency.
  int64_t capacity = 0;
  size_t tokens = 0;
  for (const auto& match : AMatches) {
    tokens += match.size();
    for (const TIndexToken* token : match) capacity += token->Frequency();
  }
  // The sum is kept in 64 bits so a total past the 32-bit count is caught instead of wrapping.
  if (capacity > INT32_MAX) throw EError("TextIndex: Too many positions for one list.");
  auto list = std::make_unique<TDWordsList>(static_cast<int32_t>(capacity));
  for (const auto& match : AMatches) {
    for (const TIndexToken* token : match) token->AppendToPosList(*list);
  }
  // One token's positions are ascending already; several are merged by sorting.
  list->SetIsSorted(tokens == 1 && AMatches.size() == 1);
  list->Sort();
  return list;
}

std::unique_ptr<TDWordsList> TTextIndex::SearchPattern(std::u16string_view APattern, bool AIsRegexp,
                                                       TIndexTokenTypes ATokenTypes) {
  return CollectPositions({FilterTokens(APattern, AIsRegexp, ATokenTypes)});
}

std::unique_ptr<TDWordsList> TTextIndex::SearchPatterns(
    const std::vector<std::u16string>& APatterns, bool AIsRegexp, TIndexTokenTypes ATokenTypes) {
  // Each pattern is filtered once; the list is still allocated once, at its
  // final size.
  std::vector<std::vector<TIndexToken*>> matches;
  matches.reserve(APatterns.size());
  for (const auto& pattern : APatterns) {
    matches.push_back(FilterTokens(pattern, AIsRegexp, ATokenTypes));
  }
  return CollectPositions(matches);
}

std::unique_ptr<TTokenOccurrences> TTextIndex::FindOccurrences(
    const std::vector<std::u16string>& APatterns, bool AIsRegexp, TIndexTokenTypes ATokenTypes) {
  // Collects the tokens matched by any pattern, each once, in the order first matched, then builds
  // a TTokenOccurrences over their posting lists.
  std::vector<const TIndexToken*> tokens;
  std::unordered_set<int32_t> taken;
  for (const auto& pattern : APatterns) {
    for (const TIndexToken* token : FilterTokens(pattern, AIsRegexp, ATokenTypes)) {
      if (taken.insert(token->TokenID()).second) tokens.push_back(token);
    }
  }
  return std::make_unique<TTokenOccurrences>(*this, tokens);
}

// ---- TTokenOccurrences ----------------------------------------------------------------

TTokenOccurrences::TTokenOccurrences(TTextIndex& AIndex,
                                     const std::vector<const TIndexToken*>& ATokens)
    : FIndex(AIndex) {
  // Concatenates the posting lists into FPostings as runs, one per token with positions; FRunStart
  // holds each run's start plus a final end. A single run is already in order, so FOrder points
  // straight into it. Several runs are ordered either through a bitmap over the span from the
  // lowest to the highest position or through a sorted copy, and a position listed by two tokens
  // raises an error.
  int64_t total = 0;
  for (const TIndexToken* token : ATokens) total += token->Frequency();
  if (total > INT32_MAX) throw EError("TextIndex: Too many positions for one list.");
  FPostings = TDWordsList(static_cast<int32_t>(total));
  uint32_t low = UINT32_MAX, high = 0;
  for (const TIndexToken* token : ATokens) {
    if (token->Frequency() <= 0) continue;
    FRunStart.push_back(FPostings.Count());
    FRunToken.push_back(token->TokenID());
    token->AppendToPosList(FPostings);
    // Each posting list ascends strictly (its reading checks that).
    low = std::min(low, FPostings.PData()[FRunStart.back()]);
    high = std::max(high, FPostings.PData()[FPostings.Count() - 1]);
  }
  FRunStart.push_back(FPostings.Count());
  const size_t runs = FRunToken.size();
  // FSingleID is set only for exactly one run; with none the list is empty and FOrder still points
  // at it.
  if (runs == 1) FSingleID = FRunToken[0];
  if (runs <= 1) {
    FOrder = FPostings.PData();
    return;
  }
  // FRunOf maps a token ID to its run, -1 for tokens not searched; each FCursor starts at its
  // run's first posting.
  FRunOf.assign(static_cast<size_t>(FIndex.Count()), -1);
  for (size_t r = 0; r < runs; ++r)
    FRunOf[static_cast<size_t>(FRunToken[r])] = static_cast<int32_t>(r);
  FCursor.assign(FRunStart.begin(), FRunStart.end() - 1);
  const uint32_t* postings = FPostings.PData();
  const int64_t words = (int64_t{high} - low) / 64 + 1;
  // The bitmap is used when its bytes do not exceed those of a sorted copy at four per position.
  // Positions from 100 to 739 need 639 / 64 + 1 = 10 words, 80 bytes, so 20 or more occurrences
  // take the bitmap.
  if (words * 8 <= int64_t{Count()} * 4) {
    // Dense: a bit per position of the span, set from each posting list.
    FBase = low;
    FBits.assign(static_cast<size_t>(words), 0);
    for (int32_t i = 0; i < Count(); ++i) {
      const uint32_t offset = postings[i] - low;
      uint64_t& word = FBits[offset / 64];
      const uint64_t bit = uint64_t{1} << (offset % 64);
      // A bit already set means two tokens list the same position.
      if (word & bit) RaiseListedTwice(postings[i]);
      word |= bit;
    }
  } else {
    // Sparse: a sorted copy, where equal neighbours reveal a position listed twice.
    FSorted.assign(postings, postings + Count());
    std::sort(FSorted.begin(), FSorted.end());
    const auto twice = std::adjacent_find(FSorted.begin(), FSorted.end());
    if (twice != FSorted.end()) RaiseListedTwice(*twice);
    FOrder = FSorted.data();
  }
  // Starts at the first occurrence, which also sets up the bitmap cursor.
  Seek(0);
}

// Moves to occurrence AIndex, clamped to 0..Count(). With a position list only the index is kept;
// with the bitmap, the word holding that occurrence is found by counting set bits, and its lower
// set bits are cleared. Bit counts 3 and 4 in the first two words put occurrence 5 in the second
// word, with its 2 lowest bits cleared.
void TTokenOccurrences::Seek(int32_t AIndex) {
  AIndex = std::clamp(AIndex, 0, Count());
  if (FOrder || AIndex == Count()) {
    FAt = AIndex;
    // At the end or in list mode, the bitmap cursor stands past its last word.
    FWord = static_cast<int64_t>(FBits.size());
    FWordBits = 0;
    return;
  }
  // The word that holds occurrence AIndex, and in it the bits from there on.
  int32_t before = 0;
  FWord = 0;
  while (before + std::popcount(FBits[static_cast<size_t>(FWord)]) <= AIndex) {
    before += std::popcount(FBits[static_cast<size_t>(FWord)]);
    ++FWord;
  }
  FWordBits = FBits[static_cast<size_t>(FWord)];
  for (; before < AIndex; ++before) FWordBits &= FWordBits - 1;
}

// Binary search inside one run; returns the match's index in FPostings, or -1.
int32_t TTokenOccurrences::FindInRun(int32_t ARun, uint32_t APosition) const {
  const uint32_t* first = FPostings.PData() + FRunStart[static_cast<size_t>(ARun)];
  const uint32_t* last = FPostings.PData() + FRunStart[static_cast<size_t>(ARun) + 1];
  const uint32_t* at = std::lower_bound(first, last, APosition);
  return at != last && *at == APosition ? static_cast<int32_t>(at - FPostings.PData()) : -1;
}

// Checks that a position the sequence file gives to AFoundID is in that token's posting list and
// moves that run's cursor past it. If not, a token whose list does name the position is reported,
// or the first searched token when none does.
void TTokenOccurrences::CheckSlowly(int32_t APosition, int32_t AFoundID) {
  const uint32_t position = static_cast<uint32_t>(APosition);
  const int32_t runs = static_cast<int32_t>(FRunToken.size());
  // After a Seek the cursors may stand anywhere; no position is listed twice,
  // so finding it in the found token's posting list settles it.
  const int32_t run =
      static_cast<uint32_t>(AFoundID) < FRunOf.size() ? FRunOf[static_cast<size_t>(AFoundID)] : -1;
  if (run >= 0) {
    const int32_t at = FindInRun(run, position);
    if (at >= 0) {
      FCursor[static_cast<size_t>(run)] = at + 1;
      return;
    }
  }
  // The token whose posting list names the position.
  int32_t owner = runs > 0 ? FRunToken[0] : AFoundID;
  for (int32_t r = 0; r < runs; ++r) {
    if (FindInRun(r, position) >= 0) owner = FRunToken[static_cast<size_t>(r)];
  }
  FIndex.RaisePostingMismatch(owner, APosition);
}

// Reports a position several tokens list: the sequence file's token there is taken as right, and
// the first other token listing it as wrong, -1 when no other does.
void TTokenOccurrences::RaiseListedTwice(uint32_t APosition) const {
  // At most one of the tokens can be right: the one the sequence file holds.
  const int32_t found = FIndex.SeqIndex().GetTokenID(static_cast<int32_t>(APosition));
  int32_t wrong = -1;
  for (size_t r = 0; r < FRunToken.size(); ++r) {
    if (FRunToken[r] != found && FindInRun(static_cast<int32_t>(r), APosition) >= 0) {
      wrong = FRunToken[r];
      break;
    }
  }
  FIndex.RaisePostingMismatch(wrong, static_cast<int32_t>(APosition));
}

}  // namespace tessary
