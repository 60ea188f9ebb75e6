/*
 * Records a test's dialogs, plain messages, beeps and hourglass nesting, and checks each message
 * dialog against a queue of scripted texts and answers. Each progress window gets a FakeProgress
 * that copies every change into its own entry in the Progress deque and takes the next queued
 * cancel plan, if any. The destructor reinstalls the previous interface and fails the test for
 * unused scripts or plans and for an hourglass left on.
 */
#include "support/FakeUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessary::test {

namespace {

std::string Show(const std::u16string& s) { return ::testing::PrintToString(s); }

}  // namespace

// Writes everything it is told into its log entry; the entry stays in the
// fake's deque after the window is freed.
class FakeUi::FakeProgress : public TProgressForm {
 public:
  // Log refers into the fake's deque, where emplace_back keeps earlier entries in place; the first
  // Sync records the starting gauge and can already fire a gauge plan.
  FakeProgress(FakeUi& Ui, TProgressKind Kind, ProgressLog& Log, std::optional<Cancel> Plan)
      : TProgressForm(Kind), ui_(Ui), log_(Log), plan_(Plan) {
    log_.Kind = Kind;
    Sync(pcGauge);
  }
  ~FakeProgress() override { log_.Freed = true; }

  void Poll() override {
    ++ui_.PollCalls;
    ++log_.PollCalls;
    // The count is raised first, so calls count from 1, and the equality test fires the plan once,
    // on exactly the AfterCalls-th call.
    if (plan_ && plan_->AtProgress < 0 && log_.PollCalls == plan_->AfterCalls) SetTag(plan_->Tag);
    ui_.Polled();
  }

 protected:
  void Changed(TProgressChange What) override { Sync(What); }

 private:
  void Sync(TProgressChange What) {
    switch (What) {
      case pcCaption:
        log_.Caption = Caption();
        log_.Captions.push_back(Caption());
        break;
      case pcLabel:
        log_.Labels.push_back(ProgressLabel());
        break;
      case pcSpecialText:
        log_.SpecialText = SpecialText();
        break;
      case pcGauge:
        log_.MinValue = MinValue();
        log_.MaxValue = MaxValue();
        // A top is added only when it differs from the last one, so setting tops 10, 10, 20 gives
        // [10, 20].
        if (log_.MaxValues.empty() || log_.MaxValues.back() != MaxValue())
          log_.MaxValues.push_back(MaxValue());
        log_.FurthestProgress = std::max(log_.FurthestProgress, Progress());
        log_.Progress = Progress();
        // Every later gauge change at or past the threshold sets the Tag again, not just the
        // first.
        if (plan_ && plan_->AtProgress >= 0 && Progress() >= plan_->AtProgress) SetTag(plan_->Tag);
        break;
      case pcVisible:
        log_.Shown = log_.Shown || Visible();
        break;
    }
  }

  FakeUi& ui_;
  ProgressLog& log_;
  std::optional<Cancel> plan_;
};

FakeUi::FakeUi() : previous_(InstallUserInterface(this)) {}

FakeUi::~FakeUi() {
  InstallUserInterface(previous_);
  for (const Script& s : script_) ADD_FAILURE() << "Expected message never asked: " << Show(s.Msg);
  for (const Cancel& c : cancels_)
    ADD_FAILURE() << "Scripted cancel (Tag " << c.Tag << ") found no progress window";
  EXPECT_EQ(HourglassDepth, 0) << "the hourglass cursor was left on";
}

void FakeUi::Expect(const std::u16string& Msg, std::optional<int> Answer) {
  script_.push_back({Msg, Answer});
}

void FakeUi::CancelProgress(int AfterCalls, int Tag) { cancels_.push_back({AfterCalls, Tag}); }

void FakeUi::CancelProgressAt(int Progress, int Tag) { cancels_.push_back({0, Tag, Progress}); }

int FakeUi::MessageDlg(const TMsgDlgRequest& Request) {
  // This default answer stands when no script is left or the script gives no answer.
  int answer = MsgDlgDefaultAnswer(Request.Buttons, Request.FocusBtn);
  if (script_.empty()) {
    ADD_FAILURE() << "Unexpected message: " << Show(Request.Msg);
  } else {
    Script s = std::move(script_.front());
    script_.pop_front();
    // A mismatch still consumes the script and returns its answer, so later scripts stay in step.
    if (s.Msg != Request.Msg)
      ADD_FAILURE() << "Expected message: " << Show(s.Msg)
                    << "\n  but was asked: " << Show(Request.Msg);
    if (s.Answer) answer = *s.Answer;
  }
  Asked.push_back({Request, answer});
  return answer;
}

void FakeUi::ShowMessage(const std::u16string& Text, const std::u16string&, TMsgDlgType) {
  Messages.push_back(Text);
}

void FakeUi::MessageBeep() { ++Beeps; }

void FakeUi::BeginHourglass() {
  ++HourglassDepth;
  ++HourglassShown;
}

void FakeUi::EndHourglass() {
  if (HourglassDepth == 0)
    ADD_FAILURE() << "hourglass turned off more often than on";
  else
    --HourglassDepth;
}

std::unique_ptr<TProgressForm> FakeUi::CreateProgress(TProgressKind Kind) {
  std::optional<Cancel> plan;
  // Plans go to windows in creation order, one each; windows created after the queue runs out get
  // none.
  if (!cancels_.empty()) {
    plan = cancels_.front();
    cancels_.pop_front();
  }
  Progress.emplace_back();
  return std::make_unique<FakeProgress>(*this, Kind, Progress.back(), plan);
}

}  // namespace tessary::test
