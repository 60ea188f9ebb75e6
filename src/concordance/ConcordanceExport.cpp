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
#include "settings/Config.h"

namespace tessary {

using namespace concordance;

int TConcordance::ExportCount(const TExportOptions& AOptions) const {
  return AOptions.MaxLines <= 0 ? Count() : std::min(AOptions.MaxLines, Count());
}

void TConcordance::AppendExportLine(int AIndex, const TExportOptions& AOptions, TFileTexts& ATexts,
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
  AppendHitText(h, FileOf(h.First), ATexts, ALine, u"[[", u"]]", AOptions.ConcealHits, begin, end);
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

void TConcordance::FetchAhead(int AIndex, int ACount, TFileTexts& ATexts) const {
  // The line's Order, its hit and its text lie anywhere in memory once the
  // lines are sorted: each is asked for a few lines before it is needed, the
  // next from the one before, so that their delays overlap.
  constexpr int kStep = 16;
  auto orderAt = [&](int i) { return FShown.empty() ? size_t(i) : size_t(FShown[size_t(i)]); };
  if (AIndex + 3 * kStep < ACount && !FHitOfOrder.empty())
    __builtin_prefetch(&FHitOfOrder[orderAt(AIndex + 3 * kStep)]);
  if (AIndex + 2 * kStep < ACount) __builtin_prefetch(&HitOfOrder(orderAt(AIndex + 2 * kStep)));
  if (AIndex + kStep < ACount) {
    const THit& h = HitOfOrder(orderAt(AIndex + kStep));
    ATexts.Prefetch(FileOf(h.First), int64_t{h.Begin} - kLineContext,
                    int64_t{h.Begin} + h.Length + kLineContext);
  }
}

void TConcordance::AppendExportText(const TExportOptions& AOptions,
                                    std::vector<std::u16string>& St) const {
  AppendExportText(AOptions, 0, ExportCount(AOptions), St);
}

void TConcordance::AppendExportText(const TExportOptions& AOptions, int AFrom, int ATo,
                                    std::vector<std::u16string>& St, bool AMapped) const {
  TFileTexts texts(AMapped);
  const int n = std::min(ATo, ExportCount(AOptions));
  const std::vector<std::u16string> names = ExportFileNames(AOptions);
  std::u16string line;
  for (int i = std::max(AFrom, 0); i < n; ++i) {
    if (AOptions.ShowFileNames) St.emplace_back(FileNameOf(i, names));
    FetchAhead(i, n, texts);
    line.clear();
    AppendExportLine(i, AOptions, texts, line);
    St.push_back(line);
  }
}

namespace {

// Lines made as one piece of an export: enough to keep a core busy for half
// a millisecond, few enough that the pieces under way stay small.
constexpr int kExportPieceLines = 1024;
// Cores that make an export's lines. More gain little once the writing and
// the syncing of the file take the rest of the time, and cost a busy machine.
constexpr int kExportWorkers = 4;

[[noreturn]] void RaiseCannotCreate(const std::string& AFileName, int AError) {
  throw EError("Cannot create file \"" + AFileName + "\". " + std::strerror(AError));
}

}  // namespace

bool TConcordance::SaveExportText(const std::string& AFileName, const TExportOptions& AOptions,
                                  const TWorkProgress& AProgress) const {
  platform::TTextFileWriter out;
  if (!out.Open(AFileName)) RaiseCannotCreate(AFileName, out.Error());
  const int n = ExportCount(AOptions);
  const std::vector<std::u16string> names = ExportFileNames(AOptions);
  // The lines are made and encoded a piece at a time on several cores,
  // through one mapping of the files, and written here in their order.
  TFileTexts maps(true);
  maps.MapAll();
  struct TWorker {
    explicit TWorker(const TFileTexts* AMaps) : Texts(AMaps) {}
    TFileTexts Texts;
    std::u16string Text;  // kept from piece to piece with its memory
  };
  const int workers = platform::WorkersFor(kExportWorkers);
  std::vector<std::unique_ptr<TWorker>> workerData;
  for (int w = 0; w < workers; ++w) workerData.push_back(std::make_unique<TWorker>(&maps));
  auto make = [&](int APiece, int AWorker, std::string& ABytes) {
    TWorker& w = *workerData[size_t(AWorker)];
    const int from = APiece * kExportPieceLines, to = std::min(n, from + kExportPieceLines);
    w.Text.clear();
    for (int i = from; i < to; ++i) {
      if (AOptions.ShowFileNames) {
        w.Text += FileNameOf(i, names);
        w.Text += u"\r\n";
      }
      FetchAhead(i, to, w.Texts);
      AppendExportLine(i, AOptions, w.Texts, w.Text);
      w.Text += u"\r\n";
    }
    platform::EncodeLocale(w.Text, ABytes);
  };
  auto take = [&](int APiece, const std::string& ABytes) {
    if (!out.WriteEncoded(ABytes)) RaiseCannotCreate(AFileName, out.Error());
    return !AProgress || AProgress(std::min(n, (APiece + 1) * kExportPieceLines), n);
  };
  const int pieces = (n + kExportPieceLines - 1) / kExportPieceLines;
  if (!platform::MakePiecesInOrder(pieces, workers, make, take)) return false;
  if (AProgress && !AProgress(n, n)) return false;
  if (!out.Commit()) RaiseCannotCreate(AFileName, out.Error());
  return true;
}

void SaveStringsToFile(const std::string& AFileName, const std::vector<std::u16string>& AStrings) {
  std::u16string text;
  for (const std::u16string& s : AStrings) {
    text += s;
    text += u"\r\n";
  }
  if (!platform::WriteFileAtomically(AFileName, platform::EncodeLocale(text))) {
    const int err = errno;
    throw EError("Cannot create file \"" + AFileName + "\". " + std::strerror(err));
  }
}

}  // namespace tessary
