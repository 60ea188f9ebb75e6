/*
 * Checks the message-dialog helpers: which button of a set takes Enter, Esc and focus, what each
 * button is captioned and returns, and what each wrapper asks and gives back. With no interface
 * installed the wrappers answer on their own. With test::FakeUi installed, each question is
 * scripted with Expect and recorded in Asked, plain messages and beeps are counted, and unmatched
 * or unasked questions fail the test. A FakeUi lives for a scope and, once destroyed, puts back
 * the interface that was installed before it. The hourglass test checks that THourglass raises and
 * lowers a depth counter on the fake, even when the scope is left by an exception.
 */
#include "settings/Messages.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/FakeUi.h"

namespace tessary {
namespace {

// Enter and Esc of every button set: the result the default role and the cancel
// role give (-1: no button has the role).
TEST(MsgDlgRoles, DefaultAndCancelResultOfEachButtonSet) {
  // One row per button set; Default and Cancel are the results expected from the buttons holding
  // each role.
  struct Case {
    TMsgDlgButtons Buttons;
    int Default;
    int Cancel;
  } cases[] = {
      {{mbOK}, mrOk, mrOk},
      {{mbOK, mbCancel}, mrOk, mrCancel},
      {{mbYes, mbNo}, mrYes, mrNo},
      {{mbYes, mbNo, mbCancel}, mrYes, mrCancel},
      {{mbAbort, mbRetry, mbIgnore}, mrRetry, mrAbort},
      {{mbRetry, mbCancel}, mrRetry, mrCancel},
      {{mbOK, mbCancel, mbAbort}, mrOk, mrAbort},  // Abort takes Esc in every case
      {{mbYes, mbYesToAll, mbNo, mbNoToAll, mbAll}, mrYes, mrNo},
      {{mbIgnore, mbHelp}, -1, -1},
      {{mbClose}, -1, -1},
      {{}, -1, -1},
  };
  for (const Case& c : cases) {
    // Labels any failure with the row's button count and expected results, so the failing row can
    // be found among the cases.
    SCOPED_TRACE(::testing::Message() << "buttons " << c.Buttons.Count() << ", default "
                                      << c.Default << ", cancel " << c.Cancel);
    // Both lookups give an optional button; an empty one means no button of the set holds the
    // role.
    auto d = MsgDlgDefaultButton(c.Buttons);
    auto x = MsgDlgCancelButton(c.Buttons);
    EXPECT_EQ(d ? MsgDlgButtonResult(*d) : -1, c.Default);
    EXPECT_EQ(x ? MsgDlgButtonResult(*x) : -1, c.Cancel);
    // A role may only fall on a button that is in the set.
    EXPECT_TRUE(!d || c.Buttons.Contains(*d));
    EXPECT_TRUE(!x || c.Buttons.Contains(*x));
  }
}

// The requested focus stays when it is in the set; otherwise the set's first button by index
// answers, whatever the order in the braces: {mbNo, mbYes} with mbCancel gives mbYes, and
// {mbIgnore, mbAbort} with mbOK gives mbAbort. An empty set gives no button.
TEST(MsgDlgRoles, FocusFallsToTheFirstButtonOfTheSet) {
  EXPECT_EQ(MsgDlgFocusButton({mbYes, mbNo}, mbNo), mbNo);
  EXPECT_EQ(MsgDlgFocusButton({mbNo, mbYes}, mbCancel), mbYes);  // laid out by index
  EXPECT_EQ(MsgDlgFocusButton({mbIgnore, mbAbort}, mbOK), mbAbort);
  EXPECT_EQ(MsgDlgFocusButton({}, mbOK), std::nullopt);
}

TEST(MsgDlgRoles, ButtonsKeepTheirCaptionsAndResults) {
  // Captions carry an ampersand before the access key and are pinned exactly as the table holds
  // them.
  EXPECT_EQ(MsgDlgButtonCaption(mbYes), u"&Yes");
  EXPECT_EQ(MsgDlgButtonCaption(mbNoToAll), u"&Not to All");
  EXPECT_EQ(MsgDlgButtonCaption(mbClose), u"&Close");
  // Results are plain ints: mbYesToAll gives 14, and mbHelp gives 0 because it closes nothing.
  EXPECT_EQ(MsgDlgButtonResult(mbYesToAll), 14);
  EXPECT_EQ(MsgDlgButtonResult(mbHelp), 0);
  // A value outside the button enumeration gives an empty caption instead of failing.
  EXPECT_EQ(MsgDlgButtonCaption(static_cast<TMsgDlgBtn>(12)), u"");
  EXPECT_EQ(MsgDlgCaption(mtConfirmation), u"Confirm");
  EXPECT_EQ(MsgDlgCaption(mtCustom), u"");  // the application's title, from the toolkit
  // Building a set drops duplicates and values outside the button range, so the three listed make
  // a set equal to {mbOK}.
  EXPECT_EQ((TMsgDlgButtons{mbOK, mbOK, static_cast<TMsgDlgBtn>(40)}), TMsgDlgButtons{mbOK});
}

// With no interface installed nothing is shown and every question gets the answer
// of its focused button, so a careful default ("No") stays careful.
TEST(MsgDlgSilent, AnswersWithTheFocusedButton) {
  // InstallUserInterface returns the interface it replaces; nullptr here shows that no earlier
  // test left one installed.
  ASSERT_EQ(InstallUserInterface(nullptr), nullptr);
  // The bool picks the focused button: true focuses the affirmative button, so the silent answer
  // is yes, and false focuses the careful one, so the answer is no.
  EXPECT_TRUE(MsgYesNo(u"Go on?", true));
  EXPECT_FALSE(MsgYesNo(u"Delete everything?", false));
  EXPECT_FALSE(MsgWarnYesNo(u"Sure?", false));
  EXPECT_TRUE(MsgConfirm(u"Go on?", true));
  EXPECT_FALSE(MsgConfirm(u"Go on?", false));
  // AskYesNo takes no focus argument; the wrapper table below shows it focuses OK, so it silently
  // answers yes.
  EXPECT_TRUE(AskYesNo(u"Go on?"));
  EXPECT_EQ(MsgError(u"Bad"), mrOk);
  EXPECT_EQ(MsgWarning(u"Careful"), mrOk);
  // Focus on a button outside the set: the first button of the set answers.
  EXPECT_EQ(MsgDlg(u"x", mtCustom, {mbAbort, mbRetry, mbIgnore}, mbOK, 0), mrAbort);
  // Help does not close the dialog, so the default button answers; none left: the close box.
  EXPECT_EQ(MsgDlg(u"x", mtCustom, {mbRetry, mbHelp}, mbHelp, 0), mrRetry);
  // With Help as the only button, nothing can close the dialog, and the answer is mrCancel, as for
  // the close box; the empty set gives the same.
  EXPECT_EQ(MsgDlg(u"x", mtCustom, {mbHelp}, mbHelp, 0), mrCancel);
  EXPECT_EQ(MsgDlg(u"x", mtCustom, {}, mbOK, 0), mrCancel);
}

// Each wrapper asks with its kind, buttons and focus, and reads the answer.
TEST(MsgDlgWrappers, AskTheirQuestionAndReadTheAnswer) {
  // Each row names a wrapper, the request FakeUi must see from it, the answer scripted for the
  // user, and the value the wrapper must make of that answer.
  struct Case {
    const char* Name;
    std::function<int()> Call;  // the wrapper's answer as an int
    TMsgDlgType Kind;
    TMsgDlgButtons Buttons;
    TMsgDlgBtn Focus;
    int Answer;    // what the user chose
    int Expected;  // what the wrapper gives back
  } cases[] = {
      {"MsgConfirm ok",
       [] { return int{MsgConfirm(u"q", true)}; },
       mtConfirmation,
       {mbOK, mbCancel},
       mbOK,
       mrOk,
       1},
      {"MsgConfirm cancel focused",
       [] { return int{MsgConfirm(u"q", false)}; },
       mtConfirmation,
       {mbOK, mbCancel},
       mbCancel,
       mrCancel,
       0},
      {"MsgYesNo yes",
       [] { return int{MsgYesNo(u"q", true)}; },
       mtConfirmation,
       {mbYes, mbNo},
       mbYes,
       mrYes,
       1},
      {"MsgYesNo closed",
       [] { return int{MsgYesNo(u"q", false)}; },
       mtConfirmation,
       {mbYes, mbNo},
       mbNo,
       mrCancel,
       0},
      {"MsgWarnYesNo",
       [] { return int{MsgWarnYesNo(u"q", false)}; },
       mtWarning,
       {mbYes, mbNo},
       mbNo,
       mrYes,
       1},
      {"MsgWarning", [] { return MsgWarning(u"q"); }, mtWarning, {mbOK}, mbOK, mrCancel, mrCancel},
      {"MsgError", [] { return MsgError(u"q"); }, mtError, {mbOK}, mbOK, mrOk, mrOk},
      {"AskYesNo",
       [] { return int{AskYesNo(u"q")}; },
       mtConfirmation,
       {mbOK, mbCancel},
       mbOK,
       mrOk,
       1},
      {"AskYesNo declined",
       [] { return int{AskYesNo(u"q")}; },
       mtConfirmation,
       {mbOK, mbCancel},
       mbOK,
       mrCancel,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new fake for each row is destroyed at the end of the iteration, so Asked holds only this
    // row's question.
    test::FakeUi ui;
    ui.Expect(u"q", c.Answer);
    // The bool wrappers are turned into int by int{...} in the lambdas, so true compares as 1 and
    // false as 0; MsgWarning and MsgError pass the raw result through.
    EXPECT_EQ(c.Call(), c.Expected);
    ASSERT_EQ(ui.Asked.size(), 1u);
    const TMsgDlgRequest& r = ui.Asked[0].Request;
    EXPECT_EQ(r.Kind, c.Kind);
    EXPECT_EQ(r.Buttons, c.Buttons);
    EXPECT_EQ(r.FocusBtn, c.Focus);
    // Wrappers pass help context 0 and -1 for both coordinates; the position test below shows
    // these fields reach the interface unchanged.
    EXPECT_EQ(r.HelpCtx, 0);
    EXPECT_EQ(r.X, -1);
    EXPECT_EQ(r.Y, -1);
  }
}

TEST(MsgDlgWrappers, PositionReachesTheInterface) {
  test::FakeUi ui;
  ui.Expect(u"where", mrRetry);
  // The arguments after the focus are help context, X and Y: 7, 10 and -1 arrive as HelpCtx 7, X
  // 10 and Y -1.
  EXPECT_EQ(MsgDlgPos(u"where", mtInformation, {mbRetry, mbCancel}, mbRetry, 7, 10, -1), mrRetry);
  ASSERT_EQ(ui.Asked.size(), 1u);
  EXPECT_EQ(ui.Asked[0].Request.X, 10);
  EXPECT_EQ(ui.Asked[0].Request.Y, -1);
  EXPECT_EQ(ui.Asked[0].Request.HelpCtx, 7);
}

TEST(FakeUi, RecordsPlainMessagesBeepsAndUnscriptedAnswers) {
  test::FakeUi ui;
  ShowMessage(u"Duplicated meta-tag name.");
  MessageBeep();
  MessageBeep();
  // Expect without an answer scripts only the text; the reply is the silent one, which is the
  // focused No here.
  ui.Expect(u"Do you really want to quit?");  // answered as nobody-there would
  EXPECT_FALSE(MsgYesNo(u"Do you really want to quit?", false));
  // ShowMessage is recorded in Messages and is not a question, so it needs no Expect.
  EXPECT_EQ(ui.Messages, std::vector<std::u16string>{u"Duplicated meta-tag name."});
  EXPECT_EQ(ui.Beeps, 2);
}

TEST(FakeUi, FailsOnUnexpectedOrDifferentQuestions) {
  // EXPECT_NONFATAL_FAILURE passes only if the block raises exactly one non-fatal failure
  // containing the text, so each fake lives inside its own block.
  EXPECT_NONFATAL_FAILURE(
      {
        test::FakeUi ui;
        MsgError(u"Surprise");
      },
      "Unexpected message");
  EXPECT_NONFATAL_FAILURE(
      {
        test::FakeUi ui;
        ui.Expect(u"Save?", mrYes);
        MsgYesNo(u"Quit?", false);
      },
      "but was asked");
  // The unanswered Expect is reported when the fake is destroyed at the end of the block.
  EXPECT_NONFATAL_FAILURE(
      {
        test::FakeUi ui;
        ui.Expect(u"Never asked");
      },
      "never asked");
}

// The inner fake answers the inner question and, once destroyed, hands back to outer, so outer's
// Asked holds its own question only.
TEST(FakeUi, RestoresTheInterfaceBefore) {
  test::FakeUi outer;
  {
    test::FakeUi inner;
    inner.Expect(u"inner");
    MsgError(u"inner");
  }
  outer.Expect(u"outer");
  MsgError(u"outer");
  EXPECT_EQ(outer.Asked.size(), 1u);
}

// THourglass changes HourglassDepth on the installed interface when it is made and when it is
// destroyed. The throw unwinds inner, so the depth is back to 1 before the catch body runs.
TEST(Hourglass, RestoredHoweverTheScopeIsLeft) {
  test::FakeUi ui;
  {
    THourglass outer;
    EXPECT_EQ(ui.HourglassDepth, 1);
    try {
      THourglass inner;
      EXPECT_EQ(ui.HourglassDepth, 2);
      throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ui.HourglassDepth, 1);
  }
  EXPECT_EQ(ui.HourglassDepth, 0);
  // HourglassShown counts constructions, two in all, and not the depth.
  EXPECT_EQ(ui.HourglassShown, 2);
}

}  // namespace
}  // namespace tessary
