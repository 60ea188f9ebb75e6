#include "app/CollocListWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <vector>

#include "app/JobRunner.h"
#include "app/PrintUtils.h"
#include "app/WindowCaptions.h"
#include "index/TextIndex.h"
#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/TextFileWriter.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

TOpenConcordanceProc OpenConcordance;

namespace {

std::u16string Decimal(int64_t AValue) { return platform::Utf8ToUtf16(std::to_string(AValue)); }

// Rows that a save or copy asks for ahead of the one it writes: records of a
// sorted list lie all over memory, and so their loads overlap the work.
constexpr int kRowsAhead = 16;

// Raised inside a copy that the user stopped.
struct ECancelled {};

// Said of a list whose extraction was cancelled, in its caption and status.
const QString kPartialMark = QStringLiteral("(cancelled: partial)");

// The first line of a saved list. A cancelled run's list is only part of the
// answer: its line says so and names the list (its n) as ACaption does, so
// that the file cannot pass for a whole list.
std::u16string SavedListTitle(const TCollocationList& AList, QString ACaption) {
  std::u16string title = u"Collocation List ( " + Decimal(AList.Count()) + u" collocations )";
  if (!AList.Cancelled()) return title;
  if (!ACaption.endsWith(kPartialMark)) ACaption = ACaption + QLatin1Char(' ') + kPartialMark;
  return title + u": " + ACaption.trimmed().toStdU16String();
}

// Words that matched a pattern term.
const QColor kMatchColor = Qt::blue;
const QColor kSelectionColor(0xC8, 0xE0, 0xF8);

}  // namespace

namespace {

// Indexed by TCollocScore.
struct TScoreNames {
  const char16_t* Short;
  const char16_t* Long;
};
constexpr TScoreNames kScoreNames[] = {{u"None", u"None"},
                                       {u"T-Score", u"T-Score"},
                                       {u"Mutual Inf.", u"Mutual Information"},
                                       {u"Cost", u"Cost Criterion"},
                                       {u"LL", u"Log Likehood"}};

const TScoreNames& NamesOf(TCollocScore AScore) {
  return AScore < std::size(kScoreNames) ? kScoreNames[AScore] : kScoreNames[scNone];
}

}  // namespace

std::u16string ScoreShortName(TCollocScore AScore) { return NamesOf(AScore).Short; }
std::u16string ScoreLongName(TCollocScore AScore) { return NamesOf(AScore).Long; }

namespace {

// The user's decimal separator.
std::u16string DecimalPoint() { return QLocale().decimalPoint().toStdU16String(); }

// FormatScore appended to AOut, with the decimal separator given, so that a
// list of millions of rows asks for it once. Digits come from std::to_chars
// where they are sure to be Qt's; Qt writes the rest: an exact half (which
// to_chars rounds to even, Qt up), a value that rounds to zero (Qt drops the
// minus), and values that are not finite or very large.
void AppendScore(std::u16string& AOut, double AScore, TCollocScore AScoreType,
                 std::u16string_view APoint) {
  if (AScoreType == scLog_Likehood && AScore == kMissingLogLikelihood) {
    AOut += u"N/A";
    return;
  }
  const int decimals = AScoreType == scCost_Criterion ? 0 : 6;
  const double magnitude = std::fabs(AScore);
  // A value with exactly decimals + 1 binary places ends in a 5 right after
  // the last decimal shown.
  const double scaled = std::ldexp(magnitude, decimals + 1);
  const bool half = scaled == std::floor(scaled) && std::fmod(scaled, 2.0) == 1.0;
  if (std::isfinite(AScore) && magnitude >= (decimals == 0 ? 1.0 : 1e-6) && magnitude < 1e15 &&
      !half) {
    // Most scores: the value in units of the last decimal, rounded to the
    // nearest whole number, when the product's rounding error (at most half
    // a unit in its last place) cannot move it across a half. Otherwise
    // std::to_chars works the digits out from the exact value.
    const double units = decimals == 0 ? magnitude : magnitude * 1e6;
    if (units < 0x1p52) {
      const double whole = std::floor(units);
      const double fraction = units - whole;  // exact below 2^52
      if (std::fabs(fraction - 0.5) > units * 0x1p-52) {
        uint64_t n = static_cast<uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
        char digits[24];
        char* p = digits + sizeof digits;
        for (int d = 0; d < decimals; ++d, n /= 10) *--p = static_cast<char>('0' + n % 10);
        const char* fractionDigits = p;
        do {
          *--p = static_cast<char>('0' + n % 10);
          n /= 10;
        } while (n != 0);
        if (AScore < 0) AOut += u'-';
        for (; p != fractionDigits; ++p) AOut += static_cast<char16_t>(*p);
        if (decimals > 0) {
          AOut += APoint;
          for (; p != digits + sizeof digits; ++p) AOut += static_cast<char16_t>(*p);
        }
        return;
      }
    }
    char digits[48];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, AScore, std::chars_format::fixed, decimals);
    for (const char* c = digits; c != end.ptr; ++c) {
      if (*c == '.')
        AOut += APoint;
      else
        AOut += static_cast<char16_t>(*c);
    }
    return;
  }
  QString text = QLocale::c().toString(AScore, 'f', decimals);
  text.replace(QLatin1Char('.'), QString::fromStdU16String(std::u16string(APoint)));
  AOut += text.toStdU16String();
}

