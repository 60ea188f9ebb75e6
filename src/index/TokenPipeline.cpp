#include "index/TokenPipeline.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/TextIndex.h"
#include "index/Tokenizer.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Progress.h"
#include "textio/SharedFileStream.h"

namespace tessary {

namespace {

// Tokens a block of a file holds at most. A file being added may have a few
// blocks read ahead; the files after it may have read ahead until all the
// blocks waiting take kBytesAhead, so that the workers keep going while the
// calling thread adds a file whose blocks are ready.
constexpr size_t kBlockTokens = 4096;
constexpr size_t kBlocksAhead = 2;
constexpr size_t kBytesAhead = size_t{48} << 20;

// The types of one file as its worker met them: each gets the next local ID
// at its first occurrence in the file. A slot of the table holds its type's
// hash and, up to kInline units, its text, so that finding a type most often
// reads one cache line.
class TFileVocabulary {
 public:
  // The local ID of the type; a type met for the first time takes Count().
  uint32_t Find(std::u16string_view AText, TIndexTokenType AType, uint32_t AHash) {
    if (FCount * 2 >= FSlots.size()) Grow();
    const size_t mask = FSlots.size() - 1;
    for (size_t at = SlotOf(AHash);; at = (at + 1) & mask) {
      TSlot& slot = FSlots[at];
      if (slot.Id == 0) {
        Fill(slot, AText, AType, AHash);
        return FCount++;
      }
      if (slot.Hash == AHash && slot.Type == AType && slot.Length == AText.size() &&
          Text(slot) == AText) {
        return slot.Id - 1;
      }
    }
  }
  uint32_t Count() const { return FCount; }
  void Clear() {
    FCount = 0;
    FUnits.clear();
    std::fill(FSlots.begin(), FSlots.end(), TSlot{});
  }

 private:
  static constexpr size_t kInline = 10;
  struct TSlot {
    uint32_t Hash = 0;
    uint32_t Id = 0;  // local ID + 1; 0: free
    uint16_t Length = 0;
    TIndexTokenType Type = ttNone;
    // The text, or where in FUnits a longer one starts.
    union {
      char16_t Inline[kInline];
      uint32_t Start;
    };
  };
  static_assert(sizeof(TSlot) == 32);

  void Fill(TSlot& ASlot, std::u16string_view AText, TIndexTokenType AType, uint32_t AHash) {
    ASlot.Hash = AHash;
    ASlot.Id = FCount + 1;
    ASlot.Length = static_cast<uint16_t>(AText.size());
    ASlot.Type = AType;
    if (AText.size() <= kInline) {
      std::copy(AText.begin(), AText.end(), ASlot.Inline);
    } else {
      ASlot.Start = static_cast<uint32_t>(FUnits.size());
      FUnits.append(AText);
    }
  }
  std::u16string_view Text(const TSlot& ASlot) const {
    if (ASlot.Length <= kInline) return std::u16string_view(ASlot.Inline, ASlot.Length);
    return std::u16string_view(FUnits).substr(ASlot.Start, ASlot.Length);
  }
  // The text hash's low bits pick the index's bucket; the slot mixes all of
  // them.
  size_t SlotOf(uint32_t AHash) const { return (AHash * 0x9E3779B1u) >> FShift; }
  void Grow() {
    std::vector<TSlot> old(std::max<size_t>(2048, FSlots.size() * 2));
    old.swap(FSlots);
    FShift = 32 - std::countr_zero(FSlots.size());
    const size_t mask = FSlots.size() - 1;
    for (const TSlot& slot : old) {
      if (slot.Id == 0) continue;
      size_t at = SlotOf(slot.Hash);
      while (FSlots[at].Id != 0) at = (at + 1) & mask;
      FSlots[at] = slot;
    }
  }

  std::vector<TSlot> FSlots;
  std::u16string FUnits;  // the texts longer than kInline units
  uint32_t FCount = 0;
  int FShift = 32;
};

// Tokens of one file as its tokenizer gave them, one after another: the
// sequence file's entry of each, which names its type by the local ID, and
// the types first met in the block.
struct TTokenBlock {
  std::vector<TSeqIndex::TEntry> Entries;
  // The types of local IDs FirstNew on: their texts one after another.
  uint32_t FirstNew = 0;
  std::u16string Units;
  std::vector<uint32_t> Ends;
  std::vector<uint32_t> Hashes;
  std::vector<TIndexTokenType> Types;
  // Blocks the tokenizer read while this block's tokens came; the file's
  // last block ends it.
  int64_t Reads = 0;
  bool Last = false;

