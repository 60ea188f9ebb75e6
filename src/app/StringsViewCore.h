// The state and rules of the strings view without any widget: which items are
// laid out on the screen, scrolling by items and digit widths, keys, mouse,
// selection, the measured word wrap and the placement of text segments. The
// widget (StringsView.h) feeds it input and paints what it lays out; tests drive
// it with a fake measurer and host.
//
// Only the visible items and the one above the first are formatted and laid
// out, so a list of any length costs one screen.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "textio/LineSource.h"

namespace tessary {

// Colour value 0x00BBGGRR; negative values are system colours.
using TColor = int32_t;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TBorderStyle { bsNone, bsSingle };

// Owner-draw state of an item, a set of these bits.
enum TOwnerDrawStateBits : unsigned { odSelected = 1, odFocused = 2, odDisabled = 4 };
using TOwnerDrawState = unsigned;

// A rectangle in client pixels; right and bottom are exclusive.
struct TSVRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
  bool operator==(const TSVRect&) const = default;
};

// A font given as changes to the control's font: an empty name, style 0,
// colour 0 or size 0 keeps the control font's value.
struct TSVFontInfo {
  std::u16string FontName;
  uint8_t FontStyle = 0;  // TFontStyleBits of settings/Font.h
  TColor FontColor = 0;
  int FontSize = 0;  // points
  bool operator==(const TSVFontInfo&) const = default;
};

struct TSVLabelInfo {
  std::u16string Text;
  TAlignment Alignment = taLeftJustify;
  TSVFontInfo FontInfo;
};

// Len characters of an item's text from the 1-based position Pos.
struct TSVFormatInfo {
  int Pos = 0;
  int Len = 0;
  bool Centered = false;  // a centred row is centred on this run
  bool Main = false;      // carried for the owner, not read by the view
  TSVFontInfo FontInfo;
  bool operator==(const TSVFormatInfo&) const = default;
};

using TSVStringsArray = std::vector<std::u16string>;
using TSVFormatArray = std::vector<TSVFormatInfo>;
using TSVFontsArray = std::vector<TSVFontInfo>;

// One laid-out item.
struct TSVScreenDrawInfo {
  TSVRect DrawRect;
  TSVStringsArray DrawLines;
  TSVFormatArray DrawFormats;
  TSVLabelInfo DrawLabel;
  // Width in pixels of the text the item painter drew, -1 until it has been
  // painted or measured.
  int DrawWidth = -1;
};
using TSVScreen = std::vector<TSVScreenDrawInfo>;

struct TSVCharMetrics {
  int Height = 0;  // row height: font height plus external leading
  int Width = 0;   // advance of the digit "0"
};

// Measures text in the control font changed by a TSVFontInfo.
class TSVMeasurer {
 public:
  virtual ~TSVMeasurer() = default;
  virtual TSVCharMetrics CharMetrics(const TSVFontInfo& AFont) = 0;
  virtual int FontHeight(const TSVFontInfo& AFont) = 0;
  virtual int TextWidth(const TSVFontInfo& AFont, std::u16string_view AText) = 0;
};

// The window side of the view. Everything defaults to a window that is enabled
// and ignores repaint requests.
class TSVHost {
 public:
  virtual ~TSVHost() = default;
  virtual bool Enabled() const { return true; }
  virtual void Invalidate() {}
  virtual void InvalidateRect(const TSVRect&) {}
  // Moves the pixels inside AClip by (ADx, ADy) and repaints what is uncovered.
  virtual void ScrollContents(int /*ADx*/, int /*ADy*/, const TSVRect& /*AClip*/) {}
  virtual void ScrollRangesChanged() {}
  virtual void ScrollPositionsChanged() {}
};

// Keys the view answers.
enum TSVKey { svkPrior, svkNext, svkEnd, svkHome, svkLeft, svkUp, svkRight, svkDown, svkOther };

struct TSVShiftState {
  bool Ctrl = false;
  bool Shift = false;
};

// One piece of a row drawn in one font: x and y of its top left corner, its
// text, its width and the run it belongs to (-1: the control font).
struct TSVSegment {
  int Row = 0;
  int Left = 0;
  int Top = 0;
  std::u16string Text;
  int Width = 0;
  int RunIndex = -1;
};

