/*
 * Builds the phrase-frame options dialog: a span box, two check boxes and OK/Cancel, laid out at a
 * fixed size. Each showing loads span and tags through LoadSpanAndTags. OK checks the span with
 * AcceptNumbers, stores through StoreSpanAndTags, and only then accepts. The internal-only choice
 * is never stored; the caller reads it through InternalOnly after the dialog closes.
 */
#include "dialogs/PhraseFrameOptionsDialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogUtils.h"
#include "settings/Config.h"

namespace tessary {

void KeepTitleWhole(QDialog* ADialog) {
  auto* box = qobject_cast<QBoxLayout*>(ADialog->layout());
  // Only a box layout can take a strut; a dialog with any other layout, or none yet, keeps its
  // width.
  if (!box) return;
  // The title bar's font is the application's; its buttons and icon take
  // about as much again as a short title.
  const int title = QFontMetrics(QApplication::font()).horizontalAdvance(ADialog->windowTitle());
  // A strut sets the box's minimal size across its direction, so in a top-to-bottom box it sets
  // the width: a title 140 pixels wide asks for at least 300.
  box->addStrut(title + 160);
}

TfrmPFrameOpt::TfrmPFrameOpt(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("frmPFrameOpt"));
  setWindowTitle(QStringLiteral("Extract P-Frame"));
  setFont(DialogFont("Tahoma"));

  auto* spanLabel = NewLabel(this, "SpanLabel", "&Span:");
  udSpan = new TNumberBox(this, "udSpan", "edtSpan", 3, 12);
  edtSpan = udSpan->Edit();
  spanLabel->setBuddy(udSpan);
  cbPosTags = NewCheckBox(this, "cbPosTags", "Use &POS Tags");
  cbInternalOnly = NewCheckBox(this, "cbInternalOnly", "&Internal variables only");
  btnOk = NewButton(this, "btnOk", "OK");
  btnOk->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel");

  auto* grid = new QGridLayout;
  grid->addWidget(spanLabel, 0, 0);
  grid->addWidget(udSpan, 0, 1);
  grid->addWidget(cbPosTags, 1, 0, 1, 3);
  grid->addWidget(cbInternalOnly, 2, 0, 1, 3);
  grid->setColumnStretch(2, 1);
  SetFixedLayout(this, grid, NewButtonRow({btnOk, btnCancel}));
  // Must follow SetFixedLayout, as it reads the layout that call installs.
  KeepTitleWhole(this);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPFrameOpt::showEvent(QShowEvent* Event) {
  // Loading before the base class shows the dialog means it appears with Config's values, and
  // edits left from a cancelled showing are dropped.
  FormShow();
  QDialog::showEvent(Event);
}

void TfrmPFrameOpt::FormShow() { LoadSpanAndTags(udSpan, cbPosTags); }

void TfrmPFrameOpt::btnOkClick() {
  // A refused number returns here, so nothing is stored and the dialog stays open.
  if (!AcceptNumbers({udSpan})) return;
  StoreSpanAndTags(udSpan, cbPosTags);
  accept();
}

bool TfrmPFrameOpt::InternalOnly() const { return cbInternalOnly->isChecked(); }

}  // namespace tessary
