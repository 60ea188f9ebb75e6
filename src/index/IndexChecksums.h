// The checksums that keep a damaged index from being used. A saved workspace
// keeps the hash of each whole index file; beside the index files a file of
// their own ("ISUM", docs/formats.md) keeps the hash of every block of 16 KiB
// of both. An index opened with those sums checks each block the first time
// anything of it is read, so that opening a big index costs no more than the
// blocks it reads, and no byte that differs from the saved index is ever used;
// the blocks nobody has read yet can be checked on a thread in the
// background, so that damage anywhere is found soon all the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/File.h"

namespace tessary {

// The hashes of one index file: of all its bytes, and of each block of
// kBlockBytes (the last one shorter), all XXH3-64.
struct TFileSums {
  static constexpr int64_t kBlockBytes = 16384;
  int64_t Size = 0;
  uint64_t Whole = 0;
  std::vector<uint64_t> Blocks;
  bool operator==(const TFileSums&) const = default;
};

// The sums of an open file, in one pass over it; nothing when a read fails or
// AStop asks to stop.
std::optional<TFileSums> SumsOfFile(platform::File& AFile, std::stop_token AStop = {});

// The sums of the sequence file and of the page file, as one file keeps them.
struct TIndexSums {
  TFileSums Seq;
  TFileSums Page;
};
// Reads the file of sums; nothing when it is missing, no regular file, of
// another version, or damaged (it ends with a hash of itself).
std::optional<TIndexSums> ReadIndexSums(const std::string& AFileName);
// Writes it beside AFileName and renames it over that; false on failure.
bool WriteIndexSums(const std::string& AFileName, const TIndexSums& ASums);

class TIndexCheck;

// The check of one index file against its sums. Safe for several threads:
// a block is marked checked once, and two threads that read it at once both
// check it.
class TCheckedFile {
 public:
  TCheckedFile(TIndexCheck& AOwner, TFileSums ASums);
  TCheckedFile(const TCheckedFile&) = delete;
  TCheckedFile& operator=(const TCheckedFile&) = delete;

  // The index file AFileName has been opened as AFile: it must be of the
  // size the sums were made of. Keeps a handle of its own on the file for
  // the check in the background.
  void Attach(platform::File& AFile, const std::string& AFileName);
  // Before bytes APos to APos + ACount - 1 of the file are used: each block
  // they touch that was not checked yet is read and compared with its sum.
  // Damage, here or found before in either file, raises EError naming the
  // file.
  void Check(platform::File& AFile, int64_t APos, int64_t ACount);
  // Before the file is changed, every block not checked yet is checked:
  // from then on the file is this program's own work, and its sums no
  // longer hold.
  void CheckAll(platform::File& AFile) { CheckRest(AFile, {}); }
  // Checks the blocks not checked yet, through the handle taken by Attach;
  // stops early when AStop asks.
  void CheckRest(std::stop_token AStop) { CheckRest(FOwnHandle, AStop); }
  bool AllChecked() const { return FAllChecked.load(std::memory_order_acquire); }

 private:
  void CheckRest(platform::File& AFile, std::stop_token AStop);
  bool IsChecked(int64_t ABlock) const {
    return (FChecked[static_cast<size_t>(ABlock / 64)].load(std::memory_order_acquire) >>
            (ABlock % 64)) &
           1;
  }
  // Checks the blocks AFirst to AEnd - 1 that are not checked yet, reading
  // each run of them at once into ARun.
  void CheckBlocks(platform::File& AFile, int64_t AFirst, int64_t AEnd, std::vector<char>& ARun);
  // Compares block ABlock, whose bytes are ABytes, with its sum; marks it.
  void CheckBlock(int64_t ABlock, const char* ABytes, int64_t ACount);
  void MarkChecked(int64_t ABlock);

  TIndexCheck& FOwner;
  const TFileSums FSums;
  std::string FFileName;
  platform::File FOwnHandle;
  std::unique_ptr<std::atomic<uint64_t>[]> FChecked;
  std::atomic<int64_t> FLeft;
  std::atomic<bool> FAllChecked{false};
};

// The check of both files of one index. The index and its two files share
// it; the first damage found refuses every later read of either file.
class TIndexCheck {
 public:
  explicit TIndexCheck(TIndexSums ASums);
  // Stops the check in the background and waits for it.
  ~TIndexCheck();
  TIndexCheck(const TIndexCheck&) = delete;
  TIndexCheck& operator=(const TIndexCheck&) = delete;

  TCheckedFile& Seq() { return FSeq; }
  TCheckedFile& Page() { return FPage; }
  // The two files for the index's files to hold; they keep the check alive.
  static std::shared_ptr<TCheckedFile> SeqOf(const std::shared_ptr<TIndexCheck>& ACheck) {
    return std::shared_ptr<TCheckedFile>(ACheck, &ACheck->FSeq);
  }
  static std::shared_ptr<TCheckedFile> PageOf(const std::shared_ptr<TIndexCheck>& ACheck) {
    return std::shared_ptr<TCheckedFile>(ACheck, &ACheck->FPage);
  }

  // Why the index is refused; empty while no damage was found.
  std::string Damage() const;
  bool Damaged() const { return FDamaged.load(std::memory_order_acquire); }
  // Raises the damage found before, if any.
  void RaiseIfDamaged() const;
  // Records damage of AFileName (the first found is the one kept), tells the
  // handler of CheckInBackground and raises it.
  [[noreturn]] void Fail(const std::string& AFileName);
  // Checks every block of both files, in the caller's thread.
  void CheckAll();
  // Checks the blocks not read yet on a thread of its own, at the lowest
  // priority for the disk; AOnDamage is called (on that thread, or on the
  // thread that read the damage) once damage is found, with the reason. Damage
  // found before is told at once.
  void CheckInBackground(std::function<void(const std::string&)> AOnDamage);
  // Whether every block of both files has been checked.
  bool Complete() const { return FSeq.AllChecked() && FPage.AllChecked(); }

 private:
  TCheckedFile FSeq;
  TCheckedFile FPage;
  mutable std::mutex FLock;
  std::string FDamage;
  std::atomic<bool> FDamaged{false};
  std::function<void(const std::string&)> FOnDamage;
  bool FTold = false;
  // Last: stopped and joined before anything it uses goes.
  std::jthread FBackground;
};

}  // namespace tessary
