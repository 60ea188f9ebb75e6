#include "concordance/SequenceBlocks.h"

#include <string>

#include "concordance/FileTexts.h"
#include "settings/Config.h"
#include "textio/BufferedReader.h"

namespace tessary::concordance {

namespace {

[[noreturn]] void RaisePlaceOutOfOrder(int32_t APos, uint32_t AFilePos, int AFile,
                                       uint32_t APrevious) {
  throw EIndexDamaged("The index is damaged: \"" + CorpusIndex->SeqIndex().FileName() +
                      "\" places position " + std::to_string(APos) + " at character " +
                      std::to_string(AFilePos) + " of \"" + ChosenCorpusFileName(AFile) + "\"" +
                      ", before the token ahead of it at character " + std::to_string(APrevious) +
                      ".");
}

[[noreturn]] void RaisePlacePastEnd(int32_t APos, uint32_t AFilePos, int AFile, int64_t AChars) {
  throw EIndexDamaged("The index is damaged: \"" + CorpusIndex->SeqIndex().FileName() +
                      "\" places position " + std::to_string(APos) + " at character " +
                      std::to_string(AFilePos) + " of \"" + ChosenCorpusFileName(AFile) + "\"" +
                      ", which holds only " + std::to_string(AChars) + " characters.");
}

}  // namespace

void CheckPlaces(const TSeqIndex::TEntry* AEntries, int32_t AFrom, int32_t ACount,
                 const std::vector<int32_t>& AStarts) {
  if (ACount <= 0) return;
  auto fileOf = [&](int32_t APos) {
    return static_cast<int>(std::upper_bound(AStarts.begin(), AStarts.end(), APos) -
                            AStarts.begin()) -
           1;
  };
  const int32_t end = AFrom + ACount;
  int32_t p = AFrom;
  while (p < end) {
    const int f = fileOf(p);
    const int32_t fileEnd =
        static_cast<size_t>(f + 1) < AStarts.size() ? std::min(end, AStarts[size_t(f) + 1]) : end;
    const int64_t chars = FileLoaded(f) ? BufStreams[size_t(f)]->BStreamSize() : -1;
    // The entries of one file: each place is checked against the one before.
    const TSeqIndex::TEntry* e = AEntries + (p - AFrom);
    const int32_t n = fileEnd - p;
    if (n <= 0) break;  // before the first file: no file to check against
    for (int32_t k = 1; k < n; ++k) {
      if (e[k].FilePos >= e[k - 1].FilePos) continue;
      // The one before may be the one out of place: past the end of the
      // file, it is the one to blame.
      if (chars >= 0 && e[k - 1].FilePos > chars)
        RaisePlacePastEnd(p + k - 1, e[k - 1].FilePos, f, chars);
      RaisePlaceOutOfOrder(p + k, e[k].FilePos, f, e[k - 1].FilePos);
    }
    // In order, so the last is the highest.
    if (chars >= 0 && e[n - 1].FilePos > chars) {
      for (int32_t k = 0; k < n; ++k)
        if (e[k].FilePos > chars) RaisePlacePastEnd(p + k, e[k].FilePos, f, chars);
    }
    p += n;
  }
}

void TSeqBlocks::Load(int32_t AFrom, int32_t ALength) {
  // One entry more in front, to check the first against the one before it.
  const int32_t from = std::max(AFrom - 1, 0);
  const int32_t to =
      static_cast<int32_t>(std::min<int64_t>(int64_t{AFrom} + ALength, FSeq.Count()));
  FBlock.resize(static_cast<size_t>(std::max(to - from, 0)));
  FSeq.ReadEntries(from, to - from, FBlock.data());
  CheckPlaces(FBlock.data(), from, to - from, FStarts);
  FStart = from;
  FEnd = to;
}

}  // namespace tessary::concordance
