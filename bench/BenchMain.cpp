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
//     --cores C         all (default): on the cores the process may use;
//                       one: held to one of them (as taskset does); two:
//                       held to two of them; a list of these (one,two,all):
//                       each step each way, one core first, the rows on
//                       several cores with their time, CPU time and peak
//                       against the one-core row's and whether the list is
//                       the same (two cores beside other ways only for the
//                       steps that count on every core, and only where the
//                       process may use more than two)
//     --dump FILE       the list of the step as tab-separated UTF-8 (words,
//                       tags, frequency, files, score); with several list
//                       steps each goes to FILE with the step name added
//     --index-dir DIR   keep the index files in DIR under fixed names, and
//                       open the index found there instead of building it
//                       when it was built from the same files and settings
//                       (default: a temporary folder, removed at the end)
//     --markdown FILE   append the rows, with the targets, to FILE
//     --targets T       standard (default): those of the 10-million-token
//                       corpora; scale: those of the larger ones. A step
//                       whose target is a multiple of the scan's time is
//                       followed by a scan after each of its runs there
//     --label NAME      the corpus name in those rows
//     --markdown-header print the header of those rows and stop
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "BenchCore.h"
#include "index/IndexLifecycle.h"
#include "platform/EError.h"
#include "platform/TempFiles.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"

using namespace tessary;
using namespace tessary::bench;

