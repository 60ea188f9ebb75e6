/*
 * Drives the input query dialog through a modal hook. The callback reads the caption, prompt,
 * starting edit text and font size, types into the edit and presses one button. The test then
 * checks the returned flag and the text written back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "dialogs/DialogTest.h"
#include "dialogs/InputQuery.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

using test::Child;
using test::Click;

TEST(InputQueryDialog, PassesBackTheTextEitherWay) {
  QFont font(QStringLiteral("DejaVu Sans"), 13);
  // Both buttons are run. Only the flag depends on the button: the typed text reaches value either
  // way. The edit starts empty instead of showing value's "before".
  for (const char* button : {"OkBtn", "CancelBtn"}) {
    SCOPED_TRACE(button);
    QString caption, prompt, initial;
    int pointSize = 0;
    test::OnNextModal([&](QWidget* q) {
      caption = q->windowTitle();
      prompt = Child<QLabel>(q, "PromptLabel")->text();
      auto* edit = Child<QLineEdit>(q, "EditBox");
      initial = edit->text();
      pointSize = edit->font().pointSize();
      QTest::keyClicks(edit, QStringLiteral("typed"));
      Click(q, button);
    });
    std::u16string value = u"before";
    const bool ok = InputQueryDialog(u"Caption", u"Prompt:", font, value);
    EXPECT_EQ(ok, std::string(button) == "OkBtn");
    EXPECT_EQ(value, u"typed");
    EXPECT_EQ(caption, "Caption");
    EXPECT_EQ(prompt, "Prompt:");
    EXPECT_EQ(initial, "");
    EXPECT_EQ(pointSize, 13);
  }
}

}  // namespace
}  // namespace tessary
