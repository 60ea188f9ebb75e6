#include "textio/BufferedReader.h"

#include <algorithm>
#include <cstring>

#include "platform/EError.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

// Declared with the other corpus lists in the settings.
std::vector<std::unique_ptr<TBufStream>> BufStreams;

namespace {

constexpr char16_t kLF = 0x0A;
constexpr char16_t kCR = 0x0D;

bool IsTrail(char16_t c) { return c == u' ' || c == kCR || c == kLF; }

// White-space class of c; a line feed right after a carriage return belongs to
// the line end the carriage return began.
TCharType WhiteClass(char16_t prev, char16_t c) {
  if (c == kCR) return ctNewLine;
  if (c == kLF) return prev == kCR ? ctWhiteSpace : ctNewLine;
  if (c == u' ') return ctWhiteSpace;
  return ctDelimiter;
}

void EmptyCorpusLists() {
  // Readers before the streams they read.
  BufStreams.clear();
  FileStreams.clear();
}

const TModuleRegistration kCorpusLists(TModuleStage::GlobalState, EmptyCorpusLists,
                                       EmptyCorpusLists);

}  // namespace

TBufStream::TBufStream(TSynchroStream& AStream) : FStream(AStream), FBuffer(kWindowChars + 1, 0) {
  FRangeEnd = BStreamSize();
  FDelimiters = GetSpecialChars();
  FBufOffset = 0;
  Fill(0);
}

// ---- the window ----

void TBufStream::Fill(int AKeep) {
  int64_t ask = 2 * static_cast<int64_t>(kWindowChars - AKeep);
  ask = std::min(ask, 2 * (FRangeEnd - (FBufOffset + AKeep)));
  ask = std::max<int64_t>(ask, 0);
  FStreamPos = 2 + 2 * (FBufOffset + AKeep);
  int64_t got = ask > 0 ? FStream.SynchroRead(&FBuffer[AKeep], ask, FStreamPos) : 0;
  FBufferIncomplete = got < ask;
  FBufLen = AKeep + static_cast<int>(got / 2);
  FBuffer[FBufLen] = 0;
  UpdateBufE();
}

void TBufStream::UpdateBufE() {
  FBufE = static_cast<int>(std::clamp<int64_t>(FRangeEnd - FBufOffset, 0, FBufLen));
}

void TBufStream::MoveTo(int64_t p) {
  if (p < 0) {
    FBufOffset = -1;
    FBufLen = FBufP = FBufE = 0;
    return;
  }
  if (p > FRangeEnd) {
    FBufOffset = p;
    FBufLen = FBufP = FBufE = 0;
    FBuffer[0] = 0;
    return;
  }
  if (FBufOffset >= 0 && p >= FBufOffset && p - FBufOffset < FBufLen) {
    FBufP = static_cast<int>(p - FBufOffset);
    UpdateBufE();
    return;
  }
  // Back off so that a few steps back need no new read; near the start of
  // the text back off as far as there is text, so that the character before
  // the cursor is known wherever the window was filled.
  int b = static_cast<int>(std::min<int64_t>(kBackOff, p));
  FBufOffset = p - b;
  Fill(0);
  FBufP = b;
}

bool TBufStream::Available(int n) {
  if (FBufOffset < 0) return false;
  if (FBufOffset + FBufP + n > FRangeEnd) return false;
  if (FBufP + n <= FBufE) return true;
  if (FBufferIncomplete && FBufOffset + FBufLen == BStreamSize()) return false;
  // Slide forward: keep the last characters of the window (or everything
  // from the cursor on) and read after them.
  int from = std::max(0, std::min(FBufLen - kBackOff, FBufP));
  int keep = FBufLen - from;
  std::memmove(FBuffer.data(), FBuffer.data() + from, sizeof(char16_t) * keep);
  FBufOffset += from;
  FBufP -= from;
  Fill(keep);
  return FBufP + n <= FBufE;
}

