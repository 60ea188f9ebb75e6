// The life of the loaded corpus: adding files to the three corpus lists
// (CorpusFiles, FileStreams, BufStreams) and indexing them, recounting,
// removing single files, unloading everything and rebuilding the index.
//
// The windows these steps open and close belong to the main window; it fills
// CorpusHooks with what it can do. A hook left empty does nothing.
//
// The commands here are called on the user-interface thread; the long steps
// (conversion, hashing, indexing, unloading the index) run on a job's thread
// (app/JobRunner), while the corpus lists and the windows change on the
// user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace tessary {

struct TFileStamp;  // app/Workspace.h

struct TCorpusHooks {
  // Opens the corpus-text window of a file, or brings its window forward.
  std::function<void(const std::string& AFileName)> ShowFullText;
  // Closes and destroys the corpus-text window of a file, when there is one,
  // so that its counting thread has stopped before the file's stream goes.
  std::function<void(const std::string& AFileName)> CloseFullText;
  // Frees every child window of the main window.
  std::function<void()> CloseAllChildWindows;
  // Frees every collocation list window.
  std::function<void()> CloseCollocLists;
  // Frees every concordance window: their lines hold file indexes and token
  // positions that a removal or a rebuild makes wrong.
  std::function<void()> CloseConcordances;
  // Refreshes the corpus size and counts in the status bar.
  std::function<void()> DisplayCorpusInfo;
  // The list and concordance windows, which read the index as they paint.
  std::function<std::vector<QWidget*>()> ResultWindows;
};

extern TCorpusHooks CorpusHooks;

// Adds one file to the corpus lists; true when it was added. A file already
// loaded has its text window brought forward instead; a file that does not
// look like text is added only when the user agrees; a file that cannot be
// opened is reported and the lists keep their old length.
bool AddCorpusFile(const std::string& AFileName);

// Adds the files, then opens the workspace's saved index (AFromWorkspace) or
// indexes the new files, then recounts. A file that is not UTF-16 is loaded
// through a converted copy (one that cannot be made is reported and skipped);
// a file loaded before through a copy is not loaded again. A failure to index is reported and the
// files of this call are taken out again, so that no file stays loaded
// without its tokens in the index. True when the corpus is indexed afterwards.
bool LoadCorpusFiles(const std::vector<std::string>& AFiles, bool AFromWorkspace);

// Opens the index files of the open workspace; false when they are missing,
// cannot be opened or do not hold the loaded corpus files, with the reason in
// AReason (naming the file and what is wrong with it).
bool LoadSavedIndex(std::string* AReason = nullptr);

// Loads the files chosen in the open dialog; CorpusPath becomes the folder of
// the last one.
void LoadChosenCorpusFiles(const std::vector<std::string>& AFiles);

// The size, modification time and content hash the file the user chose had
// when AFileName (a loaded name) was loaded; not Known when it is not loaded.
TFileStamp CorpusFileStamp(const std::string& AFileName);

// The Load Corpus File(s) command: the open dialog, then LoadChosenCorpusFiles.
void LoadCorpusCommand(QWidget* AParent);

// Frees every child window, removes every file, closes the index (its files
// are kept only while a workspace is open) and removes the converted copies.
// Refused (false) while an operation is busy.
bool UnloadCorpus();

// Removes file index I from the corpus lists, closing its text window first.
// The index keeps the file's tokens until it is rebuilt.
void RemoveCorpusFile(int I);

// Removes the files of the given indexes, then unloads the corpus when none is
// left, and rebuilds the index. Refused (false) while an operation is busy.
bool RemoveCorpusFiles(std::vector<int> AIndexes);

// Closes the list windows and indexes every loaded file anew. A failure is
// reported and the corpus unloaded. Refused (false) while an operation is busy.
bool RebuildIndex();

// WordCount and TypeCount from the index; both 0 without one.
void ValidateWordCount();
void InvalidateWordCount();

// Drop the last entry when the list holds more than ACount (one entry only):
// the roll-back of a file that was being added.
template <class T>
void TruncateList(std::vector<T>& AList, size_t ACount) {
  if (AList.size() > ACount) AList.pop_back();
}
inline void TruncateStrings(std::vector<std::string>& AList, size_t ACount) {
  TruncateList(AList, ACount);
}

}  // namespace tessary
