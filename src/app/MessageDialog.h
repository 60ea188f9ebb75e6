// The message dialog, built at run time from a request: icon, word-wrapped text
// and a row of buttons, laid out in units of the dialog font.
#pragma once

#include <QCursor>
#include <QDialog>
#include <QFont>
#include <array>
#include <functional>

#include "settings/Messages.h"

class QPushButton;

namespace tessary {

// Shows the arrow cursor while a modal window waits for the user and puts back
// the cursor before (the hourglass of a long operation, say) however it ends.
class TArrowCursor {
 public:
  TArrowCursor();
  ~TArrowCursor();
  TArrowCursor(const TArrowCursor&) = delete;
  TArrowCursor& operator=(const TArrowCursor&) = delete;
};

class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  // Help is called with the request's help context when Help is pressed; when
  // it is empty, Help opens the user guide.
  explicit TMessageForm(const TMsgDlgRequest& Request, std::function<void(int HelpCtx)> Help = {});

  // Builds the dialog, shows it modally with the arrow cursor and answers the
  // modal result of the button that closed it, 2 for the close box.
  static int Execute(const TMsgDlgRequest& Request, std::function<void(int HelpCtx)> Help = {});

  // The dialog font, the same for every dialog.
  static QFont DialogFont();

  // The button of the set, or nullptr. Buttons are named "Yes", "No", "OK",
  // "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help"
  // and "Close"; the icon is "Image" and the text "Message".
  QPushButton* Button(TMsgDlgBtn b) const { return buttons_[b]; }

 public slots:
  // The close box: result 2 whatever the buttons.
  void reject() override;

 protected:
  // Esc presses the cancel button, and does nothing without one.
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void Build(const TMsgDlgRequest& Request);

  std::array<QPushButton*, MsgDlgBtnCount> buttons_{};
  QPushButton* cancelButton_ = nullptr;
  int helpCtx_ = 0;
  std::function<void(int)> help_;
};

}  // namespace tessary
