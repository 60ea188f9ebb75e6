#include "textio/FileLineList.h"

#include <sys/resource.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/TempFiles.h"
#include "settings/FileHelpers.h"

namespace tessary {

namespace {

constexpr char16_t kLineFeedUnit = 0x0A;
constexpr char16_t kReturnUnit = 0x0D;
constexpr int kChunkChars = 32768;  // 64 KB
constexpr int kBreakLookBack = TFileStrings::kBreakLookBack;

}  // namespace

// The line counter. Its block of line starts is shared with the list and
// guarded by the list's lock.
class TCountThread {
 public:
  explicit TCountThread(TFileStrings& AStrings)
      : FStrings(AStrings),
        FBuffer(kChunkChars + 1, 0),
        FThread([this](std::stop_token AStop) { Execute(AStop); }) {}

  // Asks the worker to stop and waits for it. The caller holds no lock.
  void Stop() {
    FThread.request_stop();
    if (FThread.joinable()) FThread.join();
  }

  std::array<uint32_t, TFileStrings::kBlockLines> FLines{};
  int FLinesCount = 0;

 private:
  void Execute(std::stop_token AStop);
  bool AddLine(int64_t AStart, const std::stop_token& AStop);
  bool WriteBlock();

  TFileStrings& FStrings;
  std::vector<char16_t> FBuffer;
  std::jthread FThread;  // last: starts once everything above is built
};

void TCountThread::Execute(std::stop_token AStop) {
  // The count runs behind the user interface.
  pid_t tid = ::gettid();
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), ::getpriority(PRIO_PROCESS, tid) + 1);

  int64_t counted = 0;    // characters scanned
  int64_t lineStart = 0;  // start of the line being scanned
  bool skipLF = false;    // the last chunk ended in a CR that was a break
  const int64_t maxLine = FStrings.FMaxLineChars;
  bool ok = true;
  // The text the list was made for; bytes the file gained since are not lines
  // of it.
  const int64_t textEnd = 2 + FStrings.FStreamSize;
  while (ok && !AStop.stop_requested()) {
    int64_t got;
    {
      std::lock_guard<std::mutex> guard(FStrings.FLock);
      int64_t ask = std::clamp<int64_t>(textEnd - FStrings.FStreamPos, 0, 2 * kChunkChars);
      got = ask > 0 ? FStrings.FStream.SynchroRead(FBuffer.data(), ask, FStrings.FStreamPos) : 0;
    }
    const int n = static_cast<int>(got / 2);
    FBuffer[n] = 0;
    if (n == 0) {
      if (counted > 0) ok = AddLine(lineStart, AStop);
      if (ok && !AStop.stop_requested()) {
        std::lock_guard<std::mutex> guard(FStrings.FLock);
        ok = FLinesCount == 0 || WriteBlock();
        if (ok) FLinesCount = 0;
      }
      break;
    }
    const char16_t* buf = FBuffer.data();
    int i = 0;
    if (skipLF) {
      skipLF = false;
      if (buf[0] == kLineFeedUnit) {
        i = 1;
        lineStart = counted + 1;
      }
    }
    // A CR before the chunk's last LF is no break of its own.
    int lastLF = n - 1;
    while (lastLF >= i && buf[lastLF] != kLineFeedUnit) --lastLF;
    // Chunk index at which the current line reaches the longest line; may lie
    // beyond this chunk or, for a line begun in an earlier one, before it.
    int64_t limit = lineStart + maxLine - counted;
    for (; i < n && ok; ++i) {
      const char16_t c = buf[i];
      if (c <= kReturnUnit && (c == kLineFeedUnit || (c == kReturnUnit && i > lastLF))) {
        ok = AddLine(lineStart, AStop);
        lineStart = counted + i + 1;
        limit = i + 1 + maxLine;
        if (c == kReturnUnit && i == n - 1) skipLF = true;
      } else if (i >= limit && c != kReturnUnit) {
        // Too long a line goes on in a new one, from character i or after a
        // blank shortly before it, inside this chunk and the line.
        int next = i;
        const int64_t stop = std::max<int64_t>({lineStart - counted, i - kBreakLookBack, 0});
        for (int j = i - 1; j > stop; --j) {
          if (buf[j] == u' ' || buf[j] == u'\t') {
            next = j + 1;
            break;
          }
        }
        if (next == i && U16_IS_TRAIL(c)) {
          // Never between the halves of a pair: before it when its first half
          // is in this chunk, else after it.
          next = i > 0 && U16_IS_LEAD(buf[i - 1]) && i - 1 > lineStart - counted ? i - 1 : i + 1;
        }
        if (next <= i) {
          ok = AddLine(lineStart, AStop);
          lineStart = counted + next;
          limit = next + maxLine;
        } else {
          limit = next;  // checked again at the next character
        }
      }
    }
    counted += n;
  }
  if (AStop.stop_requested()) return;  // a stopped count raises nothing more
  {
    std::lock_guard<std::mutex> guard(FStrings.FLock);
    FStrings.FCounting = false;
    FStrings.FCountFailed = !ok;
  }
  if (FStrings.FOnCountCompleted) FStrings.FOnCountCompleted(&FStrings);
}

