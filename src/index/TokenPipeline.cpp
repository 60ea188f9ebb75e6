#include "index/TokenPipeline.h"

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

// Tokens a block of a file holds at most, and blocks a file may have read
// ahead of the one being added: so little that the tokens waiting take a few
// megabytes at most, enough that a worker seldom waits.
constexpr size_t kBlockTokens = 4096;
constexpr size_t kBlocksAhead = 2;

// Tokens of one file as its tokenizer gave them, one after another.
struct TTokenBlock {
  std::u16string Units;  // the texts, one after another
  std::vector<uint32_t> Ends;
  std::vector<uint32_t> Hashes;
  std::vector<TIndexTokenType> Types;
  std::vector<int64_t> Positions;
  std::vector<int32_t> Lines;
  // Blocks the tokenizer read while this block's tokens came; the file's
  // last block ends it.
  int64_t Reads = 0;
  bool Last = false;

  size_t Count() const { return Types.size(); }
  std::u16string_view Text(size_t i) const {
    const size_t start = i == 0 ? 0 : Ends[i - 1];
    return std::u16string_view(Units).substr(start, Ends[i] - start);
  }
  void Clear() {
    Units.clear();
    Ends.clear();
    Hashes.clear();
    Types.clear();
    Positions.clear();
    Lines.clear();
    Reads = 0;
    Last = false;
  }
};

using TBlockPtr = std::unique_ptr<TTokenBlock>;

// The blocks on their way from the workers to the calling thread. Each file
// has one reader and one taker, which wait only for each other.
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
        b->Clear();
        return b;
      }
    }
    return std::make_unique<TTokenBlock>();
  }
  // Hands a block of file AFile on, waiting while the file has enough read
  // ahead; false when all stop.
  bool Put(int32_t AFile, TBlockPtr ABlock) {
    TFile& f = FFiles[static_cast<size_t>(AFile)];
    std::unique_lock<std::mutex> guard(FLock);
    f.Taken.wait(guard, [&] { return FStopped || f.Ready.size() < kBlocksAhead; });
    if (FStopped) return false;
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
  // The next block of AFile, waiting for it; raises the file's error.
  TBlockPtr Take(int32_t AFile) {
    TFile& f = FFiles[static_cast<size_t>(AFile)];
    std::unique_lock<std::mutex> guard(FLock);
    f.Put.wait(guard, [&] { return !f.Ready.empty() || f.Error; });
    if (f.Ready.empty()) std::rethrow_exception(f.Error);
    TBlockPtr b = std::move(f.Ready.front());
    f.Ready.pop_front();
    f.Taken.notify_one();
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
  int32_t FNextFile = 0;
  bool FStopped = false;
};

// Gathers a file's tokens into blocks and hands each on when it is full.
class TBlockSink : public TTokenSink {
 public:
  TBlockSink(TBlockQueue& AQueue, const TCorpusTokenizer& ATokenizer, int32_t AFile)
      : FQueue(AQueue), FTokenizer(ATokenizer), FFile(AFile), FBlock(AQueue.Empty()) {}

  void AddFile(int32_t) override {}
  void AddToken(std::u16string_view AToken, TIndexTokenType ATokenType, int32_t, int64_t AFilePos,
                int32_t ALineNo) override {
    TTokenBlock& b = *FBlock;
    b.Units.append(AToken);
    b.Ends.push_back(static_cast<uint32_t>(b.Units.size()));
    b.Hashes.push_back(TTextIndex::HashOf(AToken));
    b.Types.push_back(ATokenType);
    b.Positions.push_back(AFilePos);
    b.Lines.push_back(ALineNo);
    if (b.Count() == kBlockTokens) HandOn(false);
  }
  // False when all stop.
  bool HandOn(bool ALast) {
    FBlock->Reads = FTokenizer.BlocksRead() - FReadsHanded;
    FReadsHanded = FTokenizer.BlocksRead();
    FBlock->Last = ALast;
    if (!FQueue.Put(FFile, std::move(FBlock))) {
      throw std::runtime_error("stopped");  // only ends this worker's file
    }
    if (!ALast) FBlock = FQueue.Empty();
    return true;
  }

 private:
  TBlockQueue& FQueue;
  const TCorpusTokenizer& FTokenizer;
  int32_t FFile;
  TBlockPtr FBlock;
  int64_t FReadsHanded = 0;
};

// Adds a block's tokens to the index; the memory each token's look-up reads
// is fetched a few tokens ahead, so that the cache misses of several tokens
// overlap.
void AddBlock(TTextIndex& AIndex, const TTokenBlock& ABlock, int32_t AFile) {
  constexpr size_t kBucketAhead = 12, kEntriesAhead = 6, kTokenAhead = 3;
  const size_t n = ABlock.Count();
  for (size_t i = 0; i < n; ++i) {
    if (i + kBucketAhead < n) AIndex.PrefetchBucket(ABlock.Hashes[i + kBucketAhead]);
    if (i + kEntriesAhead < n) AIndex.PrefetchEntries(ABlock.Hashes[i + kEntriesAhead]);
    if (i + kTokenAhead < n) {
      const size_t k = i + kTokenAhead;
      AIndex.PrefetchToken(ABlock.Text(k), ABlock.Types[k], ABlock.Hashes[k]);
    }
    AIndex.AddHashedToken(ABlock.Text(i), ABlock.Types[i], ABlock.Hashes[i], AFile,
                          ABlock.Positions[i], ABlock.Lines[i]);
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
  TBlockQueue queue(files);
  bool started = false;
  platform::RunWorkersBeside(
      workers,
      [&](int AWorker, std::stop_token) {
        TCorpusTokenizer& tokenizer = *tokenizers[static_cast<size_t>(AWorker)];
        for (int32_t f = queue.TakeFile(); f >= 0; f = queue.TakeFile()) {
          try {
            TBlockSink sink(queue, tokenizer, f);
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
          ~TStop() { Queue.Stop(); }
        } stop{queue};
        started = AStarted > 0;
        if (!started) return;
        for (int32_t f = 0; f < files; ++f) {
          const int32_t file = AFirst + f;
          if (AForm) {
            AForm->SetProgressLabel(platform::Utf8ToUtf16(CorpusSourceName(CorpusFiles[file])));
            AForm->Repaint();
          }
          AIndex.AddFile(file);
          for (;;) {
            TBlockPtr block = queue.Take(f);
            if (AForm) AForm->AddProgress(static_cast<int>(block->Reads));
            AddBlock(AIndex, *block, file);
            const bool last = block->Last;
            queue.GiveBack(std::move(block));
            if (last) break;
          }
        }
      });
  return started;
}

}  // namespace tessary