void AppendDecimal(std::u16string& AOut, int64_t AValue) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, AValue);
  AOut.append(digits, end.ptr);
}

}  // namespace

QString FitNumberText(const QString& AText, const QFontMetrics& AMetrics, int AWidth,
                      const QString& APoint) {
  if (AMetrics.horizontalAdvance(AText) <= AWidth) return AText;
  const qsizetype point = APoint.isEmpty() ? -1 : AText.indexOf(APoint);
  if (point >= 0) {
    for (qsizetype keep = AText.size() - 1; keep >= point + APoint.size(); --keep) {
      const QString cut = AText.left(keep) + QChar(0x2026);
      if (AMetrics.horizontalAdvance(cut) <= AWidth) return cut;
    }
  }
  // As many marks as fit: a string's width need not be a multiple of one mark's.
  const int hash = std::max(AMetrics.horizontalAdvance(QLatin1Char('#')), 1);
  QString marks(std::max(AWidth, 0) / hash, QLatin1Char('#'));
  while (AMetrics.horizontalAdvance(marks + QLatin1Char('#')) <= AWidth) marks += QLatin1Char('#');
  while (!marks.isEmpty() && AMetrics.horizontalAdvance(marks) > AWidth) marks.chop(1);
  return marks;
}

std::u16string FormatScore(double AScore, TCollocScore AScoreType) {
  std::u16string text;
  AppendScore(text, AScore, AScoreType, DecimalPoint());
  return text;
}

// ---- Model ----

TCollocGridModel::TCollocGridModel(TcollocListForm& AForm)
    : QAbstractTableModel(&AForm), FForm(AForm), FRows(FForm.RowCount() - 1) {}

int TCollocGridModel::rowCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : FRows;
}

void TCollocGridModel::EndReset() {
  FRows = FForm.RowCount() - 1;
  endResetModel();
}

int TCollocGridModel::columnCount(const QModelIndex& AParent) const {
  return AParent.isValid() ? 0 : FForm.ColCount();
}

