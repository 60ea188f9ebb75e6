/*
 * Computes XXH3-64 sums of the two index files and stores them in a sums file. That file holds a
 * 16-byte header, a record for the sequence file, one for the page file, and a trailing hash of
 * itself, all in the machine's byte order. A TIndexCheck owns two TCheckedFile objects; each keeps
 * one atomic bit per block, so reads on any thread and the background thread share the work. Every
 * mismatch goes through Fail, which keeps the first reason, tells the handler once and raises
 * EError. Attach must come before CheckRest or the background check, which read through the handle
 * Attach takes.
 */
#include "index/IndexChecksums.h"

#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/EError.h"
#include "platform/WorkerThreads.h"

namespace tessary {

namespace {

constexpr int64_t kBlockBytes = TFileSums::kBlockBytes;
// Blocks read at once when many are checked in a row.
constexpr int64_t kRunBlocks = 64;

// "ISUM" in UTF-16LE, like the magic of the index files.
constexpr char kSumsMagic[8] = {'I', 0, 'S', 0, 'U', 0, 'M', 0};
constexpr size_t kSumsHeader = 16;
constexpr size_t kFileHeader = 16;  // size and whole hash
// The largest file of sums that can belong to an index: a sequence file of
// 2^31 entries and a page file of 2^31 pages, 8 bytes a block.
constexpr int64_t kMaxSumsBytes = 48 << 20;

// Rounds up: 0 bytes give 0 blocks, 16384 give 1, 16385 give 2.
int64_t BlocksOf(int64_t ASize) { return (ASize + kBlockBytes - 1) / kBlockBytes; }

void Put(std::string& AOut, const void* AValue, size_t ASize) {
  AOut.append(static_cast<const char*>(AValue), ASize);
}

template <class T>
T Get(const std::string& AIn, size_t AAt) {
  T value;
  std::memcpy(&value, AIn.data() + AAt, sizeof value);
  return value;
}

// One file's record at AAt; AAt moves past it. False when it does not fit.
bool ReadFileSums(const std::string& AIn, size_t& AAt, size_t AEnd, TFileSums& AOut) {
  if (AEnd - AAt < kFileHeader) return false;
  AOut.Size = Get<int64_t>(AIn, AAt);
  AOut.Whole = Get<uint64_t>(AIn, AAt + 8);
  AAt += kFileHeader;
  // The size cap keeps BlocksOf and the resize within what a sums file of kMaxSumsBytes could
  // hold, so a damaged size cannot ask for a huge vector.
  if (AOut.Size < 0 || AOut.Size > kMaxSumsBytes / 8 * kBlockBytes) return false;
  const auto blocks = static_cast<size_t>(BlocksOf(AOut.Size));
  // Dividing the bytes left by 8 cannot overflow, where multiplying blocks by 8 could; e.g. Size
  // 40000 needs 3 blocks, so 24 bytes.
  if ((AEnd - AAt) / 8 < blocks) return false;
  AOut.Blocks.resize(blocks);
  std::memcpy(AOut.Blocks.data(), AIn.data() + AAt, blocks * 8);
  AAt += blocks * 8;
  return true;
}

void WriteFileSums(std::string& AOut, const TFileSums& ASums) {
  Put(AOut, &ASums.Size, 8);
  Put(AOut, &ASums.Whole, 8);
  Put(AOut, ASums.Blocks.data(), ASums.Blocks.size() * 8);
}

}  // namespace

std::optional<TFileSums> SumsOfFile(platform::File& AFile, std::stop_token AStop) {
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                       &XXH3_freeState);
  if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) return std::nullopt;
  TFileSums sums;
  std::vector<char> run(static_cast<size_t>(kRunBlocks * kBlockBytes));
  for (;;) {
    if (AStop.stop_requested()) return std::nullopt;
    // sums.Size is both the count so far and the next offset. For 2,000,000 bytes, the first read
    // of 1,048,576 gives 64 blocks. The second, short, read of 951,424 gives 59 blocks and ends
    // the loop, for 123 in all. A size that is a multiple of the run ends with a read of 0 that
    // adds nothing.
    const int64_t n = AFile.ReadAt(sums.Size, run.data(), run.size());
    if (n < 0) return std::nullopt;
    XXH3_64bits_update(state.get(), run.data(), static_cast<size_t>(n));
    for (int64_t at = 0; at < n; at += kBlockBytes)
      sums.Blocks.push_back(
          XXH3_64bits(run.data() + at, static_cast<size_t>(std::min(kBlockBytes, n - at))));
    sums.Size += n;
    // Reads come short only at the end of the file.
    if (n < static_cast<int64_t>(run.size())) break;
  }
  sums.Whole = XXH3_64bits_digest(state.get());
  return sums;
}

