#include "colloc/collocExtract.h"

#include <utility>

#include "platform/EError.h"
#include "settings/ConcPrefs.h"
#include "settings/Languages.h"

namespace tessary {

// ---- Terms, patterns and requests ----

TExtractTerm::TExtractTerm(std::u16string AWord, std::u16string ATag, bool AIsRegex)
    : FWordPattern(std::move(AWord)), FTagPattern(std::move(ATag)) {
  const bool ignoreCase = Config && Config->ignoreCase;
  // Compiled now, as typed, so that a bad expression is reported when the
  // pattern is accepted rather than in the middle of a search.
  if (AIsRegex) FRE = std::make_unique<TRegExpr>(FWordPattern, ignoreCase);
  if (!Config) return;
  const int meta = IndexOfMetaTag(Config->wMetaTags, FTagPattern);
  if (meta < 0) return;
  FMetaTagsList.emplace();
  for (const std::u16string& value : Config->wMetaTags[meta].Values)
    FMetaTagsList->push_back(ignoreCase ? LangLowerCase(value) : value);
}

TExtractTerm& TExtractRecord::GetTerms(int AIndex) const {
  if (AIndex < 0 || AIndex >= TermsCount())
    throw EError("TExtractRecord: Term index out of bounds (" + std::to_string(AIndex) + ").");
  return *FTerms[AIndex];
}

TExtractRecord& TExtractRecords::GetRecords(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EError("TExtractRecords: Record index out of bounds (" + std::to_string(AIndex) + ").");
  return *FRecords[AIndex];
}

}  // namespace tessary