QVariant TCollocGridModel::data(const QModelIndex& AIndex, int ARole) const {
  if (!AIndex.isValid()) return {};
  const int col = AIndex.column();
  switch (ARole) {
    case Qt::DisplayRole:
      // A list whose index has gone shows empty cells rather than failing a paint.
      try {
        return QString::fromStdU16String(FForm.GetGridCell(col, AIndex.row() + 1));
      } catch (const std::exception&) {
        return QString();
      }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          (col == FForm.FreqCol() || col == FForm.ScoreCol() ? Qt::AlignRight : Qt::AlignLeft) |
          Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TCollocGridModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
  if (AOrientation != Qt::Horizontal) return {};
  if (ARole == Qt::DisplayRole) return QString::fromStdU16String(FForm.GetGridCell(ASection, 0));
  if (ARole == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

void TCollocGridModel::CellsChanged() {
  if (rowCount() > 0 && columnCount() > 0)
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ---- Painting ----

TCollocGridDelegate::TCollocGridDelegate(TcollocListForm& AForm, QObject* AParent)
    : QStyledItemDelegate(AParent), FForm(AForm) {}

void TCollocGridDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                const QModelIndex& AIndex) const {
  QStyleOptionViewItem opt = AOption;
  initStyleOption(&opt, AIndex);
  opt.text.clear();
  // Whole rows are selected: no focus frame around one cell of them.
  opt.state &= ~QStyle::State_HasFocus;
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, APainter, widget);

  const QColor textColor = FontColor(Config->NormalFont, opt.palette.color(QPalette::Text));
  const QRect& r = opt.rect;
  const QFontMetrics& fm = opt.fontMetrics;
  APainter->save();
  APainter->setClipRect(r);
  APainter->setFont(opt.font);
  try {
    const int col = AIndex.column();
    const int row = AIndex.row();
    if (col == FForm.CollocCol()) {
      // The words alone, without their tags, each in the colour of its match.
      const TCollocationList& list = FForm.List();
      const TCollocationRecord& rec = list.Record(row);
      int x = r.left() + 2;
      const int baseline = r.top() + fm.ascent();
      for (int i = 0; i < list.Span(); ++i) {
        const int32_t id = rec.Words()[i];
        if (id == -1) break;
        const QString word =
            id == -2 ? QStringLiteral("*")
                     : (CorpusIndex ? QString::fromStdU16String(CorpusIndex->GetItem(id).Token())
                                    : QString());
        APainter->setPen((rec.MatchMask >> i) & 1u ? kMatchColor : textColor);
        APainter->drawText(QPoint(x, baseline), word);
        x += fm.horizontalAdvance(word + QLatin1Char(' '));
      }
    } else {
      const QString text = QString::fromStdU16String(FForm.GetGridCell(col, row + 1));
      const int y = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
      const bool number = col == FForm.FreqCol() || col == FForm.ScoreCol();
      const QString shown =
          number ? FitNumberText(text, fm, r.width() - 3, QLocale().decimalPoint()) : text;
      const int x =
          number ? r.left() + r.width() - 2 - fm.horizontalAdvance(shown) : r.left() + 1 + 2;
      APainter->setPen(textColor);
      APainter->drawText(QPoint(x, y), shown);
    }
  } catch (const std::exception&) {
    // The list or its index went away under the view: the cell stays empty.
  }
  APainter->restore();
}

// ---- Grid ----

TCollocGrid::TCollocGrid(TcollocListForm& AForm) : TRowGridView(&AForm), FForm(AForm) {
  FSelectAlone.setSingleShot(true);
  connect(&FSelectAlone, &QTimer::timeout, this, [this] { SelectHeldRowAlone(); });
}

bool TCollocGrid::InSelectionOfSeveralRows(const QModelIndex& AIndex) const {
  if (!selectionModel()->isRowSelected(AIndex.row(), {})) return false;
  int top = 0, bottom = 0;
  return FForm.SelectedRows(top, bottom) && bottom > top;
}

// The click that was held back, given to the grid now: it selects as a plain
// click does, and a later Shift+click extends from its row.
void TCollocGrid::SelectHeldRowAlone() {
  if (!FHeld.isValid()) return;
  FHeld = QPersistentModelIndex();
  QMouseEvent press(QEvent::MouseButtonPress, FHeldAt, mapToGlobal(FHeldAt), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, FHeldAt, mapToGlobal(FHeldAt), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  TRowGridView::mousePressEvent(&press);
  TRowGridView::mouseReleaseEvent(&release);
}

bool TCollocGrid::event(QEvent* AEvent) {
  // Ctrl+C copies rows here, before any shortcut of the main window sees it.
  if (AEvent->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(AEvent)->matches(QKeySequence::Copy)) {
    AEvent->accept();
    return true;
  }
  return TRowGridView::event(AEvent);
}

void TCollocGrid::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->matches(QKeySequence::Copy)) {
    FForm.CopyToClipboard();
    AEvent->accept();
    return;
  }
  const Qt::KeyboardModifiers modifiers = AEvent->modifiers() & ~Qt::KeypadModifier;
  if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) &&
      modifiers == Qt::NoModifier) {
    FForm.GridDblClick();
    AEvent->accept();
    return;
  }
  TRowGridView::keyPressEvent(AEvent);
}

QItemSelectionModel::SelectionFlags TCollocGrid::selectionCommand(const QModelIndex& AIndex,
                                                                  const QEvent* AEvent) const {
  // The view moves to the first or last row on Ctrl+Home / End, but Ctrl
  // makes any move leave the selection as it is. With Shift as well, the
  // move selects as Shift alone would: from the anchor to the new row.
  if (AEvent && AEvent->type() == QEvent::KeyPress) {
    const auto* key = static_cast<const QKeyEvent*>(AEvent);
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
    if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
        (key->modifiers() & both) == both) {
      const QKeyEvent shifted(QEvent::KeyPress, key->key(),
                              key->modifiers() & ~Qt::ControlModifier);
      return TRowGridView::selectionCommand(AIndex, &shifted);
    }
  }
  return TRowGridView::selectionCommand(AIndex, AEvent);
}

void TCollocGrid::mousePressEvent(QMouseEvent* AEvent) {
  // A click below the last row keeps the selection, as a grid's does: there is
  // always a row to copy or to open.
  const QModelIndex index = indexAt(AEvent->position().toPoint());
  if (!index.isValid()) {
    AEvent->accept();
    return;
  }
  FSelectAlone.stop();
  if (AEvent->button() == Qt::LeftButton && AEvent->modifiers() == Qt::NoModifier &&
      InSelectionOfSeveralRows(index)) {
    FHeld = index;
    FHeldAt = AEvent->position();
    AEvent->accept();
    return;
  }
  FHeld = QPersistentModelIndex();
  TRowGridView::mousePressEvent(AEvent);
}

