/*
 * Turns the pattern the user typed, or each line of a batch, into extract records made of terms.
 * ParsePatternText creates one record list and passes each line to ParsePatternLine. That function
 * trims the line, lower-cases it unless it is a regular expression, rejects special characters the
 * syntax does not allow and chooses where terms end. ParsePatternTerms then splits the line into
 * terms and sets the record's order from its first separator. The special characters all come from
 * Config.
 */
#include "query/PatternParser.h"

#include <exception>
#include <utility>

#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

namespace {

[[noreturn]] void Fail(const std::u16string& AMessage) {
  throw EPatternError(platform::Utf16ToUtf8(AMessage));
}

std::u16string OneChar(char16_t C) { return std::u16string(1, C); }

// Removes every unit up to U+0020 from both ends.
// AFirst is the place of the result in S.
std::u16string TrimControls(const std::u16string& S, size_t& AFirst) {
  size_t first = 0, last = S.size();
  while (first < last && S[first] <= u' ') ++first;
  while (last > first && S[last - 1] <= u' ') --last;
  // AFirst lets regular-expression errors point into the line as typed: for "  ab " the result is
  // "ab" and AFirst is 2.
  AFirst = first;
  return S.substr(first, last - first);
}

size_t SkipSpaces(const std::u16string& S, size_t i) {
  while (i < S.size() && S[i] == u' ') ++i;
  return i;
}

TCharSet OrderSeparators() {
  TCharSet set;
  set.Include(Config->tagUnorderedChar);
  set.Include(Config->tagSubsequentChar);
  return set;
}

// Word and tag of one term.
std::pair<std::u16string, std::u16string> SplitTerm(TExtractSyntax ASyntax,
                                                    const std::u16string& ATerm) {
  // Only word/tag syntax splits a term; every other syntax gives an empty tag.
  if (ASyntax != esWordTag) return {ATerm, std::u16string()};
  const std::u16string anyRun = OneChar(Config->wild0orMore);
  const size_t at = ATerm.find(Config->tagSearchChar);
  // A missing tag, or a missing word before the tag character, becomes a run of wild0orMore. With
  // '_' as tagSearchChar, "dog" gives ("dog", any run) and "_NN" gives (any run, "NN").
  if (at == std::u16string::npos) return {ATerm, anyRun};
  std::u16string word = ATerm.substr(0, at);
  if (word.empty()) word = anyRun;
  return {std::move(word), ATerm.substr(at + 1)};
}

}  // namespace

void CheckPatternChars(const std::u16string& AText, const TCharSet& AInvalid) {
  for (char16_t c : AText)
    if (AInvalid.Contains(c))
      Fail(u"Invalid character in extract pattern: \"" + OneChar(c) + u"\".");
}

void ParsePatternTerms(TExtractRecord& ARecord, std::u16string AText, const TCharSet& ATermEnds,
                       size_t AOffset) {
  const TCharSet separators = OrderSeparators();
  char16_t first = 0;  // the first separator of the line; 0 while there is none
  size_t i = 0;
  while (i < AText.size()) {
    const size_t start = i;
    while (i < AText.size() && !ATermEnds.Contains(AText[i])) ++i;
    auto [word, tag] = SplitTerm(ARecord.Syntax(), AText.substr(start, i - start));
    try {
      ARecord.AddTerm(std::make_unique<TExtractTerm>(std::move(word), std::move(tag),
                                                     ARecord.Syntax() == esRegExp));
    } catch (const ERegExprError& e) {
      // Point into the line the user typed, not into the term.
      throw ERegExprError(e.PcreMessage(), AOffset + start + e.Offset());
    }

    // Between two terms there may be spaces and at most one separator. A separator with nothing
    // after it fails, while trailing spaces simply end the line.
    i = SkipSpaces(AText, i);
    if (i == AText.size()) return;
    char16_t separator = u' ';
    if (separators.Contains(AText[i])) separator = AText[i++];
    i = SkipSpaces(AText, i);
    if (separator != u' ' && i == AText.size())
      Fail(u"Incorrect use of \"" + OneChar(separator) + u"\" at the end of the extract term.");
    // Only the first separator sets the order, so a line with a single term never calls SetOrder.
    // Each later separator must equal the first; a line that mixes spaces with a separator fails.
    if (first != 0) {
      if (separator != first)
        Fail(u"Incorrect syntax. \"" + OneChar(Config->tagUnorderedChar) + u"\", \"" +
             OneChar(Config->tagSubsequentChar) + u"\" or \" \" can't be used in a combination.");
      continue;
    }
    first = separator;
    // A separator character that is both (the user set them equal) counts
    // as the unordered one.
    if (separator == Config->tagUnorderedChar)
      ARecord.SetOrder(eoNonSeq);
    else if (separator == Config->tagSubsequentChar)
      ARecord.SetOrder(eoSeq);
    else
      ARecord.SetOrder(eoPhrase);
  }
}

