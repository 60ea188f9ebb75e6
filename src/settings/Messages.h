// Telling the user something and asking questions. The engine never talks to a
// toolkit: the message dialog, the plain message box, the beep, the hourglass
// cursor and the progress windows all go through one installable
// TUserInterface. The program installs the Qt one at start, tests install a
// recording fake. With nothing installed every question gets the answer of the
// button that would have the focus, and nothing is shown.
//
// Long work runs on a thread of its own (app/JobRunner); a link set on that
// thread carries every call of the interface to the user interface's thread
// and waits for the answer there, so the engine asks its questions the same way
// on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "settings/Progress.h"

namespace tessary {

// The kind of a message: it decides the caption and the icon.
enum TMsgDlgType : int {
  mtWarning = 0,       // "Warning", exclamation icon
  mtError = 1,         // "Error", error icon
  mtInformation = 2,   // "Information", information icon
  mtConfirmation = 3,  // "Confirm", question icon
  mtCustom = 4,        // the application's title, no icon
};

// The twelve buttons, in the order they are laid out.
enum TMsgDlgBtn : int {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose,
};
constexpr int MsgDlgBtnCount = 12;

// Modal results, as the dialog answers them.
enum TModalResult {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,  // also the close box
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14,
};

// A set of buttons. Values outside the twelve buttons are ignored.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> Buttons) {
    for (TMsgDlgBtn b : Buttons) bits_ |= Bit(b);
  }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ & Bit(b)) != 0; }
  int Count() const;
  constexpr bool operator==(const TMsgDlgButtons&) const = default;

 private:
  static constexpr uint16_t Bit(TMsgDlgBtn b) {
    return b >= 0 && b < MsgDlgBtnCount ? static_cast<uint16_t>(1u << b) : 0;
  }
  uint16_t bits_ = 0;
};

// The fixed texts and results of the dialog, shared by every implementation.
// The caption of mtCustom is empty here: it is the application's title, which
// only the toolkit knows.
std::u16string MsgDlgCaption(TMsgDlgType Kind);
std::u16string MsgDlgButtonCaption(TMsgDlgBtn Button);  // "&" marks the accelerator
int MsgDlgButtonResult(TMsgDlgBtn Button);              // 0 for Help and Close

// The button Enter presses when no button has the focus: OK, else Yes, else Retry.
std::optional<TMsgDlgBtn> MsgDlgDefaultButton(TMsgDlgButtons Buttons);
// The button Esc presses: Abort when present, else Cancel, else No, else OK.
std::optional<TMsgDlgBtn> MsgDlgCancelButton(TMsgDlgButtons Buttons);
// The button that gets the focus when the dialog opens: FocusBtn when it is in
// the set, else the first button of the set.
std::optional<TMsgDlgBtn> MsgDlgFocusButton(TMsgDlgButtons Buttons, TMsgDlgBtn FocusBtn);
// What a dialog answers when nobody is there to see it: the result of the
// focused button (what Enter gives), else of the default button, else 2 as if
// the window were closed. Help neither closes the dialog nor answers.
int MsgDlgDefaultAnswer(TMsgDlgButtons Buttons, TMsgDlgBtn FocusBtn);

// Everything a message dialog is built from.
struct TMsgDlgRequest {
  std::u16string Msg;
  TMsgDlgType Kind = mtInformation;
  TMsgDlgButtons Buttons;
  TMsgDlgBtn FocusBtn = mbOK;
  int HelpCtx = 0;
  int X = -1;  // left edge of the window when not negative, else centred
  int Y = -1;  // top edge of the window when not negative, else centred
};

// The one interface between the engine and whoever shows things to the user.
// The installed one is called on the user-interface thread only: calls made on
// a linked work thread reach it through the link. The base class is the
// behaviour with nothing installed: it answers with MsgDlgDefaultAnswer and
// shows nothing.
class TUserInterface {
 public:
  virtual ~TUserInterface() = default;