void TCollocGrid::mouseMoveEvent(QMouseEvent* AEvent) {
  // Dragging from a held row selects a range from there, as a plain press
  // would have begun it.
  if (FHeld.isValid() && (AEvent->buttons() & Qt::LeftButton) &&
      (AEvent->position() - FHeldAt).manhattanLength() >= QApplication::startDragDistance()) {
    QMouseEvent press(QEvent::MouseButtonPress, FHeldAt, mapToGlobal(FHeldAt), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    FHeld = QPersistentModelIndex();
    TRowGridView::mousePressEvent(&press);
  }
  TRowGridView::mouseMoveEvent(AEvent);
}

void TCollocGrid::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (FHeld.isValid()) {
    FSelectAlone.start(QApplication::doubleClickInterval());
    AEvent->accept();
    return;
  }
  TRowGridView::mouseReleaseEvent(AEvent);
}

void TCollocGrid::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  const QModelIndex index = indexAt(AEvent->position().toPoint());
  if (FHeld.isValid() && index.row() == FHeld.row() && AEvent->button() == Qt::LeftButton) {
    FSelectAlone.stop();
    FHeld = QPersistentModelIndex();
    AEvent->accept();
    emit doubleClicked(index);
    return;
  }
  TRowGridView::mouseDoubleClickEvent(AEvent);
}

// ---- Window ----

