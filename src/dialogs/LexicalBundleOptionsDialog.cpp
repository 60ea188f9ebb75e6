// The index header comes before Qt's: Qt defines "slots" as a macro.
#include "index/TextIndex.h"
// clang-format off
#include "dialogs/LexicalBundleOptionsDialog.h"
// clang-format on

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogUtils.h"
#include "dialogs/PhraseFrameOptionsDialog.h"
#include "settings/Config.h"

namespace tessary {

TfrmLexBundleOpt::TfrmLexBundleOpt(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("frmLexBundleOpt"));
  setWindowTitle(QStringLiteral("Extract Lexical Bundles"));
  // Unlike the other dialogs, this one asks DialogFont for a Tahoma face.
  setFont(DialogFont("Tahoma"));

  auto* spanLabel = NewLabel(this, "SpanLabel", "&Span:");
  // The span box accepts 3..12 here; its edit is kept in edtSpan for code that works on the text.
  udSpan = new TNumberBox(this, "udSpan", "edtSpan", 3, 12);
  edtSpan = udSpan->Edit();
  // Buddying the spinner lets Alt+S focus it.
  spanLabel->setBuddy(udSpan);
  cbPosTags = NewCheckBox(this, "cbPosTags", "Use &POS Tags");
  auto* rangeLabel = NewLabel(this, "RangeLabel", "&Range: ");
  cbRange = new QComboBox(this);
  cbRange->setObjectName(QStringLiteral("cbRange"));
  cbRange->setMinimumWidth(110);
  // Nothing is chosen until the user picks a range: say what it is for.
  cbRange->setPlaceholderText(QStringLiteral("Number of files"));
  cbRange->setToolTip(QStringLiteral("In how many of the indexed files a bundle must occur"));
  rangeLabel->setBuddy(cbRange);
  auto* freqLabel = NewLabel(this, "FreqLabel", "Minimal &Frequency");
  // The minimal frequency takes 0..100.
  udFreq = new TNumberBox(this, "udFreq", "edtMinFreq", 0, 100);
  edtMinFreq = udFreq->Edit();
  freqLabel->setBuddy(udFreq);
  cbMi = NewCheckBox(this, "cbMi", "&Minimal mutuail information:");
  edtMI = new QLineEdit(this);
  edtMI->setObjectName(QStringLiteral("edtMI"));
  // An empty text gives the edit its smallest fitting width until FormShow refits it to the stored
  // value.
  FitEditTo(edtMI, QString());
  // Its check box asks a question; this names the number in a message.
  edtMI->setAccessibleName(QStringLiteral("Minimal mutual information"));
  btnOk = NewButton(this, "btnOk", "OK");
  btnOk->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel");

  auto* grid = new QGridLayout;
  grid->addWidget(spanLabel, 0, 0);
  grid->addWidget(udSpan, 0, 1, Qt::AlignLeft);
  grid->addWidget(cbPosTags, 1, 0, 1, 2);
  grid->addWidget(rangeLabel, 2, 0);
  grid->addWidget(cbRange, 2, 1, Qt::AlignLeft);
  grid->addWidget(freqLabel, 3, 0);
  grid->addWidget(udFreq, 3, 1, Qt::AlignLeft);
  grid->addWidget(cbMi, 4, 0);
  grid->addWidget(edtMI, 4, 1, Qt::AlignLeft);
  grid->setColumnStretch(2, 1);
  SetFixedLayout(this, grid, NewButtonRow({btnOk, btnCancel}));
  // The layout fixes the size; KeepTitleWhole is applied after it so the form stays wide enough
  // for its title.
  KeepTitleWhole(this);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The controls are reloaded before the base show handling, so each showing starts from the stored
// settings and not from edits of an earlier cancelled showing.
void TfrmLexBundleOpt::showEvent(QShowEvent* Event) {
  FormShow();
  QDialog::showEvent(Event);
}

void TfrmLexBundleOpt::FormShow() {
  LoadSpanAndTags(udSpan, cbPosTags);
  // Without a loaded index there are no files and the range list stays empty.
  const int files = CorpusIndex ? CorpusIndex->SeqIndex().FilesCount() : 0;
  cbRange->clear();
  for (int i = 1; i <= files; ++i)
    cbRange->addItem(QStringLiteral("%1 out of %2").arg(i).arg(files));
  const int threshold = Config->WidespreadThresold;
  // A threshold of k selects entry k-1; with 3 files, a threshold of 2 selects "2 out of 3". A
  // threshold of 0 or above the file count selects nothing, and the placeholder shows.
  cbRange->setCurrentIndex(threshold >= 1 && threshold <= files ? threshold - 1 : -1);
  udFreq->ShowValue(Config->LexBundleMinFreq);
  cbMi->setChecked(Config->LexBundleUseMI);
  const QString minMI = FormatThreshold(Config->LexBundleMinMI);
  // The edit is widened to fit the stored number before the number is shown, so it is not cut off.
  FitEditTo(edtMI, minMI);
  edtMI->setText(minMI);
}

void TfrmLexBundleOpt::btnOkClick() {
  // Span and frequency are checked first; a value out of range keeps the dialog open.
  if (!AcceptNumbers({udSpan, udFreq})) return;
  // Checked also while the filter is off: the number is kept all the same.
  const std::optional<double> minMI = AcceptDecimal(edtMI, edtMI, edtMI->accessibleName());
  if (!minMI) return;
  StoreSpanAndTags(udSpan, cbPosTags);
  // Index k stores threshold k+1; with no range chosen the index is -1 and 0 is stored.
  Config->WidespreadThresold = cbRange->currentIndex() + 1;
  Config->LexBundleMinFreq = udFreq->value();
  Config->LexBundleUseMI = cbMi->isChecked();
  Config->LexBundleMinMI = *minMI;
  accept();
}

}  // namespace tessary
