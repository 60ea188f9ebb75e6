// A recording stand-in for the user interface, for engine tests. While it lives
// it is the installed TUserInterface: every message dialog must have been
// scripted with Expect (an unexpected or different one fails the test), plain
// messages, beeps and the hourglass are recorded, and progress windows log what
// they were told and can be cancelled at a chosen checkpoint (Poll) of the work.
//
//   test::FakeUi ui;
//   ui.Expect(u"The text index will be rebuild. Do you want to continue?", mrNo);
//   EXPECT_FALSE(ConfirmIndexRebuild());
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "settings/Messages.h"

namespace tessary::test {

class FakeUi : public TUserInterface {
 public:
  // One message dialog as it was asked.
  struct Question {
    TMsgDlgRequest Request;
    int Answer = 0;
  };
  // What one progress window was told; the entry outlives the window.
  struct ProgressLog {
    TProgressKind Kind = pkSingle;
    std::u16string Caption;                        // the last caption
    std::vector<std::u16string> Captions;          // every caption, in order
    std::vector<std::u16string> Labels;            // every progress label, in order
    std::u16string SpecialText;                    // the last special text
    int MinValue = 0, MaxValue = 0, Progress = 0;  // the gauge as last set
    std::vector<int> MaxValues;                    // every top of the gauge, in order
    int FurthestProgress = 0;                      // the furthest the gauge went
    bool Shown = false;                            // was ever shown
    bool Freed = false;
    int PollCalls = 0;  // checkpoints of the work on this window
  };

  FakeUi();
  // Restores the interface installed before; fails the test when scripted
  // questions were not asked or the hourglass is still on.
  ~FakeUi() override;
  FakeUi(const FakeUi&) = delete;
  FakeUi& operator=(const FakeUi&) = delete;

  // Scripts the next message dialog: its text must be Msg, and it answers
  // Answer, or without one the answer nobody-there would give.
  void Expect(const std::u16string& Msg, std::optional<int> Answer = std::nullopt);
  // The next progress window created sets its Tag to Tag during its
  // AfterCalls-th Poll call (counting from 1).
  void CancelProgress(int AfterCalls, int Tag);
  // The next progress window created sets its Tag to Tag once its gauge is
  // set at Progress or beyond, as a window watched by a thread that only
  // reads its state sees a cancel.
  void CancelProgressAt(int Progress, int Tag);

  std::vector<Question> Asked;           // every message dialog shown
  std::vector<std::u16string> Messages;  // every plain message box text
  int Beeps = 0;
  int HourglassDepth = 0;            // nesting now
  int HourglassShown = 0;            // times turned on
  int PollCalls = 0;                 // checkpoints on any progress window
  std::deque<ProgressLog> Progress;  // one per window created, in order

  int MessageDlg(const TMsgDlgRequest& Request) override;
  void ShowMessage(const std::u16string& Text, const std::u16string& Caption,
                   TMsgDlgType Icon) override;
  void MessageBeep() override;
  void BeginHourglass() override;
  void EndHourglass() override;
  std::unique_ptr<TProgressForm> CreateProgress(TProgressKind Kind) override;
  // Also the progress windows of work on a job's thread are made here.
  bool ProgressOnAnyThread() const override { return true; }
  // Called at every checkpoint of a progress window, after it was counted.
  virtual void Polled() {}

 private:
  struct Script {
    std::u16string Msg;
    std::optional<int> Answer;
  };
  struct Cancel {
    int AfterCalls;
    int Tag;
    int AtProgress = -1;  // else by the gauge
  };
  class FakeProgress;

  TUserInterface* previous_;
  std::deque<Script> script_;
  std::deque<Cancel> cancels_;
};

}  // namespace tessary::test
