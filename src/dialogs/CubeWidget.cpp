/*
 * Draws a cube turned by the three angles held in FGeometry, and repaints whenever the angles or
 * the display options change. Every angle setter and each timer step goes through SetAngles, which
 * stops when the geometry reports no change; otherwise it schedules a paint and calls OnSpin. A
 * paint rotates the vertices and clears the background when asked. It then draws faces or a
 * wireframe, either into the CubeBMP pixmap (cdoDblBuf) that is then copied, or straight onto the
 * widget. A resize rebuilds the geometry and the pixmap and forces one erase.
 */
#include "dialogs/CubeWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

namespace tessary {

namespace {

// The system timer asked for 1 ms ticks at about 64 a second; keep that pace,
// or the cube turns too fast to be seen.
constexpr int kSpinIntervalMs = 15;

}  // namespace

TCubeSpin::TCubeSpin(QWidget* AParent) : QFrame(AParent) {
  // Every paint covers the whole client area itself: no erase, no flicker.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFrameStyle(QFrame::NoFrame);
  // Sizes the geometry and the pixmap from the contents rectangle; without a parent or with an
  // empty rectangle the pixmap stays null, and paintEvent makes it later.
  InitGeometry();
}

TCubeSpin::~TCubeSpin() = default;

void TCubeSpin::SetXSpin(int AValue) {
  if (AValue != XSpin()) SetAngles(AValue, YSpin(), ZSpin());
}

void TCubeSpin::SetYSpin(int AValue) {
  if (AValue != YSpin()) SetAngles(XSpin(), AValue, ZSpin());
}

void TCubeSpin::SetZSpin(int AValue) {
  if (AValue != ZSpin()) SetAngles(XSpin(), YSpin(), AValue);
}

void TCubeSpin::SetAngles(int AX, int AY, int AZ) {
  // A false answer from the geometry skips both the repaint and the OnSpin call.
  if (!FGeometry.SetAngles(AX, AY, AZ)) return;
  update();
  if (OnSpin) OnSpin();
}

void TCubeSpin::SetOptions(TCubeDispOpts AValue) {
  // Because cdoHide is added before the comparison, two option sets with cdoFaces that differ only
  // in cdoHide compare equal, and neither repaints.
  if (AValue.Contains(cdoFaces)) AValue = AValue.With(cdoHide);
  if (AValue == FOptions) return;
  FOptions = AValue;
  update();
}

void TCubeSpin::SetContinuous(bool AValue) {
  if (AValue == Continuous()) return;
  if (!AValue) {
    // Continuous tests FTimer for null, so dropping the timer is what turns spinning off.
    FTimer.reset();
    return;
  }
  FTimer = std::make_unique<QTimer>();
  FTimer->setInterval(kSpinIntervalMs);
  connect(FTimer.get(), &QTimer::timeout, this, &TCubeSpin::SpinStep);
  FTimer->start();
}

void TCubeSpin::SpinStep() {
  // SpinStep is public, so a direct call while not spinning does nothing.
  if (!Continuous()) return;
  // With the defaults (SpinInc 5, X and Z on), angles (10, 0, 20) become (15, 0, 25).
  SetAngles(XSpin() + (XSpinOn ? SpinInc : 0), YSpin() + (YSpinOn ? SpinInc : 0),
            ZSpin() + (ZSpinOn ? SpinInc : 0));
}

void TCubeSpin::InitGeometry() {
  const QRect r = contentsRect();
  FGeometry.InitGeometry(r.width(), r.height());
  CubeBMP = QPixmap();
  if (parentWidget() && r.width() > 0 && r.height() > 0) CubeBMP = QPixmap(r.size());
  // A new pixmap holds no drawing yet, so the next paint must clear it even without cdoErase.
  fForceErase = true;
  update();
}

void TCubeSpin::resizeEvent(QResizeEvent* AEvent) {
  QFrame::resizeEvent(AEvent);
  InitGeometry();
}

void TCubeSpin::paintEvent(QPaintEvent*) {
  const QRect r = contentsRect();
  // Made here when InitGeometry could not make it, for example when there was no parent at
  // construction.
  if (CubeBMP.isNull() && r.width() > 0 && r.height() > 0) {
    CubeBMP = QPixmap(r.size());
    fForceErase = true;
  }
  QPainter painter(this);
  Render(painter);
  drawFrame(&painter);
}

void TCubeSpin::Render(QPainter& APainter) {
  FGeometry.RotateVertices(FOptions);
  const QRect r = contentsRect();
  const QColor background = palette().color(backgroundRole());
  // Without cdoErase, only the first paint after a resize clears; later paints draw over what is
  // already there.
  const bool erase = fForceErase || FOptions.Contains(cdoErase);
  if (FOptions.Contains(cdoDblBuf) && !CubeBMP.isNull()) {
    QPainter buffer(&CubeBMP);
    if (erase) buffer.fillRect(CubeBMP.rect(), background);
    Draw(buffer);
    buffer.end();
    // The pixmap covers only the contents rectangle, so it is placed at that rectangle's corner.
    APainter.drawPixmap(r.topLeft(), CubeBMP);
  } else {
    APainter.save();
    // Shifts the origin so that Draw uses the same contents-relative coordinates as it does in the
    // pixmap.
    APainter.translate(r.topLeft());
    if (erase) APainter.fillRect(QRect(QPoint(0, 0), r.size()), background);
    Draw(APainter);
    APainter.restore();
  }
  fForceErase = false;
}

void TCubeSpin::Draw(QPainter& APainter) {
  APainter.setRenderHint(QPainter::Antialiasing);
  APainter.setPen(Qt::black);
  if (FOptions.Contains(cdoFaces)) {
    for (const TCubeFace& f : FGeometry.VisibleFaces(FOptions)) {
      QPolygon polygon;
      for (const TCubePoint& p : f.Points) polygon << QPoint(p.X, p.Y);
      APainter.setBrush(QColor(f.Color.R, f.Color.G, f.Color.B));
      APainter.drawPolygon(polygon);
    }
  } else {
    for (const TCubeLine& l : FGeometry.Wireframe(FOptions)) {
      APainter.drawLine(l.From.X, l.From.Y, l.To.X, l.To.Y);
    }
  }
}

void TCubeSpin::mousePressEvent(QMouseEvent* AEvent) {
  FPressed = AEvent->button() == Qt::LeftButton;
  QFrame::mousePressEvent(AEvent);
}

void TCubeSpin::mouseReleaseEvent(QMouseEvent* AEvent) {
  // A click needs a left press and a left release, with the release inside the widget.
  const bool click = FPressed && AEvent->button() == Qt::LeftButton &&
                     rect().contains(AEvent->position().toPoint());
  FPressed = false;
  QFrame::mouseReleaseEvent(AEvent);
  if (click) emit clicked();
}

}  // namespace tessary
