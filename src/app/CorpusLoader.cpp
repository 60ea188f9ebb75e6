#include "app/CorpusLoader.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>

#include "app/JobRunner.h"
#include "app/OpenCorporaWindow.h"
#include "app/Workspace.h"
#include "index/IndexLifecycle.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/CorpusConversion.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/Progress.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary {

TCorpusHooks CorpusHooks;

namespace {

// Size, modification time and content hash of the file the user chose for
// each loaded file, taken when it was loaded, before it was indexed.
std::map<std::string, TFileStamp> LoadedStamps;

// Hooks open and close windows: on the window thread, also when a job's work
// calls them.
template <class THook, class... Args>
void Call(const THook& AHook, Args&&... AArgs) {
  if (AHook) RunOnUiThread([&] { AHook(std::forward<Args>(AArgs)...); });
}

// The windows that read the index while they paint: they keep their picture
// while the index changes.
std::vector<QWidget*> IndexReaders() {
  return CorpusHooks.ResultWindows ? CorpusHooks.ResultWindows() : std::vector<QWidget*>{};
}

// The list of open corpora shows CorpusFiles; it follows every change.
void CorpusListChanged() {
  if (CorporaListDlg) CorporaListDlg->Refresh();
}

void DisplayCorpusInfo() { Call(CorpusHooks.DisplayCorpusInfo); }

// A want of memory or threads names the step it stopped.
void ReportError(const std::exception& AError) {
  MsgError(platform::Utf8ToUtf16(WorkErrorText(AError)));
}

std::string ParentFolderOf(const std::string& AFileName) {
  return std::filesystem::path(AFileName).parent_path().string();
}

bool FileExists(const std::string& AFileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(AFileName, ec);
}

// Sets BusyLoading for a scope; the flag is a plain Boolean, so it remembers
// what it was and nested loads do not clear it early.
class TLoadingScope {
 public:
  TLoadingScope() : FWas(BusyLoading) { BusyLoading = true; }
  ~TLoadingScope() { BusyLoading = FWas; }
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;

