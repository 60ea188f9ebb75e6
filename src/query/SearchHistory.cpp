/*
 * Holds the patterns run from the extract dialog: one list of single patterns per syntax, plus the
 * last batch and its syntax. ClearHistory is registered as both the set-up and the end of the
 * SearchHistory stage, so every start-up and shut-down empties them. Reading and writing go
 * through kHistoryKeys, one key prefix per list inside the same section.
 */
#include "query/SearchHistory.h"

#include <algorithm>

#include "settings/Config.h"
#include "settings/IniValues.h"
#include "settings/Languages.h"

namespace tessary {

std::vector<std::u16string> WordPhraseHistory;
std::vector<std::u16string> RegExpHistory;
std::vector<std::u16string> WordTagHistory;
std::vector<std::u16string> BatchHistory;
TExtractSyntax LastBatchSyntax = esWordPhrase;

namespace {

constexpr std::u16string_view kSection = u"ExtractHistory";
constexpr std::u16string_view kLastBatchSyntaxKey = u"LastBatchSyntax";

// Pairs each list with the key prefix that ReadIniStrings and WriteIniStrings store it under.
struct THistoryKey {
  std::vector<std::u16string>* List;
  std::u16string_view Prefix;
};
// The lists in the order they are stored.
const THistoryKey kHistoryKeys[] = {{&WordPhraseHistory, u"WordPhrase"},
                                    {&RegExpHistory, u"RegExp"},
                                    {&WordTagHistory, u"WordTag"},
                                    {&BatchHistory, u"Batch"}};

void ClearHistory() {
  for (const THistoryKey& k : kHistoryKeys) k.List->clear();
  LastBatchSyntax = esWordPhrase;
}

// One procedure serves both roles, and RegisterModule ignores a second registration of the same
// triple.
const TModuleRegistration kSearchHistoryModule(TModuleStage::SearchHistory, ClearHistory,
                                               ClearHistory);

}  // namespace

// esWordPhrase, and any value outside the switch, fall through to the word/phrase list.
std::vector<std::u16string>& ExtractHistoryOf(TExtractSyntax ASyntax) {
  switch (ASyntax) {
    case esRegExp:
      return RegExpHistory;
    case esWordTag:
      return WordTagHistory;
    case esWordPhrase:
      break;
  }
  return WordPhraseHistory;
}

void ReadExtractHistory(const platform::TIniFile& AIni) {
  for (const THistoryKey& k : kHistoryKeys) ReadIniStrings(AIni, kSection, k.Prefix, *k.List);
  // A missing key reads as 0. A value outside esWordPhrase..esWordTag, such as 5, falls back to
  // esWordPhrase.
  const int syntax = AIni.ReadInteger(kSection, kLastBatchSyntaxKey, 0);
  LastBatchSyntax = syntax >= esWordPhrase && syntax <= esWordTag
                        ? static_cast<TExtractSyntax>(syntax)
                        : esWordPhrase;
}

void WriteExtractHistory(platform::TIniFile& AIni) {
  for (const THistoryKey& k : kHistoryKeys) WriteIniStrings(AIni, kSection, k.Prefix, *k.List);
  AIni.WriteInteger(kSection, kLastBatchSyntaxKey, LastBatchSyntax);
}

void StoreExtractHistory(TExtractSyntax ASyntax, bool ABatch, const std::u16string& APattern,
                         const std::vector<std::u16string>& ABatchLines) {
  // A batch replaces the stored batch as a whole and leaves the single-pattern lists untouched.
  if (ABatch) {
    LastBatchSyntax = ASyntax;
    BatchHistory = ABatchLines;
    return;
  }
  std::vector<std::u16string>& list = ExtractHistoryOf(ASyntax);
  // The match ignores case, so running "Cat" removes "cat" and puts "Cat" on top with its new
  // case.
  auto equal = std::find_if(list.begin(), list.end(), [&](const std::u16string& entry) {
    return SameTextIgnoreCase(entry, APattern);
  });
  // Only the first equal entry goes: one read from a settings file may have
  // duplicates, which stay.
  if (equal != list.end()) list.erase(equal);
  list.insert(list.begin(), APattern);
  // After one insert the list holds at most kMaxExtractHistory + 1 entries, so this drops only the
  // oldest.
  if (list.size() > kMaxExtractHistory) list.resize(kMaxExtractHistory);
}

}  // namespace tessary
