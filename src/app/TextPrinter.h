// Text sent to the printer as a file of lines: the characters written go onto
// pages as lines of text, broken at their own line breaks, at the right edge
// of the page and at the foot of each page. It draws on a TPrintPage, which is
// the real printer in the program (QtPrintPage.h) and a recorder in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessary {

// One print job's pages, in device pixels of the printable area.
class TPrintPage {
 public:
  virtual ~TPrintPage() = default;
  // Starts the job with its title and the first page; raises EError when
  // the printer refuses.
  virtual void BeginDoc(const std::u16string& ATitle) = 0;
  virtual void NewPage() = 0;
  // Ends the job, which sends it to the printer.
  virtual void EndDoc() = 0;
  // Drops the job: nothing of it is printed.
  virtual void Abort() = 0;
  // The file a job would replace: the one the printer prints to, when it
  // prints to a file that exists; empty otherwise.
  virtual std::string ExistingFile() { return {}; }
  virtual int PageWidth() = 0;
  virtual int PageHeight() = 0;
  // Height of one line of the print font.
  virtual int LineHeight() = 0;
  virtual int TextWidth(std::u16string_view AText) = 0;
  // Draws AText with its top left corner at (AX, AY).
  virtual void TextOut(int AX, int AY, std::u16string_view AText) = 0;
};

class TPrinterTextFile {
 public:
  // Columns between tab stops.
  static constexpr int kTabColumns = 8;

  explicit TPrinterTextFile(TPrintPage& APage) : FPage(APage) {}
  TPrinterTextFile(const TPrinterTextFile&) = delete;
  TPrinterTextFile& operator=(const TPrinterTextFile&) = delete;

  // Starts the job.
  void Rewrite(const std::u16string& ATitle);
  // Line feed, carriage return and the pair of the two each end a line, also
  // when the pair is split between two writes. Tabs go to the next tab stop.
  void Write(std::u16string_view AText);
  // Prints the line begun so far as the last line and ends the job.
  void Close();
  // Ends the job without printing anything.
  void Abort();

  bool IsOpen() const { return FOpen; }
  int PageNumber() const { return FPageNumber; }
  // Lines ended by a line break so far.
  int64_t LinesEnded() const { return FLinesEnded; }

 private:
  void EndLine();
  void PrintLine(std::u16string_view ALine);
  void PrintRow(std::u16string_view ARow);

  TPrintPage& FPage;
  bool FOpen = false;
  bool FAfterCR = false;
  bool FLineStarted = false;
  std::u16string FLine;
  int FY = 0;
  int FPageNumber = 0;
  int64_t FLinesEnded = 0;
};

}  // namespace tessary
