// The settings object, the full-extract settings and the program's global
// state, with the start-up and shut-down of the modules in their fixed order.
// All of it lives on the user-interface thread; nothing here is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Font.h"
#include "settings/Types.h"

namespace tessary {

class TTextIndex;
class TStopList;
class TFileSynchroStream;
class TBufStream;

// A meta-tag: a name that stands for a list of tag values. The settings
// object owns the value list with the name.
struct TMetaTag {
  std::u16string Name;
  std::vector<std::u16string> Values;
};

class ConcordConfig {
 public:
  ConcordConfig() = default;
  ~ConcordConfig();
  ConcordConfig(const ConcordConfig&) = delete;
  ConcordConfig& operator=(const ConcordConfig&) = delete;

  // Empties the tag starts and the meta-tags with their value lists.
  void RemoveWordTagsInfo();

  std::u16string delimiters;
  std::u16string skippingchars;
  std::u16string equalchars;
  char16_t wild0orMore = 0;
  char16_t wild0or1 = 0;
  char16_t wildExactly1 = 0;
  char16_t tagSearchChar = 0;
  char16_t tagUnorderedChar = 0;
  char16_t tagSubsequentChar = 0;
  int32_t SpanRange = 0;
  int32_t Min_Word_Freq = 0;
  TCollocScore Last_Method_Selected = scNone;
  int32_t WidespreadThresold = 0;
  // The minimal frequency of lexical bundles, a setting of their own: the
  // bundles' dialog offers 0..100, the count options' 1..32767, and a bundle
  // run does not change what every other list is cropped to.
  int32_t LexBundleMinFreq = 0;
  bool LexBundleUseMI = false;
  double LexBundleMinMI = 0;
  bool ignoreCase = false;
  bool useSkip = false;
  bool useEqual = false;
  bool useStopList = false;
  bool Skip_Normal_Tags = false;
  // The fonts are values here; the settings module resets them
  // (CreateDefaultFonts), not the object.
  TFont NormalFont;
  TFont HiliteFont;
  TFont TessaryFont;
  char16_t TagStart = 0;
  char16_t TagStop = 0;
  TWordTags WordTag = wtNone;
  bool wTagBefore = false;
  char16_t wTagDelimiter = 0;
  std::vector<std::u16string> wTagStarts;
  char16_t wTagStop = 0;
  // Names compare ignoring case.
  std::vector<TMetaTag> wMetaTags;
};

// Options of n-grams, phrase frames, lexical bundles and full extract. The
// field names are the settings keys.
struct TFullExtractSettings {
  TCollocScore IF_Score_Method = scNone;
  double IFMin_T_Score = 0;
  double IFMin_Mutual_Info = 0;
  double IFMin_Likehood = 0;
  TCollocScore EF_Score_Method = scNone;
  int32_t EFMin_Cost_Criteria = 0;
  double EFMin_Mutual_Info = 0;
  bool UsePOSTags = false;
  int32_t Min_Span = 0;
  int32_t Max_Span = 0;
};

// A busy flag that nested operations may set: each one enters on start and
// leaves on end, and the flag stays set until the outermost one has left. The
// window thread reads it while work on a job's thread may change it.
class TBusyCounter {
 public:
  void Enter() { ++depth_; }
  void Leave() {
    int d = depth_.load();
    while (d > 0 && !depth_.compare_exchange_weak(d, d - 1)) {
    }
  }
  void Reset() { depth_ = 0; }
  explicit operator bool() const { return depth_ > 0; }

