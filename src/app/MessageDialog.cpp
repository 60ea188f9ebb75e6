/*
 * Builds and runs the message dialog. Build takes every size from the dialog font's average letter
 * width and line height, fits the window around the wrapped text, an optional 32-pixel icon and
 * one centred row of buttons, and places it. Each button except Help ends the modal loop with its
 * result, while Help leaves the dialog open. Execute runs the dialog inside a TArrowCursor, so the
 * cursor comes back however the dialog ends.
 */
#include "app/MessageDialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "app/UserGuide.h"

namespace tessary {

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  // The product is taken in double, so it cannot overflow int, and lround sends halves away from
  // zero: MulDiv(6, 5, 4) = 7.5 gives 8.
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// Indexed by the TMsgDlgBtn value, the same index Build casts to the button, so the order must
// follow the enum.
const char* const kButtonNames[MsgDlgBtnCount] = {"Yes",     "No",       "OK",     "Cancel",
                                                  "Abort",   "Retry",    "Ignore", "All",
                                                  "NoToAll", "YesToAll", "Help",   "Close"};

QStyle::StandardPixmap KindIcon(TMsgDlgType Kind) {
  switch (Kind) {
    case mtWarning:
      return QStyle::SP_MessageBoxWarning;
    case mtError:
      return QStyle::SP_MessageBoxCritical;
    case mtInformation:
      return QStyle::SP_MessageBoxInformation;
    case mtConfirmation:
      return QStyle::SP_MessageBoxQuestion;
    case mtCustom:
      break;
  }
  // SP_CustomBase marks "no icon"; Build then leaves out the image and the space beside the text.
  return QStyle::SP_CustomBase;  // no icon
}

QRect ScreenGeometry() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Without a primary screen, the text wraps and the dialog centres within a 640 by 480 area.
  return screen ? screen->geometry() : QRect(0, 0, 640, 480);
}

}  // namespace

// Pushed here and popped in the destructor, so the cursor that was current before is the one shown
// again.
TArrowCursor::TArrowCursor() { QGuiApplication::setOverrideCursor(Qt::ArrowCursor); }

TArrowCursor::~TArrowCursor() { QGuiApplication::restoreOverrideCursor(); }

QFont TMessageForm::DialogFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  return font;
}

TMessageForm::TMessageForm(const TMsgDlgRequest& Request, std::function<void(int)> Help)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      helpCtx_(Request.HelpCtx),
      help_(std::move(Help)) {
  Build(Request);
}

