/*
 * Keeps a window over a line list: the top index, the laid-out items on screen (FScreen), a
 * sideways offset counted in characters, and a selection of item indices. Sizes come from the
 * TSVMeasurer, and repaint and scroll requests go out through the TSVHost, so nothing here paints.
 * Layout runs BuildScreen, then LayoutScreen, then LayoutItem, which formats and wraps each item;
 * widths are measured later, only when needed, by MeasureScreen through DefaultItemSegments. Key,
 * mouse and wheel input becomes either scrolling (ScrollToTop, SetLeftOffset) or selection
 * (SelectItem). LastTop caches its result for word wrap, and callers clear that cache by setting
 * FLastTop to -1 before a layout that may change it.
 */
#include "app/StringsViewCore.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tessary {

// Without a host the member FNoHost stands in, so each FHost call can skip a null check.
TStringsViewCore::TStringsViewCore(TSVMeasurer& AMeasurer, TSVHost* AHost)
    : FMeasurer(AMeasurer), FHost(AHost ? AHost : &FNoHost) {}

// ---- list -------------------------------------------------------------------------

void TStringsViewCore::SetItems(TLineSource* AItems) {
  FItems = AItems;
  if (!FItems) {
    // Nothing of the old layout is painted without a list; show the background.
    UpdateScrollBars();
    Invalidate();
    return;
  }
  // A new list starts at the top with no sideways offset, no current item, no anchor and no
  // selection; SetTop also fires OnTopIndexChanged.
  SetTop(0);
  FLeftOffset = 0;
  FItemIndex = -1;
  FExtendAncor = -1;
  ClearSelection();
  // With selection on, the first item becomes current without being selected.
  if (HasItems() && FEnableSelect) FItemIndex = 0;
  ReDraw();
  UpdateScrollBars();
}

void TStringsViewCore::ItemsUpdated() {
  if (!FItems) return;
  const int n = Count();
  // The last line of a list that is still counted reads as empty until the
  // next one is known, so a screen that showed it is laid out again.
  const bool lastLineShown = n != FLayoutCount && FLastIndex >= FLayoutCount - 1;
  // Texts may have changed with the count, so the cached last top is measured anew.
  FLastTop = -1;
  // A list that shrank moves the top back to its last page (BuildScreen).
  if (FLastIndex >= n || !FScreenFull || lastLineShown || FTopIndex > LastTop()) {
    BuildScreen();
    Invalidate();
  }
  UpdateScrollBars();
}

// ---- metrics and size ----------------------------------------------------------------

void TStringsViewCore::Resize(int AClientWidth, int AClientHeight) {
  // Negative sizes count as 0.
  FClientWidth = std::max(AClientWidth, 0);
  FClientHeight = std::max(AClientHeight, 0);
  FLastTop = -1;
  // The first resize before any metrics takes them from the control font.
  if (FCharHeight == 0) FontMetricsFromFont();
  // Maxima come first: LastTop, the scroll ranges and the layout all use FMaxLines and FMaxChars.
  UpdateMaxima();
  UpdateScrollRanges();
  BuildScreen();
}

void TStringsViewCore::UpdateMaxima() {
  // Only whole rows and characters count: a client height of 300 with rows of 16 gives 18; zero
  // metrics give 0.
  FMaxLines = FCharHeight > 0 ? FClientHeight / FCharHeight : 0;
  FMaxChars = FCharWidth > 0 ? FClientWidth / FCharWidth : 0;
}

// A default TSVFontInfo is measured as the control font, as in DefaultWrapItem.
void TStringsViewCore::FontMetricsFromFont() { ApplyFontMetrics({TSVFontInfo{}}); }

void TStringsViewCore::ApplyFontSizes(const TSVFontsArray& AFonts) { ApplyFontMetrics(AFonts); }

void TStringsViewCore::ApplyFontMetrics(const TSVFontsArray& AFonts) {
  // Metrics only grow: a row must hold every font the owner has asked for.
  int width = FCharWidth;
  int height = FCharHeight;
  for (const TSVFontInfo& font : AFonts) {
    const TSVCharMetrics m = FMeasurer.CharMetrics(font);
    width = std::max(width, m.Width);
    height = std::max(height, m.Height);
  }
  // Example: current metrics 8 by 16, and fonts measuring 9 by 14 give 9 by 16. The height goes
  // last through SetCharHeight so that its redraw sees the new width too.
  FCharWidth = width;
  UpdateMaxima();
  SetCharHeight(height);
}

void TStringsViewCore::SetCharHeight(int AValue) {
  // Negative heights are ignored; 0 is kept, and LayoutScreen then lays out nothing.
  if (AValue < 0) return;
  FCharHeight = AValue;
  UpdateMaxima();
  ReDraw();
  UpdateScrollRanges();
}

void TStringsViewCore::NoteItemWidth(int AIndex, int AWidth) {
  // The painter reports the width it drew; the index counts from the top of the last layout, and
  // items off the screen are ignored.
  const int k = AIndex - FLayoutTop;
  if (k >= 0 && k < static_cast<int>(FScreen.size())) FScreen[k].DrawWidth = AWidth;
}

