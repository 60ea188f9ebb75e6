// The patterns the user ran from the extract dialog: per syntax the single
// patterns, newest first, and the lines of the last batch with its syntax.
// They live for the whole run and are kept in the settings section
// "ExtractHistory".
#pragma once

#include <string>
#include <vector>

#include "colloc/PatternSearch.h"
#include "platform/IniFile.h"

namespace tessary {

// Most single patterns kept per syntax.
inline constexpr size_t kMaxExtractHistory = 100;

// Entries as typed (neither trimmed nor lower-cased); duplicates read from a
// settings file are kept.
extern std::vector<std::u16string> WordPhraseHistory;
extern std::vector<std::u16string> RegExpHistory;
extern std::vector<std::u16string> WordTagHistory;
// The lines of the last batch in order, blank lines included.
extern std::vector<std::u16string> BatchHistory;
extern TExtractSyntax LastBatchSyntax;

// The history list of single patterns of a syntax.
std::vector<std::u16string>& ExtractHistoryOf(TExtractSyntax ASyntax);

// Reads the four lists and the batch syntax from section "ExtractHistory"; a
// batch syntax outside 0..2 reads as esWordPhrase.
void ReadExtractHistory(const platform::TIniFile& AIni);
void WriteExtractHistory(platform::TIniFile& AIni);

// Keeps a pattern that was run: a single pattern goes to the top of its
// syntax's list, replacing the first entry equal to it ignoring case, and the
// list keeps the newest kMaxExtractHistory; a batch replaces the whole batch
// history and sets LastBatchSyntax.
void StoreExtractHistory(TExtractSyntax ASyntax, bool ABatch, const std::u16string& APattern,
                         const std::vector<std::u16string>& ABatchLines);

}  // namespace tessary
