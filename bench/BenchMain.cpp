// tessary-bench: builds the index of the given corpus files and runs named
// steps on it, one line each (time, rate, peak memory, files written).
//
//   tessary-bench [options] FILE...
//     --steps A,B,...   steps to run; a name also picks every step it starts
//                       (search, search-frequent, ngrams ...); default: every
//                       step. --list shows them.
//     --min-freq N      minimum frequency (default 2, as the program's)
//     --score S         tscore, mi, ll or cost (default ll)
//     --span N          the one span of the search, n-gram, frame, bundle
//                       and full-extract steps (default: search 2 and 5,
//                       n-grams 2, 3 and 5, frames and bundles 4, full
//                       extract to 6 words)
//     --bundle-files N  files a lexical bundle must occur in (default 5)
//     --tags            the corpus carries word_TAG part-of-speech tags
//     --index-tags      index the words of markup tags (default: skipped)
//     --case            keep the case of the tokens (default: ignored)
//     --rare W, --frequent W, --wildcard P, --regexp R
//                       the search terms (default: chosen from the index)
//     --repeat N        run each step N times and show the fastest run, so
//                       that other work on the machine counts less
//     --dump FILE       the list of the step as tab-separated UTF-8 (words,
//                       tags, frequency, files, score); with several list
//                       steps each goes to FILE with the step name added
//     --index-dir DIR   keep the index files in DIR under fixed names, and
//                       open the index found there instead of building it
//                       when it was built from the same files and settings
//                       (default: a temporary folder, removed at the end)
//     --markdown FILE   append the rows, with the targets, to FILE
//     --label NAME      the corpus name in those rows
//     --markdown-header print the header of those rows and stop
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <set>
#include <string>

#include <unistd.h>

#include "BenchCore.h"
#include "index/IndexLifecycle.h"
#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "settings/Config.h"

using namespace tessary;
using namespace tessary::bench;

namespace {

[[noreturn]] void Usage(const std::string& AWhy) {
  std::cerr << "tessary-bench: " << AWhy << "\n"
            << "usage: tessary-bench [--steps A,B] [--min-freq N] [--score S] [--span N] "
               "[--tags] [--index-tags] [--case] [--rare W] [--frequent W] [--wildcard P] "
               "[--regexp R] [--dump FILE] [--index-dir DIR] [--markdown FILE] [--label NAME] "
               "[--list] [--markdown-header] FILE...\n";
  std::exit(2);
}

std::vector<std::string> SplitComma(const std::string& AText) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= AText.size()) {
    size_t end = AText.find(',', pos);
    if (end == std::string::npos) end = AText.size();
    if (end > pos) out.push_back(AText.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

int ParseInt(const std::string& AOption, const std::string& AValue, int ALow, int AHigh) {
  try {
    size_t used = 0;
    int v = std::stoi(AValue, &used);
    if (used == AValue.size() && v >= ALow && v <= AHigh) return v;
  } catch (const std::logic_error&) {
  }
  Usage(AOption + " needs a number from " + std::to_string(ALow) + " to " + std::to_string(AHigh));
}

bool ListSteps = false;
bool PrintMarkdownHeader = false;

TBenchOptions ParseArgs(int argc, char** argv) {
  TBenchOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    if (a == "--steps")
      o.Steps = SplitComma(value());
    else if (a == "--min-freq")
      o.MinFreq = ParseInt(a, value(), 1, 1 << 30);
    else if (a == "--repeat")
      o.Repeat = ParseInt(a, value(), 1, 100);
    else if (a == "--bundle-files")
      o.BundleFiles = ParseInt(a, value(), 1, 1 << 30);
    else if (a == "--span")
      o.Span = ParseInt(a, value(), 2, 12);
    else if (a == "--score") {
      o.Score = value();
      if (o.Score != "tscore" && o.Score != "mi" && o.Score != "ll" && o.Score != "cost")
        Usage("--score is one of tscore, mi, ll, cost");
    } else if (a == "--tags")
      o.Tags = true;
    else if (a == "--index-tags")
      o.IndexTags = true;
    else if (a == "--case")
      o.IgnoreCase = false;
    else if (a == "--rare")
      o.Rare = value();
    else if (a == "--frequent")
      o.Frequent = value();
    else if (a == "--wildcard")
      o.Wildcard = value();
    else if (a == "--regexp")
      o.Regexp = value();
    else if (a == "--dump")
      o.Dump = value();
    else if (a == "--index-dir")
      o.IndexDir = value();
    else if (a == "--markdown")
      o.Markdown = value();
    else if (a == "--label")
      o.Label = value();
    else if (a == "--list")
      ListSteps = true;
    else if (a == "--markdown-header")
      PrintMarkdownHeader = true;
    else if (a.starts_with("--"))
      Usage("unknown option " + a);
    else
      o.Files.push_back(a);
  }
  if (o.Files.empty() && !ListSteps && !PrintMarkdownHeader) Usage("no corpus files");
  return o;
}

bool Picks(const std::string& ASelection, const std::string& AStep) {
  return AStep == ASelection || (AStep.size() > ASelection.size() &&
                                 AStep.starts_with(ASelection) && AStep[ASelection.size()] == '-');
}

// The steps to run, in registry order; the index build always runs, since
// every other step needs the index.
std::vector<const TStepDef*> SelectSteps(const TBenchOptions& O) {
  const auto& all = StepRegistry();
  std::vector<const TStepDef*> out;
  std::set<std::string> unused(O.Steps.begin(), O.Steps.end());
  for (size_t i = 0; i < all.size(); ++i) {
    bool take = all[i].Name == "build" || (O.Steps.empty() && !all[i].OnlyWhenNamed);
    for (const std::string& s : O.Steps)
      if (Picks(s, all[i].Name)) {
        take = true;
        unused.erase(s);
      }
    if (take) out.push_back(&all[i]);
  }
  if (!unused.empty()) Usage("unknown step " + *unused.begin() + " (see --list)");
  return out;
}

std::string DumpName(const std::string& ADump, const std::string& AStep, bool AOnlyOne) {
  if (AOnlyOne) return ADump;
  const std::filesystem::path p(ADump);
  std::filesystem::path out = p.parent_path() / (p.stem().string() + "-" + AStep);
  return out.string() + p.extension().string();
}

}  // namespace

