// Opens an index from a page file and a sequence file made of the input and
// reads all of it: every token's posting list, every position's token, the
// file ranges and the pair counts, and walks the occurrences of all tokens as
// a search does, holding each position to the sequence file. A damaged pair
// must raise EError naming one of the files; anything else (a crash, a hang,
// a sanitizer report, another exception, an error that leaves the user
// guessing which file is bad, a walk that passes although a posting list and
// the sequence file disagree) is a fault.
//
// Input: a Byte of flags (bit 0: the corpus carries part-of-speech tags), an
// Int32 length L, L bytes of page file, the rest the sequence file.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "index/TextIndex.h"
#include "platform/EError.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool posMarked = (data[0] & 1) != 0;
  uint32_t pageSize;
  std::memcpy(&pageSize, data + 1, 4);
  data += 5;
  size -= 5;
  pageSize = static_cast<uint32_t>(std::min<size_t>(pageSize, size));
  const std::string page = fuzz::WriteFile("PAGE_IDX.tmp", data, pageSize);
  const std::string seq = fuzz::WriteFile("SEQ_IDX.tmp", data + pageSize, size - pageSize);
  try {
    TTextIndex index(page, seq, posMarked, false, fmOpenReadWrite);
    TSeqIndex& positions = index.SeqIndex();
    int64_t total = 0;
    for (int32_t id = 0; id < index.Count(); ++id) {
      const TIndexToken& token = index.GetItem(id);
      total += token.MakePosList()->Count();
      index.POSPairFrequency(id, 0);
    }
    for (int32_t p = 0; p < positions.Count(); ++p) {
      index.GetItem(positions.GetTokenID(p));
      positions.GetFilePos(p);
      positions.GetLineNo(p);
      if (positions.GetFileIndex(p) < 0) std::abort();  // every position lies in a file
    }
    for (int32_t f = 0; f < positions.FilesCount(); ++f) {
      int32_t start, stop;
      positions.GetFileRange(f, start, stop);
      if (start > stop || stop > positions.Count()) std::abort();
    }
    int32_t words, types;
    index.CountWordsTypes(TIndexTokenTypes::FromBits(0xFF), words, types);
    // An index that opens must hold one posting per position.
    if (total != positions.Count()) std::abort();
    auto all = index.FindOccurrences({u"*"}, false, TIndexTokenTypes::FromBits(0xFF));
    for (int32_t k = 0; k < all->Count(); ++k) {
      const int32_t p = all->Next();
      all->Check(p, positions.GetTokenID(p));
    }
    // The walk passed: every posting list agrees with the sequence file.
    for (int32_t id = 0; id < index.Count(); ++id) {
      const auto list = index.GetItem(id).MakePosList();
      for (int32_t i = 0; i < list->Count(); ++i) {
        if (positions.GetTokenID(static_cast<int32_t>(list->GetItem(i))) != id) std::abort();
      }
    }
  } catch (const EError& e) {
    const std::string message = e.what();
    if (message.find(page) == std::string::npos && message.find(seq) == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
