/*
 * A Qt scroll area that hosts a TStringsViewCore, which holds the list state: items, top index,
 * left offset, selection and the screen of laid-out items. The view serves the core as both
 * measurer, answering font metric questions, and host, carrying out repaints, pixel scrolls and
 * scroll range updates, while it turns Qt key, mouse, wheel and scroll bar actions into core
 * calls. Vertical bar positions are item indexes and horizontal ones the core's left offset, and
 * after each bar action the slider is put back where the core says. Painting walks the core's
 * screen under its format lock, drawing items, an optional labels column and the focus rectangle;
 * font metrics are cached per font and dropped on a font change.
 */
#include "app/StringsView.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <mutex>

#include "settings/Font.h"

namespace tessary {

namespace {

QRect ToQRect(const TSVRect& ARect) {
  return QRect(ARect.Left, ARect.Top, ARect.Width(), ARect.Height());
}

// Only Ctrl and Shift are passed on; Alt and other modifiers are dropped.
TSVShiftState ShiftStateOf(Qt::KeyboardModifiers AModifiers) {
  return TSVShiftState{(AModifiers & Qt::ControlModifier) != 0,
                       (AModifiers & Qt::ShiftModifier) != 0};
}

// Only paging, Home, End and the arrows are mapped; every other key becomes svkOther.
TSVKey KeyOf(int AKey) {
  switch (AKey) {
    case Qt::Key_PageUp:
      return svkPrior;
    case Qt::Key_PageDown:
      return svkNext;
    case Qt::Key_End:
      return svkEnd;
    case Qt::Key_Home:
      return svkHome;
    case Qt::Key_Left:
      return svkLeft;
    case Qt::Key_Up:
      return svkUp;
    case Qt::Key_Right:
      return svkRight;
    case Qt::Key_Down:
      return svkDown;
    default:
      return svkOther;
  }
}

}  // namespace

// The view is passed to the core as both its measurer and its host, so the core calls back into
// this widget.
TStringsView::TStringsView(QWidget* AParent)
    : QAbstractScrollArea(AParent),
      FCore(static_cast<TSVMeasurer&>(*this), static_cast<TSVHost*>(this)) {
  setFocusPolicy(Qt::StrongFocus);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  // The horizontal bar starts hidden; ScrollRangesChanged shows it when the core allows sideways
  // scrolling.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // paintEvent fills the whole update rectangle itself, so Qt need not clear it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // The core's callbacks are turned into this widget's signals.
  FCore.OnItemChanged = [this] { emit ItemChanged(); };
  FCore.OnItemSelection = [this](bool ASelected, int AIndex) {
    emit ItemSelection(ASelected, AIndex);
  };
  FCore.OnTopIndexChanged = [this] { emit TopIndexChanged(); };
  // actionTriggered comes with the slider already moved by the action but before its value is
  // applied, which lets ScrollAction put it back.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &TStringsView::VertScrollAction);
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
          &TStringsView::HorzScrollAction);
  // The core needs the metrics of the current font before the first ranges are set.
  FCore.FontMetricsFromFont();
  ScrollRangesChanged();
}

// The list is never owned; nothing to free but what the members hold.
TStringsView::~TStringsView() = default;

void TStringsView::SetOnFormatItem(TStringsViewCore::TFormatItemEvent AEvent) {
  FCore.OnFormatItem = std::move(AEvent);
}

void TStringsView::SetOnWrapItem(TStringsViewCore::TWrapLinesEvent AEvent) {
  FCore.OnWrapItem = std::move(AEvent);
}

void TStringsView::ApplyFontSizes(const QList<QFont>& AFonts) {
  TSVFontsArray fonts;
  for (const QFont& f : AFonts) {
    TSVFontInfo info;
    info.FontName = f.family().toStdU16String();
    // A font sized in pixels reports a point size of -1 and is stored as 0, which ApplyFontInfo
    // reads as keeping the widget's size.
    info.FontSize = f.pointSize() > 0 ? f.pointSize() : 0;
    info.FontStyle =
        static_cast<uint8_t>((f.bold() ? fsBold : 0) | (f.italic() ? fsItalic : 0) |
                             (f.underline() ? fsUnderline : 0) | (f.strikeOut() ? fsStrikeOut : 0));
    fonts.push_back(std::move(info));
  }
  FCore.ApplyFontSizes(fonts);
}