void TMessageForm::Build(const TMsgDlgRequest& Request) {
  setFont(DialogFont());
  const QFontMetrics fm(font());

  // Layout units from the average letter of the dialog font.
  const int x =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
      52;
  const int y = fm.height();
  // Horizontal sizes are in quarters of the letter width and vertical ones in eighths of the line
  // height: with a width of 6 and a height of 13, hMargin is 12, vSpacing 16, a button 75 by 23
  // and the gap between buttons 6.
  const int hMargin = MulDiv(8, x, 4);
  const int vMargin = MulDiv(8, y, 8);
  const int hSpacing = MulDiv(10, x, 4);
  const int vSpacing = MulDiv(10, y, 8);
  const int buttonWidth = MulDiv(50, x, 4);
  const int buttonHeight = MulDiv(14, y, 8);
  const int buttonSpacing = MulDiv(4, x, 4);

  // The text wraps at word breaks within half the screen; "&" is plain text.
  const QRect screen = ScreenGeometry();
  const QString text = QString::fromStdU16String(Request.Msg);
  const QRect textRect =
      fm.boundingRect(QRect(0, 0, screen.width() / 2, 0), Qt::TextWordWrap, text);
  const int textWidth = textRect.width();
  const int textHeight = textRect.height();

  const QStyle::StandardPixmap icon = KindIcon(Request.Kind);
  const bool hasIcon = icon != QStyle::SP_CustomBase;
  int blockWidth = textWidth;
  int blockHeight = textHeight;
  if (hasIcon) {
    blockWidth += 32 + hSpacing;
    blockHeight = std::max(blockHeight, 32);
  }
  const int count = Request.Buttons.Count();
  // Three buttons of 75 with gaps of 6 need 3 * 75 + 2 * 6 = 237; a request without buttons adds
  // no width.
  const int groupWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonSpacing : 0;
  const int clientWidth = std::max(blockWidth, groupWidth) + 2 * hMargin;
  const int clientHeight = blockHeight + buttonHeight + vSpacing + 2 * vMargin;
  setFixedSize(clientWidth, clientHeight);

  setWindowTitle(Request.Kind == mtCustom ? QGuiApplication::applicationDisplayName()
                                          : QString::fromStdU16String(MsgDlgCaption(Request.Kind)));

  if (hasIcon) {
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image"));
    image->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(32, 32));
    image->setGeometry(hMargin, vMargin, 32, 32);
  }

  auto* message = new QLabel(this);
  message->setObjectName(QStringLiteral("Message"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setText(text);
  // With an icon, blockWidth - textWidth is 32 + hSpacing, so the text starts right of the icon;
  // otherwise it starts at the margin.
  message->setGeometry(blockWidth - textWidth + hMargin, vMargin, textWidth, textHeight);

  const std::optional<TMsgDlgBtn> defaultButton = MsgDlgDefaultButton(Request.Buttons);
  const std::optional<TMsgDlgBtn> cancelButton = MsgDlgCancelButton(Request.Buttons);
  const std::optional<TMsgDlgBtn> focusButton =
      MsgDlgFocusButton(Request.Buttons, Request.FocusBtn);
  // Buttons follow the order of the TMsgDlgBtn values, not the order in which they were requested.
  int left = (clientWidth - groupWidth) / 2;
  const int top = blockHeight + vMargin + vSpacing;
  for (int i = 0; i < MsgDlgBtnCount; ++i) {
    const auto b = static_cast<TMsgDlgBtn>(i);
    if (!Request.Buttons.Contains(b)) continue;
    auto* button = new QPushButton(QString::fromStdU16String(MsgDlgButtonCaption(b)), this);
    button->setObjectName(QString::fromLatin1(kButtonNames[i]));
    button->setAutoDefault(true);  // Enter presses the focused button
    button->setDefault(defaultButton == b);
    button->setGeometry(left, top, buttonWidth, buttonHeight);
    left += buttonWidth + buttonSpacing;
    // Help never calls done, so the dialog stays open after it.
    if (b == mbHelp) {
      connect(button, &QPushButton::clicked, this, [this] {
        // The guide is one set of pages without topics: without a handler of
        // its own the button opens it at its start.
        if (help_)
          help_(helpCtx_);
        else
          OpenUserGuide();
      });
    } else {
      // Close answers 0 but still closes: a button that does nothing would
      // leave the user only the close box.
      const int result = MsgDlgButtonResult(b);
      connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }
    if (cancelButton == b) cancelButton_ = button;
    if (focusButton == b) button->setFocus(Qt::OtherFocusReason);
    buttons_[i] = button;
  }

  // Centred on the screen, unless the caller gave an edge.
  int windowLeft = screen.x() + screen.width() / 2 - width() / 2;
  int windowTop = screen.y() + screen.height() / 2 - height() / 2;
  // A non-negative X or Y replaces only that coordinate, and the other stays centred.
  if (Request.X >= 0) windowLeft = Request.X;
  if (Request.Y >= 0) windowTop = Request.Y;
  move(windowLeft, windowTop);
}

int TMessageForm::Execute(const TMsgDlgRequest& Request, std::function<void(int)> Help) {
  // The form is destroyed before the cursor is restored, on return and on a throw alike.
  TArrowCursor arrow;
  TMessageForm form(Request, std::move(Help));
  return form.exec();
}

void TMessageForm::reject() { done(mrCancel); }

void TMessageForm::keyPressEvent(QKeyEvent* Event) {
  // Handled before QDialog, whose own Esc would reject: here Esc gives the cancel button's result,
  // or nothing when that button is absent.
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    if (cancelButton_) cancelButton_->click();
    return;
  }
  QDialog::keyPressEvent(Event);
}

}  // namespace tessary
