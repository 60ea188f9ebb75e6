// The progress window of long operations. It is passive: the working code fills
// its texts and gauge, and at its checkpoints (Poll) reads Tag to learn whether
// the user cancelled. The work never lets the user interface's events through
// itself: the program runs long work on a thread of its own while the window
// thread paints and answers (app/JobRunner). The window itself comes from the
// installed user interface (settings/Messages.h); with none installed it shows
// nothing and is never cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tessary {

// Told how much of a long step is done (ADone of ATotal, in the step's own
// units; ATotal 0 when the step cannot tell) every now and then; answering
// false stops the step, which then leaves things as they were before it.
using TWorkProgress = std::function<bool(int64_t ADone, int64_t ATotal)>;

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
  // buttons set it, possibly from another thread than the work's; nothing
  // resets it.
  virtual int Tag() const { return Tag_.load(std::memory_order_relaxed); }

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

  // Paints what changed at once, where the window lives on the calling thread.
  virtual void Repaint() {}
  // A checkpoint of the work, which reads Tag next: a stand-in window of a
  // test cancels here. Lets no events through.
  virtual void Poll() {}

 protected:
  void SetTag(int Tag) { Tag_.store(Tag, std::memory_order_relaxed); }
  // Told after every change, so that a window on screen can follow.
  virtual void Changed(TProgressChange) {}

 private:
  void ClampProgress();

  TProgressKind Kind_;
  std::atomic<int> Tag_{0};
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

}  // namespace tessary