int TStringsViewCore::MaxLineChars() const {
  // Unmeasured items hold a negative width. Example: widest 250 px at 8 px per character gives 250
  // / 8 + 1 = 32 characters; with nothing measured the result is 0.
  int widest = -1;
  for (const TSVScreenDrawInfo& item : FScreen) widest = std::max(widest, item.DrawWidth);
  return FCharWidth > 0 && widest >= 0 ? widest / FCharWidth + 1 : 0;
}

// ---- properties --------------------------------------------------------------------

bool TStringsViewCore::HorzScrollAllowed() const {
  // Centred or wrapped text, or an empty list, never scrolls sideways.
  return FAlignment != taCenter && !FWordWrap && HasItems();
}

void TStringsViewCore::SetAlignment(TAlignment AValue) {
  if (AValue == FAlignment) return;
  FAlignment = AValue;
  Rebuild();
}

void TStringsViewCore::SetWordWrap(bool AValue) {
  if (AValue == FWordWrap) return;
  FWordWrap = AValue;
  Rebuild();
}

// Alignment and word wrap decide whether the text scrolls sideways at all.
void TStringsViewCore::Rebuild() {
  FLeftOffset = 0;
  UpdateScrollBars();
  ReDraw();
}

void TStringsViewCore::SetShowLabels(bool AValue) {
  if (AValue == FShowLabels) return;
  FShowLabels = AValue;
  ReDraw();
}

void TStringsViewCore::SetLabelsWidth(int AValue) {
  // The labels column must leave room for text: with a client width of 200, a width of 193 is
  // taken but 194 is not (194 + 4 >= 198).
  if (AValue == FLabelsWidth || AValue <= 0 || AValue + 4 >= FClientWidth - 2) return;
  FLabelsWidth = AValue;
  if (FShowLabels) ReDraw();
}

void TStringsViewCore::SetEnableSelect(bool AValue) {
  // A disabled view ignores this. Switching resets the current item and anchor; turning off clears
  // the selection, and turning on makes the first item current.
  if (!FHost->Enabled() || AValue == FEnableSelect) return;
  FEnableSelect = AValue;
  FItemIndex = -1;
  FExtendAncor = -1;
  if (!AValue) ClearSelection();
  if (AValue && HasItems()) FItemIndex = 0;
  Invalidate();
}

void TStringsViewCore::SetMultiSelect(bool AValue) {
  if (AValue == FMultiSelect) return;
  FMultiSelect = AValue;
  // Turning multi-select off drops the current item, the anchor and every selected item; turning
  // it on keeps them.
  if (!AValue) {
    FItemIndex = -1;
    FExtendAncor = -1;
    ClearSelection();
  }
}

void TStringsViewCore::SetExtendedSelect(bool AValue) {
  if (AValue == FExtendedSelect) return;
  FExtendedSelect = AValue;
  // Without an anchor no range can be extended until a new one is set (see SelectItem).
  FExtendAncor = -1;
}

// ---- layout ------------------------------------------------------------------------

void TStringsViewCore::ReDraw() {
  // Texts, fonts or sizes changed: item heights and widths are measured anew.
  FWidthsStale = true;
  // Drops the cached last top, lays out, updates the ranges, then repaints everything.
  FLastTop = -1;
  BuildScreen();
  UpdateScrollRanges();
  Invalidate();
}

// Lays out the screen from the top, which never passes the last page, and
// keeps the text in view sideways.
void TStringsViewCore::BuildScreen() {
  const int oldTop = FTopIndex;
  // The top is pulled back before layout, so that a shrunk list or a taller view still fills the
  // screen.
  if (FItems && FTopIndex > LastTop()) SetTop(LastTop());
  LayoutScreen();
  const bool moved = KeepTextInView();
  // Scroll bars move only when the top or the sideways offset changed.
  if (moved || FTopIndex != oldTop) UpdateScrollPositions();
}

void TStringsViewCore::LayoutScreen() {
  // The same lock is taken while LastTop formats items.
  std::lock_guard lock(FFormatLock);
  TSVScreen old;
  // The old screen is kept only to reuse the widths already measured for the same items.
  old.swap(FScreen);
  const int oldTop = FLayoutTop;
  // Widths are reused only when ReDraw has not marked them stale; the flag is cleared so that the
  // next plain step reuses them.
  const bool keepWidths = !FWidthsStale;
  FWidthsStale = false;
  FLayoutTop = FTopIndex;
  FTopInvisible = TSVScreenDrawInfo{};
  const int n = Count();
  FLayoutCount = n;
  // Without a list or without metrics nothing is laid out; a row height of 0
  // would otherwise lay out the whole list.
  if (n == 0 || FCharHeight <= 0) {
    FLastIndex = FTopIndex - 1;
    FScreenFull = false;
    FLastComplete = true;
    return;
  }
  // The item just above the top is laid out too, so that a one-item step up knows how far to
  // scroll (ScrollToTop).
  if (FTopIndex > 0 && FTopIndex < n) FTopInvisible = LayoutItem(FTopIndex - 1, 0);
  int used = 0;
  FLastIndex = FTopIndex - 1;
  for (int i = FTopIndex; i < n; ++i) {
    FScreen.push_back(LayoutItem(i, used));
    // A step keeps most items on the screen; their widths need no measuring.
    const int k = i - oldTop;
    // Example: old top 10, new top 11; item 11 gives k = 1, which was item 11 on the old screen,
    // and its width is reused if its lines and formats are unchanged.
    if (keepWidths && k >= 0 && k < static_cast<int>(old.size()) &&
        old[k].DrawLines == FScreen.back().DrawLines &&
        old[k].DrawFormats == FScreen.back().DrawFormats) {
      FScreen.back().DrawWidth = old[k].DrawWidth;
    }
    FLastIndex = i;
    used += FScreen.back().DrawRect.Height();
    // The loop stops at the first item that reaches the bottom, so that item may be cut off.
    if (used >= FClientHeight) break;
  }
  // Both flags are true when the items end exactly at the bottom edge.
  FScreenFull = used >= FClientHeight;
  FLastComplete = used <= FClientHeight;
}

