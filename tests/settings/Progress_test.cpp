/*
 * Checks the progress windows made by CreateProgressForm and CreateSimpleProgress. With no
 * interface installed the windows do nothing, and Tag, the cancel signal, stays 0; TProgressForm
 * clamps its gauge into the range set by SetMinValue and SetMaxValue. With FakeUi installed, each
 * window is logged in ui.Progress: kind, caption, labels, special text, last progress, and whether
 * it was shown and freed. CancelProgress makes one chosen Poll call set Tag, so a loop can be seen
 * stopping.
 */
#include "settings/Progress.h"

#include <gtest/gtest.h>

#include "settings/Messages.h"
#include "support/FakeUi.h"

namespace tessary {
namespace {

TEST(Progress, SilentWindowsAreNeverCancelled) {
  ASSERT_EQ(InstallUserInterface(nullptr), nullptr);
  // false asks for a single-gauge window and true for a multi one, as the kinds show.
  auto form = CreateProgressForm(false);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Kind(), pkSingle);
  form->Show();
  // Silent polling never sets Tag, so a loop waiting for a cancel runs to its end.
  for (int i = 0; i < 3; ++i) form->Poll();
  EXPECT_EQ(form->Tag(), 0);
  auto simple = CreateSimpleProgress(u"Building index");
  EXPECT_EQ(simple->Kind(), pkSimple);
  EXPECT_EQ(simple->Caption(), u"Building index");
  EXPECT_EQ(CreateProgressForm(true)->Kind(), pkMulti);
}

TEST(Progress, GaugeStaysWithinItsRange) {
  TProgressForm form(pkSingle);
  EXPECT_EQ(form.Progress(), 0);
  form.SetMaxValue(10);
  form.SetProgress(4);
  form.AddProgress(3);
  EXPECT_EQ(form.Progress(), 7);
  form.AddProgress(1000);
  EXPECT_EQ(form.Progress(), 10);
  // 10 plus 2147483647 would overflow int; the gauge stays at its top.
  form.AddProgress(2147483647);  // saturates instead of wrapping
  EXPECT_EQ(form.Progress(), 10);
  form.SetMaxValue(5);  // a lower top pulls the gauge down
  EXPECT_EQ(form.Progress(), 5);
  // Below the minimum the gauge clamps to 0.
  form.SetProgress(-3);
  EXPECT_EQ(form.Progress(), 0);
  // A top below the bottom (a caller's "count - 1" of nothing) is an empty gauge.
  form.SetMinValue(0);
  form.SetMaxValue(-1);
  form.AddProgress(1);
  EXPECT_EQ(form.Progress(), 0);
}

// The polling loop every long operation runs: the fake cancels at the third
// checkpoint, and the loop sees it right after that call.
TEST(Progress, TheFakeCancelsAtTheCheckpointItWasToldOf) {
  // Tag takes whatever value CancelProgress was given, so both 1 and 2 are tried.
  for (int tag : {1, 2}) {
    SCOPED_TRACE(tag);
    test::FakeUi ui;
    ui.CancelProgress(3, tag);
    auto form = CreateProgressForm(true);
    form->SetCaption(u"Extracting");
    form->SetMaxValue(100);
    form->Show();
    int steps = 0;
    for (int k = 0; k < 100; ++k) {
      form->SetProgress(k);
      // Only Poll may change Tag; SetProgress must not.
      EXPECT_EQ(form->Tag(), 0) << "changed before its checkpoint";
      form->Poll();
      ++steps;
      if (form->Tag() != 0) break;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(form->Tag(), tag);
    EXPECT_EQ(ui.PollCalls, 3);
    // Resetting the pointer frees the window, which the log records as Freed.
    form.reset();
    ASSERT_EQ(ui.Progress.size(), 1u);
    const auto& log = ui.Progress[0];
    EXPECT_EQ(log.Kind, pkMulti);
    EXPECT_EQ(log.Caption, u"Extracting");
    // The last SetProgress before the cancel was k = 2, the third step.
    EXPECT_EQ(log.Progress, 2);
    EXPECT_TRUE(log.Shown);
    EXPECT_TRUE(log.Freed);
  }
}

TEST(Progress, FakeLogsLabelsOfEachWindow) {
  test::FakeUi ui;
  {
    auto loading = CreateSimpleProgress(u"Loading...");
    loading->SetProgressLabel(u"Please wait.");
    loading->SetCaption(u"Building index");
    loading->SetProgressLabel(u"");
  }
  auto printing = CreateProgressForm(false);
  printing->SetSpecialText(u"12 lines/sec");
  ASSERT_EQ(ui.Progress.size(), 2u);
  EXPECT_EQ(ui.Progress[0].Kind, pkSimple);
  EXPECT_EQ(ui.Progress[0].Caption, u"Building index");
  // Labels are logged in order, including the empty one, while only the last caption set is kept.
  EXPECT_EQ(ui.Progress[0].Labels, (std::vector<std::u16string>{u"Please wait.", u""}));
  EXPECT_TRUE(ui.Progress[0].Freed);
  // Not shown, because Show was never called on it.
  EXPECT_FALSE(ui.Progress[0].Shown);
  EXPECT_EQ(ui.Progress[1].SpecialText, u"12 lines/sec");
  EXPECT_FALSE(ui.Progress[1].Freed);
}

}  // namespace
}  // namespace tessary
