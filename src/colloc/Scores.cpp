#include "colloc/Scores.h"

#include <cmath>
#include <exception>
#include <stop_token>
#include <vector>

#include "colloc/ListMemory.h"
#include "index/TextIndex.h"
#include "platform/WorkerThreads.h"
#include "settings/Config.h"

namespace tessary {

namespace {

// Token IDs are those of the corpus index; without one there is nothing to
// read frequencies from.
const TTextIndex& ScoreIndex() {
  if (!CorpusIndex) throw EError("There is no corpus index.");
  return *CorpusIndex;
}

// f of one position: the word's own frequency, or that of the word with its
// tag in a tagged record.
int32_t WordFrequency(int32_t AWord, int32_t ATag) {
  return ATag < 0 ? ScoreIndex().GetItem(AWord).Frequency()
                  : ScoreIndex().POSPairFrequency(AWord, ATag);
}

}  // namespace

double TScoreOf(double O, double f1, double f2, double N) {
  if (N == 0 || O == 0) throw EZeroDivide();
  return (O - f1 * f2 / N) / std::sqrt(O);
}

double MutualInformationOf(double O, const double* f, int k, double N) {
  double c;
  if (k == 0) {
    if (N == 0) throw EZeroDivide();
    c = O / N;
  } else {
    if (f[0] == 0) throw EZeroDivide();
    c = O / f[0];
    for (int i = 1; i < k; ++i) {
      if (f[i] == 0) throw EZeroDivide();
      c = c / f[i] * N;
    }
  }
  // log2(0) is where the platform's arithmetic stopped with the same error.
  if (c == 0) throw EZeroDivide();
  return std::log2(c);
}

double LogL(double p, double n, double k) { return k * std::log(p) + (n - k) * std::log(1 - p); }

double LogLikelihoodOf(int64_t O, int64_t f1, int64_t f2, int64_t N) {
  if (N == 0 || f1 == 0 || N - f1 == 0) return kMissingLogLikelihood;
  const double p = double(f2) / double(N);
  const double p1 = double(O) / double(f1);
  const double p2 = double(f2 - O) / double(N - f1);
  auto inside = [](double x) { return x > 0 && x < 1; };
  if (!inside(p) || !inside(p1) || !inside(p2)) return kMissingLogLikelihood;
  const double n1 = double(f1), n2 = double(N - f1);
  const double k1 = double(O), k2 = double(f2 - O);
  const double ll = -2 * (LogL(p, n1, k1) + LogL(p, n2, k2) - LogL(p1, n1, k1) - LogL(p2, n2, k2));
  return std::isfinite(ll) ? ll : kMissingLogLikelihood;
}

double MutualInformation(const int32_t* AWords, const int32_t* ATags, int AFreq, int ASpan) {
  double f[kMaxCollocSpan];
  int k = 0;
  for (int i = 0; i < ASpan && i < kMaxCollocSpan; ++i) {
    if (AWords[i] < 0) continue;
    f[k++] = WordFrequency(AWords[i], ATags ? ATags[i] : -1);
  }
  return MutualInformationOf(AFreq, f, k, double(WordCount));
}

namespace colloclist {

namespace {

// Lists of this many records are scored on every core.
constexpr size_t kScoreOnWorkersFrom = size_t{1} << 16;

void CalcTScore(TCollocationRecord& R, int ASpan) {
  const int32_t* tags = R.Tags(ASpan);
  const double f1 = WordFrequency(R.Words()[0], tags ? tags[0] : -1);
  const double f2 = WordFrequency(R.Words()[1], tags ? tags[1] : -1);
  R.Score = TScoreOf(R.Freq, f1, f2, double(WordCount));
}

void CalcMI(TCollocationRecord& R, int ASpan) {
  R.Score = MutualInformation(R.Words(), R.Tags(ASpan), R.Freq, ASpan);
}

// The cost criterion is given to the records when the collocation tree adds
// them; there is nothing to compute here.
void CalcCostCriterion(TCollocationRecord&, int) {}

void CalcLogLikelihood(TCollocationRecord& R, int ASpan) {
  try {
    const int32_t* tags = R.Tags(ASpan);
    const int64_t f1 = WordFrequency(R.Words()[0], tags ? tags[0] : -1);
    const int64_t f2 = WordFrequency(R.Words()[1], tags ? tags[1] : -1);
    R.Score = LogLikelihoodOf(R.Freq, f1, f2, double(WordCount));
  } catch (const std::exception&) {
    // The score of this record does not exist; the others are unaffected.
    R.Score = kMissingLogLikelihood;
  }
}

}  // namespace

void ScoreRecords(const std::vector<TCollocationRecord*>& ARecords, int ASpan,
                  TCollocScore AScoreType) {
  void (*calc)(TCollocationRecord&, int) = nullptr;
  switch (AScoreType) {
    case scT_Score:
      calc = &CalcTScore;
      break;
    case scMutualInformation:
      calc = &CalcMI;
      break;
    case scCost_Criterion:
      calc = &CalcCostCriterion;
      break;
    case scLog_Likehood:
      calc = &CalcLogLikelihood;
      break;
    default:
      return;
  }
  const size_t n = ARecords.size();
  const int workers = n >= kScoreOnWorkersFrom ? platform::CoresForWork() : 1;
  if (workers <= 1) {
    for (TCollocationRecord* r : ARecords) calc(*r, ASpan);
    return;
  }
  // Each worker scores a range and stops at its first failure. One thread
  // would have stopped at the first failure of all: the scores after it
  // are put back as they were.
  const bool mayFail = AScoreType == scT_Score || AScoreType == scMutualInformation;
  std::vector<double> before;
  if (mayFail) {
    ReserveMemory(n * sizeof(double));
    before.resize(n);
    for (size_t i = 0; i < n; ++i) before[i] = ARecords[i]->Score;
  }
  std::vector<size_t> failedAt(static_cast<size_t>(workers), n);
  std::vector<std::exception_ptr> failure(static_cast<size_t>(workers));
  platform::RunWorkers(
      workers,
      [&](int AWorker, std::stop_token) {
        const size_t from = n * size_t(AWorker) / size_t(workers);
        const size_t to = n * size_t(AWorker + 1) / size_t(workers);
        for (size_t i = from; i < to; ++i) {
          try {
            calc(*ARecords[i], ASpan);
          } catch (...) {
            failedAt[size_t(AWorker)] = i;
            failure[size_t(AWorker)] = std::current_exception();
            return;
          }
        }
      },
      [] { return true; });
  for (size_t w = 0; w < failedAt.size(); ++w) {
    if (!failure[w]) continue;
    for (size_t i = failedAt[w] + 1; i < n; ++i) ARecords[i]->Score = before[i];
    std::rethrow_exception(failure[w]);
  }
}

}  // namespace colloclist

}  // namespace tessary