// Records a line start; false when the count must end (stopped, the cache
// could not be written, or the start no longer fits the cache's format).
bool TCountThread::AddLine(int64_t AStart, const std::stop_token& AStop) {
  if (AStop.stop_requested()) return false;
  if (AStart > UINT32_MAX || FStrings.FCount.load(std::memory_order_relaxed) == INT_MAX) {
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(FStrings.FLock);
    FLines[FLinesCount++] = static_cast<uint32_t>(AStart);
    if (FLinesCount == TFileStrings::kBlockLines) {
      // On failure the full block stays here, where Get still finds it.
      if (!WriteBlock()) return false;
      FLinesCount = 0;
    }
    // Raised only once the start is where Get looks for it.
    FStrings.FCount.fetch_add(1, std::memory_order_release);
  }
  if (FStrings.FOnCountChanged && !AStop.stop_requested()) FStrings.FOnCountChanged(&FStrings);
  return true;
}

// Appends the block to the cache: one little-endian 32-bit start per line.
// The caller holds the list's lock.
bool TCountThread::WriteBlock() {
  unsigned char bytes[4 * TFileStrings::kBlockLines];
  for (int k = 0; k < FLinesCount; ++k) {
    uint32_t v = FLines[k];
    for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<unsigned char>(v >> (8 * b));
  }
  const size_t size = 4 * static_cast<size_t>(FLinesCount);
  if (FStrings.FCache.WriteAt(4 * FStrings.FCacheEntries, bytes, size) !=
      static_cast<int64_t>(size)) {
    return false;
  }
  FStrings.FCacheEntries += FLinesCount;
  return true;
}

TFileStrings::TFileStrings(TSynchroStream& AStream, TBufStream& ABufStream,
                           TNotifyEvent AOnCountChanged, TNotifyEvent AOnCountCompleted,
                           int AMaxLineChars)
    : FStream(AStream),
      FStreamSize(AStream.StreamSize()),
      FBufStream(ABufStream),
      // The cache is used on the descriptor it was made with, never reopened by name.
      FCacheName(platform::CreateRunTempFile("FST", FCache)),
      FMaxLineChars(std::max(AMaxLineChars, 2)),
      FOnCountChanged(std::move(AOnCountChanged)),
      FOnCountCompleted(std::move(AOnCountCompleted)) {
  try {
    FCountThread = std::make_unique<TCountThread>(*this);
  } catch (...) {
    FCache.Close();
    std::remove(FCacheName.c_str());
    throw;
  }
}

TFileStrings::~TFileStrings() {
  // No lock is held while waiting: the worker may need the list's lock to
  // get to its next stop check.
  FCountThread->Stop();
  FCountThread.reset();
  FCache.Close();
  std::remove(FCacheName.c_str());
}

uint32_t TFileStrings::Entry(int i) {
  if (i >= FCacheEntries) return FCountThread->FLines[i - FCacheEntries];
  unsigned char b[4];
  if (FCache.ReadAt(4 * static_cast<int64_t>(i), b, 4) != 4) {
    throw EError("Unable to read file: " + FCacheName + ".");
  }
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::u16string TFileStrings::Get(int Index) {
  if (Index < 0 || Index >= Count()) {
    throw EStringListError("List index out of bounds (" + std::to_string(Index) + ").");
  }
  // While the count runs the lock covers the whole read; after it nothing
  // changes any more.
  std::unique_lock<std::mutex> lock(FLock);
  const bool counting = FCounting;
  if (!counting) lock.unlock();
  const int count = Count();
  const int64_t start = Entry(Index);
  int64_t end;
  if (Index + 1 < count) {
    end = Entry(Index + 1);
  } else if (counting || FCountFailed) {
    end = start;  // where the line ends is not known yet
  } else {
    end = FStreamSize / 2;
  }
  return ReadLine(start, end);
}

std::u16string TFileStrings::ReadLine(int64_t AStart, int64_t AEnd) {
  const TSuppressOptions& s = SupressOptions;
  const bool suppress = s.Tags || s.PartOfSpeech || s.Words;
  // Only the classification needs the text before the line, for the tag state
  // at its start.
  const int64_t from = suppress ? std::max<int64_t>(AStart - kLookBack, 0) : AStart;
  FBufStream.SetRange(from, AEnd);
  FBufStream.ResetState();
  std::u16string line;
  TCharType lastPassed = ctNone;
  for (int64_t pos = from;; ++pos) {
    TCharType t = ctNone;
    char16_t c = suppress ? FBufStream.GetClassifiedChar(t) : FBufStream.GetChar();
    if (c == 0) {
      // A U+0000 read before the line (the cursor moved) only cuts the
      // look-back: the classification starts again after it, instead of the
      // line coming out empty.
      if (pos < AStart && FBufStream.Position() == pos + 1) {
        FBufStream.ResetState();
        lastPassed = ctNone;
        continue;
      }
      break;
    }
    if (suppress) {
      bool out = (s.Tags && t == ctTag) || (s.PartOfSpeech && t == ctWordTag) ||
                 (s.Words && (t == ctWord || t == ctDelimiter || t == ctNewLine)) ||
                 (t == ctWhiteSpace && lastPassed == ctWhiteSpace);
      if (out) continue;
      lastPassed = t;
    }
    if (c == kReturnUnit || c == kLineFeedUnit || pos < AStart) continue;
    line += c == u'\t' ? u' ' : c;
  }
  return line;
}

namespace {

[[noreturn]] void Refuse(const char* AMethod) {
  throw EStringListError(std::string("\"") + AMethod + "\" method is invalid for TFileStrings.");
}

}  // namespace

void TFileStrings::Clear() { Refuse("Clear"); }
void TFileStrings::Delete(int) { Refuse("Delete"); }
void TFileStrings::Insert(int, const std::u16string&) { Refuse("Insert"); }

}  // namespace tessary
