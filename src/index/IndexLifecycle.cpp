#include "index/IndexLifecycle.h"

#include <unistd.h>

#include <filesystem>
#include <future>
#include <map>
#include <system_error>

#include "index/IndexChecksums.h"
#include "index/TokenPipeline.h"
#include "index/Tokenizer.h"
#include "platform/EError.h"
#include "platform/Folders.h"
#include "platform/TempFiles.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/Progress.h"
#include "textio/SharedFileStream.h"

namespace tessary {

// ---- Index life cycle ----

namespace {

// The window whose gauge IndexProgressCallback drives. It is set only for the
// length of one operation, so that no later call reaches a freed window.
TProgressForm* IndexForm = nullptr;

class TIndexFormScope {
 public:
  explicit TIndexFormScope(TProgressForm* AForm) : FOld(IndexForm) { IndexForm = AForm; }
  ~TIndexFormScope() { IndexForm = FOld; }
  TIndexFormScope(const TIndexFormScope&) = delete;
  TIndexFormScope& operator=(const TIndexFormScope&) = delete;

 private:
  TProgressForm* FOld;
};

// Sets a busy flag for the life of the scope and puts the old value back
// however the scope is left.
class TBusyFlagScope {
 public:
  explicit TBusyFlagScope(std::atomic<bool>& AFlag) : FFlag(AFlag), FOld(AFlag) { FFlag = true; }
  ~TBusyFlagScope() { FFlag = FOld; }
  TBusyFlagScope(const TBusyFlagScope&) = delete;
  TBusyFlagScope& operator=(const TBusyFlagScope&) = delete;

 private:
  std::atomic<bool>& FFlag;
  bool FOld;
};

void IndexProgressCallback(bool ASetup, int32_t AProgress) {
  if (!IndexForm) return;
  if (ASetup)
    IndexForm->SetMaxValue(AProgress);
  else
    IndexForm->SetProgress(AProgress);
}

bool IndexPOSMarked() { return Config->WordTag != wtNone; }

// Searches take a tag as standing before its word only for outside tags, so
// the pairs are counted the same way.
bool IndexPOSTagBefore() { return Config->WordTag == wtOutside && Config->wTagBefore; }

// The tokens of the corpus go straight into the text index.
class TTextIndexSink : public TTokenSink {
 public:
  explicit TTextIndexSink(TTextIndex& AIndex) : FIndex(AIndex) {}
  void AddFile(int32_t AFileIndex) override { FIndex.AddFile(AFileIndex); }
  void AddToken(std::u16string_view AToken, TIndexTokenType ATokenType, int32_t AFileInd,
                int64_t AFilePos, int32_t ALineNo) override {
    FIndex.AddToken(AToken, ATokenType, AFileInd, AFilePos, ALineNo);
  }