void TStringsView::SetBorderStyle(TBorderStyle AValue) {
  if (AValue == FBorderStyle) return;
  FBorderStyle = AValue;
  // bsSingle gives a sunken panel; any other style gives no frame.
  setFrameStyle(AValue == bsSingle ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
}

void TStringsView::SetColor(const QColor& AValue) {
  // The colour fills the background of the viewport, the labels and unselected items.
  FColor = AValue;
  viewport()->update();
}

// ---- fonts and colours ---------------------------------------------------------------

QFont TStringsView::ApplyFontInfo(const TSVFontInfo& AFontInfo) const {
  // Starts from the widget's font: an empty name, a size of 0 or a style of 0 keep the widget's
  // values. A nonzero style sets all four flags, so bold alone also turns off an italic the widget
  // font had.
  QFont f = font();
  if (!AFontInfo.FontName.empty()) f.setFamily(QStringView(AFontInfo.FontName).toString());
  if (AFontInfo.FontSize > 0) f.setPointSize(AFontInfo.FontSize);
  if (AFontInfo.FontStyle != 0) {
    f.setBold(AFontInfo.FontStyle & fsBold);
    f.setItalic(AFontInfo.FontStyle & fsItalic);
    f.setUnderline(AFontInfo.FontStyle & fsUnderline);
    f.setStrikeOut(AFontInfo.FontStyle & fsStrikeOut);
  }
  return f;
}

QColor TStringsView::ColorToRGB(TColor AColor) const {
  // A nonnegative colour holds red in the low byte, then green, then blue: 0x0000FF gives (255, 0,
  // 0).
  if (AColor >= 0) return QColor(AColor & 0xFF, (AColor >> 8) & 0xFF, (AColor >> 16) & 0xFF);
  // System colours: the low byte is the system colour index.
  const QPalette& pal = palette();
  switch (AColor & 0xFF) {
    case 5:  // window
      return pal.color(QPalette::Base);
    case 11:  // inactive border
    case 15:  // button face
      return pal.color(QPalette::Button);
    case 13:  // highlight
      return pal.color(QPalette::Highlight);
    case 14:  // highlight text
      return pal.color(QPalette::HighlightedText);
    case 17:  // grey text
      return pal.color(QPalette::Disabled, QPalette::Text);
    case 18:  // button text
      return pal.color(QPalette::ButtonText);
    default:  // window text and the rest
      return pal.color(QPalette::Text);
  }
}

const QFontMetrics& TStringsView::MetricsOf(const TSVFontInfo& AFont) {
  // A default TSVFontInfo means the widget's own font, cached on its own so it survives requests
  // for other fonts.
  if (AFont == TSVFontInfo{}) {
    if (!FControlMetrics) FControlMetrics.emplace(font());
    return *FControlMetrics;
  }
  // Other fonts share one cached entry, rebuilt when a different font is asked for; the returned
  // reference holds only until then.
  if (!FMetrics || *FMetricsFont != AFont) {
    FMetrics.emplace(ApplyFontInfo(AFont));
    FMetricsFont = AFont;
  }
  return *FMetrics;
}

TSVCharMetrics TStringsView::CharMetrics(const TSVFontInfo& AFont) {
  const QFontMetrics& fm = MetricsOf(AFont);
  // Rows are spaced by the font's line spacing, and the width of '0' is the character width unit.
  return TSVCharMetrics{fm.lineSpacing(), fm.horizontalAdvance(QLatin1Char('0'))};
}

int TStringsView::FontHeight(const TSVFontInfo& AFont) { return MetricsOf(AFont).height(); }

int TStringsView::TextWidth(const TSVFontInfo& AFont, std::u16string_view AText) {
  return MetricsOf(AFont).horizontalAdvance(QStringView(AText).toString());
}

// ---- host ------------------------------------------------------------------------------

bool TStringsView::Enabled() const { return isEnabled(); }

void TStringsView::Invalidate() { viewport()->update(); }

void TStringsView::InvalidateRect(const TSVRect& ARect) { viewport()->update(ToQRect(ARect)); }

void TStringsView::ScrollContents(int ADx, int ADy, const TSVRect& AClip) {
  // Pixels inside AClip move by the given amounts and Qt repaints the strip left uncovered.
  viewport()->scroll(ADx, ADy, ToQRect(AClip));
  // A sideways move shifts the focus rectangle with the text; draw it anew.
  if (ADx != 0 && hasFocus() && FCore.EnableSelect()) {
    viewport()->update(ToQRect(FCore.ItemRect(FCore.ItemIndex())));
  }
}

void TStringsView::ScrollRangesChanged() {
  // Positions are whole items, so the bar needs no scaling: the largest
  // position shows the last page.
  QScrollBar* v = verticalScrollBar();
  // With no items the range is 0; otherwise it reaches the core's last top index.
  v->setRange(0, FCore.Items() ? FCore.LastTop() : 0);
  v->setPageStep(std::max(FCore.MaxLines(), 1));
  v->setSingleStep(1);
  const Qt::ScrollBarPolicy policy =
      FCore.HorzScrollAllowed() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  // The policy is set only when it differs, because each change resizes the viewport and lays it
  // out again.
  if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
  // A position set while a range was still the old one was cut to it.
  ScrollPositionsChanged();
}

// The range follows the lines on the screen; it never cuts the position the
// core holds.
void TStringsView::UpdateHorzRange() {
  if (FCore.HorzScrollAllowed()) {
    QScrollBar* h = horizontalScrollBar();
    // Taking the larger with the current offset keeps the core's position within the range, so
    // setValue cannot cut it.
    h->setRange(0, std::max(FCore.MaxLeftOffset(), FCore.LeftOffset()));
    h->setPageStep(std::max(FCore.MaxChars(), 1));
    h->setSingleStep(1);
  }
}

void TStringsView::ScrollPositionsChanged() {
  // The range is brought up to date first, because setValue clamps to the range it finds.
  UpdateHorzRange();
  verticalScrollBar()->setValue(FCore.TopIndex());
  if (FCore.HorzScrollAllowed()) horizontalScrollBar()->setValue(FCore.LeftOffset());
}

// The core moves the contents itself; the scroll area must not repaint them all.
void TStringsView::scrollContentsBy(int, int) {}

// What one scroll bar's actions do, in the order of QAbstractSlider's actions
// from SliderSingleStepAdd to SliderToMaximum.
struct TStringsView::TBarCommands {
  // Indexed by the action minus SliderSingleStepAdd.
  void (TStringsViewCore::*Command[6])();
  // Takes the dragged slider position.
  void (TStringsViewCore::*Move)(int);
  // Reads back the core's position, where the slider is put afterwards.
  int (TStringsViewCore::*Position)() const;

  static const TBarCommands Vert, Horz;
};

// Adding steps down or a page down, subtracting steps up, and the minimum and maximum go to the
// top and bottom.
const TStringsView::TBarCommands TStringsView::TBarCommands::Vert{
    {&TStringsViewCore::LineDown, &TStringsViewCore::LineUp, &TStringsViewCore::PageDown,
     &TStringsViewCore::PageUp, &TStringsViewCore::GoTop, &TStringsViewCore::GoBottom},
    &TStringsViewCore::ScrollToTop,
    &TStringsViewCore::TopIndex};

// The horizontal bar in the same order: right, left, page right, page left, leftmost, rightmost.
const TStringsView::TBarCommands TStringsView::TBarCommands::Horz{
    {&TStringsViewCore::CharRight, &TStringsViewCore::CharLeft, &TStringsViewCore::PageRight,
     &TStringsViewCore::PageLeft, &TStringsViewCore::GoLeft, &TStringsViewCore::GoRight},
    &TStringsViewCore::SetLeftOffset,
    &TStringsViewCore::LeftOffset};

void TStringsView::VertScrollAction(int AAction) {
  ScrollAction(verticalScrollBar(), AAction, TBarCommands::Vert);
}

void TStringsView::HorzScrollAction(int AAction) {
  ScrollAction(horizontalScrollBar(), AAction, TBarCommands::Horz);
}

// The bar moves by whole items or digit widths as the core decides, so its
// slider is put back where the core says afterwards.
void TStringsView::ScrollAction(QScrollBar* ABar, int AAction, const TBarCommands& ACommands) {
  // The slider position is read before the core moves, as the drag position a SliderMove asks for.
  const int position = ABar->sliderPosition();
  // With no items, or a viewport lower than one row, no command runs, yet the slider is still put
  // back, so the bar cannot drift from the core.
  if (FCore.HasItems() && FCore.ClientHeight() >= FCore.CharHeight()) {
    if (AAction == QAbstractSlider::SliderMove) {
      (FCore.*ACommands.Move)(position);
    } else if (AAction >= QAbstractSlider::SliderSingleStepAdd &&
               AAction <= QAbstractSlider::SliderToMaximum) {
      (FCore.*ACommands.Command[AAction - QAbstractSlider::SliderSingleStepAdd])();
    }
  }
  ABar->setSliderPosition((FCore.*ACommands.Position)());
}

// ---- events -----------------------------------------------------------------------------

void TStringsView::resizeEvent(QResizeEvent* AEvent) {
  // The base class runs first so the viewport already has its new size when the core is told.
  QAbstractScrollArea::resizeEvent(AEvent);
  FCore.Resize(viewport()->width(), viewport()->height());
}

void TStringsView::changeEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::FontChange) {
    // All three caches go before the core measures again, or it would get the old font's metrics.
    FControlMetrics.reset();
    FMetrics.reset();
    FMetricsFont.reset();
    FCore.FontMetricsFromFont();
  }
  if (AEvent->type() == QEvent::EnabledChange || AEvent->type() == QEvent::PaletteChange) {
    // Enabled state and palette change the colours DefaultDrawItem picks.
    viewport()->update();
  }
  QAbstractScrollArea::changeEvent(AEvent);
}

