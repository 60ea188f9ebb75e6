// The benchmark driver's frame: options, the steps and their results, timing,
// peak memory, the table printed on the terminal, the Markdown rows of
// RESULTS.md and the tab-separated dump of a step's list.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessary {
class TCollocationList;
}

namespace tessary::bench {

struct TBenchOptions {
  std::vector<std::string> Files;  // corpus files, UTF-16LE with byte-order mark
  std::vector<std::string> Steps;  // empty: every step
  std::string Label;               // corpus name in the Markdown rows
  std::string IndexDir;            // where the index files go; empty: a temporary folder
  std::string Dump;                // --dump FILE
  std::string Markdown;            // --markdown FILE: rows appended for RESULTS.md
  int MinFreq = 2;
  int Span = 0;         // 0: each step's own span
  int BundleFiles = 5;  // files a lexical bundle must occur in
  int Repeat = 1;       // runs of each step; the fastest is shown
  // The ways each step runs, in this order (--cores): held to one core (1),
  // to two (2), on all the process may use (0).
  std::vector<int> CoreModes = {0};
  std::string Score = "ll";  // tscore, mi, ll, cost
  bool Tags = false;         // corpus carries word_TAG part-of-speech tags
  bool IndexTags = false;    // markup tags become tokens (else they are skipped)
  bool IgnoreCase = true;
  std::string Rare, Frequent, Wildcard, Regexp;  // search terms; empty: chosen from the index
};

// One row of the table.
struct TStepResult {
  std::string Step;
  double Seconds = 0;
  double CpuSeconds = 0;
  int64_t Tokens = -1;  // tokens the step went through, for tokens per second
  int64_t Bytes = -1;   // bytes the step read, for MB per second
  int64_t PeakBytes = 0;
  int64_t OwnBytes = 0;    // the peak less what was resident when the step began
  int64_t StartBytes = 0;  // resident when its timed part began
  int Cores = 1;           // the cores the step's process could use
  // The same step held to one core in this run, for the all-cores row.
  double OneCoreSeconds = 0;
  double OneCoreCpuSeconds = 0;
  int64_t OneCorePeakBytes = 0;
  // A fingerprint of the step's result (its list), to tell that one core
  // and all cores gave the same; 0: none.
  uint64_t ResultHash = 0;
  bool ResultDiffers = false;
  // The fastest of the scans timed right after each run of the step, the
  // measure of its time target; 0: none (the ratio is unknown).
  double ScanSeconds = 0;
  int64_t Items = -1;                                  // rows of the list, matches, lines
  // A step that keeps its list: the resident size with the list at rest (0:
  // not measured) and the bytes of a record's own fields.
  int64_t RestBytes = 0;
  int64_t RowFieldBytes = 0;
  std::vector<std::pair<std::string, int64_t>> Files;  // files written and their sizes
  std::string Note;
};

// Peak resident memory of the steps, each from what the steps before it left
// in memory. The system's own peak of the process is never reset, so that
// the peak it reports for the whole run (/usr/bin/time) is the highest step
// peak printed: a step during which that peak rose has the new peak as its
// own; a step that stayed below it has the highest resident size a thread
// that samples it every millisecond saw. The windows of the steps follow
// one another without gaps.
class TMemoryPeak {
 public:
  // Starts the sampling thread, on every core the process may use now.
  static void Start();
  // A new window from now on.
  static void Begin();
  // The peak of the window begun last.
  static int64_t End();
  static int64_t CurrentBytes();
  // The system's peak of the process.
  static int64_t HighWaterBytes();
};

// Wall and CPU time since construction.
class TStopwatch {
 public:
  TStopwatch();
  double Seconds() const;
  double CpuSeconds() const;

 private:
  std::chrono::steady_clock::time_point FWall;
  double FCpu;
};

// One row of a dumped list.
struct TDumpRow {
  std::vector<std::u16string> Words;
  std::vector<std::u16string> Tags;  // empty, or one per word ("" where a word has none)
  int64_t Frequency = 0;
  int64_t Files = 0;
  double Score = 0;
};

// Tab-separated UTF-8: words (joined by spaces), tags (likewise), frequency,
// files, score; a header line first. Rows in the list's own order.
class TDumpWriter {
 public:
  explicit TDumpWriter(const std::string& AFileName);
  void Write(const TDumpRow& ARow);
  // Flushes and checks the stream; raises EError when the writing failed.
  void Close();
  int64_t Rows() const { return FRows; }

