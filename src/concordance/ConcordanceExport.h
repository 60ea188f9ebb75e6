// The export of a concordance: its lines as text, with or without file
// names, line numbers and hidden hits, written to a file or handed over as
// strings to print. TConcordance's export functions (in ConcordanceExport.cpp)
// make the text; this header holds what the export form chose and the writer
// of a list of strings.
#pragma once

#include <string>
#include <vector>

namespace tessary {

// What the export form chose.
struct TExportOptions {
  int MaxLines = 0;  // 0 or less: every line
  bool ShowFileNames = false;
  bool ConcealHits = false;
  bool LineNumbers = false;
};

// Writes the strings as a text file in the locale's code set, no byte-order
// mark, CR LF after every line, through a temporary file renamed over the old
// one. Raises EError naming the file when it cannot be written.
void SaveStringsToFile(const std::string& AFileName, const std::vector<std::u16string>& AStrings);

}  // namespace tessary