  size_t Count() const { return Entries.size(); }
  size_t NewTypes() const { return Types.size(); }
  std::u16string_view Text(size_t i) const {
    const size_t start = i == 0 ? 0 : Ends[i - 1];
    return std::u16string_view(Units).substr(start, Ends[i] - start);
  }
  size_t Bytes() const {
    return Count() * sizeof(TSeqIndex::TEntry) + Units.size() * sizeof(char16_t) +
           NewTypes() * (sizeof(uint32_t) * 2 + sizeof(TIndexTokenType));
  }
  void Clear(uint32_t AFirstNew) {
    Entries.clear();
    FirstNew = AFirstNew;
    Units.clear();
    Ends.clear();
    Hashes.clear();
    Types.clear();
    Reads = 0;
    Last = false;
  }
};

using TBlockPtr = std::unique_ptr<TTokenBlock>;

// The blocks on their way from the workers to the calling thread. Each file
// has one reader and one taker, which wait for each other. The reader of the
// file being taken may always have kBlocksAhead blocks waiting; the others
// wait besides while the blocks waiting take kBytesAhead, until the taker
// has brought them down to three quarters of that.
class TBlockQueue {
 public:
  explicit TBlockQueue(int32_t AFiles) : FFiles(static_cast<size_t>(AFiles)) {}

  // The next file nobody reads yet; -1 when none is left or all stop.
  int32_t TakeFile() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopped || FNextFile >= static_cast<int32_t>(FFiles.size())) return -1;
    return FNextFile++;
  }
  // A block to fill: one given back, or a new one.
  TBlockPtr Empty() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (!FFree.empty()) {
        TBlockPtr b = std::move(FFree.back());
        FFree.pop_back();
        return b;
      }
    }
    auto b = std::make_unique<TTokenBlock>();
    b->Entries.reserve(kBlockTokens);
    return b;
  }
  // Hands a block of file AFile on, waiting while there is no room for it;
  // false when all stop.
  bool Put(int32_t AFile, TBlockPtr ABlock) {
    TFile& f = FFiles[static_cast<size_t>(AFile)];
    const size_t bytes = ABlock->Bytes();
    std::unique_lock<std::mutex> guard(FLock);
    f.Taken.wait(guard, [&] {
      return FStopped || FWaiting < kBytesAhead ||
             (AFile == FTaking && f.Ready.size() < kBlocksAhead);
    });
    if (FStopped) return false;
    FWaiting += bytes;
    f.Ready.push_back(std::move(ABlock));
    f.Put.notify_one();
    return true;
  }
  // The reading of AFile failed: the calling thread raises AError when it
  // comes to the file.
  void Fail(int32_t AFile, std::exception_ptr AError) {
    TFile& f = FFiles[static_cast<size_t>(AFile)];
    std::lock_guard<std::mutex> guard(FLock);
    f.Error = std::move(AError);
    f.Put.notify_one();
  }
  // The next block of AFile, waiting for it; raises the file's error. AFile
  // is the file being taken from now on.
  TBlockPtr Take(int32_t AFile) {
    TFile& f = FFiles[static_cast<size_t>(AFile)];
    std::unique_lock<std::mutex> guard(FLock);
    if (FTaking != AFile) {
      FTaking = AFile;
      f.Taken.notify_one();
    }
    f.Put.wait(guard, [&] { return !f.Ready.empty() || f.Error; });
    if (f.Ready.empty()) std::rethrow_exception(f.Error);
    TBlockPtr b = std::move(f.Ready.front());
    f.Ready.pop_front();
    constexpr size_t kLow = kBytesAhead / 4 * 3;
    const bool room = FWaiting >= kLow && FWaiting - b->Bytes() < kLow;
    FWaiting -= b->Bytes();
    f.Taken.notify_one();
    if (room) {
      for (int32_t later = AFile + 1; later < FNextFile; ++later)
        FFiles[static_cast<size_t>(later)].Taken.notify_one();
    }
    return b;
  }
  void GiveBack(TBlockPtr ABlock) {
    std::lock_guard<std::mutex> guard(FLock);
    FFree.push_back(std::move(ABlock));
  }
  void Stop() {
    std::lock_guard<std::mutex> guard(FLock);
    FStopped = true;
    for (TFile& f : FFiles) f.Taken.notify_all();
  }

 private:
  struct TFile {
    std::deque<TBlockPtr> Ready;
    std::exception_ptr Error;
    std::condition_variable Put, Taken;
  };
  std::mutex FLock;
  std::vector<TFile> FFiles;
  std::vector<TBlockPtr> FFree;
  size_t FWaiting = 0;  // bytes of the blocks ready
  int32_t FTaking = 0;
  int32_t FNextFile = 0;
  bool FStopped = false;
};

