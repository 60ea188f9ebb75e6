// The one main of the Qt tests: offscreen unless a platform is set, one
// QApplication for every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support_qt/QtHelpers.h"

namespace {

// A modal answer a test scheduled but never used means the dialog it expected
// did not appear. The test has ended by then, so the run fails instead.
class UnusedAnswers : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (tessary::test::DropUnusedModalAnswers() > 0)
      tests.push_back(std::string(info.test_suite_name()) + "." + info.name());
  }
  std::vector<std::string> tests;
};

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  auto* unused = new UnusedAnswers;  // owned by the listener list
  ::testing::UnitTest::GetInstance()->listeners().Append(unused);
  int result = RUN_ALL_TESTS();
  for (const std::string& t : unused->tests) {
    std::fprintf(stderr, "FAILED: %s scheduled a modal answer that no window used\n", t.c_str());
    result = 1;
  }
  return result;
}
