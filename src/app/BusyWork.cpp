#include "app/BusyWork.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <exception>

#include "app/ProgressWindow.h"
#include "settings/Messages.h"

namespace tessary {

namespace {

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

bool IsPopup(const QObject* AReceiver) {
  if (const auto* widget = qobject_cast<const QWidget*>(AReceiver))
    return widget->windowType() == Qt::Popup;
  if (const auto* window = qobject_cast<const QWindow*>(AReceiver))
    return window->type() == Qt::Popup;
  return false;
}

// The busy work running now, the outermost of those nested.
TBusyWork* ActiveWork = nullptr;

}  // namespace

TBusyWork::TBusyWork(std::u16string ACaption, bool ACancel)
    : FCaption(std::move(ACaption)), FCancel(ACancel), FOuter(ActiveWork) {
  if (FOuter) return;
  ActiveWork = this;
  FStarted.start();
  FLastEvents.start();
  qApp->installEventFilter(this);
}

TBusyWork::~TBusyWork() {
  if (FOuter) return;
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
  ActiveWork = nullptr;
  if (FForm) FForm->Hide();
}

bool TBusyWork::Cancelled() const {
  if (FOuter) return FOuter->Cancelled();
  return FForm && FForm->Tag() != 0;
}

bool TBusyWork::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (!IsInput(AEvent->type())) return false;
  // Qt closes an open popup (a menu, a completer's list) before it shows the
  // progress window, and tries again for as long as the popup stays open.
  if (AEvent->type() == QEvent::Close && IsPopup(AWatched)) return false;
  // Only the progress window's own buttons act. Real input reaches the
  // window system's window first and the control inside it after, so both
  // must pass.
  auto* window = dynamic_cast<TProgressWindow*>(FForm.get());
  if (window && window->IsFor(AWatched)) return false;
  // Esc typed into any other window stops the work too: the progress window
  // need not have the focus, for the user has no other use for the key now.
  if (window && AEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape)
    window->PressCancel();
  return true;
}

void TBusyWork::ShowNow() {
  if (FOuter)
    FOuter->ShowNow();
  else
    Show(0, 0);
}

void TBusyWork::SetGauge(int64_t ADone, int64_t ATotal) {
  if (auto* window = dynamic_cast<TProgressWindow*>(FForm.get())) window->SetBusy(ATotal <= 0);
  FForm->SetProgress(ATotal > 0 ? static_cast<int>(ADone * 1000 / ATotal) : 0);
}

void TBusyWork::Show(int64_t ADone, int64_t ATotal) {
  if (!FForm) {
    FForm = UserInterface().CreateProgress(FCancel ? pkSingle : pkSimple);
    FForm->SetCaption(FCaption);
    FForm->SetProgressLabel(FCaption);
    FForm->SetMinValue(0);
    FForm->SetMaxValue(1000);
  }
  SetGauge(ADone, ATotal);
  if (!FForm->Visible()) FForm->Show();
  FForm->Repaint();
  FForm->ProcessMessages();
}

bool TBusyWork::Step(int64_t ADone, int64_t ATotal) {
  // Nested work lets events through for the outer work; its own share says
  // nothing of how far the whole is, so the gauge only shows that it is busy.
  if (FOuter) return FOuter->Step(0, 0);
  if (FLastEvents.elapsed() < kEventsEveryMs) return !Cancelled();
  FLastEvents.restart();
  if (FForm) {
    SetGauge(ADone, ATotal);
    FForm->ProcessMessages();
  } else if (FStarted.elapsed() >= ShowAfterMs) {
    Show(ADone, ATotal);
  } else {
    ProcessMessages();
  }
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
