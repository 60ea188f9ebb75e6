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

class TBusyWork : public QObject {
 public:
  // ACancel: the progress window has Cancel, and Progress answers false
  // once it was pressed.
  TBusyWork(std::u16string ACaption, bool ACancel);
  ~TBusyWork() override;
  TBusyWork(const TBusyWork&) = delete;
  TBusyWork& operator=(const TBusyWork&) = delete;

  // For the work: tells how far it is, lets pending events through now and
  // then, answers whether to go on.
  TWorkProgress Progress();
  // Shows the progress window at once, for a step that cannot tell how far
  // it is.
  void ShowNow();
  bool Cancelled() const { return FForm && FForm->Tag() != 0; }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  bool Step(int64_t ADone, int64_t ATotal);

  std::u16string FCaption;
  bool FCancel;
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
