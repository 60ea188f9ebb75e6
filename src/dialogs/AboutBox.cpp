/*
 * Builds a fixed-size About dialog whose controls are placed by absolute pixel geometry, with a
 * spinning cube inside its panel. The cube's OnSpin callback runs SpinningCubeSpin on each step,
 * which moves the cube's rectangle by FSizeStep on every side, so the cube shrinks and grows about
 * its centre. Activating the window resets the size and the step and restarts the spin. Closing
 * through OK, Esc or the title bar stops continuous spinning.
 */
#include "dialogs/AboutBox.h"

#include <QCloseEvent>
#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "dialogs/CubeWidget.h"
#include "settings/Config.h"

namespace tessary {

namespace {

constexpr int kCubeLeft = 8;
constexpr int kCubeTop = 8;
// Also the largest width: once the cube grows past it, SpinningCubeSpin turns the step negative
// again.
constexpr int kCubeSize = 65;
// The cube shrinks below this width and then grows back.
constexpr int kCubeMinWidth = 20;

QLabel* MakeLabel(QWidget* AParent, const char* AName, const QString& AText,
                  const QRect& AGeometry) {
  auto* label = new QLabel(AText, AParent);
  label->setObjectName(QLatin1String(AName));
  label->setGeometry(AGeometry);
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("AboutBox"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(287, 277);

  Panel = new QFrame(this);
  Panel->setObjectName(QStringLiteral("Panel"));
  Panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  Panel->setGeometry(8, 8, 271, 225);

  SpinningCube = new TCubeSpin(Panel);
  SpinningCube->setObjectName(QStringLiteral("SpinningCube"));
  SpinningCube->setGeometry(kCubeLeft, kCubeTop, kCubeSize, kCubeSize);
  SpinningCube->SetAngles(6, 20, 336);
  SpinningCube->SpinInc = 7;
  SpinningCube->YSpinOn = false;
  connect(SpinningCube, &TCubeSpin::clicked, this, &TAboutBox::SpinningCubeClick);
  // A plain callback rather than a signal, so each spin step resizes the cube through
  // SpinningCubeSpin.
  SpinningCube->OnSpin = [this] { SpinningCubeSpin(); };

  ProductName = MakeLabel(Panel, "ProductName", QString(), QRect(88, 16, 175, 28));
  QFont big = font;
  big.setPixelSize(20);
  big.setBold(true);
  ProductName->setFont(big);
  Version = MakeLabel(Panel, "Version", QString(), QRect(88, 48, 175, 16));
  Copyright = MakeLabel(Panel, "Copyright", QString(), QRect(8, 96, 255, 16));
  Comments = MakeLabel(Panel, "Comments",
                       tr("A desktop program for corpus linguistics: concordances, "
                          "collocations, n-grams and lexical bundles."),
                       QRect(8, 120, 255, 48));
  Comments->setWordWrap(true);
  Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OKBtn = new QPushButton(tr("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(106, 242, 75, 25);
  OKBtn->setDefault(true);
  connect(OKBtn, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);

  // FormCreate
  ProductName->setText(QStringLiteral("Tessary"));
  setWindowTitle(tr("About Tessary"));
  Version->setText(QString::fromStdU16String(VersionString));
  SpinningCube->SetContinuous(true);
  // The year comes from the clock each time the box is built.
  Copyright->setText(tr("Copyright \u00A9 %1 The Tessary developers")
                         .arg(QDate::currentDate().toString(QStringLiteral("yyyy"))));
}

TAboutBox::~TAboutBox() { SpinningCube->SetContinuous(false); }

bool TAboutBox::event(QEvent* AEvent) {
  if (AEvent->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(AEvent);
}

void TAboutBox::FormActivate() {
  SpinningCube->SetContinuous(true);
  // Restores the full starting rectangle, since an earlier showing may have left the cube part way
  // through a shrink.
  SpinningCube->setGeometry(kCubeLeft, kCubeTop, kCubeSize, kCubeSize);
  FSizeStep = -1;
}

void TAboutBox::SpinningCubeSpin() {
  QRect r = SpinningCube->geometry();
  // Moving the corner by -step while growing each side by 2*step keeps the centre fixed: from 8,8
  // at width 65 with step -1, the rectangle becomes 9,9 at width 63.
  r.setRect(r.left() - FSizeStep, r.top() - FSizeStep, r.width() + 2 * FSizeStep,
            r.height() + 2 * FSizeStep);
  SpinningCube->setGeometry(r);
  // The bounds are checked after the move, so the width overshoots each one: it runs 65, 63, ...
  // 21, 19, turns, climbs back through 65 to 67, and turns again.
  if (r.width() < kCubeMinWidth) FSizeStep = 1;
  if (r.width() > kCubeSize) FSizeStep = -1;
}

// Clicking the cube switches between spinning on its own and standing still.
void TAboutBox::SpinningCubeClick() { SpinningCube->SetContinuous(!SpinningCube->Continuous()); }

void TAboutBox::OKButtonClick() { accept(); }

void TAboutBox::closeEvent(QCloseEvent* AEvent) {
  // Stops the spin when the window is closed through the title bar.
  SpinningCube->SetContinuous(false);
  QDialog::closeEvent(AEvent);
}

// Every way of closing the box (OK, Esc) ends here.
void TAboutBox::done(int AResult) {
  SpinningCube->SetContinuous(false);
  QDialog::done(AResult);
}

void ShowAboutBox(QWidget* AParent) {
  // Lives on the stack: exec blocks until the box closes, and the box is destroyed on return.
  TAboutBox box(AParent);
  box.exec();
}

}  // namespace tessary
