// Steps of the result windows' work without the windows: the concordance of
// every row of a search list, its sort by the first word on the right and its
// export to a file; and on the list of all two-word sequences (minimum
// frequency 1) the sort by words and the save of the list, and, where the user
// interface is built, the list window's own save and copy of that list.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchCore.h"
#include "colloc/CollocationList.h"
#include "colloc/ExtensionTree.h"
#include "colloc/FullExtract.h"
#include "colloc/NGramCollection.h"
#include "colloc/PatternSearch.h"
#include "concordance/Concordance.h"
#include "concordance/PrintString.h"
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

// The frequent word and any word after it (in any order: before or after
// it), as the program's search makes it.
std::unique_ptr<TCollocationList> FrequentPairs(const TBenchContext& C, bool AAnyOrder = false) {
  Config->SpanRange = 2;
  std::u16string pattern = platform::Utf8ToUtf16(C.Frequent) + u' ';
  if (AAnyOrder) pattern += std::u16string(1, Config->tagUnorderedChar) + u' ';
  pattern += std::u16string(1, Config->wild0orMore);
  TPatternParse parse = ParsePatternText(esWordPhrase, false, pattern, {});
  if (!parse.Records) throw EError("Bad pattern: " + platform::Utf16ToUtf8(parse.Error));
  return parse.Records->Search();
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

// The concordance of every row of the frequent word and any word after it
// (in any order: rows that begin with thousands of different words, searched
// at every position), timed as it finds its lines.
std::unique_ptr<TConcordance> TimedConcordance(const TBenchContext& C, bool AAnyOrder,
                                               TStepResult& R) {
  std::unique_ptr<TCollocationList> list = FrequentPairs(C, AAnyOrder);
  R.Note =
      std::to_string(list->Count()) + " rows of \"" + C.Frequent + (AAnyOrder ? " + *\"" : " *\"");
  auto conc = std::make_unique<TConcordance>(std::move(list));
  TMeasure m;
  conc->BuildWholeList();
  m.Finish(R);
  R.Tokens = C.CorpusTokens;
  R.Items = conc->Count();
  return conc;
}

TStepResult RunConcordance(TBenchContext& C) {
  TStepResult r;
  Concordance.reset();
  Concordance = TimedConcordance(C, false, r);
  ConcordanceNote = r.Note;
  return r;
}

TStepResult RunConcordanceAnyOrder(TBenchContext& C) {
  TStepResult r;
  TimedConcordance(C, true, r);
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
  // The file of a run before is removed untimed: the export writes a new one.
  std::filesystem::remove(file);
  TMeasure m;
  conc.SaveExportText(file, options);
  m.Finish(r);
  r.Items = conc.Count();
  r.Files.emplace_back("export", FileSize(file));
  r.Note = ConcordanceNote + ", line numbers";
  return r;
}

// ---- the concordance check (--dump) ----

// FNV-1a over bytes, to name a long text or order in one number.
class THash {
 public:
  void Add(const void* AData, size_t ASize) {
    const auto* p = static_cast<const uint8_t*>(AData);
    for (size_t i = 0; i < ASize; ++i) FValue = (FValue ^ p[i]) * 1099511628211ull;
  }
  void Add(std::u16string_view AText) { Add(AText.data(), AText.size() * sizeof(char16_t)); }
  void Add(int64_t AValue) { Add(&AValue, sizeof AValue); }
  uint64_t Value() const { return FValue; }

 private:
  uint64_t FValue = 14695981039346656037ull;
};

// Text with its line ends and tabs shown, one dump line for any text.
std::string Visible(std::u16string_view AText) {
  std::string out;
  for (const char c : platform::Utf16ToUtf8(AText)) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

// A printer of fixed metrics that writes what is drawn to the dump.
class TDumpPrinter : public TPrintCanvas {
 public:
  explicit TDumpPrinter(std::ostream& AOut) : FOut(AOut) {}
  void BeginDoc() override { FOut << "print: begin\n"; }
  void NewPage() override { FOut << "print: new page\n"; }
  void EndDoc() override { FOut << "print: end\n"; }
  void Abort() override { FOut << "print: abort\n"; }
  int LogPixelsX() const override { return 600; }
  int LogPixelsY() const override { return 600; }
  int PhysicalOffsetX() const override { return 100; }
  int PhysicalOffsetY() const override { return 100; }
  int PhysicalWidth() const override { return 6600; }
  int PhysicalHeight() const override { return 5100; }
  int PageWidth() const override { return 6400; }
  int PageHeight() const override { return 4900; }
  void SetFont(const TFont& AFont) override {
    FOut << "print: font " << platform::Utf16ToUtf8(AFont.Name) << " " << AFont.Size << "\n";
  }
  int TextHeight(std::u16string_view) override { return 70; }
  void TextOut(int X, int Y, std::u16string_view AText) override {
    FOut << "print: " << X << " " << Y << " " << Visible(AText) << "\n";
  }

 private:
  std::ostream& FOut;
};

std::string KeysText(const std::vector<TSortOptions>& AKeys) {
  static const char* const kSide[] = {"left", "match", "right"};
  std::string s = "[";
  for (const TSortOptions& k : AKeys)
    s += std::string(s.size() > 1 ? " " : "") + kSide[k.Direction] + std::to_string(k.No);
  return s + "]";
}

// Everything a concordance shows or writes, in one text: each line with its
// data in the order found; the order after each sort, applied one after the
// other so that ties keep the order of the sort before; the context pane of
// some lines; every export (its size and hash) and a printout.
void DumpConcordance(std::ostream& AOut, const std::string& AName, const TCollocationList& ARows,
                     const std::string& AExportFile) {
  auto list = std::make_unique<TCollocationList>(ARows.Span());
  for (int i = 0; i < ARows.Count(); ++i) {
    const bool tags = ARows.TagsExists(i);
    std::vector<int32_t> words(static_cast<size_t>(ARows.Span())), wordTags(words.size(), -1);
    for (int c = 0; c < ARows.Span(); ++c) {
      words[static_cast<size_t>(c)] = ARows.GetWord(c, i);
      if (tags) wordTags[static_cast<size_t>(c)] = ARows.GetTag(c, i);
    }
    list->Add(words.data(), tags ? wordTags.data() : nullptr, 0, nullptr);
  }
  TConcordance conc(std::move(list));
  conc.BuildWholeList();
  const int n = conc.Count();
  AOut << "concordance " << AName << ": " << ARows.Count() << " rows, " << n << " lines\n";
  for (int i = 0; i < n; ++i) {
    const TConcordanceLine& l = conc.Line(i);
    const TListItemData& d = l.Data;
    AOut << d.Order << '\t' << d.FileIndex << '\t' << d.FirstIndex << '\t' << d.LastIndex << '\t'
         << d.BeginFilePos << '\t' << d.EndFilePos << '\t' << d.LineNo << '\t' << d.BeginOfMatch
         << '\t' << d.EndOfMatch << '\t' << Visible(l.Text) << '\n';
  }
  std::vector<std::vector<TSortOptions>> sorts;
  for (int tag = 1; tag <= 5; ++tag) sorts.push_back({SortKeyFromTag(tag)});
  for (int a = 1; a <= 5; ++a)
    for (int b = 1; b <= 5; ++b)
      if (a != b) sorts.push_back({SortKeyFromTag(a), SortKeyFromTag(b)});
  sorts.push_back({{soRight, 1}, {soLeft, 1}});
  sorts.push_back({{soLeft, 1}, {soRight, 1}});
  sorts.push_back({});
  for (size_t s = 0; s < sorts.size(); ++s) {
    conc.Sorts = sorts[s];
    conc.SortList();
    THash h;
    std::string first;
    for (int i = 0; i < n; ++i) {
      const int order = conc.Order(i);
      h.Add(int64_t{order});
      if (i < 50) first += " " + std::to_string(order);
    }
    AOut << "sort " << KeysText(sorts[s]) << ": " << h.Value() << first << '\n';
    // Exports and the printout of one order that sorting changed.
    if (sorts[s] != std::vector<TSortOptions>{{soLeft, 1}, {soRight, 1}}) continue;
    for (int flags = 0; flags < 8; ++flags) {
      for (const int maxLines : {0, 3}) {
        TExportOptions o;
        o.MaxLines = maxLines;
        o.ShowFileNames = flags & 1;
        o.ConcealHits = flags & 2;
        o.LineNumbers = flags & 4;
        conc.SaveExportText(AExportFile, o);
        std::ifstream in(AExportFile, std::ios::binary);
        THash fh;
        std::vector<char> buf(1 << 20);
        int64_t size = 0;
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
          fh.Add(buf.data(), static_cast<size_t>(in.gcount()));
          size += in.gcount();
        }
        AOut << "export files " << o.ShowFileNames << " conceal " << o.ConcealHits << " numbers "
             << o.LineNumbers << " max " << maxLines << ": " << size << " bytes, " << fh.Value()
             << '\n';
      }
    }
    std::remove(AExportFile.c_str());
    TExportOptions o;
    o.MaxLines = 300;
    o.ShowFileNames = o.ConcealHits = o.LineNumbers = true;
    std::vector<std::u16string> text;
    conc.AppendExportText(o, text);
    TDumpPrinter printer(AOut);
    TFont font;
    font.Name = u"Tahoma";
    font.Size = 8;
    AOut << "pages " << PrintString(printer, text, &font, false, 0.75f, 0.5f, 0.75f, 1.0f, 6.0f)
         << '\n';
  }
  const int step = std::max(1, n / 97);
  for (int i = 0; i < n; i += i + step < n ? step : std::max(1, n - 1 - i)) {
    const TConcordanceContext c = conc.GetContext(i);
    AOut << "context " << i << ": " << Visible(c.Before) << " [[" << Visible(c.Hit) << "]] "
         << Visible(c.After) << '\n';
    if (i == n - 1) break;
  }
}

// The frequent word's rows, as conc-all and conc-any-order find them; the same word alone, after
// any word (a gap first) and before a gap and another word; with a tagged
// corpus, rows of words and tags taken from the text itself.
TStepResult RunConcordanceCheck(TBenchContext& C) {
  TStepResult r;
  if (C.DumpFile.empty()) {
    r.Note = "nothing to check without --dump";
    return r;
  }
  std::ofstream out(C.DumpFile, std::ios::binary | std::ios::trunc);
  const std::string exportFile = C.IndexDir + "/concordance-check.txt";
  TMeasure m;
  std::unique_ptr<TCollocationList> pairs = FrequentPairs(C);
  DumpConcordance(out, "pairs", *pairs, exportFile);
  DumpConcordance(out, "pairs in any order", *FrequentPairs(C, true), exportFile);
  const TIndexToken* frequent = CorpusIndex->FindToken(platform::Utf8ToUtf16(C.Frequent), ttWord);
  if (frequent && pairs->Count() > 0) {
    const int32_t f = frequent->TokenID(), other = pairs->GetWord(1, 0);
    TCollocationList gaps(3);
    const int32_t rows[][3] = {{f, -1, -1}, {-2, f, -1}, {f, -2, other}};
    for (const auto& row : rows) gaps.Add(row, nullptr, 0, nullptr);
    DumpConcordance(out, "gaps", gaps, exportFile);
  }
  if (C.Options.Tags) {
    // Rows of the words of the first lines with their tags, and the first
    // of those words without a tag.
    TConcordance first(FrequentPairs(C));
    first.BuildWholeList();
    TCollocationList tagged(2);
    TSeqIndex& seq = CorpusIndex->SeqIndex();
    for (int i = 0; i < std::min(first.Count(), 40); i += 3) {
      const TListItemData d = first.Line(i).Data;
      const int32_t words[2] = {seq.GetTokenID(d.FirstIndex), seq.GetTokenID(d.LastIndex)};
      const int32_t tags[2] = {FindPOSTagValue(d.FirstIndex, d.FileIndex, false),
                               FindPOSTagValue(d.LastIndex, d.FileIndex, false)};
      tagged.Add(words, tags, 0, nullptr);
      if (i == 0) {
        const int32_t alone[2] = {words[0], -1}, none[2] = {-1, -1};
        tagged.Add(alone, none, 0, nullptr);
      }
    }
    DumpConcordance(out, "tagged", tagged, exportFile);
  }
  m.Finish(r);
  out.close();
  if (!out) throw EError("Cannot write " + C.DumpFile);
  r.Files.emplace_back("dump", FileSize(C.DumpFile));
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
  r.ResultHash = ListHash(list);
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
    const auto end = std::to_chars(digits, digits + sizeof digits, list.GetScore(i),
                                   std::chars_format::fixed, 6);
    line.append(digits, end.ptr);
    line += u'\t';
    texts.Append(i, line);
    if (!out.WriteLine(line)) throw EError("Cannot write " + file);
  }
  if (!out.Commit()) throw EError("Cannot write " + file);
  m.Finish(r);
  r.Items = list.Count();
  r.Files.emplace_back("list", FileSize(file));
  r.Note = "two-word sequences, minimum frequency 1";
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
  TMeasure m;
  form.WriteListFile(file);
  m.Finish(r);
  r.Items = form.List().Count();
  r.Files.emplace_back("list", FileSize(file));
  r.Note = "sorted by words";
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
  AddStep({"conc-any-order",
           "concordance of every row of the frequent word and any word, in any order", false,
           RunConcordanceAnyOrder});
  AddStep({"conc-sort", "the concordance of conc-all sorted by the first word on the right", false,
           RunConcordanceSort});
  AddStep({"conc-export", "the concordance of conc-all saved with line numbers", false,
           RunConcordanceExport});
  AddStep({"conc-check", "every order, context, export and printout of concordances (--dump only)",
           true, RunConcordanceCheck, true});
  AddStep({"list-sort", "two-word sequences of minimum frequency 1 sorted by their words", true,
           RunListSort});
  AddStep({"list-save", "that list saved as text", false, RunListSave});
#ifdef TESSARY_BENCH_GUI
  AddStep({"list-window-save", "that list sorted by words and saved by its window", false,
           RunWindowSave});
  AddStep({"list-window-copy", "the copy text of all its rows in its window (--dump: the text)",
           true, RunWindowCopy});
#endif
}

}  // namespace tessary::bench
