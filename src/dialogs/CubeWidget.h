// TCubeSpin: a panel that draws a cube turned by three angles, as a wireframe
// or as shaded faces, and can spin by itself. The geometry is TCubeGeometry
// (CubeGeometry.h); this widget paints it, off screen when asked, and steps the
// angles from a timer.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <functional>
#include <memory>

#include "dialogs/CubeGeometry.h"

class QPainter;
class QTimer;

namespace tessary {

class TCubeSpin : public QFrame {
  Q_OBJECT

 public:
  explicit TCubeSpin(QWidget* AParent = nullptr);
  ~TCubeSpin() override;

  int XSpin() const { return FGeometry.AngleX(); }
  int YSpin() const { return FGeometry.AngleY(); }
  int ZSpin() const { return FGeometry.AngleZ(); }
  void SetXSpin(int AValue);
  void SetYSpin(int AValue);
  void SetZSpin(int AValue);
  // Sets the three angles, repaints and fires OnSpin; nothing when all three
  // equal the stored angles.
  void SetAngles(int AX, int AY, int AZ);

  TCubeDispOpts Options() const { return FOptions; }
  // cdoFaces brings cdoHide with it.
  void SetOptions(TCubeDispOpts AValue);

  // Spinning by the timer.
  bool Continuous() const { return FTimer != nullptr; }
  void SetContinuous(bool AValue);
  int SpinInc = 5;
  bool XSpinOn = true;
  bool YSpinOn = false;
  bool ZSpinOn = true;
  // One step of the spin: each angle whose flag is set grows by SpinInc.
  void SpinStep();

  // After every change of the angles.
  std::function<void()> OnSpin;

  const TCubeGeometry& Geometry() const { return FGeometry; }
  // Draws the cube as a paint does, on APainter over the client rectangle.
  void Render(QPainter& APainter);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  void InitGeometry();
  void Draw(QPainter& APainter);

  TCubeGeometry FGeometry;
  TCubeDispOpts FOptions = TCubeDispOpts::All().Without(cdoAuto);
  QPixmap CubeBMP;
  std::unique_ptr<QTimer> FTimer;
  bool fForceErase = true;
  bool FPressed = false;
};

}  // namespace tessary