 private:
  bool FWas;
};

// Takes the files from AFirst on out of the corpus again.
void RemoveFilesFrom(size_t AFirst) {
  for (size_t i = CorpusFiles.size(); i > AFirst; --i) RemoveCorpusFile(static_cast<int>(i - 1));
}

// The index of the open workspace lives in its folder; a workspace whose
// folder is gone gets it made again rather than no index at all.
void EnsureWorkspaceFolder() {
  if (HasWorkspace() && !WorkspaceDir.empty()) platform::MakeFolder(WorkspaceDir);
}

// The loaded name of AName when it is in the corpus already, itself or
// through a converted copy; empty when it is not.
std::string LoadedNameOf(const std::string& AName) {
  for (const std::string& loaded : CorpusFiles) {
    auto it = ConvertedSources.find(loaded);
    if (loaded == AName || (it != ConvertedSources.end() && it->second == AName)) return loaded;
  }
  return {};
}

// A folder, pipe or device named as a corpus file is refused with a message;
// a missing or unreadable file passes, its own open reports it.
bool RefusedAsNotRegular(const std::string& AFileName) {
  platform::File probe;
  if (platform::OpenOutsideFile(probe, AFileName) != platform::OutsideFile::NotRegular)
    return false;
  MsgError(NotRegularFileText(AFileName));
  return true;
}

// The user decides on a file that does not look like text.
bool AcceptedAsText(const std::string& AFileName) {
  return IsTextFile(AFileName) || AskYesNo(platform::Utf8ToUtf16(AFileName) +
                                           u"\r\ndoes not seem to be a text file. Open anyway?");
}

// The name under which a file the user chose goes into the corpus: itself
// when it is UTF-16, else a new converted copy. False when the copy could not
// be made (reported).
bool ToLoadedName(std::string& AName) {
  if (!FileExists(AName) || IsUnicodeFile(AName))
    return true;  // an unreadable file is reported when it is opened
  try {
    const std::string copy = ConvertCorpusFiles({AName}).front();
    RunOnUiThread([&] { ConvertedSources[copy] = AName; });
    AName = copy;
    return true;
  } catch (const std::exception& e) {
    ReportError(e);
    return false;
  }
}

// Steps 3 to 5 of adding a file: open its stream and reader and append them;
// the lists keep their old length when that fails.
bool AddTestedFile(const std::string& AFileName) {
  const size_t n = CorpusFiles.size();
  try {
    auto stream = std::make_unique<TFileSynchroStream>(AFileName, fmCorpusFile);
    auto reader = std::make_unique<TBufStream>(*stream);
    FileStreams.push_back(std::move(stream));
    BufStreams.push_back(std::move(reader));
    CorpusFiles.push_back(AFileName);
  } catch (const std::exception& e) {
    // The reader goes before the stream it reads.
    TruncateList(BufStreams, n);
    TruncateList(FileStreams, n);
    TruncateStrings(CorpusFiles, n);
    ReportError(e);
    return false;
  }
  CorpusListChanged();
  return true;
}

// Damage of the saved index found after it was opened: every read of it is
// refused already; once no work runs, the user hears why and the index is
// built anew. An index closed or rebuilt meanwhile is not damaged any more.
void RebuildDamagedIndex() {
  const std::string damage = TextIndexDamage();
  if (damage.empty()) return;
  if (IsBusy() || JobRunning()) {
    QTimer::singleShot(100, qApp, [] { RebuildDamagedIndex(); });
    return;
  }
  MsgError(u"Error loading the index.\r\n" + platform::Utf8ToUtf16(damage));
  RebuildIndex();
}

bool DoUnloadCorpus() {
  bool done = false;
  RunOnUiThread([&] {
    Call(CorpusHooks.CloseAllChildWindows);
    for (int i = static_cast<int>(CorpusFiles.size()) - 1; i >= 0; --i) RemoveCorpusFile(i);
    RunJob({u"Unloading the corpus"}, [](TJob&) {
      CloseTextIndex(!HasWorkspace());
      RemoveFolder(ConvertedFolder());
    });
    InvalidateWordCount();
    DisplayCorpusInfo();
    done = true;
  });
  return done;
}

}  // namespace

bool AddCorpusFile(const std::string& AFileName) {
  if (std::find(CorpusFiles.begin(), CorpusFiles.end(), AFileName) != CorpusFiles.end()) {
    Call(CorpusHooks.ShowFullText, AFileName);
    return false;
  }
  if (RefusedAsNotRegular(AFileName) || !AcceptedAsText(AFileName)) return false;
  const TFileStamp stamp = FileStampWithHashOf(AFileName);
  if (!AddTestedFile(AFileName)) return false;
  LoadedStamps[AFileName] = stamp;
  return true;
}

bool LoadSavedIndex(std::string* AReason) {
  std::string ignored;
  std::string& reason = AReason ? *AReason : ignored;
  const std::string page = WorkspaceFileName("PAGE_IDX");
  const std::string seq = WorkspaceFileName("SEQ_IDX");
  for (const std::string& file : {seq, page}) {
    const std::string kind = platform::FileKindText(file);
    if (!kind.empty()) {
      reason = "The index file " + file + " is " + kind + ", not a regular file.";
      return false;
    }
    if (!FileExists(file)) {
      reason = "The index file " + file + " is missing.";
      return false;
    }
  }
  // An index whose workspace keeps no hashes of it (saved by an earlier
  // Tessary, or edited by hand) cannot be told from a damaged one.
  const std::optional<TIndexHashes> hashes = ReadWorkspaceIndexHashes(WorkspaceFile);
  if (!hashes) {
    reason =
        "The workspace keeps no check of its index files (\"Sequence file hash\" and \"Page "
        "file hash\"), so they cannot be trusted.";
    return false;
  }
  try {
    // Every byte of the index is checked against the workspace's hashes
    // before it is used.
    OpenTextIndex(seq, page, nullptr, hashes, WorkspaceSumsFile(WorkspaceFile));
  } catch (const std::exception& e) {
    // The index's own words name the file and what is wrong with it.
    reason = WorkErrorText(e);
    return false;
  }
  // A saved index that does not hold exactly the corpus files would give
  // file indexes beyond the corpus lists.
  const int32_t indexed = CorpusIndex ? CorpusIndex->SeqIndex().FilesCount() : -1;
  if (indexed != static_cast<int32_t>(CorpusFiles.size())) {
    CloseTextIndex(false);
    reason = "The index file " + seq + " holds " +
             platform::Utf16ToUtf8(FormatCount(indexed, u"corpus file")) +
             "; the workspace lists " + std::to_string(CorpusFiles.size()) + ".";
    return false;
  }
  // The blocks no read has needed yet are checked meanwhile; damage found
  // there gets the index built anew.
  CheckTextIndexInBackground([](const std::string&) {
    if (qApp)
      QMetaObject::invokeMethod(
          qApp, [] { RebuildDamagedIndex(); }, Qt::QueuedConnection);
  });
  return true;
}

