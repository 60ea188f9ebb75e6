// The index header comes before Qt's: Qt defines "slots" as a macro.
#include "index/IndexLifecycle.h"
// clang-format off
#include "dialogs/TagCharsDialog.h"
// clang-format on

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogUtils.h"
#include "settings/Config.h"

namespace tessary {

namespace {

// The first character left after trimming, or 0 when the edit is blank: "  <  " gives '<', and
// "<<" gives only the first '<'.
char16_t TrimmedChar(const QLineEdit* Edit) {
  const QString text = Edit->text().trimmed();
  return text.isEmpty() ? 0 : text.at(0).unicode();
}

}  // namespace

TTagCgfForm::TTagCgfForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("TagCgfForm"));
  setWindowTitle(QStringLiteral("Tag Settings"));
  setFont(DialogFont());

  auto* startLabel = NewLabel(this, "TagStartLabel", "Tag Start:");
  TagStartEdit = NewCharEdit(this, "TagStartEdit", u'<');
  startLabel->setBuddy(TagStartEdit);
  auto* stopLabel = NewLabel(this, "TagStopLabel", "Tag Stop:");
  TagStopEdit = NewCharEdit(this, "TagStopEdit", u'>');
  stopLabel->setBuddy(TagStopEdit);
  OkBtn = NewButton(this, "OkBtn", "OK");
  OkBtn->setDefault(true);
  CancelBtn = NewButton(this, "CancelBtn", "Cancel");

  auto* grid = new QGridLayout;
  grid->addWidget(startLabel, 0, 0);
  grid->addWidget(TagStartEdit, 0, 1);
  grid->addWidget(stopLabel, 1, 0);
  grid->addWidget(TagStopEdit, 1, 1);
  // Column 2 takes the spare width, so labels and edits keep their own widths at the left.
  grid->setColumnStretch(2, 1);
  SetFixedLayout(this, grid, NewButtonRow({OkBtn, CancelBtn}));

  // Every keystroke re-runs TagEditChange, so OK follows the rule that both characters are
  // present.
  connect(TagStartEdit, &QLineEdit::textChanged, this, [this] { TagEditChange(); });
  connect(TagStopEdit, &QLineEdit::textChanged, this, [this] { TagEditChange(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

char16_t TTagCgfForm::StartChar() const { return TrimmedChar(TagStartEdit); }
char16_t TTagCgfForm::StopChar() const { return TrimmedChar(TagStopEdit); }

void TTagCgfForm::TagEditChange() { OkBtn->setEnabled(StartChar() != 0 && StopChar() != 0); }

void TTagCgfForm::OkBtnClick() {
  // OK is disabled while an edit is blank; Enter still reaches this.
  if (!OkBtn->isEnabled()) return;
  // Compared with the stored characters, so OK without a change closes at once, without asking
  // about a rebuild.
  const bool changed = StartChar() != Config->TagStart || StopChar() != Config->TagStop;
  // New tag characters need a new index, which cannot be built under a
  // running operation; the dialog keeps them until then.
  if (changed && (RefuseRebuildWhileBusy() || !ConfirmIndexRebuild())) return;
  accept();
}

bool EditTagSettings(QWidget* Parent) {
  TTagCgfForm form(Parent);
  // Setting the texts fires textChanged, which enables OK through TagEditChange before the dialog
  // is shown.
  form.TagStartEdit->setText(QString(QChar(Config->TagStart)));
  form.TagStopEdit->setText(QString(QChar(Config->TagStop)));
  if (form.exec() != QDialog::Accepted) return false;
  const char16_t start = form.StartChar(), stop = form.StopChar();
  // An accepted dialog without a change still answers false, so the caller does not rebuild the
  // index for nothing.
  if (start == Config->TagStart && stop == Config->TagStop) return false;
  // Config changes only here, after OK, so Cancel or a declined rebuild leaves the old characters
  // in place.
  Config->TagStart = start;
  Config->TagStop = stop;
  return true;
}

}  // namespace tessary
