// One corpus file as a read-only list of lines, without reading the file into
// memory. A worker thread scans the file once, 64 KB at a time, for line breaks
// and records where each line starts; the starts go to a private cache file
// in blocks of 4,096. A line's text is read on demand through a buffered
// reader, with tags, part-of-speech tags or words left out as asked.
//
// Line breaks: LF; CR LF; a CR with no LF after it in the rest of its 64 KB
// chunk (a CR with a later LF in the chunk stays in its line). A CR that ends
// one chunk and an LF that starts the next are one break. The text after the
// last break is the last line, empty when the text ends in a break; an empty
// text has no lines.
//
// A line longer than the list's longest line (kMaxLineChars unless given)
// goes on in the next list line: after the last blank or tab among the last
// kBreakLookBack characters before the limit, else at the limit itself (never
// between the two halves of a surrogate pair). A text that is one 50 MB line
// so becomes lines of a size that reads, measures and draws quickly; the
// starts stay character positions, so the cache keeps its format, and the
// lines joined give back the text. Nothing else numbers these lines: the
// tokenizer keeps its own line numbers.
//
// Threads: the worker raises the two events on its own thread, outside any
// lock; a handler must only hand a notification to the user-interface thread
// and return at once. Get, the suppression options and the reader belong to
// the thread that owns the list. Lock order: a view's lock, then the list's,
// then the stream's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/EError.h"
#include "platform/File.h"
#include "settings/Types.h"
#include "textio/BufferedReader.h"
#include "textio/LineSource.h"
#include "textio/SharedFileStream.h"

namespace tessary {

// The error of a string list: a refused change or an index out of bounds.
class EStringListError : public EError {
 public:
  using EError::EError;
};

class TCountThread;

class TFileStrings : public TLineSource {
 public:
  using TNotifyEvent = std::function<void(TFileStrings* Sender)>;

  // Lines in one block of the cache file and in the worker's memory.
  static constexpr int kBlockLines = 4096;
  // Characters of the text read before a line to learn the tag state at its
  // start; a tag that began further back is not seen.
  static constexpr int kLookBack = 512;
  // The longest line the list gives, and how far back from that limit a
  // blank is looked for to break at.
  static constexpr int kMaxLineChars = 1024;
  static constexpr int kBreakLookBack = 128;

  // Creates the cache file (EError when it cannot) and starts counting. The
  // events are fixed here, before the worker starts: OnCountChanged after
  // every line recorded, OnCountCompleted once when the count has ended (also
  // when it ended early because the cache could not be written). The stream
  // and the reader are not owned and must outlive the list. AMaxLineChars
  // (at least 2) is the longest line; longer ones go on in the next line.
  TFileStrings(TSynchroStream& AStream, TBufStream& ABufStream,
               TNotifyEvent AOnCountChanged = nullptr, TNotifyEvent AOnCountCompleted = nullptr,
               int AMaxLineChars = kMaxLineChars);
  // Stops the worker and waits for it (no event comes after that), then
  // deletes the cache file.
  ~TFileStrings() override;
  TFileStrings(const TFileStrings&) = delete;
  TFileStrings& operator=(const TFileStrings&) = delete;

  // Lines recorded so far; only grows.
  int Count() const override { return FCount.load(std::memory_order_acquire); }
  // Line Index; EStringListError outside 0..Count-1. While the count runs the
  // last recorded line reads as empty until the next one is recorded.
  std::u16string Get(int Index) override;

  // The list cannot be changed: each raises EStringListError.
  void Clear();
  void Delete(int Index);
  void Insert(int Index, const std::u16string& S);

  // Bytes of text after the byte-order mark when the list was made.
  int64_t FileSize() const { return FStreamSize; }
  TBufStream& BufStream() { return FBufStream; }
  const std::string& CacheName() const { return FCacheName; }

  // What Get leaves out.
  TSuppressOptions SupressOptions;

 private:
  friend class TCountThread;

  uint32_t Entry(int i);
  std::u16string ReadLine(int64_t AStart, int64_t AEnd);

  TSynchroStream& FStream;
  int64_t FStreamPos = 2;  // the worker's own offset into the stream
  int64_t FStreamSize;
  TBufStream& FBufStream;
  // The cache comes first: its name is the one it was created under.
  platform::File FCache;
  std::string FCacheName;
  std::atomic<int> FCount{0};
  // Guards the cache file, the worker's block, the state below and the
  // worker's chunk reads.
  std::mutex FLock;
  int64_t FCacheEntries = 0;
  bool FCounting = true;
  bool FCountFailed = false;
  const int FMaxLineChars;
  const TNotifyEvent FOnCountChanged;
  const TNotifyEvent FOnCountCompleted;
  // Kept until the list goes: after the count its block still holds the
  // starts that did not reach the cache.
  std::unique_ptr<TCountThread> FCountThread;
};

}  // namespace tessary
