// The progress window on screen: caption, label, gauge, special text and the
// cancel buttons of its kind. It never blocks; the cancel buttons set Tag and
// say so (Cancelled) when their clicks arrive.
#pragma once

#include <QDialog>

#include "settings/Progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary {

class TProgressWindow : public QDialog, public TProgressForm {
  Q_OBJECT

 public:
  // A top-level window with no owner but the caller.
  explicit TProgressWindow(TProgressKind Kind);
  ~TProgressWindow() override;

  void Repaint() override;

  // Whether an input event sent to AReceiver is meant for this window: the
  // window, one of its controls, or the window system's window beneath it,
  // which gets every real click and key first.
  bool IsFor(const QObject* AReceiver) const;
  // What Esc does: presses the first visible cancel button, if any.
  void PressCancel();
  // The gauge shows only that the work is busy, for work that cannot tell
  // how far it is; false: it shows the progress again.
  void SetBusy(bool ABusy);

  // Controls, also reachable by these object names: "ProgressLabel",
  // "ProgressBar", "SpecialText", "Cancel1Btn", "CancelAllBtn", "CancelBtn".
  QProgressBar* Gauge() const { return progressBar_; }

 signals:
  // A cancel button set Tag to ATag.
  void Cancelled(int ATag);

 protected:
  void Changed(TProgressChange What) override;
  // Esc presses the first visible cancel button, and nothing closes the window
  // but its owner: the operation still reports to it.
  void keyPressEvent(QKeyEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  QPushButton* MakeButton(const char* Name, const QString& Caption, int Left, int Tag);

  QLabel* progressLabel_;
  QProgressBar* progressBar_;
  QLabel* specialText_;
  QPushButton* cancel1Btn_;
  QPushButton* cancelAllBtn_;
  QPushButton* cancelBtn_;
  bool busy_ = false;
};

}  // namespace tessary