TcollocListForm::TcollocListForm(std::unique_ptr<TCollocationList> AList, bool AFullExtract,
                                 QWidget* AParent)
    : QWidget(AParent), FList(std::move(AList)), FFullExtract(AFullExtract) {
  if (!FList) throw EError("TcollocListForm: no list to show.");
  FScoreType = FList->ScoreType();
  setObjectName(QStringLiteral("collocListForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Collocation"));

  FGrid = new TCollocGrid(*this);
  FGrid->setObjectName(QStringLiteral("Grid"));
  FModel = new TCollocGridModel(*this);
  UpdateFont();
  FGrid->setModel(FModel);
  FGrid->setItemDelegate(new TCollocGridDelegate(*this, FGrid));
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setShowGrid(true);
  FGrid->setTabKeyNavigation(false);
  // A light selection, so that the blue of matched words stays readable on it.
  QPalette palette = FGrid->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Highlight, kSelectionColor);
    palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
  }
  FGrid->setPalette(palette);
  QHeaderView* header = FGrid->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FGrid->viewport()->installEventFilter(this);
  connect(FGrid, &QAbstractItemView::doubleClicked, this, [this] { GridDblClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FGrid);
  resize(613, 409);

  SetupColumns();
  if (FList->Count() > 0)
    FGrid->selectionModel()->setCurrentIndex(
        FModel->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void SortForShowing(TCollocationList& AList, TJob& AJob) {
  AJob.SetCaption(u"Sorting the list");
  if (AList.Count() >= kBusyItems) AJob.ShowNow();
  AList.Sort(csScore, csFreq, [&AJob] { AJob.Step(0, 0); });
}

namespace {

bool KeepListsAsked = false;

}  // namespace

void KeepListsToTheEnd(bool AKeep) { KeepListsAsked = AKeep; }

std::vector<std::unique_ptr<TCollocationList>>& ListsKeptToTheEnd() {
  // Never destroyed: its lists stay reachable to the end of the process.
  static auto* kept = new std::vector<std::unique_ptr<TCollocationList>>;
  return *kept;
}

TcollocListForm::~TcollocListForm() {
  // The grid reads the list through the model and this window: it goes first,
  // while both are whole.
  FGrid->viewport()->removeEventFilter(this);
  delete FGrid;
  if (KeepListsAsked) {
    ListsKeptToTheEnd().push_back(std::move(FList));
    return;
  }
  // A big list gives its memory back to the system when it closes.
  FList.reset();
  ReleaseFreeMemory();
}

int TcollocListForm::TextWidth(const QString& AText) const {
  return QFontMetrics(FGrid->font()).horizontalAdvance(AText);
}

void TcollocListForm::SetupColumns() {
  int top = 0, bottom = 0;
  const bool selected = SelectedRows(top, bottom);
  const QModelIndex current = FGrid->currentIndex();
  const int currentRow = current.isValid() ? current.row() : -1;

  FModel->BeginReset();
  FFreqCol = FScoreCol = FCollocCol = -1;
  int c = 0;
  if (FDisplayFreq) {
    FFreqCol = 0;
    FHeaderCols[0] = u"Freq";
    c = 1;
  }
  if (FScoreType != scNone) {
    FScoreCol = c;
    FHeaderCols[c] = ScoreShortName(FScoreType);
    ++c;
  }
  FCollocCol = c;
  FHeaderCols[c] = u"Collocation";
  FColCount = c + 1;
  FModel->EndReset();

  FitNumberColumns();

  // The same rows stay selected, as in a grid whose columns change.
  if (currentRow >= 0)
    FGrid->selectionModel()->setCurrentIndex(FModel->index(currentRow, 0),
                                             QItemSelectionModel::NoUpdate);
  if (selected)
    FGrid->selectionModel()->select(
        QItemSelection(FModel->index(top - 1, 0), FModel->index(bottom - 1, FColCount - 1)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

TcollocListForm::TNumberRange TcollocListForm::MeasureNumbers() const {
  TNumberRange range;
  range.Of = FList->ScoreType();
  const int n = FList->Count();
  bool any = false;
  for (int i = 0; i < n; ++i) {
    range.MaxFreq = std::max<int64_t>(range.MaxFreq, FList->GetFrequency(i));
    const double score = FList->GetScore(i);
    if (range.Of == scLog_Likehood && score == kMissingLogLikelihood) {
      range.Missing = true;
    } else if (!any) {
      range.MinScore = range.MaxScore = score;
      any = true;
    } else {
      range.MinScore = std::min(range.MinScore, score);
      range.MaxScore = std::max(range.MaxScore, score);
    }
  }
  range.Known = true;
  return range;
}

void TcollocListForm::FitNumberColumns() {
  if (FFreqCol < 0 && FScoreCol < 0) {
    FitColumns();
    return;
  }
  // The extremes are found by value, once for each set of values (a sort
  // keeps them); only their texts are measured. Going over the records of a
  // big list takes the window's thread too long: a second for ten million.
  if (!FNumbers.Known || FNumbers.Of != FList->ScoreType()) {
    if (FList->Count() < MeasureHere)
      FNumbers = MeasureNumbers();
    else
      RunJob({u"Showing the list", false, false, {}},
             [this](TJob&) { FNumbers = MeasureNumbers(); });
  }
  const QFontMetrics fm(FGrid->font());
  // Digits need not be equally wide: each candidate is also measured with all
  // its digits as the widest one, which no value of its length exceeds.
  QChar widest = QLatin1Char('0');
  for (char d = '1'; d <= '9'; ++d)
    if (fm.horizontalAdvance(QLatin1Char(d)) > fm.horizontalAdvance(widest))
      widest = QLatin1Char(d);
  auto widthOf = [&](const std::u16string& AText) {
    QString text = QString::fromStdU16String(AText);
    const int plain = fm.horizontalAdvance(text);
    for (QChar& c : text)
      if (c.isDigit()) c = widest;
    return std::max(plain, fm.horizontalAdvance(text));
  };
  // Room for the text's margins and the grid line.
  constexpr int kMargins = 8;
  const QFontMetrics header(FGrid->horizontalHeader()->font());
  auto fit = [&](int ACol, std::initializer_list<std::u16string> AValues, const char* ATemplate) {
    int width = TextWidth(QLatin1String(ATemplate));
    for (const std::u16string& v : AValues) width = std::max(width, widthOf(v) + kMargins);
    width = std::max(width, header.horizontalAdvance(
                                QString::fromStdU16String(FHeaderCols[static_cast<size_t>(ACol)])) +
                                2 * kMargins);
    FGrid->setColumnWidth(ACol, width);
  };
  if (FFreqCol >= 0) fit(FFreqCol, {Decimal(FNumbers.MaxFreq)}, "1000000");
  if (FScoreCol >= 0) {
    fit(FScoreCol,
        {FormatScore(FNumbers.MinScore, FScoreType), FormatScore(FNumbers.MaxScore, FScoreType),
         FNumbers.Missing ? std::u16string(u"N/A") : std::u16string()},
        "-00.0000000");
  }
  FitColumns();
}

void TcollocListForm::FitColumns() {
  if (FCollocCol < 0) return;
  // The new width can bring or take away the scroll bars, and so change the
  // room it was worked out from, without a resize the window hears of yet.
  for (int round = 0; round < 2; ++round) {
    const int room = FGrid->viewport()->width();
    int width = room;
    for (int c = 0; c < FColCount; ++c)
      if (c != FCollocCol) width -= FGrid->columnWidth(c) + 1;  // one grid line each
    width -= 2;
    FGrid->setColumnWidth(FCollocCol,
                          std::max(width, FGrid->horizontalHeader()->minimumSectionSize()));
    if (FGrid->viewport()->width() == room) break;
  }
}

void TcollocListForm::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  FitColumns();
}

void TcollocListForm::closeEvent(QCloseEvent* AEvent) {
  // The rows go on a job's thread while the window still shows them.
  FreeList();
  QWidget::closeEvent(AEvent);
}

bool TcollocListForm::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // The grid's client area also changes when its scroll bar comes and goes.
  if (AWatched == FGrid->viewport() && AEvent->type() == QEvent::Resize) FitColumns();
  return QWidget::eventFilter(AWatched, AEvent);
}

void TcollocListForm::UpdateFont() {
  const QFont font = ToQFont(Config->NormalFont);
  FGrid->setFont(font);
  FGrid->SetRowHeight(QFontMetrics(font).height() + 2);
  // The widths follow the font; the first set-up of the columns comes later.
  if (FColCount > 0) FitNumberColumns();
  FGrid->viewport()->update();
}

bool TcollocListForm::ChangeFont() {
  QFontDialog dialog(ToQFont(Config->NormalFont), this);
  dialog.setObjectName(QStringLiteral("FontDialog"));
  if (dialog.exec() != QDialog::Accepted) return false;
  Config->NormalFont = FromQFont(dialog.selectedFont(), Config->NormalFont);
  UpdateFont();
  return true;
}

void TcollocListForm::Sort(TCollocListSort AFirstKey, TCollocListSort ASecondKey) {
  // The sort cannot tell how far it is: a big list shows at once that it is
  // busy (a gauge that moves to and fro). The window shows the old order
  // until the new one is there, and keeps it when the sort is stopped.
  bool sorted = false;
  RunJob({u"Sorting the list", true, FList->Count() >= kBusyItems, {this}}, [&](TJob& AJob) {
    sorted = FList->SortUnlessStopped(AFirstKey, ASecondKey, [&AJob] { return AJob.Step(0, 0); });
  });
  if (!sorted) return;
  FModel->CellsChanged();
  FitNumberColumns();
  FGrid->viewport()->update();
}

void TcollocListForm::SetScoreType(TCollocScore AValue) {
  if (FMissingScore != scNone) {
    // The user's own choice needs no excuse.
    FMissingScore = scNone;
    emit StatusChanged();
  }
  const TCollocScore shown = FScoreType;
  FScoreType = AValue;
  if (AValue != scNone && FList->ScoreType() != AValue) {
    try {
      RunJob({u"Scoring the list", false, FList->Count() >= kBusyItems, {this}}, [&](TJob&) {
        FList->CalcScore(AValue);
        FNumbers = MeasureNumbers();
      });
    } catch (...) {
      // Scores that could not be worked out are not shown under the new name.
      FScoreType = shown;
      throw;
    }
    FScoreType = FList->ScoreType();
  }
  if (FScoreType != shown) {
    SetupColumns();
    FGrid->viewport()->update();
  }
}

void TcollocListForm::FreeList() {
  if (FList->Count() == 0) return;
  RunJob({u"Closing the list", false, false, {this}}, [this](TJob&) { ReleaseList(); });
  FNumbers = {};
  FModel->BeginReset();
  FModel->EndReset();
  emit StatusChanged();
}

void TcollocListForm::ReleaseList() {
  auto empty = std::make_unique<TCollocationList>(FList->Span());
  // At the program's end the rows are kept as they are (KeepListsToTheEnd).
  if (KeepListsAsked) ListsKeptToTheEnd().push_back(std::move(FList));
  FList = std::move(empty);
}

void TcollocListForm::SetDisplayFreq(bool AValue) {
  if (AValue == FDisplayFreq) return;
  FDisplayFreq = AValue;
  SetupColumns();
  FGrid->viewport()->update();
}

std::u16string TcollocListForm::GetGridCell(int ACol, int ARow) const {
  if (ACol < 0 || ACol >= FColCount) return u"";
  if (ARow == 0) return FHeaderCols[static_cast<size_t>(ACol)];
  const int rec = ARow - 1;
  if (ACol == FFreqCol) return Decimal(FList->GetFrequency(rec));
  if (ACol == FScoreCol) return FormatScore(FList->GetScore(rec), FScoreType);
  return FList->GetCollocation(rec);
}

std::u16string TcollocListForm::GridRowText(int ARow) const {
  std::u16string line;
  if (ARow > 0) {
    // One row (a printed line): a table of every word's text would cost more
    // than the row.
    AppendRowText(ARow, DecimalPoint(), nullptr, line);
    return line;
  }
  for (int c = 0; c < FColCount; ++c) {
    if (c > 0) line += u'\t';
    line += GetGridCell(c, ARow);
  }
  return line;
}

void TcollocListForm::AppendRowText(int ARow, std::u16string_view APoint, TCollocationTexts* ATexts,
                                    std::u16string& AOut) const {
  const int rec = ARow - 1;
  for (int c = 0; c < FColCount; ++c) {
    if (c > 0) AOut += u'\t';
    if (c == FFreqCol)
      AppendDecimal(AOut, FList->GetFrequency(rec));
    else if (c == FScoreCol)
      AppendScore(AOut, FList->GetScore(rec), FScoreType, APoint);
    else if (ATexts)
      ATexts->Append(rec, AOut);
    else
      AOut += FList->GetCollocation(rec);
  }
}

void TcollocListForm::PrefetchRow(int ARow) const {
  if (ARow >= 1 && ARow <= FList->Count()) __builtin_prefetch(&FList->Record(ARow - 1));
}

void TcollocListForm::SaveToFile() {
  std::string name;
  {
    // The dialog goes before the file is written: it watches its folder, and
    // each change there would keep the window thread busy.
    QFileDialog dialog(this, QStringLiteral("Choose file to save collocations"));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("TXT"));
    dialog.setNameFilters(
        {QStringLiteral("Text files (*.TXT)"), QStringLiteral("All files (*.*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    name = dialog.selectedFiles().constFirst().toStdString();
  }
  WriteListFile(name);
}

void TcollocListForm::WriteListFile(const std::string& AFileName) const {
  // Written as the rows are made, on a job's thread: a list of millions of
  // rows is never held whole as text. Stopped, the old file stays as it was.
  platform::TTextFileWriter out;
  auto fail = [&] { throw EError("Unable to write file: " + AFileName + "."); };
  if (!out.Open(AFileName)) fail();
  auto line = [&](std::u16string_view AText) {
    if (!out.WriteLine(AText)) fail();
  };
  line(SavedListTitle(*FList, windowTitle()));
  line(u"");
  if (FScoreType != scNone) {
    line(u"Score method: " + ScoreLongName(FScoreType));
    line(u"");
  }
  const std::u16string header = GridRowText(0);
  line(header);
  line(std::u16string(header.size(), u'_'));
  line(u"");
  const int rows = FList->Count();
  const std::u16string point = DecimalPoint();
  RunJob({u"Saving the list", true}, [&](TJob& AJob) {
    TCollocationTexts texts(*FList);
    std::u16string text;
    for (int r = 1; r <= rows; ++r) {
      PrefetchRow(r + kRowsAhead);
      text.clear();
      AppendRowText(r, point, &texts, text);
      line(text);
      if ((r & 0xFFF) == 0 && !AJob.Step(r, rows)) return;
    }
    // The file goes to the disk here too: for a big list that takes seconds,
    // which the window's thread would spend waiting.
    if (!out.Commit()) fail();
  });
}

void TcollocListForm::PrintCollocs() {
  std::u16string title;
  if (FScoreCol >= 0)
    title = u"Score method: " + ScoreLongName(FScoreType);
  else if (FFreqCol >= 0)
    title = u"Score method: Frequency";
  else
    title = u"Collocations";
  if (!PrintChoosePrinter(title, u"")) return;

  // Columns as wide as the user sees them, in screen pixels.
  std::vector<int> widths;
  for (int c = 0, sum = 0; c + 1 < FColCount; ++c) {
    sum += FGrid->columnWidth(c);
    widths.push_back(sum);
  }
  const TFont font = Config->NormalFont;
  const int rows = FList->Count();
  // The job is begun, its rows are made and printed and it is ended on the
  // job's thread: a painter and the fonts it prints with belong to one
  // thread. A stopped job prints nothing.
  RunJob({u"Printing the list", true}, [&](TJob& AJob) {
    PrintStartJob();
    try {
      const int64_t pages = PrintPageCount(rows, font);
      if (pages > 4 &&
          !MsgYesNo(u"Are you sure you want to print " + Decimal(pages) + u" pages?", true)) {
        PrintAbort();
        return;
      }
      std::vector<int> stops;
      for (int w : widths) stops.push_back(ScreenToPrinterPixels(w));
      for (int r = 1; r <= rows; ++r) {
        PrintLine(font, GridRowText(r), stops.data(), static_cast<int>(stops.size()));
        if ((r & 0xFF) == 0 && !AJob.Step(r, rows)) {
          PrintAbort();
          return;
        }
      }
      PrintEnd();
    } catch (...) {
      PrintAbort();
      throw;
    }
  });
}

bool TcollocListForm::SelectedRows(int& ATop, int& ABottom) const {
  const QItemSelection selection = FGrid->selectionModel()->selection();
  if (selection.isEmpty()) return false;
  int top = selection.constFirst().top(), bottom = selection.constFirst().bottom();
  for (const QItemSelectionRange& range : selection) {
    top = std::min(top, range.top());
    bottom = std::max(bottom, range.bottom());
  }
  ATop = top + 1;
  ABottom = bottom + 1;
  return true;
}

std::u16string TcollocListForm::SelectionText(const TWorkProgress& AProgress) const {
  int top = 0, bottom = 0;
  if (!SelectedRows(top, bottom)) return {};
  return RowsText(top, bottom, AProgress);
}

std::u16string TcollocListForm::RowsText(int ATop, int ABottom,
                                         const TWorkProgress& AProgress) const {
  std::u16string text;
  const std::u16string point = DecimalPoint();
  TCollocationTexts texts(*FList);
  // Room for the whole text, guessed from rows spread over the selection,
  // so that a text of millions of rows is not copied again at every
  // doubling; a guess that falls short costs one copy more.
  const int64_t rows = int64_t{ABottom} - ATop + 1;
  const int64_t every = std::max<int64_t>(1, rows / 256);
  int64_t sampled = 0, sampledSize = 0;
  for (int64_t r = ATop; r <= ABottom; r += every, ++sampled) {
    text.clear();
    AppendRowText(static_cast<int>(r), point, &texts, text);
    sampledSize += static_cast<int64_t>(text.size()) + 2;
  }
  text.clear();
  text.reserve(
      static_cast<size_t>(sampledSize * rows / sampled + sampledSize * rows / sampled / 16));
  for (int r = ATop; r <= ABottom; ++r) {
    PrefetchRow(r + kRowsAhead);
    if (r > ATop) text += u"\r\n";
    AppendRowText(r, point, &texts, text);
    if (AProgress && ((r - ATop) & 0xFFF) == 0xFFF && !AProgress(r - ATop, ABottom - ATop + 1))
      throw ECancelled();
  }
  return text;
}

void TcollocListForm::CopyToClipboard() const {
  // The text is made on a job's thread; stopped, the clipboard keeps what it
  // had.
  int top = 0, bottom = 0;
  QString text;
  if (SelectedRows(top, bottom)) {
    try {
      RunJob({u"Copying the rows", true}, [&](TJob& AJob) {
        text = QString::fromStdU16String(RowsText(top, bottom, AJob.Progress()));
      });
    } catch (const ECancelled&) {
      return;
    }
  }
  QGuiApplication::clipboard()->setText(text);
}

void TcollocListForm::GridDblClick() {
  int top = 0, bottom = 0;
  if (!OpenConcordance || !SelectedRows(top, bottom)) return;
  // The rows are taken on a job's thread: millions of them take a good part
  // of a second. Stopped, no concordance opens.
  const int span = FList->Span();
  auto list = std::make_unique<TCollocationList>(span);
  bool taken = true;
  RunJob({u"Taking the rows of the concordance", true}, [&](TJob& AJob) {
    for (int r = top; r <= bottom; ++r) {
      const TCollocationRecord& rec = FList->Record(r - 1);
      list->Add(rec.Words(), FList->TagsExists(r - 1) ? rec.Tags(span) : nullptr, 0, nullptr);
      if (((r - top) & 0xFFF) == 0xFFF && !AJob.Step(r - top, bottom - top + 1)) {
        taken = false;
        return;
      }
    }
  });
  if (taken) OpenConcordance(std::move(list));
}

QString TcollocListForm::StatusText() const {
  QString text = QLocale().toString(FList->Count()) + QStringLiteral(" rows");
  if (FList->Cancelled()) text += QLatin1Char(' ') + kPartialMark;
  if (FMissingScore != scNone && FScoreType == scNone)
    text += QStringLiteral("; no %1: it scores word pairs (span 2) only")
                .arg(QString::fromStdU16String(ScoreLongName(FMissingScore)));
  return text;
}

TcollocListForm* ShowCollocList(std::unique_ptr<TCollocationList> AList,
                                const std::u16string& ATitle, TExtractSyntax ASyntax,
                                TExtractOrder AOrder, bool AFullExtract, QMdiArea* AArea) {
  if (!AList) throw EError("ShowCollocList: no list to show.");
  // The list was scored by the measure of the count options, which it does
  // not keep when it cannot have it.
  const TCollocScore asked = Config ? Config->Last_Method_Selected : scNone;
  const bool missing = AList->ScoreType() == scNone && AList->Span() > 2 &&
                       (asked == scT_Score || asked == scLog_Likehood);
  const bool partial = AList->Cancelled();
  auto* form = new TcollocListForm(std::move(AList), AFullExtract);
  QString caption = QString::fromStdU16String(ATitle);
  if (partial) caption += QLatin1Char(' ') + kPartialMark;
  form->setWindowTitle(caption);
  if (missing) form->FMissingScore = asked;
  form->FSyntax = ASyntax;
  form->FOrder = AOrder;
  if (AArea) {
    QMdiSubWindow* window = AArea->addSubWindow(form);
    window->adjustSize();
    CascadeFromLast(AArea, window);
    window->show();
  } else {
    form->show();
  }
  return form;
}

}  // namespace tessary