void TStringsViewCore::MeasureScreen() {
  for (TSVScreenDrawInfo& item : FScreen) {
    // Only unmeasured items are measured; the segments built are thrown away and only the width is
    // kept.
    if (item.DrawWidth >= 0) continue;
    int height = 0;
    int width = 0;
    DefaultItemSegments(item.DrawRect, item.DrawFormats, item.DrawLines, height, width);
    item.DrawWidth = width;
  }
}

// A view scrolled sideways past every line on the screen would show nothing:
// the offset comes back until the end of the widest line is in view.
bool TStringsViewCore::KeepTextInView() {
  // With no offset there is nothing to pull back, so nothing is measured.
  if (FLeftOffset <= 0) return false;
  MeasureScreen();
  const int limit = MaxLeftOffset();
  if (FLeftOffset <= limit) return false;
  FLeftOffset = limit;
  return true;
}

TSVScreenDrawInfo TStringsViewCore::LayoutItem(int AIndex, int ATop) {
  TSVScreenDrawInfo item;
  std::u16string text;
  // The format event supplies the text, its runs and its label; otherwise the plain text is read
  // from the list, with no runs.
  if (OnFormatItem) {
    OnFormatItem(AIndex, text, item.DrawFormats, item.DrawLabel);
  } else {
    text = FItems->Get(AIndex);
  }
  TSVRect& rect = item.DrawRect;
  // The text starts 2 px right of the labels column when labels are shown.
  rect.Left = HasLabels() ? FLabelsWidth + 2 : 0;
  rect.Top = ATop;
  rect.Right = FClientWidth;
  // A wrapped item is offered the whole client height; the wrapper sets its real bottom.
  rect.Bottom = FWordWrap ? FClientHeight : ATop + FCharHeight;
  if (FWordWrap) {
    if (OnWrapItem) {
      OnWrapItem(AIndex, text, rect, item.DrawFormats, item.DrawLines);
    } else {
      DefaultWrapItem(text, rect, item.DrawFormats, item.DrawLines);
    }
    // Every item takes at least one row, so that the layout always ends.
    rect.Bottom = std::max(rect.Bottom, rect.Top + FCharHeight);
  } else {
    item.DrawLines.push_back(std::move(text));
  }
  return item;
}

void TStringsViewCore::SetTop(int ATop) {
  FTopIndex = ATop;
  if (OnTopIndexChanged) OnTopIndexChanged();
}

void TStringsViewCore::SetTopIndex(int AValue) {
  if (!ValidIndex(AValue)) return;
  AValue = std::min(AValue, LastTop());
  if (AValue == FTopIndex) return;
  SetTop(AValue);
  FLeftOffset = 0;
  ReDraw();
  UpdateScrollPositions();
}

void TStringsViewCore::Invalidate() { FHost->Invalidate(); }

void TStringsViewCore::RepaintItem(int AIndex) { FHost->InvalidateRect(ItemRect(AIndex)); }

// ---- scroll bars and scrolling --------------------------------------------------------

int TStringsViewCore::LastTop() {
  const int n = Count();
  if (n == 0) return 0;
  // Rows of one height: the last MaxLines items fill the screen. A view lower
  // than one row shows the last item.
  if (!FWordWrap || FCharHeight <= 0) return std::max(n - std::max(FMaxLines, 1), 0);
  // The cached top holds while the count is unchanged and no one has reset FLastTop.
  if (FLastTop >= 0 && FLastTopCount == n) return FLastTop;
  std::lock_guard lock(FFormatLock);
  // Walks up from the last item while the heights still fit. Example: client 100 and heights 40,
  // 30, 50 from the bottom: 40, then 70, then 120 > 100 stops, so the top is n - 2.
  int top = n - 1;
  int used = LayoutItem(top, 0).DrawRect.Height();
  while (top > 0) {
    const int height = LayoutItem(top - 1, 0).DrawRect.Height();
    if (used + height > FClientHeight) break;
    used += height;
    --top;
  }
  FLastTop = top;
  FLastTopCount = n;
  return top;
}

