// Steps of the result windows' work without the windows: the concordance of
// every row of a search list, its sort by the first word on the right and its
// export to a file; and on the list of all two-word sequences (minimum
// frequency 1) the sort by words and the save of the list, and, where the user
// interface is built, the list window's own save and copy of that list.
#include <charconv>
#include <fstream>
#include <memory>

#include "BenchCore.h"
#include "colloc/CollocationList.h"
#include "colloc/ExtensionTree.h"
#include "colloc/FullExtract.h"
#include "colloc/NGramCollection.h"
#include "colloc/PatternSearch.h"
#include "concordance/Concordance.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/TextFileWriter.h"
#include "platform/Unicode.h"
#include "query/PatternParser.h"
#include "settings/Config.h"

#ifdef TESSARY_BENCH_GUI
#include <QApplication>

#include "app/CollocListWindow.h"
#endif

namespace tessary::bench {

namespace {

// The frequent word and any word after it, as the program's search makes it.
std::unique_ptr<TCollocationList> FrequentPairs(const TBenchContext& C) {
  Config->SpanRange = 2;
  const std::u16string pattern =
      platform::Utf8ToUtf16(C.Frequent) + u' ' + std::u16string(1, Config->wild0orMore);
  TPatternParse parse = ParsePatternText(esWordPhrase, false, pattern, {});
  if (!parse.Records) throw EError("Bad pattern: " + platform::Utf16ToUtf8(parse.Error));
  return parse.Records->Search();
}

// How far the peak rose above the memory in use when the step began.
std::string Growth(int64_t AStartBytes, const TStepResult& R) {
  return "+" + std::to_string((R.PeakBytes - AStartBytes) / (1024 * 1024)) + " MB over the start";
}

// The concordance the steps share, made by the first of them that runs.
std::unique_ptr<TConcordance> Concordance;
std::string ConcordanceNote;

TConcordance& SharedConcordance(const TBenchContext& C) {
  if (!Concordance) {
    std::unique_ptr<TCollocationList> list = FrequentPairs(C);
    ConcordanceNote = std::to_string(list->Count()) + " rows of \"" + C.Frequent + " *\"";
    Concordance = std::make_unique<TConcordance>(std::move(list));
    Concordance->BuildWholeList();
  }
  return *Concordance;
}

TStepResult RunConcordance(TBenchContext& C) {
  TStepResult r;
  Concordance.reset();
  std::unique_ptr<TCollocationList> list = FrequentPairs(C);
  ConcordanceNote = std::to_string(list->Count()) + " rows of \"" + C.Frequent + " *\"";
  auto conc = std::make_unique<TConcordance>(std::move(list));
  TMeasure m;
  conc->BuildWholeList();
  m.Finish(r);
  r.Tokens = C.CorpusTokens;
  r.Items = conc->Count();
  r.Note = ConcordanceNote;
  Concordance = std::move(conc);
  return r;
}

TStepResult RunConcordanceSort(TBenchContext& C) {
  TStepResult r;
  TConcordance& conc = SharedConcordance(C);
  conc.Sorts = {{soRight, 1}};
  TMeasure m;
  conc.SortList();
  m.Finish(r);
  r.Items = conc.Count();
  r.Note = ConcordanceNote + ", 1st right";
  return r;
}

TStepResult RunConcordanceExport(TBenchContext& C) {
  TStepResult r;
  TConcordance& conc = SharedConcordance(C);
  const std::string file = C.IndexDir + "/concordance.txt";
  TExportOptions options;
  options.LineNumbers = true;
  const int64_t start = TMemoryPeak::CurrentBytes();
  TMeasure m;
  conc.SaveExportText(file, options);
  m.Finish(r);
  r.Items = conc.Count();
  r.Files.emplace_back("export", FileSize(file));
  r.Note = ConcordanceNote + ", line numbers, " + Growth(start, r);
  return r;
}

// The two-word sequences of minimum frequency 1, shared by the list steps;
// once a list window has taken them over, PairsList is the window's list.
std::unique_ptr<TCollocationList> Pairs;
TCollocationList* PairsList = nullptr;

TCollocationList& SharedPairs() {
  if (PairsList) return *PairsList;
  if (!Pairs) {
    const int32_t minFreq = Config->Min_Word_Freq;
    Config->Min_Word_Freq = 1;
    FullExtractSettings.Max_Span = 2;
    try {
      Pairs = MakeNGramList(false, false, false);
    } catch (...) {
      Config->Min_Word_Freq = minFreq;
      throw;
    }
    Config->Min_Word_Freq = minFreq;
  }
  PairsList = Pairs.get();
  return *Pairs;
}

TStepResult RunListSort(TBenchContext& C) {
  TStepResult r;
  TCollocationList& list = SharedPairs();
  TMeasure m;
  // In pieces with a call between them, as the list window sorts.
  list.Sort(csAlpha, csNone, [] {});
  m.Finish(r);
  DumpList(C, list, r);
  r.Items = list.Count();
  r.Note = "two-word sequences, minimum frequency 1, by words";
  return r;
}

// The rows of the list window's save: frequency, score and words.
TStepResult RunListSave(TBenchContext& C) {
  TStepResult r;
  const TCollocationList& list = SharedPairs();
  const std::string file = C.IndexDir + "/list.txt";
  const int64_t start = TMemoryPeak::CurrentBytes();
  TMeasure m;
  platform::TTextFileWriter out;
  if (!out.Open(file)) throw EError("Cannot write " + file);
  TCollocationTexts texts(list);
  std::u16string line;
  char digits[64];
  for (int i = 0; i < list.Count(); ++i) {
    // Records of a sorted list lie all over memory: the load of one a few
    // rows ahead overlaps the work on this one, as in the list window.
    if (i + 16 < list.Count()) __builtin_prefetch(&list.Record(i + 16));
    line = platform::Utf8ToUtf16(std::to_string(list.GetFrequency(i)));
    line += u'\t';
    const auto end =
        std::to_chars(digits, digits + sizeof digits, list.GetScore(i), std::chars_format::fixed, 6);
    line.append(digits, end.ptr);
    line += u'\t';
    texts.Append(i, line);
    if (!out.WriteLine(line)) throw EError("Cannot write " + file);
  }
  if (!out.Commit()) throw EError("Cannot write " + file);
  m.Finish(r);
  r.Items = list.Count();
  r.Files.emplace_back("list", FileSize(file));
  r.Note = "two-word sequences, minimum frequency 1, " + Growth(start, r);
  return r;
}

#ifdef TESSARY_BENCH_GUI

// The list window over the shared two-word sequences, sorted by their words
// as a user would before saving them; made outside the timing.
TcollocListForm& PairsWindow() {
  static int argc = 1;
  static char arg0[] = "tessary-bench";
  static char* argv[] = {arg0, nullptr};
  // Kept to the end of the process: Qt objects destroyed among the static
  // objects after main has ended outlive parts of Qt they need.
  static TcollocListForm* form = nullptr;
  if (!form) {
    if (!QCoreApplication::instance()) {
      if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
      new QApplication(argc, argv);
    }
    SharedPairs();
    form = new TcollocListForm(std::move(Pairs), true);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    PairsList = const_cast<TCollocationList*>(&form->List());
  }
  if (form->FirstSort() != csAlpha || form->SecondSort() != csNone) form->Sort(csAlpha, csNone);
  return *form;
}

// The window's save, frequency, score and words on every row, after a sort
// by words.
TStepResult RunWindowSave(TBenchContext& C) {
  TStepResult r;
  TcollocListForm& form = PairsWindow();
  const std::string file = C.IndexDir + "/list-window.txt";
  const int64_t start = TMemoryPeak::CurrentBytes();
  TMeasure m;
  form.WriteListFile(file);
  m.Finish(r);
  r.Items = form.List().Count();
  r.Files.emplace_back("list", FileSize(file));
  r.Note = "sorted by words, " + Growth(start, r);
  return r;
}

// The text that Copy puts on the clipboard with every row selected; the
// clipboard itself is left out.
TStepResult RunWindowCopy(TBenchContext& C) {
  TStepResult r;
  TcollocListForm& form = PairsWindow();
  form.Grid()->selectAll();
  TMeasure m;
  const std::u16string text = form.SelectionText();
  m.Finish(r);
  if (!C.DumpFile.empty()) {
    // The copy text itself, as UTF-8, to compare between builds.
    std::ofstream out(C.DumpFile, std::ios::binary);
    const std::string bytes = platform::Utf16ToUtf8(text);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw EError("Cannot write " + C.DumpFile);
    r.Files.emplace_back("dump", FileSize(C.DumpFile));
  }
  r.Items = form.List().Count();
  r.Note = "sorted by words, " + std::to_string(text.size() / (1024 * 1024)) + " M characters";
  return r;
}

#endif

}  // namespace

void AddListSteps() {
  AddStep({"conc-all", "concordance of every row of the frequent word and any word", false,
           RunConcordance});
  AddStep({"conc-sort", "that concordance sorted by the first word on the right", false,
           RunConcordanceSort});
  AddStep({"conc-export", "that concordance saved with line numbers", false,
           RunConcordanceExport});
  AddStep({"list-sort", "two-word sequences of minimum frequency 1 sorted by their words", true,
           RunListSort});
  AddStep({"list-save", "that list saved as text", false, RunListSave});
#ifdef TESSARY_BENCH_GUI
  AddStep({"list-window-save", "that list sorted by words and saved by its window", false,
           RunWindowSave});
  AddStep({"list-window-copy", "the copy text of all its rows in its window (--dump: the text)",
           true,
           RunWindowCopy});
#endif
}

}  // namespace tessary::bench
