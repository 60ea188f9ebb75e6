/*
 * Holds the texts, visibility and gauge of a progress window; each setter stores its value and
 * then reports which part changed through Changed. The gauge setters pull the position into the
 * range from MinValue to the larger of MinValue and MaxValue. The factories make windows through
 * UserInterface, so on a linked work thread they come through the link.
 */
#include "settings/Progress.h"

#include <algorithm>

#include "settings/Messages.h"

namespace tessary {

void TProgressForm::SetCaption(const std::u16string& Text) {
  Caption_ = Text;
  Changed(pcCaption);
}

void TProgressForm::SetProgressLabel(const std::u16string& Text) {
  ProgressLabel_ = Text;
  Changed(pcLabel);
}

void TProgressForm::SetSpecialText(const std::u16string& Text) {
  SpecialText_ = Text;
  Changed(pcSpecialText);
}

void TProgressForm::ClampProgress() {
  // Example: MinValue 10 and MaxValue 5 give an upper bound of 10, so any progress becomes 10;
  // with 0 to 100, a progress of 150 becomes 100.
  Progress_ = std::max(MinValue_, std::min(Progress_, std::max(MinValue_, MaxValue_)));
}

void TProgressForm::SetMinValue(int Value) {
  MinValue_ = Value;
  ClampProgress();
  Changed(pcGauge);
}

void TProgressForm::SetMaxValue(int Value) {
  MaxValue_ = Value;
  ClampProgress();
  Changed(pcGauge);
}

void TProgressForm::SetProgress(int Value) {
  Progress_ = Value;
  ClampProgress();
  Changed(pcGauge);
}

void TProgressForm::AddProgress(int Delta) {
  // Saturating, so that a long run cannot wrap the gauge around.
  const long long next = static_cast<long long>(Progress_) + Delta;
  SetProgress(
      static_cast<int>(std::clamp<long long>(next, MinValue_, std::max(MinValue_, MaxValue_))));
}

void TProgressForm::Show() {
  Visible_ = true;
  Changed(pcVisible);
}

void TProgressForm::Hide() {
  Visible_ = false;
  Changed(pcVisible);
}

std::unique_ptr<TProgressForm> CreateProgressForm(bool Multi) {
  return UserInterface().CreateProgress(Multi ? pkMulti : pkSingle);
}

std::unique_ptr<TProgressForm> CreateSimpleProgress(const std::u16string& Caption) {
  auto form = UserInterface().CreateProgress(pkSimple);
  form->SetCaption(Caption);
  return form;
}

}  // namespace tessary
