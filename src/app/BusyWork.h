// Long work of a result window on the user-interface thread: after a second
// a progress window shows how far it is and, where stopping leaves nothing
// half-done, offers Cancel; the windows keep repainting meanwhile. Keys and
// clicks meant for other windows are dropped while the work runs, so that
// nothing typed in the meantime runs afterwards as a surprise.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <memory>
#include <string>

#include "concordance/Concordance.h"
#include "settings/Progress.h"

namespace tessary {

// Rows or lines that take about a second to sort or to free: work on that many
// shows its progress window at once rather than sit still for the first second.
inline constexpr int kBusyItems = 1000000;

class TBusyWork : public QObject {
 public:
  // ACancel: the progress window has Cancel, and Progress answers false
  // once it was pressed (or Esc was typed into any window of the program).
  // Busy work started while another runs is part of that one: it shows the
  // other's window and stops when the other is cancelled.
  TBusyWork(std::u16string ACaption, bool ACancel);
  ~TBusyWork() override;
  TBusyWork(const TBusyWork&) = delete;
  TBusyWork& operator=(const TBusyWork&) = delete;

  // For the work: tells how far it is, lets pending events through now and
  // then, answers whether to go on. A total of 0 means the work cannot tell:
  // the gauge then only shows that it is busy.
  TWorkProgress Progress();
  // Shows the progress window at once, its gauge busy until the work tells
  // how far it is: for work known to be long before it starts.
  void ShowNow();
  bool Cancelled() const;

  // How long work runs before its progress window shows, in milliseconds:
  // shorter work shows none.
  static inline qint64 ShowAfterMs = 1000;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  bool Step(int64_t ADone, int64_t ATotal);
  void Show(int64_t ADone, int64_t ATotal);
  void SetGauge(int64_t ADone, int64_t ATotal);

  std::u16string FCaption;
  bool FCancel;
  // The busy work this one is part of; null for the outermost.
  TBusyWork* FOuter;
  std::unique_ptr<TProgressForm> FForm;
  QElapsedTimer FStarted;
  QElapsedTimer FLastEvents;
};

}  // namespace tessary

namespace tessary {

// Gives the memory freed so far back to the system, so that closing a big
// window or unloading a corpus shrinks the program.
void ReleaseFreeMemory();

}  // namespace tessary