class TStringsViewCore {
 public:
  using TFormatItemEvent = std::function<void(int AIndex, std::u16string& AText,
                                              TSVFormatArray& AFormat, TSVLabelInfo& ALabel)>;
  using TWrapLinesEvent =
      std::function<void(int AIndex, const std::u16string& AText, TSVRect& ARect,
                         const TSVFormatArray& AFormat, TSVStringsArray& ALines)>;
  using TItemSelectionEvent = std::function<void(bool ASelected, int AIndex)>;
  using TNotifyEvent = std::function<void()>;

  explicit TStringsViewCore(TSVMeasurer& AMeasurer, TSVHost* AHost = nullptr);
  TStringsViewCore(const TStringsViewCore&) = delete;
  TStringsViewCore& operator=(const TStringsViewCore&) = delete;

  // Events. The widget turns the last three into its signals.
  TFormatItemEvent OnFormatItem;
  TWrapLinesEvent OnWrapItem;
  TNotifyEvent OnItemChanged;
  TItemSelectionEvent OnItemSelection;
  TNotifyEvent OnTopIndexChanged;

  // The list shown; not owned. The owner sets it to nullptr before freeing it.
  TLineSource* Items() const { return FItems; }
  void SetItems(TLineSource* AItems);
  int Count() const { return FItems ? FItems->Count() : 0; }
  bool HasItems() const { return Count() > 0; }
  // The owner calls it, on the user-interface thread, after the list grew or
  // shrank.
  void ItemsUpdated();

  // Window size and font.
  void Resize(int AClientWidth, int AClientHeight);
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  void FontMetricsFromFont();
  void ApplyFontSizes(const TSVFontsArray& AFonts);
  int CharHeight() const { return FCharHeight; }
  void SetCharHeight(int AValue);
  int CharWidth() const { return FCharWidth; }
  int MaxLines() const { return FMaxLines; }
  int MaxChars() const { return FMaxChars; }
  // The widest line on the screen whose width is known, in digit widths.
  int MaxLineChars() const;
  // An item painter drew item AIndex this wide; the horizontal range follows.
  void NoteItemWidth(int AIndex, int AWidth);