 private:
  std::string FFileName;
  std::ofstream FOut;
  int64_t FRows = 0;
};

class TBenchContext;
using TStepProc = std::function<TStepResult(TBenchContext&)>;

struct TStepDef {
  std::string Name;
  std::string Description;  // what --list says of it
  bool MakesList;           // the step has a list that --dump writes
  TStepProc Run;
  bool OnlyWhenNamed = false;  // left out of a run of every step
};

// What the steps share: the options, the corpus and the dump file name of the
// step that runs.
class TBenchContext {
 public:
  explicit TBenchContext(TBenchOptions AOptions) : Options(std::move(AOptions)) {}
  TBenchOptions Options;
  int64_t CorpusTokens = -1;  // index positions, known once the index is built
  int64_t CorpusBytes = 0;
  std::string IndexDir;
  // --index-dir: the index keeps fixed names there and stays for the next
  // run; with ReuseIndex the build step opens the one a run left, which was
  // made from the same corpus files with the same settings.
  bool KeepIndex = false;
  bool ReuseIndex = false;
  // The dump file for the current step, empty when nothing is dumped.
  std::string DumpFile;
  // The search terms (UTF-8), from the options or chosen once the index is
  // built.
  std::string Frequent, Rare, Wildcard, Regexp;
};

// The steps of every group, in the order they run.
std::vector<TStepDef>& StepRegistry();
void AddStep(TStepDef AStep);

// Printing.
void PrintHeader();
void PrintRow(const TStepResult& R);
// Whether the step's target is a multiple of the scan's time.
bool HasScanTarget(const std::string& AStep);
// Whether the step counts on every core, with targets for its rows on
// several cores as multiples of its row on one core.
bool HasCoreTarget(const std::string& AStep);
// The targets of the larger corpora instead of those of the standard ones.
void UseScaleTargets(bool AScale);
// Appends the Markdown row of R, with the targets of its step beside it: those
// of the step when it ran on all cores (AAllCores), and those against its row
// on one core when it ran on several.
void AppendMarkdownRow(std::ofstream& AOut, const std::string& ALabel, const TStepResult& R,
                       bool AAllCores);
std::string MarkdownHeader();

// Size of a file, 0 for a missing one.
int64_t FileSize(const std::string& AFileName);

// Times the part of a step that counts: made just before it, Finish just
// after it. The step's memory peak is its window's (TMemoryPeak).
class TMeasure {
 public:
  TMeasure();
  void Finish(TStepResult& R) const;

 private:
  TStopwatch FWatch;
  int64_t FStartBytes = 0;
};

// A fingerprint of a list's rows in their order (words, tags, frequency,
// file spread, score), to tell whether two runs gave the same list.
uint64_t ListHash(const TCollocationList& AList);

// The index files --index-dir keeps in ADir, and the stamp that tells which
// corpus files and settings they were built from.
std::string KeptSeqFile(const std::string& ADir);
std::string KeptPageFile(const std::string& ADir);
std::string KeptStampFile(const std::string& ADir);
// The stamp of this run: the program, the corpus files (names, sizes, times)
// and the options that decide the index.
std::string IndexStamp(const TBenchOptions& O);

// Config as the program has it without a settings file (AScratchDir holds
// none), changed as the options ask.
void ApplySettings(const TBenchOptions& O, const std::string& AScratchDir);
// The most frequent word, a rare one (the first of frequency 10 to 100) and
// a wildcard and an expression for the words that begin as the frequent one
// does, unless the options name them.
void ChooseSearchTerms(TBenchContext& C);

// Writes the list to the step's dump file, when one is asked for, and names
// the file among R's files.
void DumpList(const TBenchContext& C, const TCollocationList& AList, TStepResult& R);

// The groups of steps, each in its own file.
void AddTextSteps();
void AddIndexSteps();
void AddCollocSteps(const TBenchOptions& O);
void AddListSteps();

}  // namespace tessary::bench
