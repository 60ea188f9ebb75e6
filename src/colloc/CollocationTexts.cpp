/*
 * Turns token IDs of a list's rows into text through the corpus index. TTokenTexts keeps each ID's
 * text, plain and upper-cased, in one growing buffer and fills a place the first time it is asked
 * for. TCollocationTexts hands AppendRowText a callback into that cache, so a pass over many rows
 * reads each in-range token from the index at most twice.
 */
#include "colloc/CollocationTexts.h"

#include "colloc/CollocationList.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "settings/Config.h"
#include "settings/Languages.h"

namespace tessary {

namespace colloclist {

std::u16string TokenText(int32_t AID) {
  // Token IDs are those of the corpus index; without one there is nothing to
  // read texts from.
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return CorpusIndex->GetItem(AID).Token();
}

void AppendTokenText(int32_t AID, bool AUpper, std::u16string& AOut) {
  AOut += AUpper ? LangUpperCase(TokenText(AID)) : TokenText(AID);
}

TTokenTexts::TTokenTexts() {
  // With no corpus index the table is empty, so every ID goes to AppendTokenText, which raises.
  FIds = CorpusIndex ? CorpusIndex->Count() : 0;
  FPlaces.assign(static_cast<size_t>(FIds) * 2, TPlace{0, kUnknown});
}

void TTokenTexts::Append(int32_t AID, bool AUpper, std::u16string& AOut) {
  if (AID < 0 || AID >= FIds) {
    // No such token: raises as the row's text does.
    AppendTokenText(AID, AUpper, AOut);
    return;
  }
  // Place 2*AID holds the plain text and 2*AID+1 the upper-cased one: ID 5 upper-cased uses place
  // 11.
  TPlace& place = FPlaces[static_cast<size_t>(AID) * 2 + (AUpper ? 1 : 0)];
  if (place.Length == kUnknown) {
    const std::u16string text = AUpper ? LangUpperCase(TokenText(AID)) : TokenText(AID);
    place.Start = static_cast<uint32_t>(FUnits.size());
    place.Length = static_cast<uint32_t>(text.size());
    FUnits += text;
  }
  // Places hold offsets rather than pointers, so FUnits may reallocate as it grows.
  AOut.append(FUnits, place.Start, place.Length);
}

}  // namespace colloclist

TCollocationTexts::TCollocationTexts(const TCollocationList& AList) : FList(AList) {}

void TCollocationTexts::Append(int AInd, std::u16string& AOut) {
  colloclist::AppendRowText(
      FList.Record(AInd), FList.Span(),
      [this](int32_t AID, bool AUpper, std::u16string& AText) {
        FTokens.Append(AID, AUpper, AText);
      },
      AOut);
}

}  // namespace tessary