std::optional<TIndexSums> ReadIndexSums(const std::string& AFileName) {
  std::string in;
  if (platform::ReadOutsideFile(AFileName, in, kMaxSumsBytes) != platform::OutsideFile::Regular)
    return std::nullopt;
  if (in.size() < kSumsHeader + 8 || std::memcmp(in.data(), kSumsMagic, sizeof kSumsMagic) != 0)
    return std::nullopt;
  const size_t end = in.size() - 8;
  // The self-hash covers everything before the last 8 bytes and is compared before any field is
  // read.
  if (Get<uint64_t>(in, end) != XXH3_64bits(in.data(), end)) return std::nullopt;
  // Only version 1.0 with this block size is accepted; sums made with other blocks could not be
  // compared block by block.
  if (Get<uint16_t>(in, 8) != 1 || Get<uint16_t>(in, 10) != 0 ||
      Get<int32_t>(in, 12) != kBlockBytes)
    return std::nullopt;
  TIndexSums sums;
  size_t at = kSumsHeader;
  // The two records must fill the space up to the hash exactly; leftover bytes reject the file.
  if (!ReadFileSums(in, at, end, sums.Seq) || !ReadFileSums(in, at, end, sums.Page) || at != end)
    return std::nullopt;
  return sums;
}

bool WriteIndexSums(const std::string& AFileName, const TIndexSums& ASums) {
  std::string out(kSumsMagic, sizeof kSumsMagic);
  const uint16_t major = 1, minor = 0;
  const int32_t block = kBlockBytes;
  Put(out, &major, 2);
  Put(out, &minor, 2);
  Put(out, &block, 4);
  WriteFileSums(out, ASums.Seq);
  WriteFileSums(out, ASums.Page);
  const uint64_t self = XXH3_64bits(out.data(), out.size());
  Put(out, &self, 8);
  return platform::WriteFileAtomically(AFileName, out);
}

// ---- TCheckedFile ----

TCheckedFile::TCheckedFile(TIndexCheck& AOwner, TFileSums ASums)
    : FOwner(AOwner), FSums(std::move(ASums)) {
  const auto blocks = static_cast<int64_t>(FSums.Blocks.size());
  // One bit per block, rounded up to whole words: 130 blocks need 3. A file of no blocks starts
  // out all checked.
  const auto words = static_cast<size_t>((blocks + 63) / 64);
  FChecked = std::make_unique<std::atomic<uint64_t>[]>(words);
  for (size_t i = 0; i < words; ++i) FChecked[i].store(0, std::memory_order_relaxed);
  FLeft.store(blocks, std::memory_order_relaxed);
  FAllChecked.store(blocks == 0, std::memory_order_release);
}

void TCheckedFile::Attach(platform::File& AFile, const std::string& AFileName) {
  FFileName = AFileName;
  const int64_t size = AFile.Size();
  // A file of another size is not the one the sums were made of: no need to
  // read any of it to know.
  if (size != FSums.Size || static_cast<int64_t>(FSums.Blocks.size()) != BlocksOf(size))
    FOwner.Fail(AFileName);
  FOwnHandle = AFile.Duplicate();
}