 private:
  TTextIndex& FIndex;
};

bool SameFile(const std::string& A, const std::string& B) {
  std::error_code ec;
  return std::filesystem::equivalent(A, B, ec) && !ec;
}

void DeleteIndexFile(const std::string& AFileName) {
  if (AFileName.empty()) return;
  std::error_code ec;
  std::filesystem::remove(AFileName, ec);
}

// After a failed move or copy: the index goes on where it was. Its own error
// is not the one to report, so it is dropped.
void ReopenTextIndex(const std::string& ASeqFile, const std::string& APageFile) {
  try {
    OpenTextIndex(ASeqFile, APageFile, nullptr);
  } catch (const std::exception&) {
  }
}

[[noreturn]] void RaiseIndexFileError(const char* AVerb, const std::string& AFrom,
                                      const std::string& ATo) {
  throw EError(std::string("Unable to ") + AVerb + " the index file " + AFrom + " to " + ATo + ".");
}

[[noreturn]] void RaiseFileIndexError(int32_t AFileIndex) {
  throw EError("List index out of bounds (" + std::to_string(AFileIndex) + ").");
}

int32_t LoadedFileCount() {
  return static_cast<int32_t>(std::min(CorpusFiles.size(), FileStreams.size()));
}

// Whether CorpusIndex was opened for reading only.
bool IndexReadOnly = false;

// The sums of an index file and what the file was when they were made.
struct THashed {
  platform::TFileStat Stat;
  std::optional<TFileSums> Sums;
};

// The sums made or read so far, by file name; they serve while their file is
// the same file, of the same size and times.
std::map<std::string, THashed>& KnownHashes() {
  static std::map<std::string, THashed> known;
  return known;
}

bool SameStat(const platform::TFileStat& A, const platform::TFileStat& B) {
  return A.Size == B.Size && A.ModifyTime == B.ModifyTime && A.ChangeTime == B.ChangeTime &&
         A.Device == B.Device && A.Inode == B.Inode;
}

std::optional<THashed> KnownHashOf(const std::string& AFile) {
  const auto it = KnownHashes().find(AFile);
  if (it == KnownHashes().end()) return std::nullopt;
  return it->second;
}

// The sums of an open index file now; AKnown, sums made before, when they
// still fit the file. No sums when the file cannot be read or changed
// meanwhile.
THashed HashIndexFile(platform::File& AFile, const std::optional<THashed>& AKnown) {
  THashed made;
  if (!AFile.IsOpen() || !AFile.Stat(made.Stat)) return made;
  if (AKnown && AKnown->Sums && SameStat(AKnown->Stat, made.Stat)) return *AKnown;
  made.Sums = SumsOfFile(AFile);
  platform::TFileStat after;
  if (!AFile.Stat(after) || !SameStat(after, made.Stat)) made.Sums.reset();
  return made;
}

// An index file opened to be hashed: a regular file, opened without waiting
// (a pipe is never waited for) and never through a link; not open otherwise.
platform::File OpenToHash(const std::string& AFile) {
  platform::File f;
  f.OpenNoFollow(AFile, false);
  return f;
}

// The sums of both files, each on a thread of its own.
std::pair<THashed, THashed> HashIndexFiles(platform::File& ASeq, platform::File& APage,
                                           const std::string& ASeqFile,
                                           const std::string& APageFile) {
  // Where the system has no thread to spare, the two are hashed in turn.
  auto page = std::async(std::launch::async | std::launch::deferred,
                         [&] { return HashIndexFile(APage, KnownHashOf(APageFile)); });
  const THashed seq = HashIndexFile(ASeq, KnownHashOf(ASeqFile));
  return {seq, page.get()};
}

void RememberHashes(const std::string& ASeqFile, const std::string& APageFile,
                    const std::pair<THashed, THashed>& AHashes) {
  if (AHashes.first.Sums) KnownHashes()[ASeqFile] = AHashes.first;
  if (AHashes.second.Sums) KnownHashes()[APageFile] = AHashes.second;
}

std::optional<uint64_t> WholeOf(const THashed& AHashed) {
  if (!AHashed.Sums) return std::nullopt;
  return AHashed.Sums->Whole;
}

// The file of the two whose hash is not the one expected; empty when both are.
std::string UnexpectedIndexFile(const std::string& ASeqFile, const std::string& APageFile,
                                const std::pair<THashed, THashed>& AHashes,
                                const TIndexHashes& AExpected) {
  if (WholeOf(AHashes.first) != AExpected.Seq) return ASeqFile;
  if (WholeOf(AHashes.second) != AExpected.Page) return APageFile;
  return {};
}

[[noreturn]] void RaiseUnexpectedIndexFile(const std::string& AFile) {
  throw EError("The index file \"" + AFile +
               "\" is not the one saved with the workspace: it is damaged, or was changed "
               "since.");
}

// The sums kept in ASumsFile, when they are those of the files the workspace
// saved (their whole hashes are the ones it keeps).
std::optional<TIndexSums> SavedSums(const std::string& ASumsFile, const TIndexHashes& AExpected) {
  if (ASumsFile.empty()) return std::nullopt;
  std::optional<TIndexSums> sums = ReadIndexSums(ASumsFile);
  if (!sums || sums->Seq.Whole != AExpected.Seq || sums->Page.Whole != AExpected.Page)
    return std::nullopt;
  return sums;
}

// What the file is now, for sums read from a file rather than made from it.
void RememberSums(const std::string& AFile, TFileSums ASums) {
  platform::File f = OpenToHash(AFile);
  THashed hashed;
  if (f.Stat(hashed.Stat)) {
    hashed.Sums = std::move(ASums);
    KnownHashes()[AFile] = std::move(hashed);
  }
}

// Index files and the other temporary files of a run that was killed stay in
// its folder; once its lock is free, the next start removes them.
const TModuleRegistration kStaleTempFiles(
    TModuleStage::GlobalState, [] { platform::RemoveStaleTempFolders(); }, nullptr);

}  // namespace

void CreateTextIndex() {
  if (CorpusIndex) return;
  IndexReadOnly = false;
  const bool temporary = !HasWorkspace();
  // Temporary files are used on the descriptors they were made with, never
  // opened again by name.
  platform::File pageFile, seqFile;
  if (temporary) {
    PageIndexFile = platform::CreateRunTempFile("PGX", pageFile);
    try {
      SeqIndexFile = platform::CreateRunTempFile("SQX", seqFile);
    } catch (...) {
      DeleteIndexFile(PageIndexFile);
      PageIndexFile.clear();
      throw;
    }
  } else {
    PageIndexFile = WorkspaceFileName("PAGE_IDX");
    SeqIndexFile = WorkspaceFileName("SEQ_IDX");
  }
  try {
    if (temporary) {
      CorpusIndex = std::make_unique<TTextIndex>(std::move(pageFile), std::move(seqFile),
                                                 IndexPOSMarked(), IndexPOSTagBefore());
    } else {
      CorpusIndex = std::make_unique<TTextIndex>(PageIndexFile, SeqIndexFile, IndexPOSMarked(),
                                                 IndexPOSTagBefore(), fmCreate);
    }
  } catch (...) {
    if (temporary) {
      DeleteIndexFile(PageIndexFile);
      DeleteIndexFile(SeqIndexFile);
      PageIndexFile.clear();
      SeqIndexFile.clear();
    }
    throw;
  }
}

void OpenTextIndex(const std::string& ASeqFile, const std::string& APageFile, TProgressForm* AForm,
                   const std::optional<TIndexHashes>& AExpected, const std::string& ASumsFile) {
  if (CorpusIndex) {
    // Reopening the index's own files must not delete them first.
    const bool same = SameFile(SeqIndexFile, ASeqFile) || SameFile(PageIndexFile, APageFile);
    CloseTextIndex(!HasWorkspace() && !same);
  }
  TIndexFormScope form(AForm);
  SeqIndexFile = ASeqFile;
  PageIndexFile = APageFile;
  // A workspace on a read-only disk is used as it is.
  const bool readOnly =
      ::access(APageFile.c_str(), W_OK) != 0 || ::access(ASeqFile.c_str(), W_OK) != 0;
  // With the sums of the saved index, each block is checked when it is first
  // read. Without them both files are hashed whole, once the index has
  // opened them: a folder, pipe or device, or a size the header cannot have,
  // is refused at once and never read.
  std::shared_ptr<TIndexCheck> check;
  std::optional<TIndexSums> sums;
  if (AExpected) sums = SavedSums(ASumsFile, *AExpected);
  if (sums) check = std::make_shared<TIndexCheck>(*sums);
  CorpusIndex = std::make_unique<TTextIndex>(
      APageFile, ASeqFile, IndexPOSMarked(), IndexPOSTagBefore(),
      readOnly ? fmOpenRead : fmOpenReadWrite, IndexProgressCallback, check);
  if (AExpected && !check) {
    platform::File seq = OpenToHash(ASeqFile), page = OpenToHash(APageFile);
    const std::pair<THashed, THashed> hashes = HashIndexFiles(seq, page, ASeqFile, APageFile);
    if (const std::string file = UnexpectedIndexFile(ASeqFile, APageFile, hashes, *AExpected);
        !file.empty()) {
      CorpusIndex.reset();
      RaiseUnexpectedIndexFile(file);
    }
    RememberHashes(ASeqFile, APageFile, hashes);
    // The next opening checks block by block. A folder that cannot be
    // written (a read-only disk) keeps no sums: its files are hashed whole
    // each time.
    if (!ASumsFile.empty() && !readOnly)
      WriteIndexSums(ASumsFile, {*hashes.first.Sums, *hashes.second.Sums});
  } else if (sums) {
    RememberSums(ASeqFile, std::move(sums->Seq));
    RememberSums(APageFile, std::move(sums->Page));
  }
  IndexReadOnly = readOnly;
  EnsurePOSPairs(AForm);
}

bool TextIndexReadOnly() { return CorpusIndex && IndexReadOnly; }

std::optional<TIndexHashes> TextIndexHashes(const std::string& ASeqFile,
                                            const std::string& APageFile,
                                            const std::string& ASumsFile) {
  if (!CorpusIndex || !SameFile(SeqIndexFile, ASeqFile) || !SameFile(PageIndexFile, APageFile))
    return std::nullopt;
  try {
    if (!IndexReadOnly) CorpusIndex->Flush();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  platform::File seq = OpenToHash(ASeqFile), page = OpenToHash(APageFile);
  const std::pair<THashed, THashed> hashes = HashIndexFiles(seq, page, ASeqFile, APageFile);
  if (!hashes.first.Sums || !hashes.second.Sums) return std::nullopt;
  RememberHashes(ASeqFile, APageFile, hashes);
  // Sums that cannot be written only cost the next opening time: it hashes
  // the files whole.
  if (!ASumsFile.empty()) WriteIndexSums(ASumsFile, {*hashes.first.Sums, *hashes.second.Sums});
  return TIndexHashes{hashes.first.Sums->Whole, hashes.second.Sums->Whole};
}

std::string TextIndexDamage() {
  return CorpusIndex && CorpusIndex->Check() ? CorpusIndex->Check()->Damage() : std::string();
}

void CheckTextIndexInBackground(std::function<void(const std::string& AReason)> AOnDamage) {
  if (CorpusIndex && CorpusIndex->Check())
    CorpusIndex->Check()->CheckInBackground(std::move(AOnDamage));
}

void CloseTextIndex(bool ADiscard) {
  if (!CorpusIndex) return;
  {
    // Gone from CorpusIndex before the flush, so that a failing flush leaves
    // no index behind.
    std::unique_ptr<TTextIndex> index = std::move(CorpusIndex);
    if (!ADiscard) index->Flush();
  }
  if (ADiscard) {
    DeleteIndexFile(SeqIndexFile);
    DeleteIndexFile(PageIndexFile);
    SeqIndexFile.clear();
    PageIndexFile.clear();
  }
}

namespace {

// Flushes and closes the index, moves or copies its two files to the names
// given and opens it there. Moves and copies replace their targets and leave a
// file moved or copied onto itself as it is, so nothing is deleted first.
void TransferTextIndexFiles(bool ACopy, const std::string& ASeqFile, const std::string& APageFile) {
  if (!CorpusIndex) return;  // nothing to move or copy
  const std::string seqFile = SeqIndexFile;
  const std::string pageFile = PageIndexFile;
  const char* const verb = ACopy ? "copy" : "move";
  auto transfer = ACopy ? platform::CopyFile : platform::MoveFile;
  // The files are opened again without their sums: what no read has checked
  // yet is checked now, so that nothing unchecked passes on.
  if (TIndexCheck* check = CorpusIndex->Check()) check->CheckAll();
  CloseTextIndex(false);
  if (!transfer(seqFile, ASeqFile)) {
    ReopenTextIndex(seqFile, pageFile);
    RaiseIndexFileError(verb, seqFile, ASeqFile);
  }
  if (!transfer(pageFile, APageFile)) {
    // Undo the sequence file: without its page file it would only be
    // mistaken for an index.
    if (!ACopy)
      platform::MoveFile(ASeqFile, seqFile);
    else if (!SameFile(seqFile, ASeqFile))
      DeleteIndexFile(ASeqFile);
    ReopenTextIndex(seqFile, pageFile);
    RaiseIndexFileError(verb, pageFile, APageFile);
  }
  OpenTextIndex(ASeqFile, APageFile, nullptr);
}

}  // namespace

void MoveTextIndexFiles(const std::string& ASeqFile, const std::string& APageFile) {
  TransferTextIndexFiles(false, ASeqFile, APageFile);
}

void CopyTextIndexFiles(const std::string& ASeqFile, const std::string& APageFile) {
  TransferTextIndexFiles(true, ASeqFile, APageFile);
}

void EnsurePOSPairs(TProgressForm* AForm) {
  TIndexFormScope form(AForm);
  if (CorpusIndex && Config->WordTag != wtNone && !CorpusIndex->POSPairsCollected())
    CorpusIndex->CollectPOSPairs(IndexProgressCallback);
}

void IndexCorpusFiles(int32_t AFirst, int32_t ALast, TProgressForm* AForm) {
  TBusyFlagScope busy(BusyIndexing);
  if (!CorpusIndex) throw EError("The text index is not open.");
  if (AFirst < 0) RaiseFileIndexError(AFirst);
  if (ALast >= LoadedFileCount()) RaiseFileIndexError(ALast);
  // A new index (after a failed indexing discarded the old one) takes the
  // files before the range as well, so that none of them looks empty.
  AFirst = std::min(AFirst, CorpusIndex->SeqIndex().FilesCount());

  int64_t blocks = 0;
  for (int32_t f = AFirst; f <= ALast; ++f)
    blocks += (FileStreams[f]->StreamSize() + TCorpusTokenizer::kBlockBytes - 1) /
              TCorpusTokenizer::kBlockBytes;
  if (AForm) {
    AForm->SetMinValue(0);
    AForm->SetMaxValue(static_cast<int>(std::min<int64_t>(blocks, INT_MAX)));
  }
  THourglass hourglass;
  if (AForm) AForm->Show();
  try {
    // Files are read side by side by tokenizers on every core; their tokens
    // reach the index in corpus order all the same.
    const int cores = platform::CoresForWork();
    if (cores < 2 || !IndexFilesOnWorkers(*CorpusIndex, AFirst, ALast, *Config, AForm,
                                          std::min(cores, ALast - AFirst + 1))) {
      for (int32_t f = AFirst; f <= ALast; ++f) IndexCorpusFile(f, AForm);
    }
    if (CorpusIndex->POSMarked() && !CorpusIndex->POSPairsCollected()) EnsurePOSPairs(AForm);
    CorpusIndex->Flush();
  } catch (...) {
    // Half an index must not pass for the corpus's index.
    CloseTextIndex(true);
    throw;
  }
}

void IndexCorpusFile(int32_t AFileIndex, TProgressForm* AForm) {
  if (!CorpusIndex) throw EError("The text index is not open.");
  if (AFileIndex < 0 || AFileIndex >= LoadedFileCount()) RaiseFileIndexError(AFileIndex);
  if (AForm) {
    AForm->SetProgressLabel(platform::Utf8ToUtf16(CorpusSourceName(CorpusFiles[AFileIndex])));
    AForm->Repaint();
  }
  TTextIndexSink sink(*CorpusIndex);
  auto tokenizer = std::make_unique<TCorpusTokenizer>(*Config);
  tokenizer->TokenizeFile(*FileStreams[AFileIndex], AFileIndex, sink, AForm);
}

void BuildTextIndex() {
  std::unique_ptr<TProgressForm> form = CreateSimpleProgress(u"Building index");
  IndexCorpusFiles(0, static_cast<int32_t>(CorpusFiles.size()) - 1, form.get());
}

bool ConfirmIndexRebuild() {
  if (CorpusFiles.empty()) return true;
  return MsgYesNo(u"The text index will be rebuild. Do you want to continue?", true);
}

}  // namespace tessary