void TStringsView::focusInEvent(QFocusEvent* AEvent) {
  QAbstractScrollArea::focusInEvent(AEvent);
  // Focus decides the focus rectangle and the colours of selected items, so the view repaints on
  // gaining it.
  viewport()->update();
}

void TStringsView::focusOutEvent(QFocusEvent* AEvent) {
  QAbstractScrollArea::focusOutEvent(AEvent);
  // Losing focus turns selected items to the unfocused colours and removes the focus rectangle.
  viewport()->update();
}

void TStringsView::keyPressEvent(QKeyEvent* AEvent) {
  // A modifier pressed alone maps to no key and is left to the parent.
  if (FCore.KeyDown(KeyOf(AEvent->key()), ShiftStateOf(AEvent->modifiers()))) {
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

// The view answers the left button itself; other buttons go to the parent.
void TStringsView::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) {
    AEvent->ignore();
    return;
  }
  AEvent->accept();
  const QPoint p = AEvent->position().toPoint();
  // The position is in viewport coordinates, the same ones the core lays items out in.
  FCore.MouseDown(p.x(), p.y(), ShiftStateOf(AEvent->modifiers()));
}

void TStringsView::mouseMoveEvent(QMouseEvent* AEvent) {
  // Moves reach the core even with no button held, but are accepted only while the left button is
  // down.
  const bool left = (AEvent->buttons() & Qt::LeftButton) != 0;
  AEvent->setAccepted(left);
  const QPoint p = AEvent->position().toPoint();
  FCore.MouseMove(p.x(), p.y(), left, ShiftStateOf(AEvent->modifiers()));
}

