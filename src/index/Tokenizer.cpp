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
  explicit TBusyFlagScope(bool& AFlag) : FFlag(AFlag), FOld(AFlag) { FFlag = true; }
  ~TBusyFlagScope() { FFlag = FOld; }
  TBusyFlagScope(const TBusyFlagScope&) = delete;
  TBusyFlagScope& operator=(const TBusyFlagScope&) = delete;

 private:
  bool& FFlag;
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

// Index files and the other temporary files of a run that was killed stay in
// its folder; once its lock is free, the next start removes them.
const TModuleRegistration kStaleTempFiles(
    TModuleStage::GlobalState, [] { platform::RemoveStaleTempFolders(); }, nullptr);

}  // namespace

void CreateTextIndex() {
  if (CorpusIndex) return;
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

void OpenTextIndex(const std::string& ASeqFile, const std::string& APageFile,
                   TProgressForm* AForm) {
  if (CorpusIndex) {
    // Reopening the index's own files must not delete them first.
    const bool same = SameFile(SeqIndexFile, ASeqFile) || SameFile(PageIndexFile, APageFile);
    CloseTextIndex(!HasWorkspace() && !same);
  }
  TIndexFormScope form(AForm);
  SeqIndexFile = ASeqFile;
  PageIndexFile = APageFile;
  CorpusIndex =
      std::make_unique<TTextIndex>(APageFile, ASeqFile, IndexPOSMarked(), IndexPOSTagBefore(),
                                   fmOpenReadWrite, IndexProgressCallback);
  EnsurePOSPairs(AForm);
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
    for (int32_t f = AFirst; f <= ALast; ++f) IndexCorpusFile(f, AForm);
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
