/*
 * Builds and runs a modal question for one line of text. TIForm lays out a plain-text prompt above
 * an edit box, with Ok and Cancel in a row below. InputQueryDialog sets the title, the prompt and
 * the edit font, clears the box, runs the dialog without a parent, and hands back the typed text
 * along with whether Ok closed it.
 */
#include "dialogs/InpQuery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MessageForm.h"

namespace tessary {

TIForm::TIForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("IForm"));
  setFont(TMessageForm::DialogFont());
  // CustomizeWindowHint with only the title and close hints leaves the frame without minimize or
  // maximize buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  prompt_ = new QLabel(this);
  prompt_->setObjectName(QStringLiteral("PromptLabel"));
  // Plain text, so a prompt with characters such as "<" is shown as typed and never read as rich
  // text.
  prompt_->setTextFormat(Qt::PlainText);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("EditBox"));
  edit_->setMinimumWidth(300);
  layout->addWidget(prompt_);
  layout->addWidget(edit_);

  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("Ok"), this);
  ok->setObjectName(QStringLiteral("OkBtn"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  // With auto-default off, Cancel does not become the default button when it takes focus, so Enter
  // keeps going to Ok.
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  // The dialog takes its layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool InputQueryDialog(const std::u16string& ACaption, const std::u16string& APrompt,
                      const QFont& AFont, std::u16string& AValue) {
  TIForm form;
  form.EditBox()->setFont(AFont);
  form.setWindowTitle(QString::fromStdU16String(ACaption));
  form.PromptLabel()->setText(QString::fromStdU16String(APrompt));
  form.EditBox()->clear();
  const bool ok = form.exec() == QDialog::Accepted;
  // Read after exec whatever the outcome, so even a cancelled dialog hands back the text; only the
  // return value tells Ok from Cancel.
  AValue = form.EditBox()->text().toStdU16String();
  return ok;
}

}  // namespace tessary