// Half a screen of slack past the widest line on screen. Example: 80 characters on screen and a
// widest line of 100 give a range of 140 and a largest offset of 60.
int TStringsViewCore::HScrollRange() const { return FMaxChars / 2 + MaxLineChars(); }

int TStringsViewCore::MaxLeftOffset() const { return std::max(HScrollRange() - FMaxChars, 0); }

void TStringsViewCore::UpdateScrollRanges() { FHost->ScrollRangesChanged(); }

void TStringsViewCore::UpdateScrollPositions() { FHost->ScrollPositionsChanged(); }

void TStringsViewCore::UpdateScrollBars() {
  UpdateScrollRanges();
  UpdateScrollPositions();
}

void TStringsViewCore::ScrollToTop(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) return;
  AIndex = std::min(AIndex, LastTop());
  if (AIndex == FTopIndex) return;
  const int oldTop = FTopIndex;
  const int oldLeft = FLeftOffset;
  // The height that leaves or enters the screen on a one-item step.
  int height = 0;
  // A step down scrolls by the height of the item leaving at the top; a step up scrolls by the
  // height of the item above it (FTopInvisible).
  if (AIndex == oldTop + 1 && !FScreen.empty()) height = FScreen[0].DrawRect.Height();
  if (AIndex == oldTop - 1) height = FTopInvisible.DrawRect.Height();
  SetTop(AIndex);
  BuildScreen();
  UpdateScrollPositions();
  // The new lines may have pulled the text back sideways: then all moves.
  if (std::abs(AIndex - oldTop) == 1 && height > 0 && FLeftOffset == oldLeft) {
    ScrollBy((oldTop - AIndex) * height, 0);
  } else {
    Invalidate();
  }
}

void TStringsViewCore::SetLeftOffset(int AValue) {
  // Never further than the end of the widest line on the screen.
  if (AValue > 0) {
    MeasureScreen();
    AValue = std::min(AValue, MaxLeftOffset());
  }
  AValue = std::max(AValue, 0);
  if (AValue == FLeftOffset) return;
  // A larger offset gives a negative difference, so the contents move left.
  const int d = FLeftOffset - AValue;
  FLeftOffset = AValue;
  ScrollBy(0, d);
  UpdateScrollPositions();
}

void TStringsViewCore::ScrollBy(int APixels, int AChars) {
  TSVRect clip{0, 0, FClientWidth, FClientHeight};
  // The labels column stays put when the text moves sideways. The text runs
  // to the right edge, so all of it moves.
  if (APixels == 0 && FShowLabels) clip.Left += FLabelsWidth + 2;
  FHost->ScrollContents(AChars * FCharWidth, APixels, clip);
}

void TStringsViewCore::LineUp() { ScrollToTop(FTopIndex - 1); }
void TStringsViewCore::LineDown() { ScrollToTop(FTopIndex + 1); }
// Pages move by whole rows; ScrollToTop pulls the target back to the last page.
void TStringsViewCore::PageUp() { ScrollToTop(std::max(FTopIndex - FMaxLines, 0)); }
void TStringsViewCore::PageDown() { ScrollToTop(std::min(FTopIndex + FMaxLines, Count() - 1)); }
void TStringsViewCore::GoTop() { ScrollToTop(0); }
void TStringsViewCore::GoBottom() { ScrollToTop(Count() - 1); }
void TStringsViewCore::CharLeft() { SetLeftOffset(std::max(FLeftOffset - 1, 0)); }
void TStringsViewCore::CharRight() { SetLeftOffset(FLeftOffset + 1); }
void TStringsViewCore::PageLeft() { SetLeftOffset(std::max(FLeftOffset - FMaxChars / 2, 0)); }
void TStringsViewCore::PageRight() { SetLeftOffset(FLeftOffset + FMaxChars / 2); }
void TStringsViewCore::GoLeft() { SetLeftOffset(0); }
// The largest int is clamped to the end of the widest line by SetLeftOffset.
void TStringsViewCore::GoRight() { SetLeftOffset(std::numeric_limits<int>::max()); }

void TStringsViewCore::PrevItem(TSVShiftState AState) {
  // With selection on, moves the current item; otherwise only scrolls.
  if (FEnableSelect) {
    SelectByKey(FItemIndex - 1, AState);
  } else {
    LineUp();
  }
}

void TStringsViewCore::NextItem(TSVShiftState AState) {
  if (FEnableSelect) {
    SelectByKey(FItemIndex + 1, AState);
  } else {
    LineDown();
  }
}

void TStringsViewCore::PrevPage(TSVShiftState AState) {
  if (FEnableSelect) {
    SelectByKey(std::max(FItemIndex - FMaxLines, 0), AState);
  } else {
    PageUp();
  }
}

void TStringsViewCore::NextPage(TSVShiftState AState) {
  if (FEnableSelect) {
    SelectByKey(std::min(FItemIndex + FMaxLines, Count() - 1), AState);
  } else {
    PageDown();
  }
}

