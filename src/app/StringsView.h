// TStringsView: an owner-drawn view of a line list (TLineSource) that lays out
// and paints only the visible items, so that a file of any number of lines opens
// at once. The rules live in TStringsViewCore; this widget measures with the
// font, paints with QPainter and turns Qt input into the core's commands.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <functional>
#include <optional>

#include "app/StringsViewCore.h"

class QPainter;
class QScrollBar;

namespace tessary {

class TStringsView : public QAbstractScrollArea, private TSVHost, private TSVMeasurer {
  Q_OBJECT

 public:
  using TDrawItemEvent =
      std::function<void(QPainter& APainter, const TSVRect& ARect, int& AHeight, int& AWidth,
                         const TSVFormatArray& AFormat, int AIndex, int AStartIndex,
                         const TSVStringsArray& ALines, TOwnerDrawState AState)>;
  using TDrawLabelEvent = std::function<void(QPainter& APainter, int AIndex, const TSVRect& ARect,
                                             const TSVLabelInfo& ALabel)>;

  explicit TStringsView(QWidget* AParent = nullptr);
  ~TStringsView() override;

  // The rules and state; every property of the view is there too.
  TStringsViewCore& Core() { return FCore; }
  const TStringsViewCore& Core() const { return FCore; }

  // Replace the default painters.
  TDrawItemEvent OnDrawItem;
  TDrawLabelEvent OnDrawLabel;
  void SetOnFormatItem(TStringsViewCore::TFormatItemEvent AEvent);
  void SetOnWrapItem(TStringsViewCore::TWrapLinesEvent AEvent);

  // The most used properties, as on the core.
  TLineSource* Items() const { return FCore.Items(); }
  void SetItems(TLineSource* AItems) { FCore.SetItems(AItems); }
  void ItemsUpdated() { FCore.ItemsUpdated(); }
  void ReDraw() { FCore.ReDraw(); }
  bool WordWrap() const { return FCore.WordWrap(); }
  void SetWordWrap(bool AValue) { FCore.SetWordWrap(AValue); }
  TAlignment Alignment() const { return FCore.Alignment(); }
  void SetAlignment(TAlignment AValue) { FCore.SetAlignment(AValue); }
  int TopIndex() const { return FCore.TopIndex(); }
  void SetTopIndex(int AValue) { FCore.SetTopIndex(AValue); }
  int LastIndex() const { return FCore.LastIndex(); }
  bool LastComplete() const { return FCore.LastComplete(); }
  int ItemIndex() const { return FCore.ItemIndex(); }
  void SetItemIndex(int AValue) { FCore.SetItemIndex(AValue); }
  int CharHeight() const { return FCore.CharHeight(); }
  void SetCharHeight(int AValue) { FCore.SetCharHeight(AValue); }
  int CharWidth() const { return FCore.CharWidth(); }
  void ApplyFontSizes(const TSVFontsArray& AFonts) { FCore.ApplyFontSizes(AFonts); }
  // Fonts given as objects take their name, size and style.
  void ApplyFontSizes(const QList<QFont>& AFonts);

  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle AValue);
  // Background of the view: the palette's window colour until one is set.
  QColor Color() const { return FColor.value_or(palette().color(QPalette::Base)); }
  void SetColor(const QColor& AValue);

  // The defaults that run when OnDrawItem and OnDrawLabel are not set.
  void DefaultDrawItem(QPainter& APainter, const TSVRect& ARect, int& AHeight, int& AWidth,
                       const TSVFormatArray& AFormat, int AStartIndex,
                       const TSVStringsArray& ALines, TOwnerDrawState AState);
  void DefaultDrawLabel(QPainter& APainter, const TSVRect& ARect, const TSVLabelInfo& ALabel);

  // The control font changed by AFontInfo: empty members keep its values.
  QFont ApplyFontInfo(const TSVFontInfo& AFontInfo) const;
  // A colour value 0x00BBGGRR, or a system colour, as Qt's colour.
  QColor ColorToRGB(TColor AColor) const;

 signals:
  // The current item or its selected state changed.
  void ItemChanged();
  // One item entered or left the selection.
  void ItemSelection(bool ASelected, int AIndex);
  void TopIndexChanged();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void scrollContentsBy(int ADx, int ADy) override;

 private:
  // TSVHost
  bool Enabled() const override;
  void Invalidate() override;
  void InvalidateRect(const TSVRect& ARect) override;
  void ScrollContents(int ADx, int ADy, const TSVRect& AClip) override;
  void ScrollRangesChanged() override;
  void ScrollPositionsChanged() override;
  void UpdateHorzRange();
  // TSVMeasurer
  TSVCharMetrics CharMetrics(const TSVFontInfo& AFont) override;
  int FontHeight(const TSVFontInfo& AFont) override;
  int TextWidth(const TSVFontInfo& AFont, std::u16string_view AText) override;

  const QFontMetrics& MetricsOf(const TSVFontInfo& AFont);
  void PaintRect(QPainter& APainter, const QRect& AUpdate);
  void PaintLabel(QPainter& APainter, int AIndex, const TSVRect& ARect, const TSVLabelInfo& ALabel);
  void VertScrollAction(int AAction);
  void HorzScrollAction(int AAction);
  struct TBarCommands;
  void ScrollAction(QScrollBar* ABar, int AAction, const TBarCommands& ACommands);

  TStringsViewCore FCore;
  TBorderStyle FBorderStyle = bsSingle;
  std::optional<QColor> FColor;
  // Metrics of the control font and of the last run font measured.
  std::optional<QFontMetrics> FControlMetrics;
  std::optional<TSVFontInfo> FMetricsFont;
  std::optional<QFontMetrics> FMetrics;
};

}  // namespace tessary
