/*
 * Defines the program's settings and global state, and a registry of module set-ups and ends.
 * StartUp walks the stages from Languages to MainWindow. At Settings and GlobalState it runs the
 * built-in set-up before that stage's registered set-ups. ShutDown walks the stages back, running
 * the registered ends first and then the built-in end, so those ends still see Config and the
 * global values. The remaining functions are small helpers over this state: fonts, busy flags,
 * workspace names, suppress toggles and corpus file names.
 */
#include "settings/Config.h"

#include <algorithm>
#include <cstdio>

#include "platform/Folders.h"
#include "settings/Languages.h"

namespace tessary {

// Null outside StartUp/ShutDown; created at the Settings stage.
std::unique_ptr<ConcordConfig> Config;
TFullExtractSettings FullExtractSettings;
std::vector<std::string> CorpusFiles;
std::map<std::string, std::string> ConvertedSources;
int32_t WordCount = 0;
int32_t TypeCount = 0;
std::atomic<bool> BusyLoading = false;
std::atomic<bool> BusyIndexing = false;
TBusyCounter BusyExtracting;
std::atomic<bool> BusyPrinting = false;
std::string SeqIndexFile;
std::string PageIndexFile;
std::string WorkspaceFile;
std::string WorkspaceDir;
std::vector<std::u16string> CorpusFileFlags;
bool SaveOnExit = false;
std::string CorpusPath;
std::string WorkspacePath;
std::string StopListPath;
std::string ConcordancePath;
std::string FreqPath;
std::string CorpusFreqPath;
std::string ExeDir;
std::string WindowsDir;
std::u16string VersionString;
std::u16string MainCaption;
TFont CorpusFont;
TFont SystemFont;

namespace {

// The font of the text the desktop itself uses; the user interface maps the
// name to a font that is present.
constexpr int32_t kWindowTextColor = static_cast<int32_t>(0x80000008u);
constexpr int kDefaultCharset = 1;

// All the default fonts start from this one and then change single fields.
TFont StockSystemFont() { return TFont{u"System", 10, 0, kWindowTextColor, kDefaultCharset}; }

// Widens each byte to one char16_t, so it fits only ASCII text.
std::u16string Ascii(const char* s) {
  return std::u16string(s, s + std::char_traits<char>::length(s));
}

struct TModuleEntry {
  TModuleStage stage;
  TModuleProc setUp;
  TModuleProc tearDown;
};

// A function-local static, so units that register while static objects are built can reach it
// whatever their order of construction.
std::vector<TModuleEntry>& Registry() {
  static std::vector<TModuleEntry> modules;
  return modules;
}

// Set only after every set-up has run.
bool started = false;

// Because the loop runs over a copy, a module registered during this pass does not run until the
// next StartUp.
void RunSetUps(TModuleStage stage) {
  // Copy: a set-up may register further modules.
  std::vector<TModuleEntry> modules = Registry();
  for (const TModuleEntry& m : modules)
    if (m.stage == stage && m.setUp) m.setUp();
}

void RunTearDowns(TModuleStage stage) {
  std::vector<TModuleEntry> modules = Registry();
  for (auto it = modules.rbegin(); it != modules.rend(); ++it)
    if (it->stage == stage && it->tearDown) it->tearDown();
}

// Config must exist first, since CreateDefaultFonts fills Config's fonts only when Config is set.
void SetUpSettings() {
  Config = std::make_unique<ConcordConfig>();
  CreateDefaultFonts();
}

// Destroying Config also empties its tag starts and meta-tags through the destructor.
void EndSettings() {
  CorpusFont = TFont{};
  SystemFont = TFont{};
  Config.reset();
}

void SetUpGlobalState() {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Version %s (Build %.3d)", "2.1", 783);
  VersionString = Ascii(buf);
  WordCount = 0;
  TypeCount = 0;
  CorpusFiles.clear();
  ConvertedSources.clear();
  WorkspaceFile.clear();
  WorkspaceDir.clear();
  CorpusFileFlags.clear();
  ExeDir = WithTrailingBackslash(platform::ProgramFolder());
  WindowsDir = WithTrailingBackslash(platform::ConfigFolder());
  SeqIndexFile.clear();
  PageIndexFile.clear();
  // Values the program starts from and a previous run in the same process
  // (tests) may have left.
  FullExtractSettings = TFullExtractSettings{};
  BusyLoading = BusyIndexing = BusyPrinting = false;
  BusyExtracting.Reset();
  SaveOnExit = false;
  MainCaption.clear();
  for (std::string* s :
       {&CorpusPath, &WorkspacePath, &StopListPath, &ConcordancePath, &FreqPath, &CorpusFreqPath})
    s->clear();
}

// Leaves the counts, the busy flags, FullExtractSettings and SaveOnExit as they are; the next
// SetUpGlobalState resets them.
void EndGlobalState() {
  CorpusFiles.clear();
  ConvertedSources.clear();
  CorpusFileFlags.clear();
  for (std::string* s :
       {&SeqIndexFile, &PageIndexFile, &WorkspaceFile, &WorkspaceDir, &CorpusPath, &WorkspacePath,
        &StopListPath, &ConcordancePath, &FreqPath, &CorpusFreqPath, &ExeDir, &WindowsDir})
    s->clear();
  VersionString.clear();
  MainCaption.clear();
}

}  // namespace

ConcordConfig::~ConcordConfig() { RemoveWordTagsInfo(); }

void ConcordConfig::RemoveWordTagsInfo() {
  wTagStarts.clear();
  wMetaTags.clear();
}

// A linear search that answers the first match.
int IndexOfMetaTag(const std::vector<TMetaTag>& Tags, std::u16string_view Name) {
  for (size_t i = 0; i < Tags.size(); ++i)
    if (SameTextIgnoreCase(Tags[i].Name, Name)) return static_cast<int>(i);
  return -1;
}

// Duplicates are judged by the whole triple, so the same set-up with another end is added again.
void RegisterModule(TModuleStage stage, TModuleProc setUp, TModuleProc tearDown) {
  auto& modules = Registry();
  bool known = std::any_of(modules.begin(), modules.end(), [&](const TModuleEntry& m) {
    return m.stage == stage && m.setUp == setUp && m.tearDown == tearDown;
  });
  if (!known) modules.push_back({stage, setUp, tearDown});
}

void StartUp() {
  // Ends the running modules before they are set up again.
  if (started) ShutDown();
  platform::RaiseOpenFileLimit();
  for (int s = static_cast<int>(TModuleStage::Languages);
       s <= static_cast<int>(TModuleStage::MainWindow); ++s) {
    auto stage = static_cast<TModuleStage>(s);
    if (stage == TModuleStage::Settings) SetUpSettings();
    if (stage == TModuleStage::GlobalState) SetUpGlobalState();
    RunSetUps(stage);
  }
  started = true;
}

void ShutDown() {
  if (!started) return;
  // Cleared first, so a ShutDown called from within an end returns at once.
  started = false;
  for (int s = static_cast<int>(TModuleStage::MainWindow);
       s >= static_cast<int>(TModuleStage::Languages); --s) {
    auto stage = static_cast<TModuleStage>(s);
    RunTearDowns(stage);
    if (stage == TModuleStage::GlobalState) EndGlobalState();
    if (stage == TModuleStage::Settings) EndSettings();
  }
}

void CreateDefaultFonts() {
  CorpusFont = StockSystemFont();
  SystemFont = StockSystemFont();
  SystemFont.Name = u"MS Sans Serif";
  SystemFont.Size = 8;
  SystemFont.Style = 0;
  if (Config) {
    Config->NormalFont = StockSystemFont();
    Config->HiliteFont = StockSystemFont();
    Config->HiliteFont.Color = 0xFF0000;
    Config->TessaryFont = StockSystemFont();
    Config->TessaryFont.Color = 255;
  }
}

void SetSystemFont(const TFont& AFont) { SystemFont = AFont; }

// BusyExtracting counts as busy while any nested extraction has entered and not yet left.
bool IsBusy() {
  return BusyLoading || BusyIndexing || static_cast<bool>(BusyExtracting) || BusyPrinting;
}

// For example, a WorkspaceDir of "/w/" and AName "seq" give "/w/seq.tmp".
std::string WorkspaceFileName(const std::string& AName) { return WorkspaceDir + AName + ".tmp"; }

bool HasWorkspace() { return !WorkspaceFile.empty(); }

// A checked item means that kind of text is hidden. Checking Tags while PartOfSpeech and Words are
// checked returns false and changes nothing. An AClicked that is none of the three items only
// flips its Checked flag and still returns true.
bool ToggleSuppressItem(TSuppressOptions& AOptions, TCheckItem& ATagsItem,
                        TCheckItem& APartOfSpeechItem, TCheckItem& AWordsItem,
                        TCheckItem& AClicked) {
  const bool New = !AClicked.Checked;
  // Each item, the two others and the option it stands for.
  struct Row {
    TCheckItem* item;
    TCheckItem* other1;
    TCheckItem* other2;
    bool* option;
  };
  const Row rows[] = {
      {&ATagsItem, &APartOfSpeechItem, &AWordsItem, &AOptions.Tags},
      {&APartOfSpeechItem, &ATagsItem, &AWordsItem, &AOptions.PartOfSpeech},
      {&AWordsItem, &ATagsItem, &APartOfSpeechItem, &AOptions.Words},
  };
  for (const Row& row : rows) {
    if (&AClicked != row.item) continue;
    if (New && row.other1->Checked && row.other2->Checked) return false;
    *row.option = New;
    break;
  }
  AClicked.Checked = New;
  return true;
}

// An empty folder stays empty, so it never becomes the root "/".
std::string WithTrailingBackslash(const std::string& AFolder) {
  if (AFolder.empty() || AFolder.back() == '/') return AFolder;
  return AFolder + '/';
}

std::string CorpusSourceName(const std::string& AFileName) {
  auto it = ConvertedSources.find(AFileName);
  return it == ConvertedSources.end() ? AFileName : it->second;
}

// Negative indexes and indexes past the end answer an empty name.
std::string ChosenCorpusFileName(int AFileIndex) {
  if (AFileIndex < 0 || static_cast<size_t>(AFileIndex) >= CorpusFiles.size()) return {};
  return CorpusSourceName(CorpusFiles[static_cast<size_t>(AFileIndex)]);
}

}  // namespace tessary