  // Shows the message dialog modally and answers the modal result of the button
  // that closed it, or 2 when the window was closed by its close box.
  virtual int MessageDlg(const TMsgDlgRequest& Request);
  // The plain message box with one OK button. An empty Caption means the
  // application's title; Icon is the icon of that message kind (mtCustom: none).
  virtual void ShowMessage(const std::u16string& Text, const std::u16string& Caption,
                           TMsgDlgType Icon);
  virtual void MessageBeep() {}
  // Hourglass cursor on and off; calls nest. Use THourglass rather than these.
  virtual void BeginHourglass() {}
  virtual void EndHourglass() {}
  // A new, hidden progress window of the given kind, owned by the caller.
  virtual std::unique_ptr<TProgressForm> CreateProgress(TProgressKind Kind);
  // Whether CreateProgress may be called on a work thread, and its windows
  // used there: then the work's progress windows are shown by this interface
  // as well as by the link (a recording fake can follow and cancel the work).
  virtual bool ProgressOnAnyThread() const { return false; }
};

// Installs Ui (nullptr for none) and answers the one installed before. The
// caller keeps Ui alive while it is installed. Install only while no work
// thread is linked.
TUserInterface* InstallUserInterface(TUserInterface* Ui);
// The installed interface, or the silent one; on a linked work thread the
// interface that carries each call through the link.
TUserInterface& UserInterface();

// What ties a work thread to the user interface's thread.
class TWorkThreadLink {
 public:
  virtual ~TWorkThreadLink() = default;
  // Runs ACall on the user interface's thread and returns once it is done;
  // what ACall throws is thrown here.
  virtual void RunOnUiThread(const std::function<void()>& ACall) = 0;
  // A progress window of the work, made and used on the work's thread. AAlso,
  // when given, is told everything the window is told, and its cancel counts.
  virtual std::unique_ptr<TProgressForm> CreateProgress(TProgressKind Kind,
                                                        std::unique_ptr<TProgressForm> AAlso) = 0;
};

// Links the calling thread (nullptr: unlinks it) and answers its link before.
TWorkThreadLink* LinkWorkThread(TWorkThreadLink* ALink);
// The link of the calling thread, or nullptr on the user interface's thread.
TWorkThreadLink* WorkThreadLink();
// Runs ACall on the user interface's thread: at once there, through the link
// (waiting for it) on a linked work thread.
void RunOnUiThread(const std::function<void()>& ACall);

// The message dialog: builds it, shows it modally at the centre of the screen
// and answers the modal result of the button that closed it (2 for the close box).
int MsgDlg(const std::u16string& Msg, TMsgDlgType Kind, TMsgDlgButtons Buttons, TMsgDlgBtn FocusBtn,
           int HelpCtx);
// The same with the window's left edge X and top edge Y where they are not negative.
int MsgDlgPos(const std::u16string& Msg, TMsgDlgType Kind, TMsgDlgButtons Buttons,
              TMsgDlgBtn FocusBtn, int HelpCtx, int X, int Y);

// Confirmation with OK and Cancel; true when OK was chosen.
bool MsgConfirm(const std::u16string& Msg, bool OkFocused);
// Confirmation with Yes and No; true when Yes was chosen.
bool MsgYesNo(const std::u16string& Msg, bool YesFocused);
// Warning with Yes and No; true when Yes was chosen.
bool MsgWarnYesNo(const std::u16string& Msg, bool YesFocused);
// Warning with OK; answers the modal result.
int MsgWarning(const std::u16string& Msg);
// Error with OK; answers the modal result.
int MsgError(const std::u16string& Msg);
// MsgConfirm with OK focused: despite the name it offers OK and Cancel.
bool AskYesNo(const std::u16string& Msg);

// The plain message box: Caption empty for the application's title, Icon of a
// message kind (mtCustom for none).
void ShowMessage(const std::u16string& Text, const std::u16string& Caption = u"",
                 TMsgDlgType Icon = mtCustom);
// The system's simple beep.
void MessageBeep();

// Shows the hourglass cursor for its lifetime; the cursor before comes back
// however the scope is left.
class THourglass {
 public:
  THourglass();
  ~THourglass();
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;

 private:
  TUserInterface* Ui_;
};

}  // namespace tessary
