// The life of the one corpus index: creating it on new files, opening a saved
// one, closing it, moving or copying its two files, and indexing the loaded
// corpus files into it with the tokenizer.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "index/TextIndex.h"
#include "settings/Config.h"

namespace tessary {

class TProgressForm;

// ---- Index life cycle ----

// Makes CorpusIndex on new, empty files when there is none: the workspace's
// "PAGE_IDX" and "SEQ_IDX" files while a workspace is open, else new temporary
// files.
void CreateTextIndex();
// The 64-bit XXH3 hashes of the bytes of the two index files.
struct TIndexHashes {
  uint64_t Seq = 0;
  uint64_t Page = 0;
  bool operator==(const TIndexHashes&) const = default;
};

// Opens the index files of a saved index as CorpusIndex, closing the one open
// before (discarding its files unless a workspace is open); then makes sure the
// part-of-speech pairs are counted. AForm shows the progress; it may be null.
// Files that cannot be written (a workspace on a read-only disk) are opened
// for reading only.
//
// With AExpected, the files must be those whose hashes these are: a file
// damaged anywhere, or changed since the hashes were taken, is refused with
// EError naming it. When ASumsFile holds the block sums of those very files
// (TextIndexHashes wrote it with them), each block is checked the first time
// it is read, so that opening costs only what is read; damage found then, or
// later by any read or by CheckTextIndexInBackground, refuses every read of
// the index from then on. Otherwise both files are hashed whole before the
// index is used, and ASumsFile is written for the next opening.
//
// Either way a folder, pipe or device, or a file whose size its header
// cannot have, is refused at once, before anything of it is hashed.
void OpenTextIndex(const std::string& ASeqFile, const std::string& APageFile, TProgressForm* AForm,
                   const std::optional<TIndexHashes>& AExpected = std::nullopt,
                   const std::string& ASumsFile = {});
// Whether CorpusIndex was opened for reading only.
bool TextIndexReadOnly();
// The hashes of the index files ASeqFile and APageFile as they are on disk,
// CorpusIndex flushed first when they are its files; with ASumsFile, the
// block sums of both are written there for the next opening (when they can
// be). Nothing when CorpusIndex is not of those files or one cannot be read.
// Sums made before (when the index was opened) serve again while
// their file's size, times and identity are the same.
std::optional<TIndexHashes> TextIndexHashes(const std::string& ASeqFile,
                                            const std::string& APageFile,
                                            const std::string& ASumsFile = {});
// Why CorpusIndex is refused: the damage its check found; empty when none was
// found (or it has no check).
std::string TextIndexDamage();
// Checks the blocks of CorpusIndex that no read has checked yet, on a thread
// of its own that gives way to every other reader of the disk; AOnDamage is
// called, on whatever thread finds it, when damage is found (at once when it
// was found before). Nothing when CorpusIndex has no sums to check.
void CheckTextIndexInBackground(std::function<void(const std::string& AReason)> AOnDamage);
// Flushes (unless ADiscard) and frees CorpusIndex. With ADiscard the two index
// files are deleted and their names emptied.
void CloseTextIndex(bool ADiscard);
// Closes the index, moves its two files to the names given (replacing files of
// those names) and opens it there. A file moved onto itself stays as it is.
// When a move fails, the index is opened again where it was and EError is
// raised.
void MoveTextIndexFiles(const std::string& ASeqFile, const std::string& APageFile);
// The same with copies: the original files stay, and the index is opened from
// the copies.
void CopyTextIndexFiles(const std::string& ASeqFile, const std::string& APageFile);
// Counts the part-of-speech pairs when the corpus has tags and they are not
// counted yet. AForm shows the progress; it may be null.
void EnsurePOSPairs(TProgressForm* AForm);
// Tokenizes the corpus files AFirst to ALast into CorpusIndex and flushes it,
// under the hourglass, with AForm (may be null) shown. An index that holds
// fewer files than AFirst takes the files before AFirst as well. On a failure
// the half-built index is discarded (CorpusIndex none, its files deleted) and
// the error raised, so that the corpus does not look indexed.
void IndexCorpusFiles(int32_t AFirst, int32_t ALast, TProgressForm* AForm);
// Tokenizes one file into CorpusIndex.
void IndexCorpusFile(int32_t AFileIndex, TProgressForm* AForm);
// Indexes every loaded corpus file under a progress window "Building index".
void BuildTextIndex();
// Asks before a settings change that forces the index to be rebuilt; true
// without asking when no corpus file is loaded.
bool ConfirmIndexRebuild();

}  // namespace tessary
