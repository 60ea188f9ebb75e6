#include "index/Tokenizer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/Progress.h"
#include "textio/SharedFileStream.h"

namespace tessary {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kLineFeed = u'\n';

// "#" as a stop character stands for any line break or a space.
TCharSet StopCharsOf(char16_t AStop) {
  TCharSet set;
  if (AStop == u'#') {
    set.Include(u'\n');
    set.Include(u'\r');
    set.Include(u' ');
  } else {
    set.Include(AStop);
  }
  return set;
}

}  // namespace

// ---- Tokenizer ----

TCorpusTokenizer::TCorpusTokenizer(const ConcordConfig& AConfig)
    : FTagStart(AConfig.TagStart),
      FSkipNormalTags(AConfig.Skip_Normal_Tags),
      FIgnoreCase(AConfig.ignoreCase) {
  FTagStopChars = StopCharsOf(AConfig.TagStop);

  FTokenDelimiters.Include(0);
  FTokenDelimiters += GetSpecialChars();
  FTokenDelimiters.Include(AConfig.TagStart);
  if (AConfig.TagStop != u'#') FTokenDelimiters.Include(AConfig.TagStop);
  if (AConfig.wTagStop != u'#') FTokenDelimiters.Include(AConfig.wTagStop);

  PrepareWordTagStarts(AConfig);
  if (AConfig.WordTag != wtNone) FTokenDelimiters += FwTagFirstChars;

  if (AConfig.useSkip) FSkipChars = CharSetOf(AConfig.skippingchars);
  FSkipChars.Exclude(0);  // U+0000 always ends the text

  for (int c = 0; c < 256; ++c) {
    const auto unit = static_cast<char16_t>(c);
    uint8_t cls = 0;
    if (FTokenDelimiters.Contains(unit)) cls |= kDelimiter;
    if (FSkipChars.Contains(unit)) cls |= kSkip;
    if (FwTagFirstChars.Contains(unit)) cls |= kWordTagFirst;
    FCharClass[c] = cls;
    char16_t one[2] = {unit, 0};
    FLowerCase[c] = c == 0 ? 0 : LowerCaseBuf(one)[0];
  }
}

void TCorpusTokenizer::PrepareWordTagStarts(const ConcordConfig& AConfig) {
  FWordTagStartCount = 0;
  FMaxWordTagStartLen = 0;
  FwTagFirstChars = TCharSet{};
  auto addStart = [this](std::u16string_view AStart) {
    std::u16string text(AStart.substr(0, kMaxTokenLen));
    LowerCaseBuf(text.data());
    // A start holding U+0000 is compared up to it, like any zero-terminated text.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    if (text.empty()) return;  // would match everywhere
    FwTagFirstChars.Include(AStart.front());
    FMaxWordTagStartLen = std::max(FMaxWordTagStartLen, static_cast<int>(text.size()));
    FWordTagStarts[FWordTagStartCount++] = std::move(text);
  };
  switch (AConfig.WordTag) {
    case wtOutside:
      if (AConfig.wTagStarts.empty()) break;
      FwTagStopChars = StopCharsOf(AConfig.wTagStop);
      for (size_t i = 0; i < AConfig.wTagStarts.size() && i < kMaxWordTagStarts; ++i)
        if (!AConfig.wTagStarts[i].empty()) addStart(AConfig.wTagStarts[i]);
      break;
    case wtEmbeded:
      FwTagStopChars = StopCharsOf(u'#');
      addStart(std::u16string_view(&AConfig.wTagDelimiter, 1));
      break;
    case wtNone:
      break;
  }
}

bool TCorpusTokenizer::FillTokenBuffer() {
  if (FEndOfData) return FCursor < FEnd;
  // Fewer than kMargin units are ever left over: only a look-ahead for a
  // word-tag start refills early, and starts are at most 255 units long.
  const ptrdiff_t kept = FEnd - FCursor;
  char16_t* const block = FBuffer.data() + kMargin;
  char16_t* const first = block - kept;
  const int64_t keptPos = FFirstBlock ? 0 : PositionOf(FCursor);
  if (kept > 0) std::memmove(first, FCursor, static_cast<size_t>(kept) * sizeof(char16_t));

  int64_t bytes = FStream->SynchroRead(block, kBlockBytes, FReadPos);
  if (bytes & 1) {
    // Half a unit: read it again with the rest of its unit next time.
    --bytes;
    --FReadPos;
  }
  const int64_t units = bytes / 2;
  if (FFirstBlock) {
    // The byte-order mark lies in front of position 0; a file without one
    // starts its text at its first unit.
    FPosBase = (units > 0 && block[0] == kByteOrderMark ? -1 : 0) - kMargin;
    FFirstBlock = false;
  } else {
    FPosBase = keptPos - (first - FBuffer.data());
    ++FBlocksRead;
    if (FForm) FForm->AddProgress(1);
  }
  if (units == 0) FEndOfData = true;
  FCursor = first;
  FEnd = block + units;
  *FEnd = 0;
  return FCursor < FEnd;
}

