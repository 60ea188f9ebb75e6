#include "app/WindowCaptions.h"

#include <algorithm>
#include <exception>

#include <QChildEvent>
#include <QLayout>
#include <QEvent>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QVariant>

#include "colloc/CollocationList.h"

namespace tessary {

QString SpanCaption(const QString& ATitle, int AN) {
  return ATitle + QStringLiteral(" (n = %1)").arg(AN);
}

QString ConcordanceCaption(const TCollocationList* ARows) {
  const QString base = QStringLiteral("Concordance");
  if (!ARows || ARows->Count() == 0) return base;
  QString first;
  try {
    first = QString::fromStdU16String(ARows->GetCollocation(0));
  } catch (const std::exception&) {
    return base;  // no index to name the words
  }
  const int rows = ARows->Count();
  if (rows == 1) return base + QStringLiteral(": ") + first;
  return base + QStringLiteral(": ") + first +
         QStringLiteral(" \u2026 (%1 rows)").arg(QLocale().toString(rows));
}

namespace {

// The caption the window's own code gave, before a number was added.
constexpr char kBaseCaption[] = "TessaryBaseCaption";
// The caption this watcher set last; any other change is a new base caption.
constexpr char kShownCaption[] = "TessaryShownCaption";

class TCaptionWatcher : public QObject {
 public:
  explicit TCaptionWatcher(QMdiArea* AArea) : QObject(AArea), FArea(AArea) {
    AArea->viewport()->installEventFilter(this);
    AArea->installEventFilter(this);
    for (QMdiSubWindow* sub : AArea->subWindowList()) Watch(sub);
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    // Polished, not added: a child is announced as added while it is still
    // being built, before it is a sub-window.
    if (AEvent->type() == QEvent::ChildPolished) {
      if (auto* sub = qobject_cast<QMdiSubWindow*>(static_cast<QChildEvent*>(AEvent)->child()))
        Watch(sub);
    } else if (AEvent->type() == QEvent::WindowTitleChange || AEvent->type() == QEvent::Show) {
      if (auto* sub = qobject_cast<QMdiSubWindow*>(AWatched)) Apart(sub);
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  void Watch(QMdiSubWindow* ASub) {
    ASub->removeEventFilter(this);
    ASub->installEventFilter(this);
  }

  // Gives ASub its base caption, or the base with the lowest free number.
  void Apart(QMdiSubWindow* ASub) {
    if (FBusy || !FArea) return;
    const QString title = ASub->windowTitle();
    if (ASub->property(kShownCaption).toString() == title && !title.isEmpty()) {
      // Ours already; a later clash is settled on the newer window.
    } else {
      ASub->setProperty(kBaseCaption, title);
    }
    const QString base = ASub->property(kBaseCaption).toString();
    if (base.isEmpty()) return;
    QString caption = base;
    for (int n = 2; Taken(ASub, caption); ++n) caption = base + QStringLiteral(" (%1)").arg(n);
    ASub->setProperty(kShownCaption, caption);
    if (caption != title) {
      FBusy = true;
      // The child's caption too: the sub-window shows its child's.
      if (QWidget* w = ASub->widget()) w->setWindowTitle(caption);
      ASub->setWindowTitle(caption);
      FBusy = false;
    }
  }

  bool Taken(const QMdiSubWindow* ASub, const QString& ACaption) const {
    for (QMdiSubWindow* other : FArea->subWindowList(QMdiArea::CreationOrder)) {
      if (other != ASub && other->windowTitle() == ACaption) return true;
    }
    return false;
  }

  QPointer<QMdiArea> FArea;
  bool FBusy = false;
};

}  // namespace

void KeepCaptionsApart(QMdiArea* AArea) {
  if (AArea) new TCaptionWatcher(AArea);
}

void FitToArea(QMdiArea* AArea, QMdiSubWindow* ASub) {
  // At start-up the main window may not have laid out its area yet.
  if (QWidget* top = AArea->window(); top && top->layout()) top->layout()->activate();
  const QRect area = AArea->viewport()->rect();
  QSize size = ASub->size().expandedTo(QSize(area.width() * 2 / 3, area.height() * 2 / 3));
  if (area.width() >= ASub->width() && area.height() >= ASub->height())
    size = size.boundedTo(area.size());
  ASub->resize(size);
  ASub->move(std::max((area.width() - size.width()) / 2, 0),
             std::max((area.height() - size.height()) / 2, 0));
}

}  // namespace tessary
