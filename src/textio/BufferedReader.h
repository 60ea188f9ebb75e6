// Buffered reader of one UTF-16LE corpus file. It reads code unit by code unit,
// forwards and backwards, through a window of 32,768 characters, and classifies
// each character by the tag settings: word, delimiter, white space, line end,
// markup tag or part-of-speech tag.
//
// A position is the index of a code unit after the 2-byte byte-order mark
// (byte offset 2 + 2p); the tokenizer, the line list and the concordance use
// the same origin. At the end of the range or of the text the reader answers
// U+0000, never an error.
//
// A reader is for one thread. Readers of one file on different threads are
// safe with each other: each keeps its own offset into the shared stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Languages.h"
#include "settings/Types.h"
#include "textio/SharedFileStream.h"

namespace tessary {

enum TCharType : uint8_t {
  ctNone = 0,
  ctDelimiter = 1,
  ctWhiteSpace = 2,
  ctNewLine = 3,
  ctWord = 4,
  ctTag = 5,
  ctWordTag = 6,
};

class TBufStream;

// Called before each window a search looks at, with the window's position (-1
// for a search that only wants the chance to stop); setting ABreak stops it.
using TFindNotify = std::function<void(TBufStream* Sender, int64_t APosition, bool& ABreak)>;

class TBufStream {
 public:
  static constexpr int kWindowChars = 32768;
  // Characters kept before the cursor when the window moves, so that a few
  // steps back need no new read.
  static constexpr int kBackOff = 256;
  static constexpr int kMaxWord = 255;

  // Range: the whole text; the first window is read at position 0. The
  // stream is not owned and must outlive the reader.
  explicit TBufStream(TSynchroStream& AStream);
  TBufStream(const TBufStream&) = delete;
  TBufStream& operator=(const TBufStream&) = delete;

  // Narrows the range to AStart..AStop (exclusive), puts the cursor on AStart
  // and clears the tag state and any classes of EnumRange.
  void SetRange(int64_t AStart, int64_t AStop);
  int64_t RangeStart() const { return FRangeStart; }
  int64_t RangeEnd() const { return FRangeEnd; }
  int64_t Size() const { return FRangeEnd; }
  // Characters of the text.
  int64_t BStreamSize() const { return FStream.StreamSize() / 2; }

  // -1 when the reader has no valid position.
  int64_t Position() const;
  void SetPosition(int64_t APosition);
  // The character under the cursor, or null without a valid position.
  const char16_t* BufP() const;

  char16_t GetChar();
  // U+0000 at the range start (the cursor stays); else the character before
  // the cursor, which the cursor moves onto.
  char16_t GetCharBack();
  // GetChar with the character's class; the tag state carries from one call
  // to the next. CType means nothing with U+0000.
  char16_t GetClassifiedChar(TCharType& CType);
  // Only after EnumRange: GetCharBack with the stored class.
  char16_t GetClassifiedCharBack(TCharType& CType);
  void ResetState();
  void SetState(TCharType CType);

  // The next run of word characters after the cursor (at most 255 kept);
  // the character after it is consumed. Empty at the end of the range.
  std::u16string_view NextWord();
  // The word before the cursor, from the classes of EnumRange (the 255
  // characters nearest its end kept); empty without them.
  std::u16string_view PrevWord();
  int64_t WordStartPosition() const { return FWordStartPosition; }
  int64_t WordEndPosition() const { return FWordEndPosition; }

  // Classifies AStart..AStop in advance (a matched word-tag start is word tag
  // throughout) and sets the range to it. Raises EError when the window
  // cannot hold the range.
  void EnumRange(int64_t AStart, int64_t AStop);

  // Searches forward from the cursor within the range. With ATrail a match
  // counts only when it ends in, or is followed by, a space, CR or LF. On a
  // match the cursor is put on it and its position returned; else -1.
  int64_t FindString(std::u16string_view S, bool ATrail, bool BreakOnly, const TFindNotify& Notify);
  // Looks for AStart followed later by AStop, and for ANext. ANext found
  // before a complete pair ends the search with RNext. With a pair, RNext is
  // also set when ANext stands in the same window at or after both.
  void FindMultipleStrings(std::u16string_view AStart, std::u16string_view AStop,
                           std::u16string_view ANext, bool AStartTrail, bool AStopTrail,
                           bool ANextTrail, int64_t& RStart, int64_t& RStop, int64_t& RNext,
                           bool BreakOnly, const TFindNotify& Notify);

  // Tag settings. "#" as a stop stands for line feed, carriage return and
  // space. Only characters up to U+00FF take part in the stop sets and in the
  // set of first characters of the word-tag starts.
  char16_t TagStart() const { return FTagStart; }
  void SetTagStart(char16_t AValue) { FTagStart = AValue; }
  char16_t TagStop() const { return FTagStop; }
  void SetTagStop(char16_t AValue);
  TWordTags WordTag() const { return FWordTag; }
  void SetWordTag(TWordTags AValue) { FWordTag = AValue; }
  const std::vector<std::u16string>& wTagStarts() const { return FwTagStarts; }
  // The reader keeps its own copy.
  void SetwTagStarts(const std::vector<std::u16string>& AValue);
  char16_t wTagStop() const { return FwTagStop; }
  void SetwTagStop(char16_t AValue);
  char16_t wTagDelimiter() const { return FwTagDelimiter; }
  void SetwTagDelimiter(char16_t AValue) { FwTagDelimiter = AValue; }
  // Length of the word-tag start matched at the last character classified.
  int LastTagStartLen() const { return FLastTagStartLen; }

 private:
  static TCharSet StopSet(char16_t AStop);

  void MoveTo(int64_t p);
  void Fill(int AKeep);
  void UpdateBufE();
  bool Available(int n);
  bool AtDataEnd() const;
  TCharType Classify(char16_t prev, char16_t c);
  bool WordTagStartAt();
  bool MatchAt(int q, std::u16string_view S, bool ATrail) const;
  template <class Visit>
  bool ScanWindows(int ANeed, bool BreakOnly, const TFindNotify& Notify, Visit&& AVisit);

  TSynchroStream& FStream;
  int64_t FStreamPos = 2;
  int64_t FRangeStart = 0;
  int64_t FRangeEnd = 0;
  std::vector<char16_t> FBuffer;
  bool FBufferIncomplete = false;
  int FBufLen = 0;
  int FBufP = 0;  // index of the cursor in the window
  int FBufE = 0;  // end of what may be read from the window
  int64_t FBufOffset = -1;
  char16_t FTagStart = 0;
  char16_t FTagStop = 0;
  TCharSet FTagStopChars;
  TWordTags FWordTag = wtNone;
  std::vector<std::u16string> FwTagStarts;
  char16_t FwTagStop = 0;
  TCharSet FwTagStopChars;
  char16_t FwTagDelimiter = 0;
  TCharSet FwTagStartsSet;
  bool InTag = false;
  bool InWordTag = false;
  int FLastTagStartLen = 0;
  TCharSet FDelimiters;
  std::vector<TCharType> CharTypes;
  int64_t FWordStartPosition = 0;
  int64_t FWordEndPosition = 0;
  char16_t WordBuf[kMaxWord + 1] = {};
};

// Copies the tag settings of Config into the reader.
void ApplyTagSettings(TBufStream& AStream);

}  // namespace tessary