bool LoadCorpusFiles(const std::vector<std::string>& AFiles, bool AFromWorkspace) {
  bool indexed = false;
  {
    TLoadingScope busy;
    // The files are read, converted, hashed and indexed on a job's thread;
    // the corpus lists and the windows change on the window thread.
    RunJob({u"Loading...", false, true, IndexReaders()}, [&](TJob&) {
      std::unique_ptr<TProgressForm> progress = CreateSimpleProgress(u"Loading...");
      progress->SetProgressLabel(u"Please wait.");
      progress->Show();

      const size_t first = CorpusFiles.size();
      try {
        size_t added = 0;
        for (size_t k = 0; k < AFiles.size(); ++k) {
          std::string name = NormalizeFileName(AFiles[k], "");
          RunOnUiThread([&] { CorpusPath = ParentFolderOf(name); });
          const std::string loaded = LoadedNameOf(name);
          if (!loaded.empty()) {
            Call(CorpusHooks.ShowFullText, loaded);
          } else if (!RefusedAsNotRegular(name) && AcceptedAsText(name)) {
            // The tests above look at the file the user chose, never at its
            // converted copy, which is text whatever the source held; the
            // stamp too is the chosen file's, the one a workspace compares.
            const TFileStamp stamp = FileStampWithHashOf(name);
            if (ToLoadedName(name)) {
              bool added1 = false;
              RunOnUiThread([&] {
                added1 = AddTestedFile(name);
                if (added1) LoadedStamps[name] = stamp;
              });
              if (added1) {
                ++added;
                if (k == 0) Call(CorpusHooks.ShowFullText, name);
              }
            }
          }
        }

        bool rebuild = true;
        if (AFromWorkspace) {
          // The saved index fits only when every file of the workspace came
          // in, in the stored order, into an empty corpus.
          std::string reason;
          if (first != 0 || added != AFiles.size())
            reason = "Not every corpus file of the workspace could be loaded.";
          else
            rebuild = !LoadSavedIndex(&reason);
          if (rebuild) MsgError(u"Error loading the index.\r\n" + platform::Utf8ToUtf16(reason));
        }
        if (rebuild) {
          if (AFromWorkspace) CloseTextIndex(true);
          EnsureWorkspaceFolder();
          CreateTextIndex();
          progress->SetCaption(u"Building index");
          progress->SetProgressLabel(u"");
          IndexCorpusFiles(static_cast<int32_t>(first),
                           static_cast<int32_t>(CorpusFiles.size()) - 1, progress.get());
        }
        indexed = true;
      } catch (const std::exception& e) {
        // The files of this call go again. A failed indexing has discarded the
        // index, so the files loaded before get theirs back; when even that
        // fails nothing is left loaded.
        progress.reset();
        RunOnUiThread([&] { RemoveFilesFrom(first); });
        ReportError(e);
        if (!CorpusFiles.empty() && !CorpusIndex) {
          try {
            CreateTextIndex();
            BuildTextIndex();
          } catch (const std::exception& again) {
            ReportError(again);
            DoUnloadCorpus();
          }
        }
      }
    });
  }
  InvalidateWordCount();
  ValidateWordCount();
  DisplayCorpusInfo();
  return indexed;
}

