// The pattern language: from the text typed in the extract dialog to the
// patterns of a search.
//
// A line is cut into terms at spaces and at the two order separators; one
// kind of separator per line decides the order (spaces: a phrase; the
// unordered separator: any order within the span; the subsequent separator:
// in order, gaps allowed). In word/tag patterns the tag search character parts
// a term's word from its tag. Every character the language uses is a setting
// of Config, read on each call. Nothing here touches a window: the parse
// answers the patterns or the message, and ParseExtractPatterns shows it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "colloc/PatternSearch.h"
#include "platform/EError.h"
#include "settings/Languages.h"

namespace tessary {

// A fault of the typed pattern; what() is the message for the user (UTF-8).
class EPatternError : public EError {
 public:
  using EError::EError;
};

// The title of a batch request.
inline constexpr char16_t kBatchPatternTitle[] = u"Batch collocation";

// The patterns, or the message that says why there are none.
struct TPatternParse {
  std::unique_ptr<TExtractRecords> Records;  // nullptr after an error
  std::u16string Error;
};

// Parses the single pattern text APattern, or every line of ABatchLines when
// ABatch is set (APattern is then not looked at). The first error ends the
// parse and nothing of it is kept.
TPatternParse ParsePatternText(TExtractSyntax ASyntax, bool ABatch, const std::u16string& APattern,
                               const std::vector<std::u16string>& ABatchLines);

// As ParsePatternText, but an error is shown with MsgError and answers nullptr.
std::unique_ptr<TExtractRecords> ParseExtractPatterns(
    TExtractSyntax ASyntax, bool ABatch, const std::u16string& APattern,
    const std::vector<std::u16string>& ABatchLines);

// The steps of a parse; each raises EPatternError.

// Parses one line into a record appended to ARecords (syntax from ARecords);
// a blank line appends nothing.
void ParsePatternLine(TExtractRecords& ARecords, const std::u16string& ALine);
// Cuts the prepared text of a line into ARecord's terms and sets its order.
// AOffset is the place of AText in the line, for the offset of an expression's
// compile error (ERegExprError), which counts from the start of the line.
void ParsePatternTerms(TExtractRecord& ARecord, std::u16string AText, const TCharSet& ATermEnds,
                       size_t AOffset = 0);
// Raises on the first character of AText (U+00FF or below) in AInvalid.
void CheckPatternChars(const std::u16string& AText, const TCharSet& AInvalid);

}  // namespace tessary
