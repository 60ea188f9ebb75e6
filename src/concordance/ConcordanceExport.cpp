#include "concordance/ConcordanceExport.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "concordance/Concordance.h"
#include "concordance/FileTexts.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/OrderedPieces.h"
#include "platform/TextFileWriter.h"
#include "platform/Unicode.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"

namespace tessary {

using namespace concordance;

int TConcordance::ExportCount(const TExportOptions& AOptions) const {
  return AOptions.MaxLines <= 0 ? Count() : std::min(AOptions.MaxLines, Count());
}

void TConcordance::AppendExportLine(int AIndex, const TExportOptions& AOptions, const TChars& AText,
                                    std::u16string& ALine) const {
  const THit& h = HitAt(AIndex);
  if (AOptions.LineNumbers) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, h.LineNo).ptr;
    ALine += u"Line ";
    ALine.append(digits, end);
    ALine += u": ";
  }
  size_t begin = 0, end = 0;
  AppendHitText(h, AText, ALine, u"[[", u"]]", AOptions.ConcealHits, begin, end);
}

std::vector<std::u16string> TConcordance::ExportFileNames(const TExportOptions& AOptions) const {
  std::vector<std::u16string> names;
  if (AOptions.ShowFileNames)
    for (int f = 0; f < int(FFileStarts.size()); ++f)
      names.push_back(platform::Utf8ToUtf16(ChosenCorpusFileName(f)));
  return names;
}

std::u16string_view TConcordance::FileNameOf(int AIndex,
                                             const std::vector<std::u16string>& ANames) const {
  const int f = FileOf(HitAt(AIndex).First);
  return f >= 0 && size_t(f) < ANames.size() ? std::u16string_view(ANames[size_t(f)])
                                             : std::u16string_view();
}

void TConcordance::FetchAhead(int AIndex, int ACount, const TTextSnapshot* AText) const {
  // The line's Order, its hit and its text lie anywhere in memory once the
  // lines are sorted: each is asked for a few lines before it is needed, the
  // next from the one before, so that their delays overlap.
  constexpr int kStep = 16;
  auto orderAt = [&](int i) { return FShown.empty() ? size_t(i) : size_t(FShown[size_t(i)]); };
  if (AIndex + 3 * kStep < ACount && !FHitOfOrder.empty())
    __builtin_prefetch(&FHitOfOrder[orderAt(AIndex + 3 * kStep)]);
  if (AIndex + 2 * kStep < ACount) __builtin_prefetch(&HitOfOrder(orderAt(AIndex + 2 * kStep)));
  if (AText && AIndex + kStep < ACount) {
    int file = 0;
    int64_t from = 0, to = 0;
    LineRange(AIndex + kStep, file, from, to);
    AText->Prefetch(file, from, to);
  }
}

void TConcordance::RaiseFileChanged(int AFile) const {
  FTexts->FirstToTell(AFile);  // said now: the context pane need not say it again
  throw EError("The concordance cannot be saved or printed: the corpus file \"" +
               FTexts->FileName(AFile) + "\" has changed since its lines were found.");
}

namespace {

// Lines made as one piece of an export: enough to keep a core busy for half
// a millisecond, few enough that the pieces under way stay small.
constexpr int kExportPieceLines = 1024;
// Cores that read the text of an export's lines: more wait on one another in
// the system's page cache (six took half as long again as four).
constexpr int kExportReadWorkers = 4;
// Cores that make its lines, at most, while this thread writes them and the
// disk takes them; one core is left for the writing (on four, three made a kjv
// export 0.18 s against 0.19 s with four). Six of eight took 0.15 s against
// 0.17 s with four; seven or eight left the writing waiting and took longer.
constexpr int kExportMakeWorkers = 6;

}  // namespace