void LoadChosenCorpusFiles(const std::vector<std::string>& AFiles) {
  if (AFiles.empty()) return;
  LoadCorpusFiles(AFiles, false);
  CorpusPath = ParentFolderOf(NormalizeFileName(AFiles.back(), ""));
}

TFileStamp CorpusFileStamp(const std::string& AFileName) {
  auto it = LoadedStamps.find(AFileName);
  return it == LoadedStamps.end() ? TFileStamp{} : it->second;
}

void LoadCorpusCommand(QWidget* AParent) {
  if (IsBusy()) return;
  std::vector<std::string> files;
  {
    // The dialog goes before the files are loaded: it watches its folder.
    QFileDialog dialog(AParent, QStringLiteral("Select File(s) to Open"),
                       QString::fromStdString(CorpusPath));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setDefaultSuffix(QStringLiteral("TXT"));
    const QStringList filters = {QStringLiteral("Text Files (*.TXT *.txt)"),
                                 QStringLiteral("All Files (*)")};
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters[1]);
    if (dialog.exec() != QDialog::Accepted) return;
    for (const QString& f : dialog.selectedFiles()) files.push_back(f.toStdString());
  }
  LoadChosenCorpusFiles(files);
}

bool UnloadCorpus() {
  if (IsBusy()) return false;
  return DoUnloadCorpus();
}

void RemoveCorpusFile(int I) {
  if (I < 0 || I >= static_cast<int>(CorpusFiles.size())) return;
  Call(CorpusHooks.CloseFullText, CorpusFiles[I]);
  Call(CorpusHooks.CloseConcordances);
  WordCount = 0;
  // Each reader before the stream it reads.
  BufStreams.erase(BufStreams.begin() + I);
  FileStreams.erase(FileStreams.begin() + I);
  ConvertedSources.erase(CorpusFiles[I]);
  LoadedStamps.erase(CorpusFiles[I]);
  CorpusFiles.erase(CorpusFiles.begin() + I);
  CorpusListChanged();
  ValidateWordCount();
}

bool RemoveCorpusFiles(std::vector<int> AIndexes) {
  if (IsBusy()) return false;
  std::sort(AIndexes.begin(), AIndexes.end());
  AIndexes.erase(std::unique(AIndexes.begin(), AIndexes.end()), AIndexes.end());
  for (auto it = AIndexes.rbegin(); it != AIndexes.rend(); ++it) RemoveCorpusFile(*it);
  DisplayCorpusInfo();
  if (CorpusFiles.empty()) {
    if (CorporaListDlg) CorporaListDlg->close();
    DoUnloadCorpus();
  }
  RebuildIndex();
  return true;
}

bool RebuildIndex() {
  if (IsBusy()) return false;
  Call(CorpusHooks.CloseCollocLists);
  Call(CorpusHooks.CloseConcordances);
  try {
    RunJob({u"Building index", false, false, IndexReaders()}, [](TJob&) {
      CloseTextIndex(true);
      EnsureWorkspaceFolder();
      CreateTextIndex();
      BuildTextIndex();
    });
  } catch (const std::exception& e) {
    // A corpus whose index could not be built is not left looking loaded.
    ReportError(e);
    DoUnloadCorpus();
    return true;
  }
  ValidateWordCount();
  DisplayCorpusInfo();
  return true;
}

void ValidateWordCount() {
  if (!CorpusIndex) {
    InvalidateWordCount();
    return;
  }
  const TIndexTokenTypes types = Config->Skip_Normal_Tags
                                     ? TIndexTokenTypes{ttWord}
                                     : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
  CorpusIndex->CountWordsTypes(types, WordCount, TypeCount);
}

void InvalidateWordCount() {
  WordCount = 0;
  TypeCount = 0;
}

}  // namespace tessary
