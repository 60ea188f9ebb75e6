#include "colloc/CollocationTexts.h"

#include "colloc/CollocationList.h"
#include "index/TextIndex.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

namespace colloclist {

namespace {

// Token IDs are those of the corpus index; without one there is nothing to
// read texts or frequencies from.
const TTextIndex& Index() {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return *CorpusIndex;
}

}  // namespace

std::u16string TokenText(int32_t AID) { return Index().GetItem(AID).Token(); }

}  // namespace colloclist

using colloclist::TokenText;

TCollocationTexts::TCollocationTexts(const TCollocationList& AList) : FList(AList) {
  FIds = CorpusIndex ? CorpusIndex->Count() : 0;
  FPlaces.assign(static_cast<size_t>(FIds) * 2, TPlace{0, kUnknown});
}

void TCollocationTexts::AppendToken(int32_t AID, bool AUpper, std::u16string& AOut) {
  if (AID < 0 || AID >= FIds) {
    // No such token: raises as the row's text does.
    AOut += AUpper ? LangUpperCase(TokenText(AID)) : TokenText(AID);
    return;
  }
  TPlace& place = FPlaces[static_cast<size_t>(AID) * 2 + (AUpper ? 1 : 0)];
  if (place.Length == kUnknown) {
    const std::u16string text = AUpper ? LangUpperCase(TokenText(AID)) : TokenText(AID);
    place.Start = static_cast<uint32_t>(FUnits.size());
    place.Length = static_cast<uint32_t>(text.size());
    FUnits += text;
  }
  AOut.append(FUnits, place.Start, place.Length);
}

void TCollocationTexts::Append(int AInd, std::u16string& AOut) {
  // The words and tags as CollocationText joins them.
  const int span = FList.Span();
  const TCollocationRecord& r = FList.Record(AInd);
  const int32_t* words = r.Words();
  const int32_t* tags = r.Tags(span);
  for (int i = 0; i < span; ++i) {
    const int32_t w = words[i];
    if (w == -1) break;
    if (i > 0) AOut += u' ';
    if (w == -2)
      AOut += u'*';
    else
      AppendToken(w, false, AOut);
    if (tags && tags[i] >= 0) {
      AOut += u' ';
      AppendToken(tags[i], true, AOut);
    }
  }
}

}  // namespace tessary
