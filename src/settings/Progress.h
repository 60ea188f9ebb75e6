// The progress window of long operations. It is passive: the working code fills
// its texts and gauge, lets pending events through now and then and reads Tag to
// learn whether the user cancelled. The window itself comes from the installed
// user interface (settings/Messages.h); with none installed it shows nothing and is
// never cancelled.
#pragma once

#include <memory>
#include <string>

namespace tessary {

// Which buttons a progress window offers.
enum TProgressKind {
  pkSingle,  // "Cancel" (Tag 1) and the special text
  pkMulti,   // "Cancel" (Tag 1) and "Cancel All" (Tag 2)
  pkSimple,  // no buttons and no special text: cannot be cancelled
};

// What changed, so that a window repaints only that.
enum TProgressChange { pcCaption, pcLabel, pcSpecialText, pcGauge, pcVisible };

class TProgressForm {
 public:
  explicit TProgressForm(TProgressKind Kind) : Kind_(Kind) {}
  virtual ~TProgressForm() = default;
  TProgressForm(const TProgressForm&) = delete;
  TProgressForm& operator=(const TProgressForm&) = delete;

  TProgressKind Kind() const { return Kind_; }

  // 0 running, 1 cancel the current operation, 2 cancel all. Only the cancel
  // buttons set it, and they act only while pending events are processed, so a
  // plain read after ProcessMessages is enough. Nothing resets it.
  int Tag() const { return Tag_; }

  const std::u16string& Caption() const { return Caption_; }
  void SetCaption(const std::u16string& Text);
  // The text above the gauge.
  const std::u16string& ProgressLabel() const { return ProgressLabel_; }
  void SetProgressLabel(const std::u16string& Text);
  // The small text below the gauge; shown only by a pkSingle window.
  const std::u16string& SpecialText() const { return SpecialText_; }
  void SetSpecialText(const std::u16string& Text);

  // The gauge. Progress is kept within [MinValue, MaxValue]; a range whose top
  // lies below its bottom counts as empty (the gauge stays at MinValue).
  int MinValue() const { return MinValue_; }
  int MaxValue() const { return MaxValue_; }
  int Progress() const { return Progress_; }
  void SetMinValue(int Value);
  void SetMaxValue(int Value);
  void SetProgress(int Value);
  void AddProgress(int Delta);

  bool Visible() const { return Visible_; }
  // Shows the window without blocking: the caller goes on working.
  void Show();
  void Hide();

  // Paints what changed at once, for texts that must be seen before the next
  // pending events are processed.
  virtual void Repaint() {}
  // Lets pending events through (the same as the free ProcessMessages); this is
  // where a cancel button can change Tag.
  virtual void ProcessMessages();

 protected:
  void SetTag(int Tag) { Tag_ = Tag; }
  // Told after every change, so that a window on screen can follow.
  virtual void Changed(TProgressChange) {}

 private:
  void ClampProgress();

  TProgressKind Kind_;
  int Tag_ = 0;
  std::u16string Caption_;
  std::u16string ProgressLabel_;
  std::u16string SpecialText_;
  int MinValue_ = 0;
  int MaxValue_ = 100;
  int Progress_ = 0;
  bool Visible_ = false;
};

// A new, hidden progress window owned by the caller. With Multi true it has
// "Cancel" and "Cancel All"; otherwise "Cancel" and an empty special text.
std::unique_ptr<TProgressForm> CreateProgressForm(bool Multi);

// A new, hidden progress window without buttons, captioned Caption.
std::unique_ptr<TProgressForm> CreateSimpleProgress(const std::u16string& Caption);

// Lets the pending events of the user interface through, so that windows repaint
// and buttons act while a long operation runs on the user-interface thread.
void ProcessMessages();

}  // namespace tessary
