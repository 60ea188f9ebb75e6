// Parses a pattern text made of the input, as the extract dialog does: a
// single pattern or a batch of lines, in one of the three syntaxes. A bad
// pattern gives the parser's message, never a crash.
#include <vector>

#include "query/PatternParser.h"
#include "settings/Config.h"

using namespace tessary;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartUp();
  return 0;
}

// Input: a Byte (bits 0-1: the syntax, bit 2: a batch), then UTF-16LE text;
// a batch is split at line feeds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto syntax = static_cast<TExtractSyntax>(data[0] % 3);
  const bool batch = (data[0] & 4) != 0;
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  std::vector<std::u16string> lines;
  if (batch) {
    size_t start = 0;
    for (size_t at; (at = text.find(u'\n', start)) != std::u16string::npos; start = at + 1) {
      lines.push_back(text.substr(start, at - start));
    }
    lines.push_back(text.substr(start));
  }
  const TPatternParse parse = ParsePatternText(syntax, batch, text, lines);
  // Either records or a message, never both or neither.
  if ((parse.Records == nullptr) == parse.Error.empty()) std::abort();
  return 0;
}
