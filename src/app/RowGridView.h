// A grid of rows of one height with a header of columns: a table view that
// keeps nothing for each row. Qt's table view keeps an entry per row in its
// row header and goes over all of them whenever rows come or go, which costs
// the window's thread a tenth of a second and more for a list of ten million
// rows; here a row's place is its number times the row height, whatever the
// number of rows.
#pragma once

#include <QAbstractItemView>
#include <cstdint>

class QHeaderView;

namespace tessary {

class TRowGridView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit TRowGridView(QWidget* AParent = nullptr);
  ~TRowGridView() override;

  void setModel(QAbstractItemModel* AModel) override;

  // The column header.
  QHeaderView* horizontalHeader() const { return FHeader; }
  int columnWidth(int AColumn) const;
  void setColumnWidth(int AColumn, int AWidth);
  // Every row's height in pixels, its grid line included.
  int RowHeight() const { return FRowHeight; }
  void SetRowHeight(int AHeight);
  // Grid lines right of each cell and below it (one pixel of the cell's room).
  void setShowGrid(bool AShow);
  // Makes ARow the current row and the only one selected, and shows it.
  void selectRow(int ARow);
  // The last column takes the width the others leave of the viewport.
  void SetFillsWidth(bool AFills);
  // The row under viewport height AY; -1 for none.
  int rowAt(int AY) const;

  QRect visualRect(const QModelIndex& AIndex) const override;
  void scrollTo(const QModelIndex& AIndex, ScrollHint AHint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& APoint) const override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction ACursorAction, Qt::KeyboardModifiers AModifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& ARect, QItemSelectionModel::SelectionFlags ACommand) override;
  QRegion visualRegionForSelection(const QItemSelection& ASelection) const override;
  void paintEvent(QPaintEvent* AEvent) override;
  void updateGeometries() override;
  void scrollContentsBy(int ADx, int ADy) override;
  void rowsInserted(const QModelIndex& AParent, int AStart, int AEnd) override;
  void dataChanged(const QModelIndex& ATopLeft, const QModelIndex& ABottomRight,
                   const QList<int>& ARoles = QList<int>()) override;

 private:
  int RowCount() const;
  int ColumnCount() const;
  // The row at viewport height AY, whether or not there is one.
  int64_t RowOf(int AY) const;
  // Rows that the viewport shows whole; at least one.
  int RowsInView() const;
  // Viewport height of the top of ARow, kept within what a QRect can hold.
  int RowTop(int ARow) const;
  void Changed();

  QHeaderView* FHeader;
  int FRowHeight = 20;
  bool FShowGrid = true;
  bool FFillsWidth = false;
  bool FInGeometries = false;
};

}  // namespace tessary
