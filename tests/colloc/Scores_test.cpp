/*
 * Checks the collocation scores against worked numbers: the t-score, mutual information and
 * log-likelihood of an observed count O with word frequencies f1, f2 in N tokens, the inputs for
 * which the log-likelihood gives its missing value, and the zero divisors that raise EZeroDivide.
 */
#include "colloc/Scores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace tessary {
namespace {

TEST(CollocScores, TableOfCounts) {
  struct Row {
    int64_t O, f1, f2, N;
    // An empty score is not checked for that row, so each row tests only the scores worked out for
    // it.
    std::optional<double> t, mi, ll;
    double tol;
  };
  // The first row gives t = (4000 − 60000·50000/1000000) / √4000 = 1000 / 63.2456 ≈ 15.811388; the
  // second gives MI = log2(5·1000 / (10·20)) = log2 25 ≈ 4.643856.
  const std::vector<Row> rows = {
      {4000, 60000, 50000, 1000000, 15.811388, {}, {}, 1e-6},
      {5, 10, 20, 1000, {}, 4.643856, {}, 1e-6},
      {5, 10, 20, 100, {}, {}, 5.1165, 1e-4},
      {10, 20, 20, 60, 1.054093, 0.584963, 3.669001, 1e-6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.O);
    if (r.t) {
      EXPECT_NEAR(TScoreOf(r.O, r.f1, r.f2, r.N), *r.t, r.tol);
    }
    if (r.mi) {
      const double f[] = {double(r.f1), double(r.f2)};
      EXPECT_NEAR(MutualInformationOf(r.O, f, 2, r.N), *r.mi, r.tol);
    }
    if (r.ll) {
      EXPECT_NEAR(LogLikelihoodOf(r.O, r.f1, r.f2, r.N), *r.ll, r.tol);
    }
  }
}

// Each of these inputs sends the log-likelihood to its missing value: a probability of 0 or 1, a
// zero divisor, a zero count or O above f1.
TEST(CollocScores, MissingLogLikelihood) {
  struct Row {
    int64_t O, f1, f2, N;
    const char* why;
  };
  const std::vector<Row> rows = {
      {10, 10, 20, 100, "O = f1: p1 = 1"},
      {20, 30, 20, 100, "f2 = O: p2 = 0"},
      {5, 100, 20, 100, "N = f1: p2 divides by zero"},
      {0, 10, 20, 100, "O = 0: p1 = 0"},
      {5, 0, 20, 100, "f1 = 0"},
      {5, 10, 100, 100, "f2 = N: p = 1"},
      {5, 10, 20, 0, "N = 0"},
      {30, 10, 20, 100, "O > f1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(LogLikelihoodOf(r.O, r.f1, r.f2, r.N), kMissingLogLikelihood) << r.why;
  }
  EXPECT_EQ(kMissingLogLikelihood, -std::numeric_limits<double>::max());
}

TEST(CollocScores, ZeroDivisorsRaise) {
  const double withZero[] = {10, 0, 5};
  try {
    MutualInformationOf(3, withZero, 3, 100);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  const double f[] = {10, 5};
  EXPECT_THROW(MutualInformationOf(0, f, 2, 100), EZeroDivide);
  EXPECT_THROW(TScoreOf(0, 10, 5, 100), EZeroDivide);
  EXPECT_THROW(TScoreOf(3, 10, 5, 0), EZeroDivide);
  // Three words: O * N^2 / (f1 f2 f3), from left to right.
  const double three[] = {10, 20, 40};
  // 8 · 1000² / (10·20·40) = 1000, so the score is log2 1000.
  EXPECT_NEAR(MutualInformationOf(8, three, 3, 1000), std::log2(8.0 * 1e6 / 8000.0), 1e-12);
}

}  // namespace
}  // namespace tessary