 private:
  std::atomic<int> depth_{0};
};

// Enters a busy counter for the lifetime of the scope, so that an exception
// cannot leave it set.
class TBusyScope {
 public:
  explicit TBusyScope(TBusyCounter& counter) : counter_(counter) { counter_.Enter(); }
  ~TBusyScope() { counter_.Leave(); }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  TBusyCounter& counter_;
};

// A menu check item as far as the suppress options need it.
struct TCheckItem {
  bool Checked = false;
};

// ---- Global state ----

extern std::unique_ptr<ConcordConfig> Config;
extern TFullExtractSettings FullExtractSettings;

// File names of the loaded corpus in load order; entry i belongs to file
// index i, like entry i of FileStreams and BufStreams.
extern std::vector<std::string> CorpusFiles;
// The file each converted copy of the corpus was made from, by copy name.
extern std::map<std::string, std::string> ConvertedSources;
// The file the user chose for a loaded corpus file: the source of a converted
// copy, else the name itself. The user is shown and workspaces store these names.
std::string CorpusSourceName(const std::string& AFileName);
// The same for file index AFileIndex; empty outside the corpus lists.
std::string ChosenCorpusFileName(int AFileIndex);
// Defined by the units of their element types.
extern std::vector<std::unique_ptr<TFileSynchroStream>> FileStreams;
extern std::vector<std::unique_ptr<TBufStream>> BufStreams;

extern int32_t WordCount;
extern int32_t TypeCount;

// The busy flags are set by work that may run on a job's thread and read by
// the window thread's menus.
extern std::atomic<bool> BusyLoading;
extern std::atomic<bool> BusyIndexing;
// Set by an extraction command and again by the extraction it runs.
extern TBusyCounter BusyExtracting;
extern std::atomic<bool> BusyPrinting;

// Defined by the index and stop-list units.
extern std::unique_ptr<TTextIndex> CorpusIndex;
extern std::unique_ptr<TStopList> CorpusStopList;

extern std::string SeqIndexFile;
extern std::string PageIndexFile;
extern std::string WorkspaceFile;
// Folder of the workspace's index files, with a trailing separator.
extern std::string WorkspaceDir;
extern std::vector<std::u16string> CorpusFileFlags;
extern bool SaveOnExit;
extern std::string CorpusPath;
extern std::string WorkspacePath;
extern std::string StopListPath;
extern std::string ConcordancePath;
extern std::string FreqPath;
extern std::string CorpusFreqPath;
// Folder of the program file, with a trailing separator.
extern std::string ExeDir;
// The per-user config folder that holds the settings file, with a trailing
// separator.
extern std::string WindowsDir;
extern std::u16string VersionString;
extern std::u16string MainCaption;
extern TFont CorpusFont;
extern TFont SystemFont;

// Index of the meta-tag named Name, names compared ignoring case; -1 when
// there is none.
int IndexOfMetaTag(const std::vector<TMetaTag>& Tags, std::u16string_view Name);

// ---- Start-up and shut-down ----

// The module set-ups run in this order at start-up and their ends in the
// reverse order at shut-down.
enum class TModuleStage {
  Languages = 1,
  PageFile,
  MessageDialog,
  Progress,
  SearchHistory,
  Settings,     // Config and the default fonts (built in)
  GlobalState,  // built-in values first, then the registered slots
  MainWindow,
};

using TModuleProc = void (*)();

// Adds a module's set-up and end to the start-up. Within a stage they run in
// the order of registration (ends in reverse). Registering the same pair
// again changes nothing. Either procedure may be null.
void RegisterModule(TModuleStage stage, TModuleProc setUp, TModuleProc tearDown);

// For a unit that registers itself when it is linked.
struct TModuleRegistration {
  TModuleRegistration(TModuleStage stage, TModuleProc setUp, TModuleProc tearDown) {
    RegisterModule(stage, setUp, tearDown);
  }
};

// Runs every module set-up in order. Running it again without ShutDown first
// shuts the modules down before starting them anew.
void StartUp();
// Runs every module end in the reverse order; nothing when not started.
void ShutDown();

// ---- Operations ----

void CreateDefaultFonts();
void SetSystemFont(const TFont& AFont);
bool IsBusy();
std::string WorkspaceFileName(const std::string& AName);
bool HasWorkspace();
// Turns the clicked item over unless that would hide all three kinds of text.
// True when something changed and the view must be redrawn.
bool ToggleSuppressItem(TSuppressOptions& AOptions, TCheckItem& ATagsItem,
                        TCheckItem& APartOfSpeechItem, TCheckItem& AWordsItem,
                        TCheckItem& AClicked);
// AFolder with a '/' appended when it is not empty and does not end in one.
std::string WithTrailingBackslash(const std::string& AFolder);

}  // namespace tessary