void TStringsViewCore::FirstItem(TSVShiftState AState) {
  if (FEnableSelect) {
    SelectByKey(0, AState);
  } else {
    GoTop();
  }
}

void TStringsViewCore::LastItem(TSVShiftState AState) {
  if (FEnableSelect) {
    SelectByKey(Count() - 1, AState);
  } else {
    GoBottom();
  }
}

// ---- input ---------------------------------------------------------------------------

bool TStringsViewCore::KeyDown(TSVKey AKey, TSVShiftState AState) {
  // A view lower than one row ignores keys and reports them as unhandled.
  if (FClientHeight < FCharHeight) return false;
  const bool h = HorzScrollAllowed();
  // With Ctrl held, Page Up, Page Down, Home and End scroll sideways, unless the text cannot
  // scroll sideways.
  const bool ctrlH = h && AState.Ctrl;
  switch (AKey) {
    case svkPrior:
      ctrlH ? PageLeft() : PrevPage(AState);
      break;
    case svkNext:
      ctrlH ? PageRight() : NextPage(AState);
      break;
    case svkEnd:
      ctrlH ? GoRight() : LastItem(AState);
      break;
    case svkHome:
      ctrlH ? GoLeft() : FirstItem(AState);
      break;
    // Left and Right count as handled even when the text cannot scroll sideways.
    case svkLeft:
      if (h) CharLeft();
      break;
    case svkUp:
      PrevItem(AState);
      break;
    case svkRight:
      if (h) CharRight();
      break;
    case svkDown:
      NextItem(AState);
      break;
    case svkOther:
      return false;
  }
  return true;
}

void TStringsViewCore::MouseDown(int AX, int AY, TSVShiftState AState) {
  // A press counts as a click; a move counts as a drag only while the left button is down.
  if (FEnableSelect && FClientHeight > FCharHeight) SelectAtPoint(AX, AY, false, true, AState);
}

void TStringsViewCore::MouseMove(int AX, int AY, bool ALeftDown, TSVShiftState AState) {
  if (FEnableSelect && FClientHeight > FCharHeight && ALeftDown) {
    SelectAtPoint(AX, AY, true, false, AState);
  }
}

void TStringsViewCore::WheelScroll(int ADelta) {
  // A sideways wheel moves nothing vertically.
  if (ADelta > 0) {
    LineUp();
  } else if (ADelta < 0) {
    LineDown();
  }
}

// ---- hit tests -----------------------------------------------------------------------

TSVRect TStringsViewCore::ItemRect(int AIndex) const {
  const int k = AIndex - FTopIndex;
  // Items off the screen give a rect of all -1.
  if (!ItemInScreen(AIndex) || k >= static_cast<int>(FScreen.size())) return {-1, -1, -1, -1};
  return FScreen[k].DrawRect;
}

int TStringsViewCore::ItemAtPos(int AX, int AY, bool AExisting) const {
  if (!HasItems()) return -1;
  for (size_t k = 0; k < FScreen.size(); ++k) {
    if (FScreen[k].DrawRect.Contains(AX, AY)) return FTopIndex + static_cast<int>(k);
  }
  // A miss gives one past the last item when AExisting is set, else -1.
  return AExisting ? Count() : -1;
}

int TStringsViewCore::ItemAtClientPoint(int AX, int AY) const {
  if (!HasItems()) return -1;
  // Points above or below the view give the item just off that edge, so a drag past an edge
  // selects it and SelectItem scrolls to it.
  if (AY < 0) return FTopIndex > 0 ? FTopIndex - 1 : -1;
  if (AY > FClientHeight) return FLastIndex < Count() - 1 ? FLastIndex + 1 : -1;
  return ItemAtPos(AX, AY, false);
}

TOwnerDrawState TStringsViewCore::ItemState(int AIndex) const {
  // A disabled view reports only odDisabled, whatever is selected.
  if (!FHost->Enabled()) return odDisabled;
  TOwnerDrawState state = 0;
  if (FEnableSelect) {
    if (IsSelected(AIndex)) state |= odSelected;
    if (AIndex == FItemIndex) state |= odFocused;
  }
  return state;
}

// ---- selection -------------------------------------------------------------------------

void TStringsViewCore::SetItemIndex(int AValue) {
  // Moving the current item goes through the selection rules as a key press without modifiers.
  // Setting -1 only drops the current item and leaves the selection alone.
  if (FEnableSelect && FHost->Enabled() && ValidIndex(AValue) && AValue != FItemIndex) {
    SelectByKey(AValue, {});
  } else if (AValue == -1 && FItemIndex != -1) {
    if (ItemInScreen(FItemIndex)) RepaintItem(FItemIndex);
    FItemIndex = -1;
  }
}

bool TStringsViewCore::IsSelected(int AIndex) const {
  // The selection is an unordered list of indices, searched one by one.
  return std::find(FSelection.begin(), FSelection.end(), AIndex) != FSelection.end();
}

bool TStringsViewCore::GetSelected(int AIndex) const {
  return FHost->Enabled() && IsSelected(AIndex);
}