bool TBufStream::AtDataEnd() const { return FBufOffset + FBufE >= FRangeEnd || FBufferIncomplete; }

// ---- cursor ----

void TBufStream::SetRange(int64_t AStart, int64_t AStop) {
  FRangeStart = AStart;
  FRangeEnd = AStop;
  MoveTo(AStart);
  UpdateBufE();
  CharTypes.clear();
  ResetState();
}

int64_t TBufStream::Position() const { return FBufOffset < 0 ? -1 : FBufOffset + FBufP; }

void TBufStream::SetPosition(int64_t APosition) { MoveTo(APosition); }

const char16_t* TBufStream::BufP() const {
  return FBufOffset < 0 ? nullptr : FBuffer.data() + FBufP;
}

char16_t TBufStream::GetChar() {
  if (!Available(1)) return 0;
  return FBuffer[FBufP++];
}

char16_t TBufStream::GetCharBack() {
  if (FBufOffset < 0) return 0;
  int64_t pos = Position();
  if (pos <= FRangeStart) return 0;
  if (FBufP > 0 && FBufP <= FBufLen) return FBuffer[--FBufP];
  MoveTo(pos - 1);
  return FBufOffset >= 0 && FBufP < FBufLen ? FBuffer[FBufP] : 0;
}

// ---- classification ----

TCharSet TBufStream::StopSet(char16_t AStop) {
  TCharSet set;
  if (AStop == u'#') {
    set.Include(kLF);
    set.Include(kCR);
    set.Include(u' ');
  } else {
    set.Include(AStop);
  }
  return set;
}

void TBufStream::SetTagStop(char16_t AValue) {
  FTagStop = AValue;
  FTagStopChars = StopSet(AValue);
}

void TBufStream::SetwTagStop(char16_t AValue) {
  FwTagStop = AValue;
  FwTagStopChars = StopSet(AValue);
}

void TBufStream::SetwTagStarts(const std::vector<std::u16string>& AValue) {
  FwTagStarts = AValue;
  FwTagStartsSet = TCharSet();
  for (const std::u16string& s : FwTagStarts) {
    if (!s.empty()) FwTagStartsSet.Include(s[0]);
  }
}

void TBufStream::ResetState() { InTag = InWordTag = false; }

void TBufStream::SetState(TCharType CType) {
  InTag = CType == ctTag;
  InWordTag = CType == ctWordTag;
}

bool TBufStream::WordTagStartAt() {
  // The cursor stands after c; the start is matched from c on.
  FLastTagStartLen = 0;
  char16_t c = FBuffer[FBufP - 1];
  if (FwTagStarts.empty() || !FwTagStartsSet.Contains(c)) return false;
  --FBufP;
  for (const std::u16string& s : FwTagStarts) {
    int len = static_cast<int>(s.size());
    if (len == 0 || !Available(len)) continue;
    if (std::equal(s.begin(), s.end(), FBuffer.begin() + FBufP)) {
      FLastTagStartLen = len;
      break;
    }
  }
  ++FBufP;
  return FLastTagStartLen > 0;
}

TCharType TBufStream::Classify(char16_t prev, char16_t c) {
  if (InWordTag) {
    if (FWordTag == wtEmbeded) {
      if (FDelimiters.Contains(c)) {
        InWordTag = false;
        return WhiteClass(prev, c);
      }
      return ctWordTag;
    }
    if (FwTagStopChars.Contains(c)) InWordTag = false;
    return ctWordTag;
  }
  if (InTag) {
    if (FTagStopChars.Contains(c)) InTag = false;
    return ctTag;
  }
  if (FWordTag == wtEmbeded && c == FwTagDelimiter) {
    InWordTag = true;
    return ctWordTag;
  }
  if (FWordTag == wtOutside && WordTagStartAt()) {
    InWordTag = true;
    return ctWordTag;
  }
  if (c == FTagStart) {
    InTag = true;
    return ctTag;
  }
  if (FDelimiters.Contains(c)) return WhiteClass(prev, c);
  return ctWord;
}

