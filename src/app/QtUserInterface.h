// The Qt side of the engine's user interface: message dialog, plain message box,
// beep, hourglass and progress windows.
#pragma once

#include <functional>

#include "settings/Messages.h"

namespace tessary {

// Installs itself for its lifetime (the program makes one after its
// QApplication) and puts back the interface installed before.
class TQtUserInterface : public TUserInterface {
 public:
  TQtUserInterface();
  ~TQtUserInterface() override;
  TQtUserInterface(const TQtUserInterface&) = delete;
  TQtUserInterface& operator=(const TQtUserInterface&) = delete;

  // Opens the help at a help context; called by the Help button of the message
  // dialog. Empty: Help opens the user guide.
  std::function<void(int HelpCtx)> OnHelp;

  int MessageDlg(const TMsgDlgRequest& Request) override;
  void ShowMessage(const std::u16string& Text, const std::u16string& Caption,
                   TMsgDlgType Icon) override;
  void MessageBeep() override;
  void BeginHourglass() override;
  void EndHourglass() override;
  std::unique_ptr<TProgressForm> CreateProgress(TProgressKind Kind) override;

 private:
  TUserInterface* previous_;
};

// Qt loses the work it hands to a thread the system refuses it (its pools,
// and the window that waits for them, then wait for good): once installed,
// such a refusal ends the program with a word on standard error instead,
// after the new files of the replacements under way are removed, so that
// every file being written is left as it was. Install before the
// QApplication; Qt's other messages go where they went.
void InstallThreadRefusalExit();

}  // namespace tessary