void TStringsViewCore::SetSelected(int AIndex, bool AValue) {
  if (!FHost->Enabled()) return;
  if (AValue) {
    if (!IsSelected(AIndex)) {
      AddSel(AIndex);
      Invalidate();
    }
  } else if (RemoveSel(AIndex)) {
    Invalidate();
  }
}

void TStringsViewCore::ClearSelection() {
  if (ClearSel()) Invalidate();
}

void TStringsViewCore::AddSel(int AIndex) {
  FSelection.push_back(AIndex);
  if (OnItemSelection) OnItemSelection(true, AIndex);
}

void TStringsViewCore::AddSelRange(int AIndex) {
  // The anchor itself is left out. Example: anchor 5 and index 2 add 2, 3 and 4; index 8 adds 6, 7
  // and 8.
  const int a = FExtendAncor;
  if (AIndex < a) {
    for (int i = AIndex; i < a; ++i) AddSel(i);
  } else {
    for (int i = a + 1; i <= AIndex; ++i) AddSel(i);
  }
}

bool TStringsViewCore::RemoveSel(int AIndex) {
  if (AIndex == -1) return false;
  auto it = std::find(FSelection.begin(), FSelection.end(), AIndex);
  if (it == FSelection.end()) return false;
  FSelection.erase(it);
  if (OnItemSelection) OnItemSelection(false, AIndex);
  return true;
}

bool TStringsViewCore::ToggleSel(int AIndex) {
  // -1, meaning no item, is never toggled.
  if (AIndex == -1) return false;
  if (!RemoveSel(AIndex)) AddSel(AIndex);
  return true;
}

bool TStringsViewCore::ClearSel() {
  if (FSelection.empty()) return false;
  if (OnItemSelection) {
    // Each item is reported as deselected before the list is cleared.
    for (int j : FSelection) OnItemSelection(false, j);
  }
  FSelection.clear();
  return true;
}

void TStringsViewCore::SelectByKey(int AIndex, TSVShiftState AState) {
  // Keyboard moves pass AKey, so plain multi-select moves the single selected item.
  if (ValidIndex(AIndex)) SelectItem(AIndex, false, false, true, AState);
}

void TStringsViewCore::SelectAtPoint(int AX, int AY, bool ADrag, bool AClick,
                                     TSVShiftState AState) {
  const int i = ItemAtClientPoint(AX, AY);
  if (i != -1) SelectItem(i, ADrag, AClick, !ADrag && !AClick, AState);
}

void TStringsViewCore::SelectItem(int AIndex, bool ADrag, bool AClick, bool AKey,
                                  TSVShiftState AState) {
  const bool ctrl = AState.Ctrl;
  // During a drag, extending is the default and Ctrl turns it off; otherwise Shift extends. Either
  // way an anchor is needed.
  const bool extend = (ADrag ? !ctrl : AState.Shift) && FExtendAncor != -1;
  const int oldItem = FItemIndex;
  const bool oldSelected = oldItem != -1 && IsSelected(oldItem);
  bool repaintAll = false;
  bool changed = false;

  if (FMultiSelect && FExtendedSelect && extend) {
    // The selection becomes the range from the anchor to AIndex; the anchor stays selected only if
    // it was.
    repaintAll = SelCount() > 0;
    const bool anchorSelected = IsSelected(FExtendAncor);
    ClearSel();
    AddSelRange(AIndex);
    if (anchorSelected) AddSel(FExtendAncor);
    changed = true;
  } else {
    bool toggle = false, single = false, clear = false, anchor = false;
    // Single select: the current item is the only selected one. Extended: Ctrl toggles on a click
    // or on dragging onto a new item; without Ctrl the selection is cleared and AIndex selected.
    // Plain multi: a click toggles, a key selects one, and a drag changes nothing.
    if (!FMultiSelect) {
      single = true;
    } else if (FExtendedSelect) {
      toggle = ctrl && (AClick || (ADrag && AIndex != oldItem));
      single = !ctrl;
      clear = !ctrl;
      anchor = true;
    } else {
      toggle = AClick;
      single = AKey;
    }
    changed = toggle || single || clear;
    if (toggle) {
      ToggleSel(AIndex);
    } else {
      if (clear) {
        repaintAll = SelCount() > 1;
        ClearSel();
      }
      if (single && !IsSelected(AIndex)) {
        // Removing the old current item keeps single select at one selected item.
        RemoveSel(oldItem);
        AddSel(AIndex);
      }
    }
    // In extended mode every change, Ctrl toggles included, moves the anchor.
    if (anchor) FExtendAncor = AIndex;
  }

  FItemIndex = AIndex;

  if (changed) {
    if (oldItem != AIndex && ItemInScreen(oldItem)) RepaintItem(oldItem);
    if (ItemInScreen(AIndex)) {
      // A last item that is cut off is scrolled into full view, which repaints all.
      if (AIndex == FLastIndex && !FLastComplete) {
        ScrollUntilVisible();
        repaintAll = false;
      } else {
        RepaintItem(AIndex);
      }
    } else {
      if (AIndex == 0) {
        GoTop();
      } else if (AIndex == Count() - 1) {
        GoBottom();
      } else if (AIndex < FTopIndex) {
        ScrollToTop(AIndex);
      } else if (AIndex == FLastIndex + 1) {
        ScrollUntilVisible();
      } else {
        // Jump a page at a time towards the item, then back one item at a
        // time; an item that fills the screen may sit at the top. A view lower
        // than one row jumps straight to the item.
        const int step = FMaxLines > 0 ? FMaxLines : AIndex - FTopIndex;
        // A screen holds at most one item more than a page, so the pages that
        // end a page or more before the item are passed without laying them
        // out: an item millions of lines below costs a few screens, not
        // millions.
        const int skipped = (AIndex - FTopIndex) / step - 1;
        if (skipped > 0) SetTop(FTopIndex + skipped * step);
        bool down = true;
        do {
          if (down) {
            // The clamp to the last item is pulled back to the last page by BuildScreen.
            SetTop(std::min(FTopIndex + step, Count() - 1));
          } else {
            SetTop(std::max(FTopIndex - 1, 0));
          }
          BuildScreen();
          // Going down stops once the item is above the last line shown, is at the top, or the
          // last page is reached; steps back up follow while the item is above the top.
          down = FItemIndex >= FLastIndex && FItemIndex != FTopIndex && FTopIndex < LastTop();
        } while (down || FItemIndex < FTopIndex);
        UpdateScrollPositions();
        Invalidate();
      }
      repaintAll = false;
    }
  }
  // Cleared or range selections can touch items beyond the two repainted.
  if (repaintAll) Invalidate();

  const bool nowSelected = FItemIndex != -1 && IsSelected(FItemIndex);
  // Fires when the current item moved or its selected state flipped.
  if (OnItemChanged &&
      (FItemIndex != oldItem || (FItemIndex != -1 && nowSelected != oldSelected))) {
    OnItemChanged();
  }
}

