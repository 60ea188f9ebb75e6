/*
 * Tests the progress windows from CreateProgressForm and CreateSimpleProgress: which cancel
 * buttons and texts each kind shows, what Tag reads after a cancel button or Esc, and that
 * caption, labels and gauge reach their widgets. Each test shows a form, casts it to its QWidget
 * and finds child widgets by object name. Clicks and keys are posted as events, so they take
 * effect only once QCoreApplication::processEvents runs. The fixture's TQtUserInterface is built
 * before, and outlives, every form a test makes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/ProgressWindow.h"
#include "app/QtUserInterface.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

class ProgressWindowTest : public ::testing::Test {
 protected:
  TQtUserInterface ui;
};

QWidget* Child(TProgressForm& form, const char* name) {
  // Searches the form's widget tree recursively by object name and returns null when no child
  // matches.
  return dynamic_cast<QWidget&>(form).findChild<QWidget*>(name);
}

TEST_F(ProgressWindowTest, EachKindShowsItsControls) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TProgressForm>()> Make;
    std::vector<const char*> Shown;
    std::vector<const char*> Hidden;
    // Expected window height in pixels; the simple kind, without buttons or special text, is 56
    // against 84 for the others.
    int ClientHeight;
  } cases[] = {
      {"single",
       [] { return CreateProgressForm(false); },
       {"CancelBtn", "SpecialText"},
       {"Cancel1Btn", "CancelAllBtn"},
       84},
      {"multi",
       [] { return CreateProgressForm(true); },
       {"Cancel1Btn", "CancelAllBtn"},
       {"CancelBtn", "SpecialText"},
       84},
      {"simple",
       [] { return CreateSimpleProgress(u"Loading..."); },
       {},
       {"CancelBtn", "SpecialText", "Cancel1Btn", "CancelAllBtn"},
       56},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = c.Make();
    form->Show();
    auto& window = dynamic_cast<QWidget&>(*form);
    EXPECT_TRUE(window.isVisible());
    // Every kind is 378 pixels wide; only the height differs.
    EXPECT_EQ(window.size(), QSize(378, c.ClientHeight));
    for (const char* n : c.Shown) EXPECT_TRUE(Child(*form, n)->isVisible()) << n;
    for (const char* n : c.Hidden) EXPECT_FALSE(Child(*form, n)->isVisible()) << n;
    // Tag reads 0 until a cancel button or Esc is handled.
    EXPECT_EQ(form->Tag(), 0);
  }
  auto simple = CreateSimpleProgress(u"Building index");
  EXPECT_EQ(dynamic_cast<QWidget&>(*simple).windowTitle(), "Building index");
}

// A user's click arrives as an event: Tag stays 0 until the window thread takes it.
TEST_F(ProgressWindowTest, TagAfterEachCancelButton) {
  struct Case {
    bool Multi;
    const char* Button;
    int Tag;
  } cases[] = {{false, "CancelBtn", 1}, {true, "Cancel1Btn", 1}, {true, "CancelAllBtn", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Button);
    auto form = CreateProgressForm(c.Multi);
    form->Show();
    test::PostClick(qobject_cast<QPushButton*>(Child(*form, c.Button)));
    // The click is only queued, so Tag must still be 0 here.
    EXPECT_EQ(form->Tag(), 0);
    QCoreApplication::processEvents();
    // Cancel and Cancel1 give 1, CancelAll gives 2.
    EXPECT_EQ(form->Tag(), c.Tag);
    EXPECT_TRUE(form->Visible());  // the operation still owns the window
  }
}

TEST_F(ProgressWindowTest, EscPressesTheFirstVisibleCancelButton) {
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TProgressForm>()> Make;
    int Tag;
  } cases[] = {{"single", [] { return CreateProgressForm(false); }, 1},
               {"multi", [] { return CreateProgressForm(true); }, 1},
               {"simple", [] { return CreateSimpleProgress(u"Building index"); }, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto form = c.Make();
    form->Show();
    auto& window = dynamic_cast<QWidget&>(*form);
    // Posted rather than sent, so the key is handled only inside processEvents; the simple form
    // has no cancel button, so its Tag stays 0.
    QCoreApplication::postEvent(&window,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_EQ(form->Tag(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Tag(), c.Tag);
    window.close();  // no close box: the window stays while the work goes on
    EXPECT_TRUE(window.isVisible());
  }
}

TEST_F(ProgressWindowTest, TextsAndGaugeReachTheWindow) {
  auto form = CreateProgressForm(false);
  form->SetCaption(u"Printing Progress");
  form->SetProgressLabel(u"Printing a.txt...");
  form->SetSpecialText(u"120 lines/sec");
  form->SetMaxValue(200);
  form->SetProgress(50);
  form->Show();
  form->Repaint();
  auto& window = dynamic_cast<QWidget&>(*form);
  auto* bar = window.findChild<QProgressBar*>("ProgressBar");
  EXPECT_EQ(window.windowTitle(), "Printing Progress");
  EXPECT_EQ(window.findChild<QLabel*>("ProgressLabel")->text(), "Printing a.txt...");
  EXPECT_EQ(window.findChild<QLabel*>("SpecialText")->text(), "120 lines/sec");
  EXPECT_EQ(bar->maximum(), 200);
  EXPECT_EQ(bar->value(), 50);
  form->AddProgress(1);
  EXPECT_EQ(bar->value(), 51);
  // "count - 1" of nothing: an empty bar, not a busy indicator.
  form->SetMaxValue(-1);
  // A QProgressBar whose maximum equals its minimum shows a busy indicator, so a negative maximum
  // must still leave the range non-empty, with the value reset to 0.
  EXPECT_GT(bar->maximum(), bar->minimum());
  EXPECT_EQ(bar->value(), 0);
  form->Hide();
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace tessary