void ParsePatternLine(TExtractRecords& ARecords, const std::u16string& ALine) {
  const TExtractSyntax syntax = ARecords.Syntax();
  size_t offset = 0;
  std::u16string text = TrimControls(ALine, offset);
  if (text.empty()) return;
  // A regular expression keeps its case: lower-casing it would change its
  // meaning ("\W" is not "\w"); its term is compiled caseless instead.
  if (Config->ignoreCase && syntax != esRegExp) text = LangLowerCase(text);

  TCharSet termEnds;
  termEnds.Include(u' ');
  // Regular-expression terms end only at spaces, so separator characters stay inside the
  // expression.
  if (syntax != esRegExp) termEnds += OrderSeparators();
  if (syntax != esRegExp) {
    TCharSet allowed = OrderSeparators();
    for (char16_t c : {u' ', Config->wild0orMore, Config->wild0or1, Config->wildExactly1})
      allowed.Include(c);
    if (syntax == esWordTag) allowed.Include(Config->tagSearchChar);
    // The check covers the whole lower-cased line before any term is built, so a bad character
    // fails the line without adding a record.
    CheckPatternChars(text, GetSpecialChars() - allowed);
  }

  auto record = std::make_unique<TExtractRecord>();
  record->SetSyntax(syntax);
  // The record keeps the line as typed, untrimmed and with its case unchanged.
  record->SetPatternString(ALine);
  ParsePatternTerms(*record, std::move(text), termEnds, offset);
  ARecords.AddRecord(std::move(record));
}

TPatternParse ParsePatternText(TExtractSyntax ASyntax, bool ABatch, const std::u16string& APattern,
                               const std::vector<std::u16string>& ABatchLines) {
  TPatternParse result;
  auto records = std::make_unique<TExtractRecords>();
  records->SetSyntax(ASyntax);
  records->SetPatternString(ABatch ? std::u16string(kBatchPatternTitle) : APattern);
  try {
    if (ABatch) {
      for (const std::u16string& line : ABatchLines) ParsePatternLine(*records, line);
    } else {
      ParsePatternLine(*records, APattern);
    }
    // A batch whose lines are all blank, or a blank single pattern, adds no record and fails here.
    if (records->Count() == 0) Fail(u"The pattern is empty.");
  } catch (const std::exception& e) {
    result.Error = platform::Utf8ToUtf16(e.what());
    return result;
  }
  result.Records = std::move(records);
  return result;
}

std::unique_ptr<TExtractRecords> ParseExtractPatterns(
    TExtractSyntax ASyntax, bool ABatch, const std::u16string& APattern,
    const std::vector<std::u16string>& ABatchLines) {
  TPatternParse parse = ParsePatternText(ASyntax, ABatch, APattern, ABatchLines);
  // Records is null exactly when the parse failed, and in that case the message goes to MsgError.
  if (!parse.Records) MsgError(parse.Error);
  return std::move(parse.Records);
}

}  // namespace tessary