int main(int argc, char** argv) {
  TBenchOptions options = ParseArgs(argc, argv);
  AddIndexSteps();
  AddCollocSteps(options);
  // The text steps come before the list and concordance steps, whose big
  // results stay alive from one step to the next and would count in the
  // long-line window's peak.
  AddTextSteps();
  AddListSteps();

  if (PrintMarkdownHeader) {
    std::fputs(MarkdownHeader().c_str(), stdout);
    return 0;
  }
  if (ListSteps) {
    for (const TStepDef& s : StepRegistry())
      std::printf("%-28s %s%s\n", s.Name.c_str(), s.Description.c_str(),
                  s.MakesList ? " (list)" : "");
    return 0;
  }

  int rc = 0;
  std::string tempDir;
  try {
    StartUp();
    const auto steps = SelectSteps(options);
    TBenchContext ctx(options);
    if (options.IndexDir.empty()) {
      tempDir = platform::TempFolder() + "tessary-bench-XXXXXX";
      if (!::mkdtemp(tempDir.data())) throw EError("Cannot make a temporary folder.");
      ctx.IndexDir = tempDir;
    } else {
      std::filesystem::create_directories(options.IndexDir);
      ctx.IndexDir = options.IndexDir;
      ctx.KeepIndex = true;
      std::ifstream stamp(KeptStampFile(ctx.IndexDir));
      const std::string kept((std::istreambuf_iterator<char>(stamp)), {});
      ctx.ReuseIndex = !kept.empty() && kept == IndexStamp(options) &&
                       std::filesystem::is_regular_file(KeptSeqFile(ctx.IndexDir)) &&
                       std::filesystem::is_regular_file(KeptPageFile(ctx.IndexDir));
    }
    ApplySettings(options, ctx.IndexDir);
    for (const std::string& f : options.Files) {
      if (!std::filesystem::is_regular_file(f)) throw EError("No such corpus file: " + f);
      ctx.CorpusBytes += FileSize(f);
    }

    int lists = 0;
    for (const TStepDef* s : steps) lists += s->MakesList;
    std::ofstream markdown;
    if (!options.Markdown.empty()) {
      markdown.open(options.Markdown, std::ios::app);
      if (!markdown) throw EError("Cannot write " + options.Markdown + ".");
    }
    if (!TMemoryPeak::Resettable())
      std::printf("note: the peak cannot be reset; peaks are those of the whole run\n");
    PrintHeader();
    for (const TStepDef* s : steps) {
      ctx.DumpFile =
          s->MakesList && !options.Dump.empty() ? DumpName(options.Dump, s->Name, lists == 1) : "";
      // Untimed: what the steps before wrote reaches the disk now, so that
      // no step pays for the writing back of another (the index build
      // leaves hundreds of megabytes for the system to write).
      ::sync();
      TStepResult r = s->Run(ctx);
      for (int k = 1; k < options.Repeat; ++k) {
        ::sync();
        TStepResult again = s->Run(ctx);
        if (again.Seconds < r.Seconds) r = std::move(again);
      }
      r.Step = s->Name;
      PrintRow(r);
      if (markdown.is_open()) {
        AppendMarkdownRow(markdown, options.Label, r);
        markdown.flush();
      }
    }
    if (markdown.is_open() && !markdown) throw EError("Writing " + options.Markdown + " failed.");
    // Each step restarts the peak, so what the system reports for the
    // process at its end is the last step's; this is the whole run's.
    std::printf("whole run: peak %.1f MB\n",
                static_cast<double>(TMemoryPeak::RunPeakBytes()) / (1024.0 * 1024.0));
    // A kept index stays under its fixed names for the next run.
    if (ctx.KeepIndex) CloseTextIndex(false);
    ShutDown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tessary-bench: %s\n", e.what());
    rc = 1;
  }
  if (!tempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempDir, ec);
  }
  return rc;
}
