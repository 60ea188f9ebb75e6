/*
 * Tests the message dialogs. MsgDlg and its wrappers are driven by the test helpers, which act on
 * the next modal window while the call blocks, to check the result of each key, button or close
 * box. TMessageForm is also built directly to check its caption, icon, layout and position against
 * units taken from its own font. Each helper must be armed before the call that shows the dialog,
 * because that call returns only once the dialog closes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cmath>

#include "app/MessageDialog.h"
#include "app/QtUserInterface.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

// Each TEST_F gets its own ui, so an OnHelp set in one test does not carry into the next.
class MessageFormTest : public ::testing::Test {
 protected:
  TQtUserInterface ui;
};

// Gives an empty name when nothing has focus, so a missing focus fails the comparison instead of
// dereferencing null.
QString FocusName(QWidget* dialog) {
  QWidget* f = dialog->focusWidget();
  return f ? f->objectName() : QString();
}

// Enter presses the focused button; Esc presses the cancel button or, without
// one, leaves the dialog open (the close box then answers 2).
TEST_F(MessageFormTest, EnterAndEscOfEachButtonSet) {
  struct Case {
    const char* Name;
    TMsgDlgButtons Buttons;
    TMsgDlgBtn Focus;
    const char* Focused;  // object name of the button with the focus
    int Enter;
    // With -1 the handler finds the dialog still visible and closes it, so the expected result
    // becomes mrCancel.
    int Esc;  // -1: Esc leaves the dialog open
  } cases[] = {
      {"OK", {mbOK}, mbOK, "OK", mrOk, mrOk},
      {"OK Cancel", {mbOK, mbCancel}, mbOK, "OK", mrOk, mrCancel},
      {"OK Cancel, Cancel focused", {mbOK, mbCancel}, mbCancel, "Cancel", mrCancel, mrCancel},
      {"Yes No", {mbYes, mbNo}, mbYes, "Yes", mrYes, mrNo},
      {"Yes No, No focused", {mbYes, mbNo}, mbNo, "No", mrNo, mrNo},
      {"Yes No Cancel", {mbYes, mbNo, mbCancel}, mbYes, "Yes", mrYes, mrCancel},
      {"Abort Retry Ignore", {mbAbort, mbRetry, mbIgnore}, mbRetry, "Retry", mrRetry, mrAbort},
      {"Retry Cancel", {mbRetry, mbCancel}, mbRetry, "Retry", mrRetry, mrCancel},
      {"to-all set",
       {mbYes, mbNo, mbAll, mbNoToAll, mbYesToAll},
       mbYesToAll,
       "YesToAll",
       mrYesToAll,
       mrNo},
      {"Ignore alone, focus elsewhere", {mbIgnore}, mbOK, "Ignore", mrIgnore, -1},
  };
  // Each case shows the dialog twice: first answered with Enter, then with Esc.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QString focused;
    // The focus name is read before Return is pressed, so it records the focus the dialog opened
    // with.
    test::OnNextModal([&focused](QWidget* d) {
      focused = FocusName(d);
      test::KeyClick(d, Qt::Key_Return);
    });
    EXPECT_EQ(MsgDlg(u"Enter", mtConfirmation, c.Buttons, c.Focus, 0), c.Enter);
    EXPECT_EQ(focused.toStdString(), c.Focused);

    bool openAfterEsc = false;
    test::OnNextModal([&openAfterEsc](QWidget* d) {
      test::KeyClick(d, Qt::Key_Escape);
      // Visibility is read after the key. A dialog still open is closed here, or MsgDlg would
      // never return and the loop would hang.
      openAfterEsc = d->isVisible();
      if (openAfterEsc) d->close();
    });
    const int esc = MsgDlg(u"Esc", mtConfirmation, c.Buttons, c.Focus, 0);
    EXPECT_EQ(openAfterEsc, c.Esc == -1);
    // For "Ignore alone", Esc does nothing, the close gives mrCancel, and openAfterEsc must be
    // true.
    EXPECT_EQ(esc, c.Esc == -1 ? mrCancel : c.Esc);
  }
}

TEST_F(MessageFormTest, EscAgainstTheCloseBox) {
  // Yes/No: Esc is No (7), the close box 2; the wrapper is false for both.
  test::KeyOnNextModal(Qt::Key_Escape);
  EXPECT_EQ(MsgDlg(u"Quit?", mtConfirmation, {mbYes, mbNo}, mbYes, 0), mrNo);
  test::CloseNextModal();
  EXPECT_EQ(MsgDlg(u"Quit?", mtConfirmation, {mbYes, mbNo}, mbYes, 0), mrCancel);
  test::CloseNextModal();
  // The close box on the wrapper also gives false, the same as No.
  EXPECT_FALSE(MsgYesNo(u"Quit?", true));
  // An error: Esc gives OK's 1, the close box still 2.
  test::KeyOnNextModal(Qt::Key_Escape);
  EXPECT_EQ(MsgError(u"Failed."), mrOk);
  test::CloseNextModal();
  EXPECT_EQ(MsgError(u"Failed."), mrCancel);
  // MsgConfirm with Cancel focused: Enter and Esc both decline.
  test::KeyOnNextModal(Qt::Key_Return);
  // The false argument puts the focus on Cancel, so Return declines.
  EXPECT_FALSE(MsgConfirm(u"Rebuild?", false));
  test::ClickOnNextModal("OK");
  EXPECT_TRUE(MsgConfirm(u"Rebuild?", false));
}

TEST_F(MessageFormTest, HelpOpensTheHelpAndKeepsTheDialog) {
  std::vector<int> helped;
  // Records each help context, so the test can check that the 42 given to MsgDlg arrives exactly
  // once.
  ui.OnHelp = [&helped](int ctx) { helped.push_back(ctx); };
  bool openAfterHelp = false;
  test::OnNextModal([&openAfterHelp](QWidget* d) {
    QTest::mouseClick(test::FindButton(d, "Help"), Qt::LeftButton);
    openAfterHelp = d->isVisible();
    test::KeyClick(d, Qt::Key_Escape);  // no Cancel: OK has the cancel role
  });
  EXPECT_EQ(MsgDlg(u"Need help?", mtInformation, {mbOK, mbHelp}, mbOK, 42), mrOk);
  EXPECT_TRUE(openAfterHelp);
  EXPECT_EQ(helped, std::vector<int>{42});
  // Close answers its 0 and closes.
  test::ClickOnNextModal("Close");
  // Close is the one button here whose result is mrNone rather than a positive code.
  EXPECT_EQ(MsgDlg(u"Done.", mtInformation, {mbClose}, mbClose, 0), mrNone);
}

// While an hourglass is up, each dialog must switch the override cursor to the arrow and put the
// wait cursor back when it closes. Leaving the scope must remove the override entirely.
TEST_F(MessageFormTest, CursorIsTheArrowWhileShownAndRestoredAfter) {
  ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
  {
    // Its lifetime ends at the closing brace below, which is why the final check sees no override
    // cursor.
    THourglass wait;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Qt::CursorShape whileShown = Qt::BlankCursor;
    test::OnNextModal([&whileShown](QWidget* d) {
      whileShown = QGuiApplication::overrideCursor()->shape();
      QTest::mouseClick(test::FindButton(d, "No"), Qt::LeftButton);
    });
    EXPECT_FALSE(MsgWarnYesNo(u"Overwrite?", true));
    EXPECT_EQ(whileShown, Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The plain message box too.
    QString shownText, shownTitle;
    test::OnNextModal([&](QWidget* d) {
      whileShown = QGuiApplication::overrideCursor()->shape();
      shownTitle = d->windowTitle();
      shownText = d->findChild<QLabel*>("qt_msgbox_label")->text();
      QTest::mouseClick(test::FindButton(d, "OK"), Qt::LeftButton);
    });
    // The text and title must reach the box unchanged, as the checks on the label and window title
    // show.
    ShowMessage(u"Max. Span must be greather than Min. Span.", u"Warning", mtError);
    EXPECT_EQ(whileShown, Qt::ArrowCursor);
    EXPECT_EQ(shownTitle, "Warning");
    EXPECT_EQ(shownText, "Max. Span must be greather than Min. Span.");
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The layout, in units of the dialog font.
struct Units {
  // Pixel sizes. Horizontal ones are in quarters of the average character width and vertical ones
  // in eighths of the font height.
  int HMargin, VMargin, HSpacing, VSpacing, ButtonWidth, ButtonHeight, ButtonSpacing;
};

Units UnitsOf(const QFont& font) {
  const QFontMetrics fm(font);
  // The average width is the advance of the 52 letters divided by 52, truncated to an integer.
  const int x = fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
  const int y = fm.height();
  // Rounds a*b/c. With x=7 and y=16: HMargin=round(8*7/4)=14, ButtonWidth=round(50*7/4)=88,
  // VMargin=16, ButtonHeight=28.
  auto md = [](int a, int b, int c) { return static_cast<int>(std::lround(double(a) * b / c)); };
  return {md(8, x, 4),  md(8, y, 8),  md(10, x, 4), md(10, y, 8),
          md(50, x, 4), md(14, y, 8), md(4, x, 4)};
}

// The message is shorter than the 32-pixel icon, so the icon sets the block height and the button
// sits below it.
TEST(MessageFormLayout, ShortErrorHasOneCentredButtonBelowTheIcon) {
  TMessageForm form({u"Bad & wrong.", mtError, {mbOK}, mbOK, 0});
  const Units u = UnitsOf(form.font());
  auto* image = form.findChild<QLabel*>("Image");
  auto* message = form.findChild<QLabel*>("Message");
  QPushButton* ok = form.Button(mbOK);
  ASSERT_TRUE(image && message && ok);
  EXPECT_EQ(form.windowTitle(), "Error");
  EXPECT_EQ(message->text(), "Bad & wrong.");  // no accelerator processing
  EXPECT_EQ(image->geometry(), QRect(u.HMargin, u.VMargin, 32, 32));
  EXPECT_LT(message->height(), 32);
  EXPECT_EQ(message->x(), u.HMargin + 32 + u.HSpacing);  // right of the icon
  EXPECT_EQ(ok->y(), 32 + u.VMargin + u.VSpacing);       // the block is 32 high
  EXPECT_EQ(ok->size(), QSize(u.ButtonWidth, u.ButtonHeight));
  // Halving integer widths can shift the centre by a pixel, hence the tolerance of 1.
  EXPECT_LE(std::abs(ok->x() + ok->width() / 2 - form.width() / 2), 1);
  EXPECT_EQ(form.height(), 32 + u.ButtonHeight + u.VSpacing + 2 * u.VMargin);
  EXPECT_EQ(form.width(), message->x() + message->width() + u.HMargin);
  EXPECT_EQ(form.Button(mbCancel), nullptr);
}

// Eighty repeats of "corpus " are far wider than half the screen, so the label must wrap to a
// width between three quarters of half the screen and all of it, over at least three lines.
TEST(MessageFormLayout, LongMessageWrapsAtHalfTheScreen) {
  std::u16string text;
  for (int i = 0; i < 80; ++i) text += u"corpus ";
  TMessageForm form({text, mtWarning, {mbYes, mbNo}, mbYes, 0});
  const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
  auto* message = form.findChild<QLabel*>("Message");
  ASSERT_TRUE(message);
  EXPECT_LE(message->width(), half);
  EXPECT_GT(message->width(), half * 3 / 4);
  EXPECT_GE(message->height(), 3 * QFontMetrics(form.font()).height());
  // Buttons laid out in index order, spaced and centred as a group.
  const Units u = UnitsOf(form.font());
  QPushButton* yes = form.Button(mbYes);
  QPushButton* no = form.Button(mbNo);
  EXPECT_EQ(no->x() - yes->x(), u.ButtonWidth + u.ButtonSpacing);
  // The gap from the form's left edge to Yes equals the gap from No's right edge to the form's
  // right edge, within a pixel, so the pair is centred.
  EXPECT_LE(std::abs(yes->x() + no->x() + no->width() - form.width()), 1);
  EXPECT_EQ(yes->y(), message->height() + u.VMargin + u.VSpacing);
}

// mtCustom shows no icon and takes the application's display name as its title. An empty button
// set still reserves a row of ButtonHeight plus VSpacing.
TEST(MessageFormLayout, NoButtonsStillKeepTheButtonRow) {
  TMessageForm form({u"Custom", mtCustom, {}, mbOK, 0});
  const Units u = UnitsOf(form.font());
  auto* message = form.findChild<QLabel*>("Message");
  ASSERT_TRUE(message);
  EXPECT_EQ(form.findChild<QLabel*>("Image"), nullptr);
  EXPECT_EQ(form.findChildren<QPushButton*>().size(), 0);
  EXPECT_EQ(form.windowTitle(), QGuiApplication::applicationDisplayName());
  EXPECT_EQ(message->pos(), QPoint(u.HMargin, u.VMargin));
  EXPECT_EQ(form.height(), message->height() + u.ButtonHeight + u.VSpacing + 2 * u.VMargin);
  EXPECT_EQ(form.width(), message->width() + 2 * u.HMargin);
}

// Each standard kind has its own caption and an icon. A form with no position given is centred on
// the primary screen.
TEST(MessageFormLayout, CaptionsIconsAndPosition) {
  struct Case {
    TMsgDlgType Kind;
    const char* Caption;
  } cases[] = {{mtWarning, "Warning"},
               {mtError, "Error"},
               {mtInformation, "Information"},
               {mtConfirmation, "Confirm"}};
  for (const Case& c : cases) {
    TMessageForm form({u"text", c.Kind, {mbOK}, mbOK, 0});
    EXPECT_EQ(form.windowTitle(), c.Caption);
    EXPECT_NE(form.findChild<QLabel*>("Image"), nullptr) << c.Caption;
  }
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  TMessageForm centred({u"text", mtInformation, {mbOK}, mbOK, 0});
  EXPECT_EQ(centred.pos(), QPoint(screen.width() / 2 - centred.width() / 2,
                                  screen.height() / 2 - centred.height() / 2));
  // A left of 10 is used as given, while a top of -1 keeps the centred y.
  TMessageForm placed({u"text", mtInformation, {mbOK}, mbOK, 0, 10, -1});
  EXPECT_EQ(placed.pos(), QPoint(10, centred.y()));
  // Empty text still builds a form with an empty message label.
  TMessageForm empty({u"", mtError, {mbOK}, mbOK, 0});  // no text is no failure
  EXPECT_EQ(empty.findChild<QLabel*>("Message")->text(), "");
}

}  // namespace
}  // namespace tessary