void TStringsView::mouseReleaseEvent(QMouseEvent* AEvent) {
  // Nothing is done on release; only the left button's release is accepted.
  AEvent->setAccepted(AEvent->button() == Qt::LeftButton);
}

void TStringsView::wheelEvent(QWheelEvent* AEvent) {
  // One item per wheel message, whatever its size, and never a selection.
  FCore.WheelScroll(AEvent->angleDelta().y());
  AEvent->accept();
}

// ---- painting ----------------------------------------------------------------------------

void TStringsView::paintEvent(QPaintEvent* AEvent) {
  QPainter painter(viewport());
  const QRect update = AEvent->rect();
  // The whole update rectangle is filled first, since the viewport is marked opaque, and this fill
  // is all that shows when there are no items or less than one row of room.
  painter.fillRect(update, Color());
  if (!FCore.HasItems() || FCore.ClientHeight() < FCore.CharHeight()) return;
  // The core's format lock is held for the whole of PaintRect, so the formats and lines it reads
  // stay as they are meanwhile.
  std::lock_guard lock(FCore.FormatLock());
  PaintRect(painter, update);
}

void TStringsView::PaintRect(QPainter& APainter, const QRect& AUpdate) {
  const bool labels = FCore.HasLabels();
  const int labelsWidth = FCore.LabelsWidth();
  // The labels column is two pixels wider than the labels themselves, room for the separator.
  const QRect labelsClip(0, AUpdate.top(), labelsWidth + 2, AUpdate.height());
  if (labels) APainter.fillRect(labelsClip, Color());
  const QPen separator(palette().color(QPalette::Mid));
  const TSVScreen& screen = FCore.Screen();
  int bottom = 0;
  for (size_t k = 0; k < screen.size(); ++k) {
    const TSVScreenDrawInfo& item = screen[k];
    // A scroll by one row repaints a strip: the other rows keep their pixels
    // and are not measured or drawn again.
    if (!ToQRect(TSVRect{0, item.DrawRect.Top, FCore.ClientWidth(), item.DrawRect.Bottom})
             .intersects(AUpdate)) {
      bottom = item.DrawRect.Bottom;
      continue;
    }
    // Screen entry k is the item at TopIndex + k.
    const int index = FCore.TopIndex() + static_cast<int>(k);
    const TOwnerDrawState state = FCore.ItemState(index);
    APainter.save();
    APainter.setClipRect(AUpdate);
    int height = 0;
    int width = 0;
    // A set OnDrawItem replaces the default drawing; either reports the width drawn, which
    // NoteItemWidth hands to the core for the horizontal range.
    if (OnDrawItem) {
      OnDrawItem(APainter, item.DrawRect, height, width, item.DrawFormats, index, 0, item.DrawLines,
                 state);
    } else {
      DefaultDrawItem(APainter, item.DrawRect, height, width, item.DrawFormats, 0, item.DrawLines,
                      state);
    }
    APainter.restore();
    FCore.NoteItemWidth(index, width);
    if (labels) {
      APainter.save();
      APainter.setClipRect(labelsClip);
      const TSVRect labelRect{0, item.DrawRect.Top, labelsWidth, item.DrawRect.Bottom};
      if (!item.DrawLabel.Text.empty()) PaintLabel(APainter, index, labelRect, item.DrawLabel);
      APainter.setPen(separator);
      // The separator runs two pixels left of the labels' right edge, down each drawn item.
      APainter.drawLine(labelsWidth - 2, labelRect.Top, labelsWidth - 2, labelRect.Bottom - 1);
      APainter.restore();
    }
    bottom = item.DrawRect.Bottom;
  }
  const int clientHeight = FCore.ClientHeight();
  // Below the last item the rest of the room is filled, the separator continued so it runs to the
  // bottom.
  if (bottom < clientHeight) {
    const int left = labels ? labelsWidth + 2 : 0;
    APainter.fillRect(QRect(left, bottom, FCore.ClientWidth() - left, clientHeight - bottom),
                      Color());
    if (labels) {
      APainter.setPen(separator);
      APainter.drawLine(labelsWidth - 2, bottom, labelsWidth - 2, clientHeight - 1);
    }
  }
  // Painting has measured the lines it drew. Only the range: a new bar policy
  // would resize the viewport and lay out again inside the paint.
  UpdateHorzRange();
  // The dotted focus rectangle is drawn last, over the item, only with focus, selection enabled
  // and the current item on screen; it is shrunk by a pixel so it fits inside the item's
  // rectangle.
  const int current = FCore.ItemIndex();
  if (hasFocus() && FCore.EnableSelect() && FCore.ItemInScreen(current)) {
    const QRect r = ToQRect(FCore.ItemRect(current));
    APainter.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
    APainter.setBrush(Qt::NoBrush);
    APainter.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

void TStringsView::PaintLabel(QPainter& APainter, int AIndex, const TSVRect& ARect,
                              const TSVLabelInfo& ALabel) {
  // The label's background is cleared and the widget's font and text colour set before either
  // drawer runs.
  APainter.fillRect(ToQRect(ARect), Color());
  APainter.setFont(font());
  APainter.setPen(palette().color(QPalette::Text));
  if (OnDrawLabel) {
    OnDrawLabel(APainter, AIndex, ARect, ALabel);
  } else {
    DefaultDrawLabel(APainter, ARect, ALabel);
  }
}

void TStringsView::DefaultDrawItem(QPainter& APainter, const TSVRect& ARect, int& AHeight,
                                   int& AWidth, const TSVFormatArray& AFormat, int /*AStartIndex*/,
                                   const TSVStringsArray& ALines, TOwnerDrawState AState) {
  // Disabled items get disabled text; selected ones get highlight colours with focus, and the
  // button colour behind normal text without it.
  const QPalette& pal = palette();
  const QColor fontColor = pal.color(QPalette::Text);
  QColor text = fontColor;
  QColor back = Color();
  if (AState & odDisabled) {
    text = pal.color(QPalette::Disabled, QPalette::Text);
  } else if (AState & odSelected) {
    if (hasFocus()) {
      text = pal.color(QPalette::HighlightedText);
      back = pal.color(QPalette::Highlight);
    } else {
      text = pal.color(QPalette::Text);
      back = pal.color(QPalette::Button);
    }
  }
  const QRect rect = ToQRect(ARect);
  APainter.fillRect(rect, back);
  APainter.save();
  APainter.setClipRect(rect, Qt::IntersectClip);
  int width = 0;
  // The core splits the lines into placed segments, setting AHeight and the width drawn, which is
  // added to AWidth.
  const std::vector<TSVSegment> segments =
      FCore.DefaultItemSegments(ARect, AFormat, ALines, AHeight, width);
  AWidth += width;
  for (const TSVSegment& s : segments) {
    QColor color = text;
    QFont f = font();
    // A negative RunIndex is plain text in the widget's font and colour; otherwise the run's font
    // and colour apply, colour 0 meaning the widget's text colour.
    if (s.RunIndex >= 0) {
      const TSVFontInfo& info = AFormat[s.RunIndex].FontInfo;
      f = ApplyFontInfo(info);
      color = info.FontColor != 0 ? ColorToRGB(info.FontColor) : fontColor;
      // In a selected item a run's colour is XORed with the selected text colour: a red run (255,
      // 0, 0) on white highlighted text (255, 255, 255) becomes (0, 255, 255).
      if (AState & odSelected) {
        color = QColor(color.red() ^ text.red(), color.green() ^ text.green(),
                       color.blue() ^ text.blue());
      }
    }
    APainter.setFont(f);
    APainter.setPen(color);
    // drawText takes a baseline, so the segment's top is moved down by the font's ascent.
    APainter.drawText(s.Left, s.Top + QFontMetrics(f).ascent(), QStringView(s.Text).toString());
  }
  APainter.restore();
}

void TStringsView::DefaultDrawLabel(QPainter& APainter, const TSVRect& ARect,
                                    const TSVLabelInfo& ALabel) {
  // The top is adjusted for the height of the painter's current font, the widget font PaintLabel
  // set, before the label's own font applies.
  const int top = FCore.AdjustRectTop(QFontMetrics(APainter.font()).height(), ARect.Top);
  APainter.save();
  APainter.setFont(ApplyFontInfo(ALabel.FontInfo));
  APainter.setPen(ALabel.FontInfo.FontColor != 0 ? ColorToRGB(ALabel.FontInfo.FontColor)
                                                 : palette().color(QPalette::Text));
  int align = Qt::AlignLeft;
  // Any alignment other than right or centre draws left aligned.
  if (ALabel.Alignment == taRightJustify) align = Qt::AlignRight;
  if (ALabel.Alignment == taCenter) align = Qt::AlignHCenter;
  APainter.drawText(QRect(ARect.Left, top, ARect.Width(), ARect.Bottom - top),
                    align | Qt::AlignTop | Qt::TextSingleLine, QStringView(ALabel.Text).toString());
  APainter.restore();
}

}  // namespace tessary
