/*
 * Builds the captions and placement of the program's MDI sub-windows. It makes the span and
 * concordance captions, and the list of options a list was made with. A new list's caption names
 * only the options in which it differs from the oldest window with the same title, full-extract
 * flag and option count. NoteListOptions stores the title, flag, caption and options as dynamic
 * properties on a list widget, and CaptionWithOptions reads them back from the area's sub-windows.
 * KeepCaptionsApart installs a watcher that adds the lowest free " (n)" when two sub-windows would
 * show the same caption. FitToArea sizes a new sub-window and places it through CascadeFromLast.
 */
#include "app/WindowCaptions.h"

#include <QChildEvent>
#include <QEvent>
#include <QLayout>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QVariant>
#include <algorithm>
#include <exception>
#include <vector>

#include "colloc/CollocationList.h"
#include "settings/Config.h"

namespace tessary {

QString SpanCaption(const QString& ATitle, int AN) {
  // For example, "Span" and 5 give "Span (n = 5)".
  return ATitle + QStringLiteral(" (n = %1)").arg(AN);
}

QString ConcordanceCaption(const TCollocationList* ARows) {
  const QString base = QStringLiteral("Concordance");
  // A null or empty list gets the bare "Concordance".
  if (!ARows || ARows->Count() == 0) return base;
  QString first;
  // If GetCollocation throws a std::exception, the catch returns the bare caption.
  try {
    first = QString::fromStdU16String(ARows->GetCollocation(0));
  } catch (const std::exception&) {
    return base;  // no index to name the words
  }
  const int rows = ARows->Count();
  if (rows == 1) return base + QStringLiteral(": ") + first;
  // The row count uses the default locale's digit grouping, so 1234 rows can read "(1,234 rows)".
  return base + QStringLiteral(": ") + first +
         QStringLiteral(" \u2026 (%1 rows)").arg(QLocale().toString(rows));
}

namespace {

// The title, menu, options and caption a list was made with (NoteListOptions).
constexpr char kListTitle[] = "TessaryListTitle";
constexpr char kListFullExtract[] = "TessaryListFullExtract";
constexpr char kListOptions[] = "TessaryListOptions";
constexpr char kListCaption[] = "TessaryListCaption";

QString ScoreName(TCollocScore AScore) {
  switch (AScore) {
    case scT_Score:
      return QStringLiteral("T-score");
    case scMutualInformation:
      return QStringLiteral("MI");
    case scCost_Criterion:
      return QStringLiteral("cost");
    case scLog_Likehood:
      return QStringLiteral("LL");
    default:
      return QStringLiteral("no score");
  }
}

// A limit as the dialogs take it: "." as decimal mark, no more digits than
// the number has.
QString Limit(const QString& AName, double AValue) {
  // For example, a value of 2.5 gives "MI ≥ 2.5" and 3 gives "MI ≥ 3".
  return AName + QStringLiteral(" \u2265 ") +
         QString::number(AValue, 'f', QLocale::FloatingPointShortest);
}

QString SyntaxName(TExtractSyntax ASyntax) {
  switch (ASyntax) {
    case esRegExp:
      return QStringLiteral("regular expression");
    case esWordTag:
      return QStringLiteral("word/tag");
    default:
      return QStringLiteral("word/phrase");
  }
}

}  // namespace

// CaptionWithOptions compares these entries position by position, so their order and count must
// stay the same for lists of one kind. Lists that are not full extracts get four entries. "Full
// Extract" titles get five, and "P-Frames", "Lexical Bundles" and "N-Grams" titles get five, five
// and four. Any other full-extract title gets none.
QStringList ListOptions(const QString& ATitle, bool AFullExtract, const TCollocationList& AList,
                        TExtractSyntax ASyntax, bool AInternalOnly) {
  const QString score = ScoreName(AList.ScoreType());
  auto minFreq = [](int AFreq) { return QStringLiteral("min. freq. %1").arg(AFreq); };
  if (!AFullExtract) {
    return {QStringLiteral("span %1").arg(AList.Span()), score, minFreq(Config->Min_Word_Freq),
            SyntaxName(ASyntax)};
  }
  const TFullExtractSettings& s = FullExtractSettings;
  const QString tags = s.UsePOSTags ? QStringLiteral("POS tags") : QStringLiteral("words");
  if (ATitle.startsWith(QStringLiteral("Full Extract"))) {
    // The run has put in IF_Score_Method the measure its first filter used.
    QString initial = QStringLiteral("no initial filter");
    const QString measure = QStringLiteral("initial ") + ScoreName(s.IF_Score_Method);
    switch (s.IF_Score_Method) {
      case scT_Score:
        initial = Limit(measure, s.IFMin_T_Score);
        break;
      case scMutualInformation:
        initial = Limit(measure, s.IFMin_Mutual_Info);
        break;
      case scLog_Likehood:
        initial = Limit(measure, s.IFMin_Likehood);
        break;
      // A first filter scored by cost, or by no measure, keeps "no initial filter".
      default:
        break;
    }
    const bool costs = s.EF_Score_Method == scCost_Criterion;
    return {QStringLiteral("span %1\u2013%2").arg(s.Min_Span).arg(s.Max_Span),
            minFreq(Config->Min_Word_Freq), initial,
            costs ? Limit(ScoreName(scCost_Criterion), s.EFMin_Cost_Criteria)
                  : Limit(ScoreName(scMutualInformation), s.EFMin_Mutual_Info),
            tags};
  }
  const bool pFrames = ATitle.startsWith(QStringLiteral("P-Frames"));
  const bool bundles = ATitle.startsWith(QStringLiteral("Lexical Bundles"));
  // With no options, any older window with the same title and flag matches exactly, so
  // CaptionWithOptions returns that window's caption and the watcher then numbers the two apart.
  if (!pFrames && !bundles && !ATitle.startsWith(QStringLiteral("N-Grams"))) return {};
  // Bundles use their own minimum frequency and add a range entry.
  QStringList options{score, minFreq(bundles ? Config->LexBundleMinFreq : Config->Min_Word_Freq)};
  if (bundles) options << QStringLiteral("range %1").arg(Config->WidespreadThresold);
  options << (Config->LexBundleUseMI ? Limit(QStringLiteral("MI"), Config->LexBundleMinMI)
                                     : QStringLiteral("no MI limit"));
  options << tags;
  if (pFrames)
    options << (AInternalOnly ? QStringLiteral("internal slots") : QStringLiteral("all slots"));
  return options;
}

QString CaptionWithOptions(QMdiArea* AArea, const QString& ATitle, bool AFullExtract,
                           const QStringList& AOptions) {
  // This is the oldest window with the same title, flag and option count whose options differ,
  // because the loop walks in creation order.
  const QWidget* first = nullptr;
  if (AArea) {
    for (QMdiSubWindow* sub : AArea->subWindowList(QMdiArea::CreationOrder)) {
      const QWidget* list = sub->widget();
      if (!list || list->property(kListTitle).toString() != ATitle ||
          list->property(kListFullExtract).toBool() != AFullExtract)
        continue;
      const QStringList options = list->property(kListOptions).toStringList();
      // Lists with different option counts cannot be compared entry by entry, so they are skipped.
      if (options.size() != AOptions.size()) continue;
      // The same list again: only the counter tells them apart.
      if (options == AOptions) return list->property(kListCaption).toString();
      if (!first) first = list;
    }
  }
  // When no such window exists, the caption is the bare title.
  if (!first) return ATitle;
  const QStringList firstOptions = first->property(kListOptions).toStringList();
  QStringList named;
  // At least one entry differs, so some option is always named. For example, "N-Grams" made with
  // MI after one made with T-score gives "N-Grams (MI)".
  for (qsizetype i = 0; i < AOptions.size(); ++i)
    if (firstOptions[i] != AOptions[i]) named << AOptions[i];
  const QString options = named.join(QStringLiteral(", "));
  // A title that already ends in ")" takes the options inside its parentheses: "X (a)" becomes "X
  // (a, MI)".
  if (ATitle.endsWith(QLatin1Char(')')))
    return ATitle.chopped(1) + QStringLiteral(", ") + options + QLatin1Char(')');
  return ATitle + QStringLiteral(" (") + options + QLatin1Char(')');
}

// CaptionWithOptions reads these properties from each sub-window's widget, so AList must be the
// widget set into its sub-window.
void NoteListOptions(QWidget* AList, const QString& ATitle, bool AFullExtract,
                     const QString& ACaption, const QStringList& AOptions) {
  AList->setProperty(kListTitle, ATitle);
  AList->setProperty(kListFullExtract, AFullExtract);
  AList->setProperty(kListCaption, ACaption);
  AList->setProperty(kListOptions, AOptions);
}

namespace {

// The caption the window's own code gave, before a number was added.
constexpr char kBaseCaption[] = "TessaryBaseCaption";
// The caption this watcher set last; any other change is a new base caption.
constexpr char kShownCaption[] = "TessaryShownCaption";

// The watcher is a child of the area, so it is deleted with the area.
class TCaptionWatcher : public QObject {
 public:
  explicit TCaptionWatcher(QMdiArea* AArea) : QObject(AArea), FArea(AArea) {
    // Both the area and its viewport are filtered, so the polish of a new sub-window is seen under
    // either parent.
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
    // Events are only observed, never consumed.
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  void Watch(QMdiSubWindow* ASub) {
    // Removing before installing keeps one filter per sub-window, however often it is polished.
    ASub->removeEventFilter(this);
    ASub->installEventFilter(this);
  }

  // Gives ASub its base caption, or the base with the lowest free number.
  void Apart(QMdiSubWindow* ASub) {
    // FBusy stops the title changes made below from re-entering Apart.
    if (FBusy || !FArea) return;
    const QString title = ASub->windowTitle();
    // A title equal to the one the watcher last set keeps the stored base. Any other title,
    // including one set by the window's own code, becomes the new base.
    if (ASub->property(kShownCaption).toString() == title && !title.isEmpty()) {
      // Ours already; a later clash is settled on the newer window.
    } else {
      ASub->setProperty(kBaseCaption, title);
    }
    const QString base = ASub->property(kBaseCaption).toString();
    // Windows with an empty base caption are never numbered.
    if (base.isEmpty()) return;
    QString caption = base;
    // Numbering starts at 2. For example, base "Concordance", with "Concordance" and "Concordance
    // (2)" shown elsewhere, gives "Concordance (3)".
    for (int n = 2; Taken(ASub, caption); ++n) caption = base + QStringLiteral(" (%1)").arg(n);
    ASub->setProperty(kShownCaption, caption);
    // Titles are written only when they change, so the title-change events they raise find the
    // caption already theirs.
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

// The sub-window grows to at least two thirds of the viewport in each direction. It is cut down to
// the viewport only if it already fitted.
void FitToArea(QMdiArea* AArea, QMdiSubWindow* ASub) {
  // At start-up the main window may not have laid out its area yet.
  if (QWidget* top = AArea->window(); top && top->layout()) top->layout()->activate();
  const QRect area = AArea->viewport()->rect();
  QSize size = ASub->size().expandedTo(QSize(area.width() * 2 / 3, area.height() * 2 / 3));
  // For example, in a 900×600 viewport a 400×300 window becomes 600×400. A 1000×300 window stays
  // 1000 wide and becomes 400 high.
  if (area.width() >= ASub->width() && area.height() >= ASub->height())
    size = size.boundedTo(area.size());
  ASub->resize(size);
  CascadeFromLast(AArea, ASub);
}

void CascadeFromLast(QMdiArea* AArea, QMdiSubWindow* ASub) {
  const QRect area = AArea->viewport()->rect();
  QStyleOptionTitleBar option;
  option.initFrom(ASub);
  // The step is at least 1, so the diagonal walk below always advances.
  const int step =
      std::max(ASub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, ASub), 1);
  std::vector<QPoint> taken;
  QMdiSubWindow* last = nullptr;
  for (QMdiSubWindow* sub : AArea->subWindowList(QMdiArea::CreationOrder)) {
    // Hidden and minimised windows neither take a position nor count as the last window.
    if (sub == ASub || !sub->isVisible() || sub->isMinimized()) continue;
    taken.push_back(sub->pos());
    last = sub;
  }
  auto fits = [&](const QPoint& AAt) {
    return AAt.x() + ASub->width() <= area.width() && AAt.y() + ASub->height() <= area.height();
  };
  // The start is one title-bar step right of and below the newest visible window, or the top left
  // corner if that would not fit.
  QPoint at = last ? last->pos() + QPoint(step, step) : QPoint(0, 0);
  if (!fits(at)) at = QPoint(0, 0);
  // The walk moves diagonally to the first position no other window holds. If it leaves the area
  // first, the starting point is kept.
  for (QPoint free = at; fits(free); free += QPoint(step, step))
    if (std::find(taken.begin(), taken.end(), free) == taken.end()) {
      at = free;
      break;
    }
  ASub->move(at);
}

}  // namespace tessary
