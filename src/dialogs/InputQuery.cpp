/*
 * Builds and runs a modal one-line question from the shared dialog helpers. It shows a plain-text
 * prompt, an edit box at least 300 wide, and a row with Ok as the default button and Cancel; the
 * size is fixed by the layout. InputQueryDialog fills in the caption, prompt and font, then
 * returns the text and whether Ok was pressed.
 */
#include "dialogs/InputQuery.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogUtils.h"

namespace tessary {

TIForm::TIForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("IForm"));
  // The dialog font is set on the form, so the prompt and buttons inherit it; the edit box gets
  // the caller's font later.
  setFont(DialogFont());
  auto* layout = new QVBoxLayout(this);
  prompt_ = NewNamed<QLabel>("PromptLabel", this);
  prompt_->setTextFormat(Qt::PlainText);
  edit_ = NewNamed<QLineEdit>("EditBox", this);
  edit_->setMinimumWidth(300);
  layout->addWidget(prompt_);
  layout->addWidget(edit_);

  auto* buttons = new QHBoxLayout;
  QPushButton* ok = NewButton(this, "OkBtn", "Ok");
  ok->setDefault(true);
  QPushButton* cancel = NewButton(this, "CancelBtn", "Cancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool InputQueryDialog(const std::u16string& ACaption, const std::u16string& APrompt,
                      const QFont& AFont, std::u16string& AValue) {
  // The form is parented to the window the user is working in, so it opens over that window. When
  // no window is active, the parent is null and the form stands alone.
  TIForm form(QApplication::activeWindow());
  form.EditBox()->setFont(AFont);
  form.setWindowTitle(QString::fromStdU16String(ACaption));
  form.PromptLabel()->setText(QString::fromStdU16String(APrompt));
  form.EditBox()->clear();
  const bool ok = form.exec() == QDialog::Accepted;
  // The text is copied out after either button, so a caller must check the return value before
  // using AValue.
  AValue = form.EditBox()->text().toStdU16String();
  return ok;
}

}  // namespace tessary
