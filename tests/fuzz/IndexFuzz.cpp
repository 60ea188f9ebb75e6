// Opens an index from a page file and a sequence file made of the input and
// reads all of it: every token's posting list, every position's token, the
// file ranges and the pair counts. A damaged pair must raise EError; anything
// else (a crash, a hang, a sanitizer report, another exception) is a fault.
//
// Input: a Byte of flags (bit 0: the corpus carries part-of-speech tags), an
// Int32 length L, L bytes of page file, the rest the sequence file.
#include <cstring>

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
  } catch (const EError&) {
  }
  return 0;
}
