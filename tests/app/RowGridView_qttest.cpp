// The row grid, offscreen, with models of a few rows and of tens of millions,
// driven by keys and clicks.
#include <gtest/gtest.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <cstdint>

#include "app/RowGridView.h"

namespace tessary {
namespace {

// Rows of two columns or as many as asked, made when asked: "r<row> c<column>".
class TCountedRows : public QAbstractTableModel {
 public:
  explicit TCountedRows(int ARows, int AColumns = 2) : FRows(ARows), FColumns(AColumns) {}
  int rowCount(const QModelIndex& AParent = {}) const override {
    return AParent.isValid() ? 0 : FRows;
  }
  int columnCount(const QModelIndex& AParent = {}) const override {
    return AParent.isValid() ? 0 : FColumns;
  }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    if (ARole != Qt::DisplayRole) return {};
    return QStringLiteral("r%1 c%2").arg(AIndex.row()).arg(AIndex.column());
  }
  QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = {}) const override {
    ++IndexCalls;
    return QAbstractTableModel::index(ARow, AColumn, AParent);
  }
  void ChangeAll() { emit dataChanged(index(0, 0), index(FRows - 1, 1)); }
  void Append(int ARows) {
    beginInsertRows({}, FRows, FRows + ARows - 1);
    FRows += ARows;
    endInsertRows();
  }

  mutable int64_t IndexCalls = 0;

 private:
  int FRows;
  int FColumns;
};

class RowGridView : public ::testing::Test {
 protected:
  void Show(int ARows, int AColumns = 2) {
    model_ = std::make_unique<TCountedRows>(ARows, AColumns);
    grid_ = std::make_unique<TRowGridView>();
    grid_->SetRowHeight(20);
    grid_->setModel(model_.get());
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ContiguousSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->resize(300, 230);
    grid_->setColumnWidth(0, 100);
    grid_->setColumnWidth(1, 150);
    grid_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(grid_.get()));
    grid_->setFocus();
    grid_->setCurrentIndex(model_->index(0, 0));
  }
  int Current() const { return grid_->currentIndex().row(); }
  // The selected rows, first and last; {-1, -1} for none.
  std::pair<int, int> Selected() const {
    const QItemSelection s = grid_->selectionModel()->selection();
    if (s.isEmpty()) return {-1, -1};
    int top = s.first().top(), bottom = s.first().bottom();
    for (const QItemSelectionRange& r : s) {
      top = std::min(top, r.top());
      bottom = std::max(bottom, r.bottom());
    }
    return {top, bottom};
  }
  // The current row is on screen, and found again under its own place.
  void ExpectCurrentShown() const {
    const QRect cell = grid_->visualRect(grid_->currentIndex());
    EXPECT_TRUE(grid_->viewport()->rect().contains(cell)) << Current();
    EXPECT_EQ(grid_->indexAt(cell.center()), grid_->currentIndex());
  }
  void Key(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = {}) {
    QTest::keyClick(grid_.get(), AKey, AModifiers);
  }

  std::unique_ptr<TCountedRows> model_;
  std::unique_ptr<TRowGridView> grid_;
};

// Keys move and select through every row of a model of fifty million rows:
// each row has its place, at the end as at the start.
TEST_F(RowGridView, KeysReachEveryRowOfAHugeModel) {
  constexpr int kRows = 50'000'000;
  Show(kRows);
  const int inView = grid_->viewport()->height() / 20;
  ASSERT_GT(inView, 3);

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int current;
    std::pair<int, int> selected;
  };
  const Step steps[] = {
      {Qt::Key_End, Qt::ControlModifier, kRows - 1, {kRows - 1, kRows - 1}},
      {Qt::Key_Up, Qt::ShiftModifier, kRows - 2, {kRows - 2, kRows - 1}},
      {Qt::Key_PageUp, Qt::ShiftModifier, kRows - 2 - inView, {kRows - 2 - inView, kRows - 1}},
      {Qt::Key_Down, {}, kRows - 1 - inView, {kRows - 1 - inView, kRows - 1 - inView}},
      {Qt::Key_Home, Qt::ControlModifier, 0, {0, 0}},
      {Qt::Key_PageDown, {}, inView, {inView, inView}},
  };
  for (const Step& s : steps) {
    Key(s.key, s.modifiers);
    EXPECT_EQ(Current(), s.current) << s.key;
    EXPECT_EQ(Selected(), s.selected) << s.key;
    ExpectCurrentShown();
  }

  // The scroll bar spans the rows: at its end the last row is the last shown.
  grid_->verticalScrollBar()->setValue(grid_->verticalScrollBar()->maximum());
  const QRect last = grid_->visualRect(model_->index(kRows - 1, 0));
  EXPECT_TRUE(grid_->viewport()->rect().contains(last));
  EXPECT_GT(last.bottom() + 20, grid_->viewport()->height() - 1);
}