bool TConcordance::ReadExportTexts(int AFrom, int ATo, TTextSnapshot& ASnapshot,
                                   const TWorkProgress& AProgress) const {
  // The lines' places are looked up on every core too: sorted lines lie
  // anywhere in memory.
  const int workers = platform::WorkersFor(kExportReadWorkers);
  auto need = [&](int APiece, int, std::string&) {
    const int from = AFrom + APiece * kExportPieceLines;
    const int to = std::min(ATo, from + kExportPieceLines);
    for (int i = from; i < to; ++i) {
      FetchAhead(i, to);
      int file = 0;
      int64_t first = 0, last = 0;
      LineRange(i, file, first, last);
      ASnapshot.Need(file, first, last);
    }
  };
  const int pieces = (std::max(ATo - AFrom, 0) + kExportPieceLines - 1) / kExportPieceLines;
  platform::MakePiecesInOrder(pieces, workers, need, [](int, const std::string&) { return true; });
  // Asked whether to go on while it reads, with none of the lines made yet.
  const int failed =
      ASnapshot.Read(workers, [&] { return !AProgress || AProgress(0, ATo - AFrom); });
  if (failed == TTextSnapshot::kStopped) return false;
  if (failed >= 0) RaiseFileChanged(failed);
  return true;
}

void TConcordance::AppendExportText(const TExportOptions& AOptions,
                                    std::vector<std::u16string>& St) const {
  AppendExportText(AOptions, 0, ExportCount(AOptions), St);
}

void TConcordance::AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                                    std::vector<std::u16string>& St) const {
  const int n = std::min(ATo, ExportCount(AOptions));
  const int first = std::max(AFrom, 0);
  TTextSnapshot texts(*FTexts);
  ReadExportTexts(first, n, texts, {});
  const std::vector<std::u16string> names = ExportFileNames(AOptions);
  std::u16string line;
  for (int i = first; i < n; ++i) {
    if (AOptions.ShowFileNames) St.emplace_back(FileNameOf(i, names));
    int file = 0;
    int64_t from = 0, to = 0;
    LineRange(i, file, from, to);
    line.clear();
    AppendExportLine(i, AOptions, texts.Chars(file, from, to), line);
    St.push_back(line);
  }
}

bool TConcordance::SaveExportText(const std::string& AFileName, const TExportOptions& AOptions,
                                  const TWorkProgress& AProgress) const {
  const int n = ExportCount(AOptions);
  platform::TTextFileWriter out;
  if (!out.Open(AFileName)) throw platform::EWriteError(AFileName, out.Failure());
  // The text is read first, then the lines are made a piece at a time on
  // several cores from memory, and written here in their order.
  TTextSnapshot texts(*FTexts);
  if (!ReadExportTexts(0, n, texts, AProgress)) return false;
  const std::vector<std::u16string> names = ExportFileNames(AOptions);
  const int workers = platform::WorkersFor(
      std::min(kExportMakeWorkers, std::max(2, platform::CoresForWork() - 1)));
  std::vector<std::u16string> workerText(static_cast<size_t>(workers));
  auto make = [&](int APiece, int AWorker, std::string& ABytes) {
    std::u16string& text = workerText[size_t(AWorker)];  // kept with its memory
    const int from = APiece * kExportPieceLines, to = std::min(n, from + kExportPieceLines);
    text.clear();
    for (int i = from; i < to; ++i) {
      if (AOptions.ShowFileNames) {
        text += FileNameOf(i, names);
        text += u"\r\n";
      }
      FetchAhead(i, to, &texts);
      int file = 0;
      int64_t first = 0, last = 0;
      LineRange(i, file, first, last);
      AppendExportLine(i, AOptions, texts.Chars(file, first, last), text);
      text += u"\r\n";
    }
    platform::EncodeLocale(text, ABytes);
  };
  auto take = [&](int APiece, const std::string& ABytes) {
    if (!out.WriteEncoded(ABytes)) throw platform::EWriteError(AFileName, out.Failure());
    return !AProgress || AProgress(std::min(n, (APiece + 1) * kExportPieceLines), n);
  };
  const int pieces = (n + kExportPieceLines - 1) / kExportPieceLines;
  if (!platform::MakePiecesInOrder(pieces, workers, make, take)) return false;
  if (AProgress && !AProgress(n, n)) return false;
  if (!out.Commit()) throw platform::EWriteError(AFileName, out.Failure());
  return true;
}

void SaveStringsToFile(const std::string& AFileName, const std::vector<std::u16string>& AStrings) {
  std::u16string text;
  for (const std::u16string& s : AStrings) {
    text += s;
    text += u"\r\n";
  }
  if (const platform::TWriteFailure failure =
          platform::ReplaceFileContents(AFileName, platform::EncodeLocale(text)))
    throw platform::EWriteError(AFileName, failure);
}

}  // namespace tessary