char16_t TBufStream::GetClassifiedChar(TCharType& CType) {
  if (!CharTypes.empty()) {
    int64_t i = Position() - FRangeStart;
    char16_t c = GetChar();
    CType = c != 0 && i >= 0 && i < static_cast<int64_t>(CharTypes.size()) ? CharTypes[i] : ctNone;
    return c;
  }
  char16_t c = GetChar();
  if (c == 0) {
    CType = ctNone;
    return 0;
  }
  char16_t prev = FBufP >= 2 ? FBuffer[FBufP - 2] : 0;
  CType = Classify(prev, c);
  return c;
}

char16_t TBufStream::GetClassifiedCharBack(TCharType& CType) {
  if (CharTypes.empty()) {
    CType = ctNone;
    return 0;
  }
  char16_t c = GetCharBack();
  int64_t i = Position() - FRangeStart;
  if (c == 0) {
    CType = ctDelimiter;
    return 0;
  }
  CType = i >= 0 && i < static_cast<int64_t>(CharTypes.size()) ? CharTypes[i] : ctNone;
  return c;
}

void TBufStream::EnumRange(int64_t AStart, int64_t AStop) {
  SetRange(AStart, AStop);
  int64_t count = std::max<int64_t>(AStop - AStart, 0);
  if (count > 0 && (count > kWindowChars || !Available(static_cast<int>(count)))) {
    CharTypes.clear();
    throw EError("Internal error:\rValidateBuffer failed");
  }
  std::vector<TCharType> types(count, ctNone);
  for (int64_t i = 0; i < count; ++i) {
    TCharType t;
    GetClassifiedChar(t);
    types[i] = t;
    // Every character of a matched word-tag start is word tag, whatever the
    // stop characters are.
    if (t == ctWordTag && FLastTagStartLen > 1) {
      for (int k = 1; k < FLastTagStartLen && i + 1 < count; ++k) {
        GetChar();
        types[++i] = ctWordTag;
      }
      FLastTagStartLen = 0;
    }
  }
  MoveTo(AStart);
  ResetState();
  CharTypes = std::move(types);
}

// ---- words ----

std::u16string_view TBufStream::NextWord() {
  TCharType t = ctNone;
  char16_t c;
  for (;;) {
    FWordStartPosition = Position();
    c = GetClassifiedChar(t);
    if (c == 0) {
      WordBuf[0] = 0;
      return {WordBuf, 0};
    }
    if (t == ctWord) break;
  }
  int len = 0;
  while (c != 0 && t == ctWord) {
    if (len < kMaxWord) {
      WordBuf[len++] = c;
      FWordEndPosition = Position();
    }
    c = GetClassifiedChar(t);
  }
  WordBuf[len] = 0;
  return {WordBuf, static_cast<size_t>(len)};
}

std::u16string_view TBufStream::PrevWord() {
  WordBuf[kMaxWord] = 0;
  if (CharTypes.empty()) return {WordBuf + kMaxWord, 0};
  TCharType t = ctNone;
  char16_t c;
  for (;;) {
    FWordEndPosition = Position();
    c = GetClassifiedCharBack(t);
    if (c == 0) return {WordBuf + kMaxWord, 0};
    if (t == ctWord) break;
  }
  int first = kMaxWord;
  while (c != 0 && t == ctWord) {
    if (first > 0) {
      WordBuf[--first] = c;
      FWordStartPosition = Position();
    }
    c = GetClassifiedCharBack(t);
  }
  return {WordBuf + first, static_cast<size_t>(kMaxWord - first)};
}

// ---- searches ----

bool TBufStream::MatchAt(int q, std::u16string_view S, bool ATrail) const {
  int len = static_cast<int>(S.size());
  if (len == 0 || q + len > FBufE) return false;
  if (!std::equal(S.begin(), S.end(), FBuffer.begin() + q)) return false;
  if (!ATrail || IsTrail(S.back())) return true;
  return q + len < FBufE && IsTrail(FBuffer[q + len]);
}

