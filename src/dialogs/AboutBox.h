// The About box: product name, version, a notice of rights and a small cube
// that spins and slowly grows and shrinks around its centre.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace tessary {

class TCubeSpin;

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* AParent = nullptr);
  ~TAboutBox() override;

  // Controls, also reachable by these object names.
  QFrame* Panel;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QLabel* Comments;
  TCubeSpin* SpinningCube;
  QPushButton* OKBtn;

  // Pixels the cube grows by on each side per spin step; negative shrinks.
  int SizeStep() const { return FSizeStep; }

  void FormActivate();
  void SpinningCubeClick();
  void SpinningCubeSpin();
  void OKButtonClick();

 protected:
  bool event(QEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void done(int AResult) override;

 private:
  int FSizeStep = -1;
};

// Shows the About box modally and frees it.
void ShowAboutBox(QWidget* AParent = nullptr);

}  // namespace tessary