void TStringsViewCore::ScrollUntilVisible() {
  // Checked before each step: an item taller than the screen stays at the top.
  while (FItemIndex >= FLastIndex && FItemIndex != FTopIndex &&
         !(FItemIndex == FLastIndex && FLastComplete) && FTopIndex < LastTop()) {
    SetTop(FTopIndex + 1);
    BuildScreen();
  }
  UpdateScrollPositions();
  Invalidate();
}

// ---- word wrap and segments ---------------------------------------------------------------

void TStringsViewCore::DefaultWrapItem(const std::u16string& AText, TSVRect& ARect,
                                       const TSVFormatArray& AFormat, TSVStringsArray& ALines) {
  // Text keeps a 2 px margin on both sides.
  const int left = ARect.Left + 2;
  const int right = ARect.Right - 2;
  const TSVFontInfo control{};
  const TSVFontInfo* font = &control;
  int total = 0;
  ALines.clear();
  auto addRow = [&](const std::u16string& row) {
    ALines.push_back(row);
    // A row is as high as the font in force when it is closed, and never lower than a row; empty
    // rows take one row.
    total += std::max(FCharHeight, row.empty() ? 0 : FMeasurer.FontHeight(*font));
  };

  if (AText.empty()) {
    // Empty text still gives one empty row.
    ALines.emplace_back();
  } else {
    const size_t len = AText.size();
    int x = left;
    std::u16string row;
    // Width and length in code units of each character of the current row, so
    // that a break never measures again.
    std::vector<std::pair<int, int>> chars;
    size_t p = 0;
    size_t k = 0;
    while (p < len) {
      size_t end = len;
      if (k < AFormat.size()) {
        const TSVFormatInfo& run = AFormat[k];
        // Run positions count from 1: a run at Pos 5 starts at index 4.
        const long start = static_cast<long>(run.Pos) - 1;
        if (start == static_cast<long>(p)) {
          // A negative length counts as 0, so the run covers nothing.
          end = p + static_cast<size_t>(std::max(run.Len, 0));
          font = &run.FontInfo;
          ++k;
        } else if (start > static_cast<long>(p)) {
          // Text before the next run is laid out in the control font.
          end = static_cast<size_t>(start);
        } else {
          ++k;  // a run that starts before this point overlaps one already done
          continue;
        }
      }
      end = std::min(end, len);
      while (p < end) {
        size_t n = 1;
        // A surrogate pair is measured and placed as one character.
        if (U16_IS_LEAD(AText[p]) && p + 1 < len && U16_IS_TRAIL(AText[p + 1])) n = 2;
        std::u16string ch = AText.substr(p, n);
        // A tab is measured and stored as a space.
        if (ch[0] == u'\t') ch[0] = u' ';
        const int w = FMeasurer.TextWidth(*font, ch);
        if (x + w > right) {
          // Example: row "ab cd" with the space at 2: "ab " goes out as a row, "cd" stays, the
          // first three characters' entries are dropped, and x is rebuilt from the widths of c and
          // d.
          const size_t s = row.rfind(u' ');
          if (s != std::u16string::npos) {
            addRow(row.substr(0, s + 1));
            row.erase(0, s + 1);
            size_t dropped = 0;
            size_t c = 0;
            while (dropped < s + 1) dropped += chars[c++].second;
            chars.erase(chars.begin(), chars.begin() + static_cast<long>(c));
            x = left;
            for (const auto& [cw, cn] : chars) x += cw;
          } else {
            // With no space the row breaks before the character; a character wider than the area
            // still goes on a row of its own.
            addRow(row);
            row.clear();
            chars.clear();
            x = left;
          }
        }
        row += ch;
        x += w;
        chars.emplace_back(w, static_cast<int>(n));
        p += n;
      }
      // Each run ends back in the control font.
      font = &control;
    }
    if (!row.empty()) addRow(row);
  }
  ARect.Bottom = std::max(ARect.Top + FCharHeight, ARect.Top + total);
}

