/*
 * Builds a fixed-size progress dialog and copies the state of TProgressForm into its controls.
 * Changed is the one path from that state to the screen: each change kind updates one control, and
 * the constructor calls it once to set the gauge up. All three cancel buttons run the same lambda,
 * which sets Tag and then emits Cancelled, and Esc reaches that lambda through PressCancel. busy_
 * chooses whether the gauge shows progress or a busy indicator.
 */
#include "app/ProgressWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace tessary {

TProgressWindow::TProgressWindow(TProgressKind Kind)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      TProgressForm(Kind) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  setObjectName(QStringLiteral("ProgressForm"));

  progressLabel_ = new QLabel(this);
  progressLabel_->setObjectName(QStringLiteral("ProgressLabel"));
  progressLabel_->setTextFormat(Qt::PlainText);
  progressLabel_->setGeometry(8, 8, 361, 16);

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setGeometry(17, 29, 353, 21);
  QPalette blue = progressBar_->palette();
  blue.setColor(QPalette::Highlight, Qt::blue);
  progressBar_->setPalette(blue);

  specialText_ = new QLabel(this);
  specialText_->setObjectName(QStringLiteral("SpecialText"));
  specialText_->setTextFormat(Qt::PlainText);
  QFont italic(QStringLiteral("Times New Roman"));
  italic.setPixelSize(11);
  italic.setItalic(true);
  specialText_->setFont(italic);
  specialText_->setGeometry(8, 63, 141, 14);

  // Cancel1Btn and CancelBtn both carry Tag 1 and CancelAllBtn carries Tag 2. All three sit on the
  // row at y 56, and the lines below show only those of the window's kind.
  cancel1Btn_ = MakeButton("Cancel1Btn", tr("Cancel"), 108, 1);
  cancelAllBtn_ = MakeButton("CancelAllBtn", tr("Cancel All"), 192, 2);
  cancelBtn_ = MakeButton("CancelBtn", tr("Cancel"), 152, 1);

  cancel1Btn_->setVisible(Kind == pkMulti);
  cancelAllBtn_->setVisible(Kind == pkMulti);
  cancelBtn_->setVisible(Kind == pkSingle);
  specialText_->setVisible(Kind == pkSingle);
  // Without buttons the window ends where the button row would start.
  setFixedSize(378, Kind == pkSimple ? 56 : 84);

  // Gives the bar its range and value from the form's values before the window is first shown.
  Changed(pcGauge);
}

TProgressWindow::~TProgressWindow() = default;

QPushButton* TProgressWindow::MakeButton(const char* Name, const QString& Caption, int Left,
                                         int Tag) {
  auto* button = new QPushButton(Caption, this);
  button->setObjectName(QString::fromLatin1(Name));
  button->setGeometry(Left, 56, 75, 25);
  connect(button, &QPushButton::clicked, this, [this, Tag] {
    // Tag is set before the signal, so slots of Cancelled already see the new Tag.
    SetTag(Tag);
    emit Cancelled(Tag);
  });
  return button;
}

void TProgressWindow::Changed(TProgressChange What) {
  switch (What) {
    case pcCaption:
      setWindowTitle(QString::fromStdU16String(Caption()));
      break;
    case pcLabel:
      progressLabel_->setText(QString::fromStdU16String(ProgressLabel()));
      break;
    case pcSpecialText:
      specialText_->setText(QString::fromStdU16String(SpecialText()));
      break;
    case pcGauge: {
      if (busy_) {
        // A range of 0 to 0 turns QProgressBar into a busy indicator, whatever the value.
        progressBar_->setRange(0, 0);
        break;
      }
      // An empty range would make the bar a busy indicator; show it empty instead.
      const int top = std::max(MaxValue(), MinValue() + 1);
      progressBar_->setRange(MinValue(), top);
      progressBar_->setValue(Progress());
      break;
    }
    case pcVisible:
      if (Visible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
          const QRect s = screen->geometry();
          // Centres the window on the primary screen: with a screen 1920 wide, x is (1920 - 378) /
          // 2 = 771. With no primary screen the window is shown where it already was.
          move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
        }
        show();
      } else {
        hide();
      }
      break;
  }
}

void TProgressWindow::Repaint() { repaint(); }

bool TProgressWindow::IsFor(const QObject* AReceiver) const {
  if (!AReceiver) return false;
  // Real input reaches the QWindow beneath the dialog first, so both objects count as this window.
  if (AReceiver == this || AReceiver == windowHandle()) return true;
  const auto* widget = qobject_cast<const QWidget*>(AReceiver);
  // isAncestorOf also matches controls nested at any depth inside the window.
  return widget && isAncestorOf(widget);
}

void TProgressWindow::PressCancel() {
  // isVisibleTo(this) looks only at the button's own visibility within the dialog, so this also
  // works while the window is hidden. In the multi kind Cancel1Btn comes first, so Esc cancels one
  // item (Tag 1). In the simple kind no button is visible and nothing happens.
  for (QPushButton* b : {cancel1Btn_, cancelAllBtn_, cancelBtn_}) {
    if (b->isVisibleTo(this)) {
      b->click();
      return;
    }
  }
}

void TProgressWindow::SetBusy(bool ABusy) {
  // Returns early when nothing changes, so the bar's range is not set again for no reason.
  if (ABusy == busy_) return;
  busy_ = ABusy;
  Changed(pcGauge);
}

void TProgressWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape) {
    PressCancel();
    return;
  }
  QDialog::keyPressEvent(Event);
}

void TProgressWindow::closeEvent(QCloseEvent* Event) { Event->ignore(); }

}  // namespace tessary