namespace {

[[noreturn]] void Usage(const std::string& AWhy) {
  std::cerr << "tessary-bench: " << AWhy << "\n"
            << "usage: tessary-bench [--steps A,B] [--min-freq N] [--score S] [--span N] "
               "[--tags] [--index-tags] [--case] [--rare W] [--frequent W] [--wildcard P] "
               "[--regexp R] [--repeat N] [--cores one,two,all] [--targets standard|scale] "
               "[--dump FILE] [--index-dir DIR] "
               "[--markdown FILE] [--label NAME] "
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

// A want of memory or of threads in the program's words, naming what could
// not go on (AWhat: "the step "ngrams-2" (scored n-grams of 2 words)");
// nothing for any other error, which says what it says.
std::string LimitText(const std::exception& AError, const std::string& AWhat) {
  if (dynamic_cast<const std::bad_alloc*>(&AError))
    return "There is not enough memory for " + AWhat + ".";
  const auto* refused = dynamic_cast<const std::system_error*>(&AError);
  if (refused && refused->code() == std::errc::resource_unavailable_try_again)
    return "The system refused the threads needed for " + AWhat + " (" + refused->what() +
           "): too many programs or threads are running.";
  return {};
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
    else if (a == "--targets") {
      const std::string v = value();
      if (v != "standard" && v != "scale") Usage("--targets is standard or scale");
      UseScaleTargets(v == "scale");
    } else if (a == "--cores") {
      o.CoreModes.clear();
      // Each way once, in the order one, two, all.
      const std::vector<std::string> ways = SplitComma(value());
      for (const auto& [name, mode] : {std::pair{"one", 1}, {"two", 2}, {"all", 0}}) {
        if (std::ranges::count(ways, name) > 0) o.CoreModes.push_back(mode);
      }
      for (const std::string& w : ways) {
        if (w != "one" && w != "two" && w != "all") o.CoreModes.clear();
      }
      if (o.CoreModes.empty()) Usage("--cores is a list of one, two and all");
    } else if (a == "--bundle-files")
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

// Puts what the bench wrote so far on the disk (the index, exports, lists,
// dumps), so that no step pays for the writing back of another (the index
// build leaves hundreds of megabytes for the system to write); the files of
// other work on the machine are left alone.
void SyncOwnFiles(const TBenchContext& C, const std::vector<std::string>& ADumps) {
  auto sync = [](const std::filesystem::path& AFile) {
    const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::close(fd);
  };
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(C.IndexDir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) sync(it->path());
  }
  for (const std::string& d : ADumps) sync(d);
}

// Holds the process to the first ACores cores of AAll, or lets it use them all
// (0); the engine's threads made from here on follow.
void HoldToCores(int ACores, const cpu_set_t& AAll) {
  cpu_set_t set = AAll;
  if (ACores > 0) {
    CPU_ZERO(&set);
    for (int cpu = 0, held = 0; cpu < CPU_SETSIZE && held < ACores; ++cpu) {
      if (!CPU_ISSET(cpu, &AAll)) continue;
      CPU_SET(cpu, &set);
      ++held;
    }
  }
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    throw EError("Cannot set the cores to run on.");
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
    cpu_set_t allCores;
    CPU_ZERO(&allCores);
    if (::sched_getaffinity(0, sizeof allCores, &allCores) != 0)
      throw EError("Cannot read the cores to run on.");
    const int allowed = CPU_COUNT(&allCores);
    // Before any step holds the process to one core: the sampling of the
    // memory runs beside the steps.
    TMemoryPeak::Start();
    std::vector<std::string> dumps;
    std::vector<std::pair<TStepResult, bool>> rows;
    int64_t highestStep = 0;
    auto runOnce = [&](const TStepDef& AStep) {
      SyncOwnFiles(ctx, dumps);
      // Heap the steps before left free goes back to the system first, so
      // that it does not count in this step's peak.
      ::malloc_trim(0);
      TMemoryPeak::Begin();
      TStepResult r;
      try {
        r = AStep.Run(ctx);
      } catch (const std::exception& e) {
        // A step cut short leaves no half-written dump behind.
        if (!ctx.DumpFile.empty()) {
          std::error_code ec;
          std::filesystem::remove(ctx.DumpFile, ec);
        }
        const std::string limit =
            LimitText(e, "the step \"" + AStep.Name + "\" (" + AStep.Description + ")");
        if (limit.empty()) throw;
        throw EError(limit);
      }
      r.PeakBytes = TMemoryPeak::End();
      r.OwnBytes = std::max<int64_t>(r.PeakBytes - r.StartBytes, 0);
      if (!ctx.DumpFile.empty()) dumps.push_back(ctx.DumpFile);
      return r;
    };
    const TStepDef* scanStep = nullptr;
    for (const TStepDef& s : StepRegistry())
      if (s.Name == "scan") scanStep = &s;
    PrintHeader();
    for (const TStepDef* s : steps) {
      TStepResult oneCore;
      bool ranOnOne = false;
      const bool severalWays = options.CoreModes.size() > 1;
      for (const int mode : options.CoreModes) {
        const bool all = mode == 0;
        // Two cores beside others only for the steps that count on every
        // core; where the process may use two cores at most, its row on
        // all of them is that row.
        if (mode == 2 && (allowed < 2 || (severalWays && !HasCoreTarget(s->Name)) ||
                          (allowed == 2 && std::ranges::count(options.CoreModes, 0) > 0)))
          continue;
        HoldToCores(mode, allCores);
        // Every way dumps the list; the runs on one or two cores beside
        // others add "-1core" or "-2cores" to the name.
        ctx.DumpFile = "";
        if (s->MakesList && !options.Dump.empty()) {
          const std::filesystem::path dump = DumpName(options.Dump, s->Name, lists == 1);
          ctx.DumpFile = all || !severalWays
                             ? dump.string()
                             : (dump.parent_path() / dump.stem()).string() +
                                   (mode == 1 ? "-1core" : "-2cores") + dump.extension().string();
        }
        // The targets hold for the rows on all cores, or for the only rows.
        const bool targets = all || !severalWays;
        // A time target is measured against scans of the corpus timed right
        // after each run of the step (after: the index build opens the index
        // the scan walks), so that the machine's speed of the moment counts
        // on both sides of the ratio.
        const bool scans = targets && scanStep && HasScanTarget(s->Name);
        double scanSeconds = 0;
        auto runAndScan = [&] {
          TStepResult r = runOnce(*s);
          if (scans) {
            const std::string dump = std::exchange(ctx.DumpFile, "");
            const double t = runOnce(*scanStep).Seconds;
            ctx.DumpFile = dump;
            scanSeconds = scanSeconds > 0 ? std::min(scanSeconds, t) : t;
          }
          return r;
        };
        TStepResult r = runAndScan();
        for (int k = 1; k < options.Repeat; ++k) {
          TStepResult again = runAndScan();
          if (again.Seconds < r.Seconds) r = std::move(again);
        }
        r.ScanSeconds = scanSeconds;
        r.Step = s->Name;
        r.Cores = platform::CoresForWork();
        if (mode != 1 && ranOnOne) {
          r.OneCoreSeconds = oneCore.Seconds;
          r.OneCoreCpuSeconds = oneCore.CpuSeconds;
          r.OneCorePeakBytes = oneCore.PeakBytes;
          r.ResultDiffers = r.ResultHash != oneCore.ResultHash;
          if (r.ResultDiffers) r.Note += (r.Note.empty() ? "" : "; ") + std::string("another list");
        }
        PrintRow(r);
        rows.emplace_back(r, targets);
        if (mode == 1) {
          oneCore = r;
          ranOnOne = true;
        }
      }
      HoldToCores(0, allCores);
    }
    // The rows go out once every step ran: the targets are multiples of
    // the scan's time, which the index build comes before.
    // The system brings its peak up to date only now and then, and may end
    // up with a little less than it showed during a step: no step's peak is
    // above what it reports for the whole run.
    const int64_t runPeak = TMemoryPeak::HighWaterBytes();
    for (auto& [r, targets] : rows) {
      r.PeakBytes = std::min(r.PeakBytes, runPeak);
      r.OwnBytes = std::min(r.OwnBytes, r.PeakBytes);
      highestStep = std::max(highestStep, r.PeakBytes);
    }
    if (markdown.is_open()) {
      for (const auto& [r, targets] : rows) AppendMarkdownRow(markdown, options.Label, r, targets);
      markdown.flush();
    }
    if (markdown.is_open() && !markdown) throw EError("Writing " + options.Markdown + " failed.");
    // Never reset, the system's peak of the process is what it reports for
    // the whole run; it is the highest step peak printed.
    std::printf("whole run: peak %.1f MB (highest step peak %.1f MB)\n",
                static_cast<double>(runPeak) / (1024.0 * 1024.0),
                static_cast<double>(highestStep) / (1024.0 * 1024.0));
    // A kept index stays under its fixed names for the next run.
    if (ctx.KeepIndex) CloseTextIndex(false);
    ShutDown();
  } catch (const std::exception& e) {
    const std::string limit = LimitText(e, "the benchmark to start");
    std::fprintf(stderr, "tessary-bench: %s\n", limit.empty() ? e.what() : limit.c_str());
    rc = 1;
  }
  if (!tempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(tempDir, ec);
  }
  return rc;
}