bool TCorpusTokenizer::MatchWordTagStart() {
  if (FEnd - FCursor < FMaxWordTagStartLen) FillTokenBuffer();
  // The units after the data are a zero, so no start reaches past the file.
  for (int i = 0; i < FWordTagStartCount; ++i) {
    if (SamePrefixMapped(FWordTagStarts[i].c_str(), FCursor, true)) {
      FCursor += FWordTagStarts[i].size();
      FInWordTag = true;
      FAfterTagStart = true;
      return true;
    }
  }
  return false;
}

void TCorpusTokenizer::EmitToken() {
  TIndexTokenType type;
  if (FInWordTag) {
    if (!FAfterTagStart) return;  // only the first token of a part-of-speech tag counts
    type = ttPOSTagValue;
  } else if (FInTag) {
    if (FSkipNormalTags) return;
    type = FAfterTagStart ? ttTagStart : ttTag;
  } else {
    type = ttWord;
  }
  char16_t* const token = FToken.data();
  token[FTokenLen] = 0;
  if (FIgnoreCase) {
    bool narrow = true;
    for (int i = 0; i < FTokenLen; ++i) {
      if (token[i] >= 256) {
        narrow = false;
        break;
      }
      token[i] = FLowerCase[token[i]];
    }
    if (!narrow) LowerCaseBuf(token);
  }
  FSink->AddToken(std::u16string_view(token, static_cast<size_t>(FTokenLen)), type, FFileIndex,
                  FTokenPos, FLineNo);
}

void TCorpusTokenizer::TokenizeFile(TSynchroStream& AStream, int32_t AFileIndex, TTokenSink& ASink,
                                    TProgressForm* AForm) {
  FStream = &AStream;
  FSink = &ASink;
  FForm = AForm;
  FFileIndex = AFileIndex;
  FReadPos = 0;
  FBlocksRead = 0;
  FFirstBlock = true;
  FEndOfData = false;
  FCursor = FEnd = FBuffer.data() + kMargin;
  FPosBase = 0;
  FLineNo = 1;
  FTokenLen = 0;
  FInTag = FInWordTag = FAfterTagStart = false;

  ASink.AddFile(AFileIndex);
  const uint8_t* const charClass = FCharClass.data();
  for (;;) {
    if (FCursor == FEnd && !FillTokenBuffer()) break;
    const char16_t c = *FCursor;
    uint8_t cls;
    if (c < 256) {
      cls = charClass[c];
    } else {
      if (c == kByteOrderMark) {
        ++FCursor;  // dropped; the units on both sides join
        continue;
      }
      cls = 0;
    }
    if (cls == 0) {
      if (FTokenLen == 0) FTokenPos = PositionOf(FCursor);
      if (FTokenLen < kMaxTokenLen) FToken[FTokenLen++] = c;
      ++FCursor;
      continue;
    }
    if (cls & kSkip) {
      if (c == kLineFeed) ++FLineNo;
      ++FCursor;
      continue;
    }
    // A delimiter: it ends the pending token by the state it finds.
    if (FTokenLen > 0) {
      EmitToken();
      FTokenLen = 0;
      FAfterTagStart = false;
    }
    if (c == 0) return;  // U+0000 ends the text of the file
    if (c == kLineFeed) ++FLineNo;
    if (FInWordTag && FwTagStopChars.Contains(c)) {
      FInWordTag = false;
      FAfterTagStart = true;
    }
    if (FInTag && FTagStopChars.Contains(c)) {
      FInTag = false;
      FAfterTagStart = true;
    }
    if (!FInTag && !FInWordTag) {
      if ((cls & kWordTagFirst) && MatchWordTagStart()) continue;
      if (c == FTagStart) {
        FInTag = true;
        FAfterTagStart = true;
      }
    }
    ++FCursor;
  }
  // The end of the data ends the last token.
  if (FTokenLen > 0) {
    EmitToken();
    FTokenLen = 0;
  }
}

}  // namespace tessary
