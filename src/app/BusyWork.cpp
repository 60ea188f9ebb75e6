#include "app/BusyWork.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <exception>

#include "settings/Messages.h"

namespace tessary {

namespace {

// Work shorter than this shows no progress window.
constexpr qint64 kShowAfterMs = 1000;
// How often pending events are let through.
constexpr qint64 kEventsEveryMs = 50;

bool IsInput(QEvent::Type AType) {
  switch (AType) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

}  // namespace

TBusyWork::TBusyWork(std::u16string ACaption, bool ACancel)
    : FCaption(std::move(ACaption)), FCancel(ACancel) {
  FStarted.start();
  FLastEvents.start();
  qApp->installEventFilter(this);
}

TBusyWork::~TBusyWork() {
  // Keys and clicks that came in since events were last let through are
  // dropped too, rather than run the moment the work ends; work too short to
  // notice keeps them.
  if (FStarted.elapsed() >= kEventsEveryMs && std::uncaught_exceptions() == 0) {
    if (FForm)
      FForm->ProcessMessages();
    else
      ProcessMessages();
  }
  qApp->removeEventFilter(this);
  if (FForm) FForm->Hide();
}

bool TBusyWork::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (!IsInput(AEvent->type())) return false;
  // Only the progress window's own buttons act.
  auto* window = dynamic_cast<QWidget*>(FForm.get());
  auto* widget = qobject_cast<QWidget*>(AWatched);
  if (window && widget && (widget == window || window->isAncestorOf(widget))) return false;
  return true;
}

void TBusyWork::ShowNow() {
  if (!FForm) {
    FForm = UserInterface().CreateProgress(FCancel ? pkSingle : pkSimple);
    FForm->SetCaption(FCaption);
    FForm->SetProgressLabel(FCaption);
    FForm->SetMinValue(0);
    FForm->SetMaxValue(1000);
  }
  if (!FForm->Visible()) FForm->Show();
  FForm->Repaint();
  FForm->ProcessMessages();
}

bool TBusyWork::Step(int64_t ADone, int64_t ATotal) {
  if (FLastEvents.elapsed() < kEventsEveryMs) return !Cancelled();
  FLastEvents.restart();
  if (!FForm && FStarted.elapsed() >= kShowAfterMs) ShowNow();
  if (FForm) FForm->SetProgress(ATotal > 0 ? static_cast<int>(ADone * 1000 / ATotal) : 0);
  if (FForm)
    FForm->ProcessMessages();
  else
    ProcessMessages();
  return !Cancelled();
}

TWorkProgress TBusyWork::Progress() {
  return [this](int64_t ADone, int64_t ATotal) { return Step(ADone, ATotal); };
}

}  // namespace tessary

#include <malloc.h>

namespace tessary {

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace tessary