// A click selects the row under it, wherever the grid is scrolled, and a
// drag the rows it goes over; below the last row there is no row.
TEST_F(RowGridView, ClicksAndDragsSelectTheRowsUnderThem) {
  Show(30'000'000);
  grid_->verticalScrollBar()->setValue(25'000'000);
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, {}, QPoint(50, 2 * 20 + 5));
  EXPECT_EQ(Current(), 25'000'002);
  EXPECT_EQ(Selected(), std::make_pair(25'000'002, 25'000'002));
  QTest::mouseClick(grid_->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(200, 4 * 20 + 5));
  EXPECT_EQ(Selected(), std::make_pair(25'000'002, 25'000'004));

  Show(4);
  EXPECT_FALSE(grid_->indexAt(QPoint(50, 4 * 20 + 5)).isValid());
  const QPoint from = grid_->visualRect(model_->index(1, 0)).center();
  const QPoint to = grid_->visualRect(model_->index(3, 1)).center();
  QTest::mousePress(grid_->viewport(), Qt::LeftButton, {}, from);
  QMouseEvent move(QEvent::MouseMove, to, grid_->viewport()->mapToGlobal(to), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid_->viewport(), &move);
  QTest::mouseRelease(grid_->viewport(), Qt::LeftButton, {}, to);
  EXPECT_EQ(Selected(), std::make_pair(1, 3));
  EXPECT_EQ(Current(), 3);
}

// Rows added at the end are there at once, however many.
TEST_F(RowGridView, AddedRowsCanBeReachedAtOnce) {
  Show(10);
  model_->Append(20'000'000);
  EXPECT_EQ(grid_->verticalScrollBar()->maximum(), 20'000'010 - grid_->viewport()->height() / 20);
  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Current(), 20'000'009);
  ExpectCurrentShown();
}

// A change of every cell, a resort for example, costs the grid the rows it
// shows, not the rows it has.
TEST_F(RowGridView, ChangeOfAllRowsRepaintsWhatIsShown) {
  Show(50'000'000);
  QApplication::processEvents();
  model_->IndexCalls = 0;
  model_->ChangeAll();
  QApplication::processEvents();     // the repaint
  EXPECT_GT(model_->IndexCalls, 0);  // the rows shown were painted again
  EXPECT_LT(model_->IndexCalls, 1000);
}

// The header stands above the rows and moves with them sideways; the column
// of the current cell is brought into view.
TEST_F(RowGridView, HeaderFollowsTheColumns) {
  Show(100);
  grid_->setColumnWidth(1, 600);
  QApplication::processEvents();
  const QRect header = grid_->horizontalHeader()->geometry();
  EXPECT_EQ(header.bottom() + 1, grid_->viewport()->geometry().top());
  EXPECT_EQ(header.width(), grid_->viewport()->width());
  EXPECT_EQ(grid_->horizontalScrollBar()->maximum(), 700 - grid_->viewport()->width());

  Key(Qt::Key_End);  // the last column of the row
  EXPECT_EQ(grid_->currentIndex().column(), 1);
  EXPECT_EQ(Current(), 0);
  const int shown = grid_->horizontalScrollBar()->value();
  EXPECT_GT(shown, 0);
  EXPECT_EQ(grid_->horizontalHeader()->offset(), shown);
  EXPECT_EQ(grid_->visualRect(grid_->currentIndex()).left(), 100 - shown);
  Key(Qt::Key_Home);
  EXPECT_EQ(grid_->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(grid_->horizontalHeader()->offset(), 0);
}

// A list of lines: one column as wide as the viewport, no header, and Home
// and End go to the first and last line.
TEST_F(RowGridView, OneColumnFillsTheWidthAndHomeAndEndGoToItsEnds) {
  Show(1'000'000, 1);
  grid_->horizontalHeader()->hide();
  grid_->SetFillsWidth(true);
  QApplication::processEvents();
  EXPECT_EQ(grid_->viewport()->geometry().top(), grid_->frameWidth());
  EXPECT_EQ(grid_->columnWidth(0), grid_->viewport()->width());
  EXPECT_EQ(grid_->horizontalScrollBar()->maximum(), 0);
  grid_->resize(500, 230);
  QApplication::processEvents();
  EXPECT_EQ(grid_->columnWidth(0), grid_->viewport()->width());
  Key(Qt::Key_End);
  EXPECT_EQ(Current(), 999'999);
  ExpectCurrentShown();
  Key(Qt::Key_Home);
  EXPECT_EQ(Current(), 0);
  ExpectCurrentShown();
}

// Selected rows are painted in the selection's colour, the others on the
// base colour, each row with its grid line below it.
TEST_F(RowGridView, PaintsSelectionAndGridLines) {
  Show(5);
  grid_->selectionModel()->select(QItemSelection(model_->index(1, 0), model_->index(2, 1)),
                                  QItemSelectionModel::ClearAndSelect);
  const QImage image = grid_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QColor highlight = grid_->palette().color(QPalette::Active, QPalette::Highlight);
  const QColor base = grid_->palette().color(QPalette::Active, QPalette::Base);
  auto at = [&](int x, int y) { return QColor(image.pixel(x, y)); };
  // Right of the text, inside the second column.
  const int x = 100 + 140;
  EXPECT_EQ(at(x, 1 * 20 + 10), highlight);
  EXPECT_EQ(at(x, 2 * 20 + 10), highlight);
  EXPECT_EQ(at(x, 0 * 20 + 10), base);
  EXPECT_EQ(at(x, 3 * 20 + 10), base);
  EXPECT_NE(at(x, 0 * 20 + 19), base);   // the line below row 0
  EXPECT_NE(at(99, 3 * 20 + 10), base);  // the line right of column 0
  EXPECT_EQ(at(x, 5 * 20 + 10), base);   // nothing below the last row
}

}  // namespace
}  // namespace tessary