std::vector<TSVSegment> TStringsViewCore::DefaultItemSegments(const TSVRect& ARect,
                                                              const TSVFormatArray& AFormat,
                                                              const TSVStringsArray& ALines,
                                                              int& AHeight, int& AWidth) {
  const TSVFontInfo control{};
  const int areaLeft = ARect.Left + 2;
  const int areaRight = ARect.Right - 2;
  const size_t rows = ALines.size();
  // Per row: the measured width, and where a centred run starts in the row and how wide it is.
  std::vector<int> measured(rows, 0), centredStart(rows, -1), centredWidth(rows, -1);
  std::vector<TSVSegment> segments;

  // Cuts row ARow into pieces of one font each, from x = ALeft; fills the row's
  // measurements when AMeasure is set, else appends the pieces.
  auto runRow = [&](bool AMeasure, size_t ARow, long c, size_t& k, int ALeft, int ATop) {
    const std::u16string& t = ALines[ARow];
    const long len = static_cast<long>(t.size());
    int x = ALeft;
    long d = 0;
    while (d < len) {
      const long a = c + d;
      long n = len - d;
      int runIndex = -1;
      // Empty runs and runs ending at or before this point are skipped; a run ends before Pos +
      // Len.
      while (k < AFormat.size() && (AFormat[k].Len <= 0 || AFormat[k].Pos + AFormat[k].Len <= a)) {
        ++k;
      }
      if (k < AFormat.size()) {
        const TSVFormatInfo& run = AFormat[k];
        if (run.Pos <= a) {
          runIndex = static_cast<int>(k);
          const long runEnd = run.Pos + run.Len;
          // A run that goes past the row fills the rest of it, and k stays so that the next row
          // carries on with it.
          if (runEnd - c <= len) {
            n = runEnd - a;
            ++k;
          }
        } else if (run.Pos < c + len) {
          // A run starting later in the row cuts off the text before it, which takes the control
          // font.
          n = run.Pos - a;
        }
      }
      const TSVFontInfo& font = runIndex >= 0 ? AFormat[runIndex].FontInfo : control;
      std::u16string piece = t.substr(static_cast<size_t>(d), static_cast<size_t>(n));
      const int w = FMeasurer.TextWidth(font, piece);
      if (AMeasure) {
        if (FAlignment == taCenter && runIndex >= 0 && AFormat[runIndex].Centered) {
          // A centred run records its start and width so that the run itself, not the row, is
          // centred.
          centredStart[ARow] = x - areaLeft;
          centredWidth[ARow] = w;
        }
      } else {
        AWidth += w;
        segments.push_back(TSVSegment{static_cast<int>(ARow), x,
                                      AdjustRectTop(FMeasurer.FontHeight(font), ATop),
                                      std::move(piece), w, runIndex});
      }
      x += w;
      d += n;
    }
    return x - ALeft;
  };

  // Left-aligned rows need no measuring pass.
  if (FAlignment != taLeftJustify) {
    long c = 1;
    size_t k = 0;
    for (size_t i = 0; i < rows; ++i) {
      measured[i] = runRow(true, i, c, k, areaLeft, 0);
      c += static_cast<long>(ALines[i].size());
    }
  }
  AHeight = 0;
  long c = 1;
  size_t k = 0;
  int top = ARect.Top;
  for (size_t i = 0; i < rows; ++i) {
    int left = areaLeft;
    if (FAlignment == taRightJustify) {
      left = areaRight - measured[i];
    } else if (FAlignment == taCenter) {
      // Example: an area 400 wide with a centred run at 50 that is 100 wide gives left = areaLeft
      // + 150 - 50, so the run spans areaLeft + 150 to areaLeft + 250.
      left = centredWidth[i] >= 0
                 ? areaLeft + (areaRight - areaLeft - centredWidth[i]) / 2 - centredStart[i]
                 : areaLeft + (areaRight - areaLeft - measured[i]) / 2;
    }
    // The sideways offset shifts every row by whole characters.
    left -= FLeftOffset * FCharWidth;
    // AWidth adds up the pieces of every row, and the caller starts it at 0.
    runRow(false, i, c, k, left, top);
    AHeight += FCharHeight;
    top += FCharHeight;
    c += static_cast<long>(ALines[i].size());
  }
  return segments;
}

}  // namespace tessary
