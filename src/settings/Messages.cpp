/*
 * Answers message dialogs, message boxes, beeps, the hourglass and progress windows through
 * whichever TUserInterface the calling thread reaches. UserInterface() makes that choice. On a
 * thread whose thread_local link is set, it returns one shared forwarding object. That object
 * hands each call to the installed interface on the user-interface thread and waits for it. On any
 * other thread it returns the installed interface, or, with none installed, a static base-class
 * instance that answers MsgDlgDefaultAnswer. The free helpers build a TMsgDlgRequest and go
 * through UserInterface, so they behave the same on every thread.
 */
#include "settings/Messages.h"

#include <bit>

namespace tessary {

namespace {

// One row per button, indexed by its TMsgDlgBtn value, so the order of kButtons must follow the
// enum.
struct TButtonInfo {
  const char16_t* Caption;
  int Result;
};

constexpr TButtonInfo kButtons[MsgDlgBtnCount] = {
    {u"&Yes", mrYes},
    {u"&No", mrNo},
    {u"OK", mrOk},
    {u"Cancel", mrCancel},
    {u"&Abort", mrAbort},
    {u"&Retry", mrRetry},
    {u"&Ignore", mrIgnore},
    {u"&All", mrAll},
    {u"&Not to All", mrNoToAll},
    {u"&Yes to All", mrYesToAll},
    {u"&Help", mrNone},
    {u"&Close", mrNone},
};

// Guards every index into kButtons: a value outside the twelve buttons gives an empty caption and
// mrNone instead of reading past the table.
bool ValidButton(TMsgDlgBtn b) { return b >= 0 && b < MsgDlgBtnCount; }

// Not owned: InstallUserInterface only swaps this pointer, and the caller keeps the object alive.
TUserInterface* gInstalled = nullptr;

}  // namespace

int TMsgDlgButtons::Count() const { return std::popcount(bits_); }

std::u16string MsgDlgCaption(TMsgDlgType Kind) {
  switch (Kind) {
    case mtWarning:
      return u"Warning";
    case mtError:
      return u"Error";
    case mtInformation:
      return u"Information";
    case mtConfirmation:
      return u"Confirm";
    case mtCustom:
      break;
  }
  return {};
}

std::u16string MsgDlgButtonCaption(TMsgDlgBtn Button) {
  return ValidButton(Button) ? kButtons[Button].Caption : u"";
}

int MsgDlgButtonResult(TMsgDlgBtn Button) {
  return ValidButton(Button) ? kButtons[Button].Result : mrNone;
}

std::optional<TMsgDlgBtn> MsgDlgDefaultButton(TMsgDlgButtons Buttons) {
  for (TMsgDlgBtn b : {mbOK, mbYes, mbRetry})
    if (Buttons.Contains(b)) return b;
  return std::nullopt;
}

std::optional<TMsgDlgBtn> MsgDlgCancelButton(TMsgDlgButtons Buttons) {
  for (TMsgDlgBtn b : {mbAbort, mbCancel, mbNo, mbOK})
    if (Buttons.Contains(b)) return b;
  return std::nullopt;
}

std::optional<TMsgDlgBtn> MsgDlgFocusButton(TMsgDlgButtons Buttons, TMsgDlgBtn FocusBtn) {
  if (Buttons.Contains(FocusBtn)) return FocusBtn;
  for (int i = 0; i < MsgDlgBtnCount; ++i)
    if (Buttons.Contains(static_cast<TMsgDlgBtn>(i))) return static_cast<TMsgDlgBtn>(i);
  return std::nullopt;
}

// Example: with Buttons {Yes, No} and FocusBtn OK, OK is not in the set, so the focus falls to
// Yes, the first in enum order, and the answer is 6. With only Help, the focus lands on Help, no
// default button exists, and the answer is 2.
int MsgDlgDefaultAnswer(TMsgDlgButtons Buttons, TMsgDlgBtn FocusBtn) {
  std::optional<TMsgDlgBtn> b = MsgDlgFocusButton(Buttons, FocusBtn);
  if (!b || *b == mbHelp) b = MsgDlgDefaultButton(Buttons);
  return b ? MsgDlgButtonResult(*b) : mrCancel;
}

int TUserInterface::MessageDlg(const TMsgDlgRequest& Request) {
  return MsgDlgDefaultAnswer(Request.Buttons, Request.FocusBtn);
}

void TUserInterface::ShowMessage(const std::u16string&, const std::u16string&, TMsgDlgType) {}

std::unique_ptr<TProgressForm> TUserInterface::CreateProgress(TProgressKind Kind) {
  return std::make_unique<TProgressForm>(Kind);
}

TUserInterface* InstallUserInterface(TUserInterface* Ui) {
  TUserInterface* before = gInstalled;
  gInstalled = Ui;
  return before;
}

namespace {

TUserInterface& Installed() {
  // Built on first use and kept for the program's life; it is the plain base class, used whenever
  // gInstalled is null.
  static TUserInterface silent;
  return gInstalled ? *gInstalled : silent;
}

// Each thread has its own link, and it stays null on any thread never passed to LinkWorkThread.
thread_local TWorkThreadLink* tLink = nullptr;

// The interface a linked work thread sees: every call is made by the
// installed interface on the user interface's thread.
class TLinkedUserInterface : public TUserInterface {
 public:
  int MessageDlg(const TMsgDlgRequest& Request) override {
    // Stays mrCancel unless the forwarded call writes it. Capturing by reference holds up because
    // RunOnUiThread returns only once the call is done.
    int answer = mrCancel;
    tLink->RunOnUiThread([&] { answer = Installed().MessageDlg(Request); });
    return answer;
  }
  void ShowMessage(const std::u16string& Text, const std::u16string& Caption,
                   TMsgDlgType Icon) override {
    tLink->RunOnUiThread([&] { Installed().ShowMessage(Text, Caption, Icon); });
  }
  void MessageBeep() override {
    tLink->RunOnUiThread([] { Installed().MessageBeep(); });
  }
  void BeginHourglass() override {
    tLink->RunOnUiThread([] { Installed().BeginHourglass(); });
  }
  void EndHourglass() override {
    tLink->RunOnUiThread([] { Installed().EndHourglass(); });
  }
  std::unique_ptr<TProgressForm> CreateProgress(TProgressKind Kind) override {
    TUserInterface& installed = Installed();
    // The window itself is made by the link on the work thread. The installed interface's own
    // window is also made here on the work thread, but only when it declares that allowed, and it
    // is then passed along to follow the work.
    return tLink->CreateProgress(
        Kind, installed.ProgressOnAnyThread() ? installed.CreateProgress(Kind) : nullptr);
  }
};

}  // namespace

TUserInterface& UserInterface() {
  if (tLink) {
    // One stateless instance serves every linked thread, since each call reads the calling
    // thread's tLink.
    static TLinkedUserInterface linked;
    return linked;
  }
  return Installed();
}

TWorkThreadLink* LinkWorkThread(TWorkThreadLink* ALink) {
  TWorkThreadLink* before = tLink;
  tLink = ALink;
  return before;
}

TWorkThreadLink* WorkThreadLink() { return tLink; }

void RunOnUiThread(const std::function<void()>& ACall) {
  if (tLink)
    tLink->RunOnUiThread(ACall);
  else
    ACall();
}

int MsgDlgPos(const std::u16string& Msg, TMsgDlgType Kind, TMsgDlgButtons Buttons,
              TMsgDlgBtn FocusBtn, int HelpCtx, int X, int Y) {
  return UserInterface().MessageDlg({Msg, Kind, Buttons, FocusBtn, HelpCtx, X, Y});
}

int MsgDlg(const std::u16string& Msg, TMsgDlgType Kind, TMsgDlgButtons Buttons, TMsgDlgBtn FocusBtn,
           int HelpCtx) {
  // Negative X and Y leave the window centred.
  return MsgDlgPos(Msg, Kind, Buttons, FocusBtn, HelpCtx, -1, -1);
}

bool MsgConfirm(const std::u16string& Msg, bool OkFocused) {
  // Closing the dialog answers mrCancel, which counts as not confirmed.
  return MsgDlg(Msg, mtConfirmation, {mbOK, mbCancel}, OkFocused ? mbOK : mbCancel, 0) == mrOk;
}

bool MsgYesNo(const std::u16string& Msg, bool YesFocused) {
  return MsgDlg(Msg, mtConfirmation, {mbYes, mbNo}, YesFocused ? mbYes : mbNo, 0) == mrYes;
}

bool MsgWarnYesNo(const std::u16string& Msg, bool YesFocused) {
  return MsgDlg(Msg, mtWarning, {mbYes, mbNo}, YesFocused ? mbYes : mbNo, 0) == mrYes;
}

int MsgWarning(const std::u16string& Msg) { return MsgDlg(Msg, mtWarning, {mbOK}, mbOK, 0); }

int MsgError(const std::u16string& Msg) { return MsgDlg(Msg, mtError, {mbOK}, mbOK, 0); }

bool AskYesNo(const std::u16string& Msg) { return MsgConfirm(Msg, true); }

void ShowMessage(const std::u16string& Text, const std::u16string& Caption, TMsgDlgType Icon) {
  UserInterface().ShowMessage(Text, Caption, Icon);
}

void MessageBeep() { UserInterface().MessageBeep(); }

THourglass::THourglass() : Ui_(&UserInterface()) { Ui_->BeginHourglass(); }

// The same interface that turned the hourglass on turns it off, even if another
// was installed meanwhile.
THourglass::~THourglass() { Ui_->EndHourglass(); }

}  // namespace tessary
