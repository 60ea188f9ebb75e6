// Steps on the index: build, reopen, the counts, the scan of the token
// sequence and the tokenizer alone.
#include <sys/stat.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "BenchCore.h"
#include "index/IndexLifecycle.h"
#include "index/TextIndex.h"
#include "index/Tokenizer.h"
#include "platform/EError.h"
#include "platform/IniFile.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"
#include "textio/BufferedReader.h"
#include "textio/SharedFileStream.h"

namespace tessary::bench {

namespace {

// The token types a concordance and the extractions count.
TIndexTokenTypes WindowTypes() {
  return Config->Skip_Normal_Tags ? TIndexTokenTypes{ttWord}
                                  : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
}

// Loads the corpus as the program does before it indexes: the names and one
// shared stream and reader per file.
void LoadCorpus(const TBenchOptions& O) {
  CorpusFiles = O.Files;
  FileStreams.clear();
  BufStreams.clear();
  for (const std::string& name : O.Files) {
    FileStreams.push_back(std::make_unique<TFileSynchroStream>(name));
    BufStreams.push_back(std::make_unique<TBufStream>(*FileStreams.back()));
  }
}

// The count the status bar shows, which also gives the scores their corpus
// size: the running words and types of the window token types.
void ValidateWordCount() { CorpusIndex->CountWordsTypes(WindowTypes(), WordCount, TypeCount); }

// The index files with a fingerprint of their bytes, to tell that a build
// on one core and one on all made the same files.
void AddIndexFiles(TStepResult& R) {
  R.Files.emplace_back("page file", FileSize(PageIndexFile));
  R.Files.emplace_back("sequence file", FileSize(SeqIndexFile));
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  std::vector<char> buffer(size_t{1} << 20);
  for (const std::string& name : {PageIndexFile, SeqIndexFile}) {
    std::ifstream in(name, std::ios::binary);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
      XXH3_64bits_update(state, buffer.data(), size_t(in.gcount()));
  }
  R.ResultHash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
}

TStepResult Build(TBenchContext& C) {
  TStepResult r;
  LoadCorpus(C.Options);
  // The index goes where temporary files go; point that at the index folder.
  ::setenv("TMPDIR", C.IndexDir.c_str(), 1);
  if (C.ReuseIndex) {
    // The index a run left in --index-dir: only opening it is timed.
    if (CorpusIndex) CloseTextIndex(false);
    TMeasure m;
    OpenTextIndex(KeptSeqFile(C.IndexDir), KeptPageFile(C.IndexDir), nullptr);
    m.Finish(r);
  } else {
    // A repeated build starts from nothing again, as a rebuild does.
    if (CorpusIndex) CloseTextIndex(true);
    std::filesystem::remove(KeptStampFile(C.IndexDir));
    TMeasure m;
    CreateTextIndex();
    BuildTextIndex();
    m.Finish(r);
    if (C.KeepIndex) {
      // Fixed names, so that runs replace one index instead of adding files.
      MoveTextIndexFiles(KeptSeqFile(C.IndexDir), KeptPageFile(C.IndexDir));
      std::ofstream stamp(KeptStampFile(C.IndexDir));
      stamp << IndexStamp(C.Options);
      if (!stamp.flush()) throw EError("Cannot write " + KeptStampFile(C.IndexDir) + ".");
    }
  }
  C.CorpusTokens = CorpusIndex->SeqIndex().Count();
  // An opened index has no tokenizing rate.
  if (!C.ReuseIndex) r.Tokens = C.CorpusTokens;
  r.Items = CorpusIndex->Count();
  AddIndexFiles(r);
  // The program counts as soon as a corpus is indexed.
  ValidateWordCount();
  ChooseSearchTerms(C);
  r.Note = std::string(C.ReuseIndex ? "opened the kept index, not built; " : "") + "frequent \"" +
           C.Frequent + "\", rare \"" + C.Rare + "\", wildcard \"" + C.Wildcard + "\", regexp \"" +
           C.Regexp + "\"";
  return r;
}

// Closes the index with its files kept and opens them again, as a workspace
// does; only the opening is timed.
TStepResult Reopen(TBenchContext&) {
  TStepResult r;
  TStopwatch close;
  CloseTextIndex(false);
  const double closeSeconds = close.Seconds();
  TMeasure m;
  OpenTextIndex(SeqIndexFile, PageIndexFile, nullptr);
  m.Finish(r);
  r.Items = CorpusIndex->Count();
  char note[64];
  std::snprintf(note, sizeof note, "closing took %.3f s", closeSeconds);
  r.Note = note;
  return r;
}

TStepResult Count(TBenchContext&) {
  TStepResult r;
  TMeasure m;
  ValidateWordCount();
  m.Finish(r);
  r.Items = TypeCount;
  r.Note = std::to_string(WordCount) + " words, " + std::to_string(TypeCount) + " types";
  return r;
}

// Walks every position of every file and tests its token against a one-word
// row, as a concordance finds its lines: the token's type decides whether it
// counts, its ID whether it matches. The row is the most frequent word.
TStepResult Scan(TBenchContext& C) {
  TStepResult r;
  const TIndexTokenTypes types = WindowTypes();
  const TIndexToken* row = CorpusIndex->FindToken(platform::Utf8ToUtf16(C.Frequent), ttWord);
  const int32_t rowID = row ? row->TokenID() : -1;
  TSeqIndex& seq = CorpusIndex->SeqIndex();
  int64_t hits = 0;
  int64_t checksum = 0;
  TMeasure m;
  for (int32_t f = 0; f < seq.FilesCount(); ++f) {
    int32_t start = 0, stop = 0;
    seq.GetFileRange(f, start, stop);
    for (int32_t i = start; i < stop; ++i) {
      const int32_t id = seq.GetTokenID(i);
      if (!types.Contains(CorpusIndex->GetItem(id).TokenType())) continue;
      if (id == rowID) {
        // A line records where its hit starts and its line number.
        ++hits;
        checksum += seq.GetFilePos(i) + seq.GetLineNo(i);
      }
    }
  }
  m.Finish(r);
  r.Tokens = seq.Count();
  r.Items = hits;
  if (checksum < 0) r.Note = "negative offsets";
  return r;
}

// Counts what the tokenizer hands over, so that its own speed shows apart
// from the index's.
class TCountingSink : public TTokenSink {
 public:
  void AddFile(int32_t) override {}
  void AddToken(std::u16string_view, TIndexTokenType, int32_t, int64_t, int32_t) override {
    ++Tokens;
  }
  int64_t Tokens = 0;
};

TStepResult Tokenize(TBenchContext& C) {
  TStepResult r;
  TCountingSink sink;
  TMeasure m;
  for (size_t i = 0; i < C.Options.Files.size(); ++i) {
    TFileSynchroStream stream(C.Options.Files[i]);
    TCorpusTokenizer tokenizer(*Config);
    tokenizer.TokenizeFile(stream, static_cast<int32_t>(i), sink, nullptr);
  }
  m.Finish(r);
  r.Tokens = r.Items = sink.Tokens;
  return r;
}

}  // namespace

std::string KeptSeqFile(const std::string& ADir) { return ADir + "/corpus.seq-index"; }
std::string KeptPageFile(const std::string& ADir) { return ADir + "/corpus.page-index"; }
std::string KeptStampFile(const std::string& ADir) { return ADir + "/corpus.index-stamp"; }

std::string IndexStamp(const TBenchOptions& O) {
  std::ostringstream out;
  // A file is known by its device and inode, so that the same files named
  // through another path (a linked folder) keep the index.
  auto file = [&out](const std::string& AName) {
    struct stat st {};
    if (::stat(AName.c_str(), &st) != 0) {
      out << "missing " << AName << '\n';
      return;
    }
    out << st.st_dev << ':' << st.st_ino << '\t' << st.st_size << '\t' << st.st_mtim.tv_sec << '.'
        << st.st_mtim.tv_nsec << '\n';
  };
  // A new build of the program may write the index differently.
  file(std::filesystem::read_symlink("/proc/self/exe").string());
  out << "case " << O.IgnoreCase << " tags " << O.Tags << " index-tags " << O.IndexTags << '\n';
  for (const std::string& f : O.Files) file(f);
  return out.str();
}

void ApplySettings(const TBenchOptions& O, const std::string& AScratchDir) {
  // The program's defaults: what it reads from a settings file that is not
  // there.
  platform::TIniFile none(AScratchDir + "/no-settings.ini");
  ReadConfiguration(none);
  ConcordConfig& c = *Config;
  c.ignoreCase = O.IgnoreCase;
  c.Skip_Normal_Tags = !O.IndexTags;
  c.Min_Word_Freq = O.MinFreq;
  if (O.Tags) {
    c.WordTag = wtEmbeded;
    c.wTagDelimiter = u'_';
  } else {
    c.WordTag = wtNone;
  }
}

void ChooseSearchTerms(TBenchContext& C) {
  const TBenchOptions& o = C.Options;
  C.Frequent = o.Frequent;
  C.Rare = o.Rare;
  const TIndexToken* frequent = nullptr;
  const TIndexToken* rare = nullptr;
  for (int32_t id = 0; id < CorpusIndex->Count(); ++id) {
    const TIndexToken& t = CorpusIndex->GetItem(id);
    if (t.TokenType() != ttWord) continue;
    if (!frequent || t.Frequency() > frequent->Frequency()) frequent = &t;
    if (!rare && t.Frequency() >= 10 && t.Frequency() <= 100) rare = &t;
  }
  if (C.Frequent.empty() && frequent) C.Frequent = platform::Utf16ToUtf8(frequent->Token());
  if (C.Rare.empty() && rare) C.Rare = platform::Utf16ToUtf8(rare->Token());
  // The wildcard and the expression match the same tokens: the words that
  // begin as the frequent word does.
  const std::u16string word = platform::Utf8ToUtf16(C.Frequent);
  const std::string prefix = platform::Utf16ToUtf8(word.substr(0, word.size() > 2 ? 2 : 1));
  C.Wildcard = o.Wildcard.empty() ? prefix + "*" : o.Wildcard;
  C.Regexp = o.Regexp.empty() ? prefix + ".*" : o.Regexp;
}

void AddIndexSteps() {
  AddStep({"build", "tokenize every file into a new index and flush it", false, Build});
  AddStep({"reopen", "close the index with its files kept and open them again", false, Reopen});
  AddStep({"count", "running words and types of the index", false, Count});
  AddStep(
      {"scan", "walk the token sequence as a concordance of the frequent word does", false, Scan});
  AddStep({"tokenize", "the tokenizer alone, its tokens only counted", false, Tokenize});
}

}  // namespace tessary::bench
