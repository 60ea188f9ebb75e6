// The corpus tokenizer.
//
// The tokenizer reads a UTF-16LE corpus file in blocks of 8,192 bytes and hands
// every token, with its type, character position and line number, to a sink.
// In the program the sink is CorpusIndex; tests give their own.
//
// A tokenizer reads one file at a time on the thread that calls it; files are
// read side by side by tokenizers of their own (index/TokenPipeline).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/TextIndex.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

class TProgressForm;
class TSynchroStream;

// Receives the tokens of the corpus files.
class TTokenSink {
 public:
  virtual ~TTokenSink() = default;
  // Told at the start of every file, before its first token, so that a file
  // without tokens still takes its place in the corpus.
  virtual void AddFile(int32_t AFileIndex) = 0;
  // AToken is valid only during the call.
  virtual void AddToken(std::u16string_view AToken, TIndexTokenType ATokenType, int32_t AFileInd,
                        int64_t AFilePos, int32_t ALineNo) = 0;
};

// Splits corpus files into tokens by the settings it was made with. The
// character classes and the word-tag start table are taken from the settings
// when the tokenizer is made; make one per file so that every file is read
// with the settings of its time. The classes hold only U+0000 to U+00FF, so a
// tag or word-tag character above U+00FF takes no part in them.
class TCorpusTokenizer {
 public:
  static constexpr int kBlockBytes = 8192;
  static constexpr int kBlockUnits = kBlockBytes / 2;
  // Longest token kept, and room in front of a block for the units that a
  // look-ahead carries over into the next one.
  static constexpr int kMaxTokenLen = 255;
  static constexpr int kMargin = 256;
  static constexpr int kMaxWordTagStarts = 8;

  explicit TCorpusTokenizer(const ConcordConfig& AConfig);
  TCorpusTokenizer(const TCorpusTokenizer&) = delete;
  TCorpusTokenizer& operator=(const TCorpusTokenizer&) = delete;

  // Tokenizes the text of AStream (read from byte 0, so the byte-order mark
  // comes first) into ASink as file AFileIndex. Positions count from the unit
  // after the mark; in a file that lacks the mark, from its first unit. Every
  // block read after the first advances AForm's gauge by one; AForm may be
  // null.
  void TokenizeFile(TSynchroStream& AStream, int32_t AFileIndex, TTokenSink& ASink,
                    TProgressForm* AForm);
  // The blocks read so far of the file being read, the first left out: the
  // steps a progress window's gauge takes for it.
  int64_t BlocksRead() const { return FBlocksRead; }

  // The character classes, for tests and callers that show them.
  const TCharSet& TokenDelimiters() const { return FTokenDelimiters; }
  const TCharSet& TagStopChars() const { return FTagStopChars; }
  const TCharSet& wTagStopChars() const { return FwTagStopChars; }
  const TCharSet& wTagFirstChars() const { return FwTagFirstChars; }
  const TCharSet& SkipChars() const { return FSkipChars; }
  int WordTagStartCount() const { return FWordTagStartCount; }
  int MaxWordTagStartLen() const { return FMaxWordTagStartLen; }
  const std::u16string& WordTagStart(int AIndex) const { return FWordTagStarts.at(AIndex); }

 private:
  // Bits of FCharClass: what a code unit below 256 is to the tokenizer.
  enum : uint8_t { kDelimiter = 1, kSkip = 2, kWordTagFirst = 4 };

  void PrepareWordTagStarts(const ConcordConfig& AConfig);
  // Moves the units not yet handled in front of the block and reads the next
  // block behind them; false when no unit is left.
  bool FillTokenBuffer();
  // At a unit of wTagFirstChars: when a start begins at the cursor, steps
  // over it and enters the part-of-speech tag.
  bool MatchWordTagStart();
  void EmitToken();
  int64_t PositionOf(const char16_t* AUnit) const { return FPosBase + (AUnit - FBuffer.data()); }

  // Settings, fixed when the tokenizer is made.
  TCharSet FTokenDelimiters;
  TCharSet FTagStopChars;
  TCharSet FwTagStopChars;
  TCharSet FwTagFirstChars;
  TCharSet FSkipChars;
  std::array<std::u16string, kMaxWordTagStarts> FWordTagStarts;
  int FWordTagStartCount = 0;
  int FMaxWordTagStartLen = 0;
  char16_t FTagStart = 0;
  bool FSkipNormalTags = false;
  bool FIgnoreCase = false;
  std::array<uint8_t, 256> FCharClass{};
  // LowerCaseBuf of every unit below 256, so that common tokens are mapped
  // without a call per unit.
  std::array<char16_t, 256> FLowerCase{};

  // State of the file being read.
  TSynchroStream* FStream = nullptr;
  TTokenSink* FSink = nullptr;
  TProgressForm* FForm = nullptr;
  int32_t FFileIndex = 0;
  int64_t FReadPos = 0;
  int64_t FBlocksRead = 0;
  bool FFirstBlock = true;
  bool FEndOfData = false;
  // The block with its front margin and a terminating zero after the data.
  std::array<char16_t, kMargin + kBlockUnits + 1> FBuffer{};
  char16_t* FCursor = nullptr;
  char16_t* FEnd = nullptr;
  // Character position of FBuffer[0] for the data now in the buffer.
  int64_t FPosBase = 0;
  int32_t FLineNo = 1;
  std::array<char16_t, kMaxTokenLen + 1> FToken{};
  int FTokenLen = 0;
  int64_t FTokenPos = 0;
  bool FInTag = false;
  bool FInWordTag = false;
  bool FAfterTagStart = false;
};

}  // namespace tessary