void TCheckedFile::MarkChecked(int64_t ABlock) {
  // Block 70 is bit 6 of word 1. Only the thread whose fetch_or set the bit counts down, so FLeft
  // drops once per block even when two threads check it. The thread that takes FLeft from 1 to 0
  // sets FAllChecked.
  const uint64_t bit = uint64_t{1} << (ABlock % 64);
  const uint64_t before =
      FChecked[static_cast<size_t>(ABlock / 64)].fetch_or(bit, std::memory_order_acq_rel);
  if ((before & bit) == 0 && FLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
    FAllChecked.store(true, std::memory_order_release);
}

void TCheckedFile::CheckBlock(int64_t ABlock, const char* ABytes, int64_t ACount) {
  // Fail raises, so a block that differs is never marked checked.
  if (XXH3_64bits(ABytes, static_cast<size_t>(ACount)) != FSums.Blocks[static_cast<size_t>(ABlock)])
    FOwner.Fail(FFileName);
  MarkChecked(ABlock);
}

void TCheckedFile::Check(platform::File& AFile, int64_t APos, int64_t ACount) {
  FOwner.RaiseIfDamaged();
  if (AllChecked() || ACount <= 0 || APos < 0) return;
  // Bytes past the saved size are left out. E.g. APos 16000 and ACount 1000 give end 17000, so
  // blocks 0 and 1 are checked.
  const int64_t end = std::min(APos + ACount, FSums.Size);
  if (APos >= end) return;
  std::vector<char> run;
  CheckBlocks(AFile, APos / kBlockBytes, (end - 1) / kBlockBytes + 1, run);
}

void TCheckedFile::CheckBlocks(platform::File& AFile, int64_t AFirst, int64_t AEnd,
                               std::vector<char>& ARun) {
  for (int64_t first = AFirst; first < AEnd;) {
    if (IsChecked(first)) {
      ++first;
      continue;
    }
    // The blocks not checked yet that follow are read with it, in one read.
    int64_t last = first + 1;
    while (last < AEnd && last - first < kRunBlocks && !IsChecked(last)) ++last;
    const int64_t start = first * kBlockBytes;
    // The last block of a file is shorter, so the run stops at the saved size rather than at a
    // whole block.
    const int64_t count = std::min(last * kBlockBytes, FSums.Size) - start;
    ARun.resize(static_cast<size_t>(count));
    const int64_t n = AFile.ReadAt(start, ARun.data(), ARun.size());
    if (n < 0) {
      throw EError("Unable to read file \"" + FFileName + "\": " + std::strerror(AFile.Error()) +
                   ".");
    }
    // Shorter than when it was saved: cut since.
    if (n != count) FOwner.Fail(FFileName);
    for (int64_t b = first; b < last; ++b) {
      const int64_t at = (b - first) * kBlockBytes;
      CheckBlock(b, ARun.data() + at, std::min(kBlockBytes, count - at));
    }
    first = last;
  }
}

void TCheckedFile::CheckRest(platform::File& AFile, std::stop_token AStop) {
  FOwner.RaiseIfDamaged();
  if (AllChecked() || !AFile.IsOpen()) return;
  const auto blocks = static_cast<int64_t>(FSums.Blocks.size());
  std::vector<char> run;
  // Steps of kRunBlocks let AStop be heard between reads and end as soon as other threads have
  // checked the rest.
  for (int64_t first = 0; first < blocks && !AllChecked(); first += kRunBlocks) {
    if (AStop.stop_requested()) return;
    CheckBlocks(AFile, first, std::min(first + kRunBlocks, blocks), run);
  }
}

// ---- TIndexCheck ----

TIndexCheck::TIndexCheck(TIndexSums ASums)
    : FSeq(*this, std::move(ASums.Seq)), FPage(*this, std::move(ASums.Page)) {}

TIndexCheck::~TIndexCheck() {
  FBackground.request_stop();
  if (FBackground.joinable()) FBackground.join();
}

std::string TIndexCheck::Damage() const {
  std::lock_guard lock(FLock);
  return FDamage;
}

void TIndexCheck::RaiseIfDamaged() const {
  if (!Damaged()) return;
  throw EError(Damage());
}

void TIndexCheck::Fail(const std::string& AFileName) {
  // The handler is copied under the lock and called after it is released, so it may call Damage
  // without locking FLock twice; FTold lets it run at most once.
  std::function<void(const std::string&)> tell;
  std::string damage;
  {
    std::lock_guard lock(FLock);
    if (FDamage.empty()) {
      FDamage = "The index file \"" + AFileName +
                "\" is not the one saved with the workspace: it is damaged, or was changed "
                "since.";
      FDamaged.store(true, std::memory_order_release);
    }
    damage = FDamage;
    if (FOnDamage && !FTold) {
      FTold = true;
      tell = FOnDamage;
    }
  }
  if (tell) tell(damage);
  throw EError(damage);
}

void TIndexCheck::CheckAll() {
  // An empty stop_token never asks to stop, so both files are read to the end through the handles
  // Attach took.
  FSeq.CheckRest({});
  FPage.CheckRest({});
}

void TIndexCheck::CheckInBackground(std::function<void(const std::string&)> AOnDamage) {
  std::string damage;
  {
    std::lock_guard lock(FLock);
    FOnDamage = std::move(AOnDamage);
    if (!FDamage.empty() && !FTold && FOnDamage) {
      FTold = true;
      damage = FDamage;
    }
  }
  // Damage found before a handler was set is told here at once, and the method returns without
  // starting a thread.
  if (!damage.empty()) {
    std::function<void(const std::string&)> tell;
    {
      std::lock_guard lock(FLock);
      tell = FOnDamage;
    }
    tell(damage);
    return;
  }
  // A thread already started, or an index fully checked, needs no new thread.
  if (FBackground.joinable() || Complete()) return;
  try {
    FBackground = std::jthread([this](std::stop_token AStop) {
      platform::GiveWayToTheWindow();
      platform::ReadAfterOthers();
      try {
        FSeq.CheckRest(AStop);
        FPage.CheckRest(AStop);
      } catch (const std::exception&) {
        // Damage is told by Fail; a file that cannot be read is left to the
        // reads that need it.
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: each block is still checked when it is read.
  }
}

}  // namespace tessary