// Offers every position from the cursor to the range end to AVisit once, in
// order, window by window. Except in the last window a position is offered
// only when ANeed characters from it are in the window, so a match that spans
// two windows is found in the second. Stops when AVisit returns true (cursor
// on that position) or Notify asks to.
template <class Visit>
bool TBufStream::ScanWindows(int ANeed, bool BreakOnly, const TFindNotify& Notify, Visit&& AVisit) {
  if (!Available(1)) return false;
  for (;;) {
    if (Notify) {
      bool stop = false;
      Notify(this, BreakOnly ? -1 : FBufOffset, stop);
      if (stop) return false;
    }
    bool last = AtDataEnd();
    int end = last ? FBufE : FBufE - ANeed + 1;
    int q = FBufP;
    for (; q < end; ++q) {
      if (AVisit(q)) {
        FBufP = q;
        return true;
      }
    }
    if (last) {
      FBufP = FBufE;
      return false;
    }
    FBufP = q;
    int64_t before = FBufOffset + FBufLen;
    Available(ANeed);
    if (FBufOffset + FBufLen == before && !AtDataEnd()) return false;  // nothing more came
  }
}

int64_t TBufStream::FindString(std::u16string_view S, bool ATrail, bool BreakOnly,
                               const TFindNotify& Notify) {
  if (S.empty()) return -1;
  int need = static_cast<int>(S.size()) + (ATrail ? 1 : 0);
  bool found = ScanWindows(need, BreakOnly, Notify, [&](int q) { return MatchAt(q, S, ATrail); });
  return found ? Position() : -1;
}

void TBufStream::FindMultipleStrings(std::u16string_view AStart, std::u16string_view AStop,
                                     std::u16string_view ANext, bool AStartTrail, bool AStopTrail,
                                     bool ANextTrail, int64_t& RStart, int64_t& RStop,
                                     int64_t& RNext, bool BreakOnly, const TFindNotify& Notify) {
  RStart = RStop = RNext = -1;
  // Each window keeps enough of the last one for the longest of the three
  // strings: a carry sized by the shortest would miss a longer string that
  // spans the window edge.
  int need = 1;
  for (auto [s, trail] : {std::pair{AStart, AStartTrail}, {AStop, AStopTrail}, {ANext, ANextTrail}})
    need = std::max(need, static_cast<int>(s.size()) + (trail ? 1 : 0));
  int64_t startEnd = 0;  // a stop counts only after the whole start
  ScanWindows(need, BreakOnly, Notify, [&](int q) {
    int64_t pos = FBufOffset + q;
    if (RStart >= 0 && pos >= startEnd && MatchAt(q, AStop, AStopTrail)) {
      RStop = pos;
      // ANext at or after both, in what this window still holds.
      for (int k = q; k < FBufE; ++k) {
        if (MatchAt(k, ANext, ANextTrail)) {
          RNext = FBufOffset + k;
          break;
        }
      }
      return true;
    }
    if (MatchAt(q, ANext, ANextTrail)) {
      RNext = pos;
      return true;
    }
    if (RStart < 0 && MatchAt(q, AStart, AStartTrail)) {
      RStart = pos;
      startEnd = pos + static_cast<int64_t>(AStart.size());
    }
    return false;
  });
}

// ---- settings ----

void ApplyTagSettings(TBufStream& AStream) {
  if (!Config) return;
  AStream.SetTagStart(Config->TagStart);
  AStream.SetTagStop(Config->TagStop);
  AStream.SetWordTag(Config->WordTag);
  AStream.SetwTagStarts(Config->wTagStarts);
  AStream.SetwTagStop(Config->wTagStop);
  AStream.SetwTagDelimiter(Config->wTagDelimiter);
}

}  // namespace tessary