  // Properties.
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment AValue);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool AValue);
  bool ShowLabels() const { return FShowLabels; }
  void SetShowLabels(bool AValue);
  int LabelsWidth() const { return FLabelsWidth; }
  void SetLabelsWidth(int AValue);
  bool HasLabels() const { return FShowLabels && FLabelsWidth > 0; }
  bool HorzScrollAllowed() const;
  bool EnableSelect() const { return FEnableSelect; }
  void SetEnableSelect(bool AValue);
  bool MultiSelect() const { return FMultiSelect; }
  void SetMultiSelect(bool AValue);
  bool ExtendedSelect() const { return FExtendedSelect; }
  void SetExtendedSelect(bool AValue);

  // Layout.
  void BuildScreen();
  void ReDraw();
  const TSVScreen& Screen() const { return FScreen; }
  const TSVScreenDrawInfo& TopInvisible() const { return FTopInvisible; }
  int TopIndex() const { return FTopIndex; }
  void SetTopIndex(int AValue);
  int LastIndex() const { return FLastIndex; }
  bool LastComplete() const { return FLastComplete; }
  bool ScreenFull() const { return FScreenFull; }
  int LeftOffset() const { return FLeftOffset; }
  // Guards the layout and painting.
  std::mutex& FormatLock() { return FFormatLock; }

  // The last top: the first item of the last page, which ends with the last
  // item. Further down the screen would show less text, or none when the last
  // line is empty. With word wrap it lays out the items at the end of the list.
  int LastTop();
  // Sideways, in digit widths: the text of the screen and half a screen beyond
  // its widest line, and the largest left offset, which keeps the end of that
  // line in the middle of the view. Both use only widths already known.
  int HScrollRange() const;
  int MaxLeftOffset() const;

  // Scroll commands.
  void ScrollToTop(int AIndex);
  void SetLeftOffset(int AValue);
  void LineUp();
  void LineDown();
  void PageUp();
  void PageDown();
  void GoTop();
  void GoBottom();
  void CharLeft();
  void CharRight();
  void PageLeft();
  void PageRight();
  void GoLeft();
  void GoRight();
  void PrevItem(TSVShiftState AState = {});
  void NextItem(TSVShiftState AState = {});
  void PrevPage(TSVShiftState AState = {});
  void NextPage(TSVShiftState AState = {});
  void FirstItem(TSVShiftState AState = {});
  void LastItem(TSVShiftState AState = {});

  // Input. KeyDown answers whether the key was handled.
  bool KeyDown(TSVKey AKey, TSVShiftState AState);
  void MouseDown(int AX, int AY, TSVShiftState AState);
  void MouseMove(int AX, int AY, bool ALeftDown, TSVShiftState AState);
  // ADelta is the vertical wheel movement, positive away from the user.
  void WheelScroll(int ADelta);

  // Selection.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int AValue);
  int ExtendAncor() const { return FExtendAncor; }
  int SelCount() const { return static_cast<int>(FSelection.size()); }
  const std::vector<int>& Selection() const { return FSelection; }
  bool GetSelected(int AIndex) const;
  void SetSelected(int AIndex, bool AValue);
  void ClearSelection();
  bool ItemInScreen(int AIndex) const { return FTopIndex <= AIndex && AIndex <= FLastIndex; }
  TSVRect ItemRect(int AIndex) const;
  int ItemAtPos(int AX, int AY, bool AExisting) const;
  int ItemAtClientPoint(int AX, int AY) const;
  TOwnerDrawState ItemState(int AIndex) const;

  // The default word wrap: sets ALines and ARect.Bottom.
  void DefaultWrapItem(const std::u16string& AText, TSVRect& ARect, const TSVFormatArray& AFormat,
                       TSVStringsArray& ALines);
  // Where the default item painter draws each piece of an item's rows.
  // AHeight gets the rows times CharHeight, AWidth the width of the pieces.
  std::vector<TSVSegment> DefaultItemSegments(const TSVRect& ARect, const TSVFormatArray& AFormat,
                                              const TSVStringsArray& ALines, int& AHeight,
                                              int& AWidth);
  // Row top moved so that a font of AFontHeight sits centred in a row.
  int AdjustRectTop(int AFontHeight, int ATop) const {
    return ATop + (FCharHeight - AFontHeight) / 2;
  }

 private:
  void SetTop(int ATop);
  void Rebuild();
  void LayoutScreen();
  void MeasureScreen();
  bool KeepTextInView();
  TSVScreenDrawInfo LayoutItem(int AIndex, int ATop);
  void ApplyFontMetrics(const TSVFontsArray& AFonts);
  void UpdateMaxima();
  void UpdateScrollRanges();
  void UpdateScrollPositions();
  void UpdateScrollBars();
  void ScrollBy(int APixels, int AChars);
  void SelectByKey(int AIndex, TSVShiftState AState);
  void SelectAtPoint(int AX, int AY, bool ADrag, bool AClick, TSVShiftState AState);
  void SelectItem(int AIndex, bool ADrag, bool AClick, bool AKey, TSVShiftState AState);
  void ScrollUntilVisible();
  void RepaintItem(int AIndex);
  void Invalidate();
  bool ValidIndex(int AIndex) const { return AIndex >= 0 && AIndex < Count(); }
  bool IsSelected(int AIndex) const;
  void AddSel(int AIndex);
  void AddSelRange(int AIndex);
  bool RemoveSel(int AIndex);
  bool ToggleSel(int AIndex);
  bool ClearSel();

  TSVMeasurer& FMeasurer;
  TSVHost FNoHost;
  TSVHost* FHost;

  TLineSource* FItems = nullptr;
  bool FEnableSelect = false;
  bool FMultiSelect = false;
  bool FExtendedSelect = false;
  TAlignment FAlignment = taLeftJustify;
  bool FWordWrap = false;
  bool FShowLabels = false;
  int FLabelsWidth = 0;
  std::vector<int> FSelection;
  int FCharHeight = 0;
  int FCharWidth = 0;
  int FMaxLines = 0;
  int FMaxChars = 0;
  std::mutex FFormatLock;
  int FItemIndex = -1;
  int FExtendAncor = -1;
  int FTopIndex = 0;
  int FLeftOffset = 0;
  int FLastIndex = -1;
  bool FLastComplete = false;
  bool FScreenFull = false;
  // Count of the list when the screen was last laid out; a growing list whose
  // last line was on the screen is laid out again, since that line was read
  // before it was complete.
  int FLayoutCount = 0;
  // The item the screen was laid out from; a new layout takes over the widths
  // of the items it shares with the last one, unless a redraw (new font or
  // texts) made them stale.
  int FLayoutTop = 0;
  bool FWidthsStale = true;
  // LastTop with word wrap, for FLastTopCount items; -1 when not known.
  int FLastTop = -1;
  int FLastTopCount = 0;
  TSVScreenDrawInfo FTopInvisible;
  TSVScreen FScreen;
  int FClientWidth = 0;
  int FClientHeight = 0;
};

}  // namespace tessary