// Gathers a file's tokens into blocks, each token as its local ID in the
// file's vocabulary, and hands each block on when it is full.
class TBlockSink : public TTokenSink {
 public:
  TBlockSink(TBlockQueue& AQueue, const TCorpusTokenizer& ATokenizer, TFileVocabulary& AVocabulary,
             int32_t AFile)
      : FQueue(AQueue), FTokenizer(ATokenizer), FVocabulary(AVocabulary), FFile(AFile) {
    FVocabulary.Clear();
    NextBlock();
  }

  void AddFile(int32_t) override {}
  void AddToken(std::u16string_view AToken, TIndexTokenType ATokenType, int32_t, int64_t AFilePos,
                int32_t ALineNo) override {
    TTokenBlock& b = *FBlock;
    const uint32_t hash = TTextIndex::HashOf(AToken);
    const uint32_t local = FVocabulary.Find(AToken, ATokenType, hash);
    if (local == b.FirstNew + b.NewTypes()) {  // met for the first time
      b.Units.append(AToken);
      b.Ends.push_back(static_cast<uint32_t>(b.Units.size()));
      b.Hashes.push_back(hash);
      b.Types.push_back(ATokenType);
    }
    b.Entries.push_back({static_cast<int32_t>(local), static_cast<uint32_t>(AFilePos), ALineNo});
    if (b.Count() == kBlockTokens) HandOn(false);
  }
  void HandOn(bool ALast) {
    FBlock->Reads = FTokenizer.BlocksRead() - FReadsHanded;
    FReadsHanded = FTokenizer.BlocksRead();
    FBlock->Last = ALast;
    if (!FQueue.Put(FFile, std::move(FBlock))) {
      throw std::runtime_error("stopped");  // only ends this worker's file
    }
    if (!ALast) NextBlock();
  }

 private:
  void NextBlock() {
    FBlock = FQueue.Empty();
    FBlock->Clear(static_cast<uint32_t>(FVocabulary.Count()));
  }

  TBlockQueue& FQueue;
  const TCorpusTokenizer& FTokenizer;
  TFileVocabulary& FVocabulary;
  int32_t FFile;
  TBlockPtr FBlock;
  int64_t FReadsHanded = 0;
};

// Writes the sequence file's entries of the blocks added on a thread of its
// own, so that the calling thread only hands them on; what waits to be
// written stays under kWriteAhead.
class TEntryWriter {
 public:
  static constexpr size_t kWriteAhead = size_t{8} << 20;

  TEntryWriter(TSeqIndex& ASeqIndex, TBlockQueue& AQueue) : FSeqIndex(ASeqIndex), FQueue(AQueue) {}

  // Hands ABlock's entries on, to be written at AOffset (ReserveEntries);
  // raises the error of a write that failed.
  void Write(int64_t AOffset, TBlockPtr ABlock) {
    const size_t bytes = ABlock->Count() * sizeof(TSeqIndex::TEntry);
    std::unique_lock<std::mutex> guard(FLock);
    FWritten.wait(guard, [&] { return FError || FWaiting < kWriteAhead; });
    if (FError) std::rethrow_exception(FError);
    FWaiting += bytes;
    FJobs.push_back({AOffset, std::move(ABlock)});
    FReady.notify_one();
  }
  // Waits until everything handed on is written; raises the error of a
  // write that failed.
  void Finish() {
    std::unique_lock<std::mutex> guard(FLock);
    FDone = true;
    FReady.notify_one();
    FWritten.wait(guard, [&] { return FError || (FJobs.empty() && !FBusy); });
    if (FError) std::rethrow_exception(FError);
  }
  void Stop() {
    std::lock_guard<std::mutex> guard(FLock);
    FStopped = true;
    FReady.notify_one();
  }
  // The writer's thread: writes until Finish has nothing left, or Stop.
  void Run() {
    std::unique_lock<std::mutex> guard(FLock);
    for (;;) {
      FReady.wait(guard, [&] { return FStopped || FDone || !FJobs.empty(); });
      if (FStopped || FJobs.empty()) return;
      TJob job = std::move(FJobs.front());
      FJobs.pop_front();
      FBusy = true;
      guard.unlock();
      std::exception_ptr error;
      try {
        FSeqIndex.WriteEntries(job.Offset, job.Block->Entries.data(),
                               static_cast<int32_t>(job.Block->Count()));
      } catch (...) {
        error = std::current_exception();
      }
      const size_t bytes = job.Block->Count() * sizeof(TSeqIndex::TEntry);
      FQueue.GiveBack(std::move(job.Block));
      guard.lock();
      FBusy = false;
      FWaiting -= bytes;
      if (error) FError = error;
      FWritten.notify_one();
      if (error) return;
    }
  }

 private:
  struct TJob {
    int64_t Offset;
    TBlockPtr Block;
  };
  TSeqIndex& FSeqIndex;
  TBlockQueue& FQueue;
  std::mutex FLock;
  std::condition_variable FReady, FWritten;
  std::deque<TJob> FJobs;
  size_t FWaiting = 0;
  bool FBusy = false;
  bool FDone = false;
  bool FStopped = false;
  std::exception_ptr FError;
};

