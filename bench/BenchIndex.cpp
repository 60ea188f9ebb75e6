// Steps on the index: the tokenizer alone, build, reopen, the counts and the
// scan of the token sequence.
#include "BenchCore.h"
#include "index/Tokenizer.h"
#include "settings/ConcPrefs.h"
#include "textio/SynStream.h"

namespace tessary::bench {

namespace {

// Counts what the tokenizer hands over, so that its own speed shows apart
// from the index's.
class TCountingSink : public TTokenSink {
 public:
  void AddFile(int32_t) override {}
  void AddToken(std::u16string_view AToken, TIndexTokenType, int32_t, int64_t, int32_t) override {
    ++Tokens;
    Units += static_cast<int64_t>(AToken.size());
  }
  int64_t Tokens = 0;
  int64_t Units = 0;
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

void ApplySettings(const TBenchOptions& O) {
  // The program's defaults for a missing settings file.
  ConcordConfig& c = *Config;
  c.delimiters = u".,;:!#$^&()[]{}<>+=/\\|`~\"";
  c.skippingchars = u"-=";
  c.wild0orMore = u'*';
  c.wild0or1 = u'%';
  c.wildExactly1 = u'?';
  c.tagSearchChar = u'&';
  c.tagUnorderedChar = u'+';
  c.tagSubsequentChar = u'>';
  c.TagStart = u'<';
  c.TagStop = u'>';
  c.Skip_Normal_Tags = true;
  c.wTagDelimiter = u'_';
  c.wTagStop = u'#';
  // What the options ask for.
  c.ignoreCase = O.IgnoreCase;
  c.WordTag = O.Tags ? wtEmbeded : wtNone;
  c.Skip_Normal_Tags = !O.IndexTags;
  c.Min_Word_Freq = O.MinFreq;
}

void AddIndexSteps() { AddStep({"tokenize", true, false, Tokenize}); }

}  // namespace tessary::bench
