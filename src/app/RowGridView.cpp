/*
 * A table view over a flat model whose rows all share FRowHeight, so every geometry question is
 * arithmetic on the vertical scroll bar's value, which counts whole rows rather than pixels. The
 * horizontal QHeaderView holds column widths, order and hiding, and its signals all lead to
 * Changed, which recomputes margins and scroll ranges in updateGeometries and then repaints. RowOf
 * and RowTop convert between viewport heights and row numbers in 64 bits, so hit testing,
 * selection, painting and scrolling agree on where a row lies. Painting visits only the rows and
 * columns the update rectangle crosses, and mouse selection always takes whole rows.
 */
#include "app/RowGridView.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace tessary {

namespace {

// Heights beyond this are not asked of a QRect: far rows lie just outside it.
constexpr int64_t kFarthest = int64_t{1} << 29;

}  // namespace

// The header is a child of this view that updateGeometries places in the top viewport margin; it
// takes no focus, so keys stay with the grid.
TRowGridView::TRowGridView(QWidget* AParent)
    : QAbstractItemView(AParent), FHeader(new QHeaderView(Qt::Horizontal, this)) {
  FHeader->setFocusPolicy(Qt::NoFocus);
  // Any change to a column's width, order or count moves cells and changes the horizontal range,
  // so each one reflows and repaints.
  connect(FHeader, &QHeaderView::sectionResized, this, [this] { Changed(); });
  connect(FHeader, &QHeaderView::sectionMoved, this, [this] { Changed(); });
  connect(FHeader, &QHeaderView::sectionCountChanged, this, [this] { Changed(); });
  // geometriesChanged may alter the header's height, which needs a new layout but no change to the
  // cells themselves.
  connect(FHeader, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
}

TRowGridView::~TRowGridView() {
  // The header goes with the widgets below this class, and tells of it.
  FHeader->disconnect(this);
}

// The header shares the view's model so its sections follow the model's columns; Changed then
// sizes the ranges for the new row count.
void TRowGridView::setModel(QAbstractItemModel* AModel) {
  QAbstractItemView::setModel(AModel);
  FHeader->setModel(AModel);
  Changed();
}

// Counts are taken under the root index only; with no model both are 0, which painting, moveCursor
// and setSelection treat as nothing to do.
int TRowGridView::RowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int TRowGridView::ColumnCount() const { return model() ? model()->columnCount(rootIndex()) : 0; }

// Integer division counts only whole rows: a 95-pixel viewport with 20-pixel rows gives 4, the
// partly shown fifth row not counted. A viewport lower than one row still gives 1, so page steps
// always move.
int TRowGridView::RowsInView() const { return std::max(1, viewport()->height() / FRowHeight); }

// Example: row 3 with scroll value 10 and 20-pixel rows gives (3 - 10) * 20 = -140. The 64-bit
// product cannot overflow for far rows, and the clamp to 2^29 either way keeps a far row just
// outside the viewport.
int TRowGridView::RowTop(int ARow) const {
  const int64_t top = (int64_t{ARow} - verticalScrollBar()->value()) * FRowHeight;
  return static_cast<int>(std::clamp(top, -kFarthest, kFarthest));
}

// Layout comes before the repaint so the paint sees the new scroll ranges and header offset.
void TRowGridView::Changed() {
  updateGeometries();
  viewport()->update();
}

int TRowGridView::columnWidth(int AColumn) const { return FHeader->sectionSize(AColumn); }

// The header's sectionResized signal then reflows the view, so nothing more is needed here.
void TRowGridView::setColumnWidth(int AColumn, int AWidth) {
  FHeader->resizeSection(AColumn, AWidth);
}

void TRowGridView::SetRowHeight(int AHeight) {
  // Floored at 1 because RowOf, RowsInView and updateGeometries all divide by the height.
  FRowHeight = std::max(1, AHeight);
  Changed();
}

// Only a repaint: the grid takes a pixel of each cell's own room, so no range changes.
void TRowGridView::setShowGrid(bool AShow) {
  FShowGrid = AShow;
  viewport()->update();
}

void TRowGridView::SetFillsWidth(bool AFills) {
  FFillsWidth = AFills;
  Changed();
}

// An out-of-range row or a missing model does nothing; the Rows flag extends the selection over
// every column of the row.
void TRowGridView::selectRow(int ARow) {
  const QModelIndex index = model() ? model()->index(ARow, 0, rootIndex()) : QModelIndex();
  if (!index.isValid() || !selectionModel()) return;
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

// Example with 20-pixel rows: AY = 45 gives 2, and AY = -1 gives -((1 + 19) / 20) = -1, the row
// above the top, where plain division would give 0. The scroll value is then added to get the
// model row.
int64_t TRowGridView::RowOf(int AY) const {
  // Rounded down, also above the viewport's top.
  const int64_t rows = AY >= 0 ? AY / FRowHeight : -((int64_t{-AY} + FRowHeight - 1) / FRowHeight);
  return verticalScrollBar()->value() + rows;
}

int TRowGridView::rowAt(int AY) const {
  const int64_t row = RowOf(AY);
  // Heights above the first row or below the last give -1.
  return row >= 0 && row < RowCount() ? static_cast<int>(row) : -1;
}

QModelIndex TRowGridView::indexAt(const QPoint& APoint) const {
  const int row = rowAt(APoint.y());
  // logicalIndexAt allows for the header's offset and moved sections, and gives -1 past the last
  // column.
  const int col = FHeader->logicalIndexAt(APoint.x());
  if (row < 0 || col < 0) return {};
  return model()->index(row, col, rootIndex());
}

QRect TRowGridView::visualRect(const QModelIndex& AIndex) const {
  // An index from another parent gets an empty rectangle.
  if (!AIndex.isValid() || AIndex.parent() != rootIndex()) return {};
  const int grid = FShowGrid ? 1 : 0;
  // With the grid shown the cell is one pixel narrower and lower, leaving the right and bottom
  // pixel for the lines paintEvent draws.
  return QRect(FHeader->sectionViewportPosition(AIndex.column()), RowTop(AIndex.row()),
               FHeader->sectionSize(AIndex.column()) - grid, FRowHeight - grid);
}

// The vertical value is a row number; setValue clamps it to the range, so a negative top from
// PositionAtBottom near the start ends at 0.
void TRowGridView::scrollTo(const QModelIndex& AIndex, ScrollHint AHint) {
  if (!AIndex.isValid() || AIndex.parent() != rootIndex()) return;
  const int row = AIndex.row();
  const int first = verticalScrollBar()->value();
  const int visible = RowsInView();
  int top = first;
  switch (AHint) {
    case PositionAtTop:
      top = row;
      break;
    case PositionAtBottom:
      top = row - visible + 1;
      break;
    case PositionAtCenter:
      top = row - visible / 2;
      break;
    // Example: first 10, 5 rows in view, row 17 gives top 13, making row 17 the last row shown; a
    // row already in view leaves top unchanged.
    case EnsureVisible:
      if (row < first)
        top = row;
      else if (row >= first + visible)
        top = row - visible + 1;
      break;
  }
  verticalScrollBar()->setValue(top);

  // sectionPosition is in content pixels, the same units as the horizontal scroll value; a column
  // wider than the viewport gets min(x, ...) = x, so its left edge is shown.
  const int x = FHeader->sectionPosition(AIndex.column());
  const int width = FHeader->sectionSize(AIndex.column());
  const int shown = horizontalScrollBar()->value();
  const int room = viewport()->width();
  if (x < shown)
    horizontalScrollBar()->setValue(x);
  else if (x + width > shown + room)
    horizontalScrollBar()->setValue(std::min(x, x + width - room));
}

QModelIndex TRowGridView::moveCursor(CursorAction ACursorAction, Qt::KeyboardModifiers AModifiers) {
  const int rows = RowCount();
  const int cols = ColumnCount();
  // An empty grid has no cell to move to.
  if (rows == 0 || cols == 0) return {};
  const QModelIndex current = currentIndex();
  // With no current cell any key goes to the first cell.
  if (!current.isValid()) return model()->index(0, 0, rootIndex());
  int row = current.row();
  int col = current.column();
  const bool ctrl = AModifiers & Qt::ControlModifier;
  switch (ACursorAction) {
    case MoveUp:
      --row;
      break;
    case MoveDown:
      ++row;
      break;
    case MoveLeft:
    case MovePrevious:
      --col;
      break;
    case MoveRight:
    case MoveNext:
      ++col;
      break;
    case MovePageUp:
      row -= RowsInView();
      break;
    case MovePageDown:
      row += RowsInView();
      break;
    // In a list of one column Home and End go to its ends.
    case MoveHome:
      col = 0;
      // Ctrl+Home and Ctrl+End also go to the first and last row.
      if (ctrl || cols == 1) row = 0;
      break;
    case MoveEnd:
      col = cols - 1;
      if (ctrl || cols == 1) row = rows - 1;
      break;
  }
  // Every move is clamped into the grid, so a move past an edge stays on the edge cell.
  return model()->index(std::clamp(row, 0, rows - 1), std::clamp(col, 0, cols - 1), rootIndex());
}

int TRowGridView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int TRowGridView::verticalOffset() const {
  // Where a drag began is kept in pixels from the top row: exact for lists
  // of up to some fifty million rows.
  return static_cast<int>(std::min(int64_t{verticalScrollBar()->value()} * FRowHeight,
                                   int64_t{std::numeric_limits<int>::max() / 2}));
}

void TRowGridView::setSelection(const QRect& ARect, QItemSelectionModel::SelectionFlags ACommand) {
  // Whole rows, from the one at the top of ARect to the one at its bottom.
  const int rows = RowCount();
  const int cols = ColumnCount();
  if (!selectionModel() || rows == 0 || cols == 0) return;
  // RowOf is clamped to real rows, so a rubber band reaching above the first row or below the last
  // selects through that end row.
  auto rowOf = [&](int AY) {
    return static_cast<int>(std::clamp<int64_t>(RowOf(AY), 0, rows - 1));
  };
  // min and max make the result the same whichever way round the rectangle's top and bottom are.
  const int top = rowOf(std::min(ARect.top(), ARect.bottom()));
  const int bottom = rowOf(std::max(ARect.top(), ARect.bottom()));
  selectionModel()->select(QItemSelection(model()->index(top, 0, rootIndex()),
                                          model()->index(bottom, cols - 1, rootIndex())),
                           ACommand);
}

QRegion TRowGridView::visualRegionForSelection(const QItemSelection& ASelection) const {
  // Only rows from one above the top to one past the last shown are covered, so a selection of
  // millions of rows still gives rectangles no taller than the viewport.
  const int first = verticalScrollBar()->value();
  const int last = first + RowsInView() + 1;
  QRegion region;
  for (const QItemSelectionRange& range : ASelection) {
    if (range.parent() != rootIndex()) continue;
    const int top = std::max(range.top(), first - 1);
    const int bottom = std::min(range.bottom(), last);
    if (top > bottom) continue;
    // Each range covers the full viewport width, matching whole-row selection.
    region += QRect(0, RowTop(top), viewport()->width(), (bottom - top + 1) * FRowHeight);
  }
  return region;
}

void TRowGridView::paintEvent(QPaintEvent* AEvent) {
  const int rows = RowCount();
  const int cols = ColumnCount();
  if (rows == 0 || cols == 0) return;
  const QRect area = AEvent->rect();
  // Rows the update rectangle crosses, cut to the rows that exist; an update entirely above or
  // below the rows leaves first > last and paints nothing.
  const int first = static_cast<int>(std::max<int64_t>(RowOf(area.top()), 0));
  const int last = static_cast<int>(std::min<int64_t>(RowOf(area.bottom()), rows - 1));
  if (first > last) return;
  QPainter painter(viewport());

  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex current = currentIndex();
  const bool focus = hasFocus() && current.isValid();
  const QItemSelectionModel* selection = selectionModel();
  const int grid = FShowGrid ? 1 : 0;
  int right = 0;
  for (int c = 0; c < cols; ++c) {
    // Hidden columns are skipped, but right is still taken for every shown column so the grid
    // lines reach the rightmost one even when it lies outside the update.
    if (FHeader->isSectionHidden(c)) continue;
    const int x = FHeader->sectionViewportPosition(c);
    const int width = FHeader->sectionSize(c);
    right = std::max(right, x + width);
    if (x + width <= area.left() || x > area.right()) continue;
    for (int r = first; r <= last; ++r) {
      const QModelIndex index = model()->index(r, c, rootIndex());
      QStyleOptionViewItem cell = option;
      cell.rect = QRect(x, RowTop(r), width - grid, FRowHeight - grid);
      if (selection && selection->isSelected(index)) cell.state |= QStyle::State_Selected;
      if (focus && index == current) cell.state |= QStyle::State_HasFocus;
      // The view-wide enabled state comes from initViewItemOption; an item lacking ItemIsEnabled
      // is then drawn with the disabled palette group.
      if (cell.state & QStyle::State_Enabled) {
        if (model()->flags(index) & Qt::ItemIsEnabled) {
          cell.palette.setCurrentColorGroup(QPalette::Normal);
        } else {
          cell.state &= ~QStyle::State_Enabled;
          cell.palette.setCurrentColorGroup(QPalette::Disabled);
        }
      }
      // The style's row panel goes under the delegate, giving selected and hovered rows their
      // background.
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
      itemDelegateForIndex(index)->paint(&painter, cell, index);
    }
  }
  if (!FShowGrid) return;
  // The lines right of and below each cell, as far as the cells go.
  const int hint = style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this);
  painter.setPen(QColor::fromRgba(static_cast<QRgb>(hint)));
  // Vertical lines stop at the last painted row's bottom pixel and horizontal lines at the
  // rightmost column's last pixel, so no lines run past the cells.
  const int bottom = std::min(area.bottom(), RowTop(last) + FRowHeight - 1);
  const int lineRight = std::min(area.right(), right - 1);
  for (int r = first; r <= last; ++r) {
    // Each row's bottom pixel, the one visualRect leaves out.
    const int y = RowTop(r) + FRowHeight - 1;
    painter.drawLine(area.left(), y, lineRight, y);
  }
  for (int c = 0; c < cols; ++c) {
    if (FHeader->isSectionHidden(c)) continue;
    const int x = FHeader->sectionViewportPosition(c) + FHeader->sectionSize(c) - 1;
    if (x >= area.left() && x <= area.right()) painter.drawLine(x, area.top(), x, bottom);
  }
}

void TRowGridView::updateGeometries() {
  // Setting the margins resizes the viewport, which comes back here.
  if (FInGeometries) return;
  FInGeometries = true;
  // A hidden header takes no margin; otherwise its hinted height is kept within its own minimum
  // and maximum.
  const int headerHeight = FHeader->isHidden()
                               ? 0
                               : std::clamp(FHeader->sizeHint().height(), FHeader->minimumHeight(),
                                            FHeader->maximumHeight());
  // The scroll bars come and go as the ranges ask when the margins are set,
  // at once; a bar shown or hidden by a range alone would change only at the
  // next pass of the event loop. So the margins go first, for the room they
  // leave, and again once the ranges are known. A bar that comes or goes
  // changes the room: a second round takes that.
  setViewportMargins(0, headerHeight, 0, 0);
  // At most two rounds: one for the first layout, one for a scroll bar that appeared or vanished.
  for (int round = 0; round < 2; ++round) {
    const QSize before = viewport()->size();
    // The last column by logical index is widened or narrowed to end at the viewport's right edge,
    // never below 1 pixel.
    if (const int last = ColumnCount() - 1; FFillsWidth && last >= 0)
      FHeader->resizeSection(last, std::max(1, before.width() - FHeader->sectionPosition(last)));
    // Sized as if there were no scroll bars when everything fits without them.
    QSize room = before;
    const QSize most = maximumViewportSize();
    const int rows = RowCount();
    // Example: 30 rows of 20 pixels need 600, so with a largest viewport 610 high and every column
    // fitting, room becomes that size, both ranges become 0 and the bars go away.
    if (most.width() >= FHeader->length() && int64_t{most.height()} >= int64_t{rows} * FRowHeight)
      room = most;
    const int visible = std::max(1, room.height() / FRowHeight);
    // In rows: 100 rows with 25 in view give 0 to 75, and value 75 shows rows 75 to 99.
    verticalScrollBar()->setRange(0, std::max(0, rows - visible));
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setSingleStep(1);
    // The horizontal range is in pixels of the header's full length.
    horizontalScrollBar()->setRange(0, std::max(0, FHeader->length() - room.width()));
    horizontalScrollBar()->setPageStep(room.width());
    horizontalScrollBar()->setSingleStep(20);
    setViewportMargins(0, headerHeight, 0, 0);
    // Done once setting the margins left the viewport size as the ranges assumed.
    if (viewport()->size() == before) break;
  }
  const QRect shown = viewport()->geometry();
  // The header sits in the top margin, above the viewport and as wide as it, scrolled with the
  // horizontal bar.
  FHeader->setGeometry(shown.left(), shown.top() - headerHeight, shown.width(), headerHeight);
  FHeader->setOffset(horizontalScrollBar()->value());
  FInGeometries = false;
  QAbstractItemView::updateGeometries();
}

void TRowGridView::scrollContentsBy(int ADx, int) {
  // A vertical scroll repaints the whole viewport, because row places are computed from the scroll
  // value rather than moved; only a sideways scroll moves the header.
  if (ADx != 0) FHeader->setOffset(horizontalScrollBar()->value());
  viewport()->update();
}

void TRowGridView::rowsInserted(const QModelIndex& AParent, int AStart, int AEnd) {
  QAbstractItemView::rowsInserted(AParent, AStart, AEnd);
  // Rows inserted under another parent do not belong to this flat view and leave the ranges as
  // they are.
  if (AParent == rootIndex()) Changed();
}

void TRowGridView::dataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight,
                               const QList<int>& ARoles) {
  // For a range the base class unites the rectangles of all its cells: ten
  // million rows kept the window's thread two seconds.
  if (ATopLeft == ABottomRight)
    QAbstractItemView::dataChanged(ATopLeft, ABottomRight, ARoles);
  else
    viewport()->update();
}

void TRowGridView::reset() {
  // After a model reset the row and column counts may be anything, so the layout is recomputed.
  QAbstractItemView::reset();
  Changed();
}

}  // namespace tessary