// Adds the types a block met first to the index, in the order the file met
// them, so that the types the index has not seen take their IDs in the order
// of their first occurrence, as on one thread; ALocals takes their tokens.
// The memory each look-up reads is fetched a few types ahead, so that the
// cache misses of several types overlap.
void AddTypes(TTextIndex& AIndex, const TTokenBlock& ABlock, std::vector<TIndexToken*>& ALocals) {
  constexpr size_t kBucketAhead = 12, kEntriesAhead = 6;
  const size_t types = ABlock.NewTypes();
  for (size_t i = 0; i < types; ++i) {
    if (i + kBucketAhead < types) AIndex.PrefetchBucket(ABlock.Hashes[i + kBucketAhead]);
    if (i + kEntriesAhead < types) AIndex.PrefetchEntries(ABlock.Hashes[i + kEntriesAhead]);
    ALocals.push_back(&AIndex.InternHashedToken(ABlock.Text(i), ABlock.Types[i], ABlock.Hashes[i]));
  }
}

}  // namespace

bool IndexFilesOnWorkers(TTextIndex& AIndex, int32_t AFirst, int32_t ALast,
                         const ConcordConfig& AConfig, TProgressForm* AForm, int AWorkers) {
  const int32_t files = ALast - AFirst + 1;
  if (files <= 0) return true;
  const int workers = std::max(1, std::min<int>(AWorkers, files));
  // Everything the workers read is taken here: the streams (whose reads are
  // locked) and a tokenizer each, made by the settings now in force.
  std::vector<TSynchroStream*> streams;
  for (int32_t f = AFirst; f <= ALast; ++f) streams.push_back(FileStreams[f].get());
  std::vector<std::unique_ptr<TCorpusTokenizer>> tokenizers;
  for (int w = 0; w < workers; ++w)
    tokenizers.push_back(std::make_unique<TCorpusTokenizer>(AConfig));
  std::vector<TFileVocabulary> vocabularies(static_cast<size_t>(workers));
  TBlockQueue queue(files);
  TSeqIndex& seqIndex = AIndex.SeqIndex();
  TEntryWriter writer(seqIndex, queue);
  bool started = false;
  // The workers read the files; from three on, one more writes the sequence
  // file. On two cores the calling thread writes it while the readers keep
  // both busy: a third busy thread would only take turns with them.
  const bool withWriter = workers >= 3;
  platform::RunWorkersBeside(
      workers + (withWriter ? 1 : 0),
      [&](int AWorker, std::stop_token) {
        if (AWorker == workers) return writer.Run();
        TCorpusTokenizer& tokenizer = *tokenizers[static_cast<size_t>(AWorker)];
        for (int32_t f = queue.TakeFile(); f >= 0; f = queue.TakeFile()) {
          try {
            TBlockSink sink(queue, tokenizer, vocabularies[static_cast<size_t>(AWorker)], f);
            tokenizer.TokenizeFile(*streams[static_cast<size_t>(f)], AFirst + f, sink, nullptr);
            sink.HandOn(true);
          } catch (...) {
            queue.Fail(f, std::current_exception());
          }
        }
      },
      [&](int AStarted) {
        struct TStop {
          TBlockQueue& Queue;
          TEntryWriter& Writer;
          ~TStop() {
            Queue.Stop();
            Writer.Stop();
          }
        } stop{queue, writer};
        started = AStarted > 0;
        if (!started) return;
        // Without a writer the entries are written here.
        const bool writing = withWriter && AStarted > workers;
        // The index's token of each local ID of the file being added.
        std::vector<TIndexToken*> locals;
        for (int32_t f = 0; f < files; ++f) {
          const int32_t file = AFirst + f;
          locals.clear();
          if (AForm) {
            AForm->SetProgressLabel(platform::Utf8ToUtf16(CorpusSourceName(CorpusFiles[file])));
            AForm->Repaint();
          }
          AIndex.AddFile(file);
          for (;;) {
            TBlockPtr block = queue.Take(f);
            if (AForm) AForm->AddProgress(static_cast<int>(block->Reads));
            AddTypes(AIndex, *block, locals);
            const bool last = block->Last;
            const auto count = static_cast<int32_t>(block->Count());
            if (writing) {
              AIndex.AddPostingsOf(block->Entries.data(), count, locals.data(), file);
              writer.Write(seqIndex.ReserveEntries(count, file), std::move(block));
            } else {
              AIndex.AddEntriesOf(block->Entries.data(), count, locals.data(), file);
              queue.GiveBack(std::move(block));
            }
            if (last) break;
          }
        }
        if (writing) writer.Finish();
      });
  return started;
}

}  // namespace tessary
