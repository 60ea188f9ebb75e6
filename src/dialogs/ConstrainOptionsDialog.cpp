/*
 * Builds the constraint options dialog and moves its settings between the controls and a
 * TConstrainValues record, which the query layer loads, stores, validates and checks for an index
 * rebuild. The six one-character edits go first into a fixed array indexed by TConstrainChar, and
 * only later are they moved into their group boxes. OK validates the values. When tokenization
 * would change, it also refuses while the program is busy, or asks the user to confirm.
 * ExecuteConstrainOptions takes the rebuild answer before it stores the values, and calls the
 * rebuild hook only after they are stored.
 */
#include "dialogs/ConstrainOptionsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogUtils.h"
#include "dialogs/StopListEditor.h"
#include "index/IndexLifecycle.h"
#include "settings/Config.h"
#include "settings/Messages.h"

namespace tessary {

// Read only by ExecuteConstrainOptions, after the values are stored.
std::function<void()> OnConstrainRebuildIndex;

namespace {

struct TCharEditInfo {
  const char* Name;
  const char* Caption;
};
// Ordered as TConstrainChar, so entry i names and labels charEdits_[i]. charGroup needs the three
// entries of each group to be consecutive.
constexpr TCharEditInfo kCharEdits[kConstrainCharCount] = {
    {"WC0orMoreEdit", "0 or &more:"},
    {"WC0or1Edit", "0 or &1:"},
    {"WC1Edit", "e&xactly 1:"},
    {"SearchSepEdit", "T&ag search separator:"},
    {"UnorderedEdit", "&Unordered word separator:"},
    {"SubsequentEdit", "Su&bsequent word separator:"},
};

QLineEdit* OneCharEdit(QWidget* Parent, const char* Name) {
  auto* e = NewNamed<QLineEdit>(Name, Parent);
  e->setMaxLength(1);
  e->setAlignment(Qt::AlignCenter);
  // Wide enough for three broad glyphs plus padding, although only one character fits.
  e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("WWW")) + 8);
  return e;
}

QString QText(const std::u16string& S) { return QString::fromStdU16String(S); }
std::u16string U(const QString& S) { return S.toStdU16String(); }

}  // namespace

TConstrainOptionsForm::TConstrainOptionsForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ConstrainOptionsForm"));
  setWindowTitle(QStringLiteral("Constrain Options"));
  setFont(DialogFont());

  // Created with the dialog as parent, so the whole array exists before charGroup moves each edit
  // into its group.
  for (int i = 0; i < kConstrainCharCount; ++i)
    charEdits_[i] = OneCharEdit(this, kCharEdits[i].Name);

  // Builds a group of the three settings from First onward. Each label is the buddy of its edit,
  // so its mnemonic moves focus to that edit.
  auto charGroup = [this](const char* Caption, int First) {
    auto* group = new QGroupBox(QString::fromLatin1(Caption), this);
    auto* form = new QFormLayout(group);
    form->setLabelAlignment(Qt::AlignRight);
    for (int i = First; i < First + 3; ++i) {
      auto* label = new QLabel(QString::fromLatin1(kCharEdits[i].Caption), group);
      label->setBuddy(charEdits_[i]);
      charEdits_[i]->setParent(group);
      form->addRow(label, charEdits_[i]);
    }
    return group;
  };
  QGroupBox* wildCards = charGroup(" WildCards ", ccWild0orMore);
  QGroupBox* searchTerms = charGroup(" Search Terms ", ccTagSearch);

  auto* other = new QGroupBox(QStringLiteral(" Other Options "), this);
  {
    auto* v = new QVBoxLayout(other);
    skipNormalTags_ = NewCheckBox(other, "SkipNormalTagsCB", "Skip &normal tags");
    ignoreCase_ = NewCheckBox(other, "IgnoreCaseCB", "&Ignore Case of Letters");
    stopList_ = NewCheckBox(other, "StopListCB", "Use &Stop List");
    stopListBtn_ = NewButton(other, "StopListBtn", "&Edit List");
    // Connected to clicked, not toggled. The setChecked call in SetValues therefore does not come
    // back here, and SetValues keeps the Edit List button in step through SetUseStopList itself.
    connect(stopList_, &QCheckBox::clicked, this, &TConstrainOptionsForm::SetUseStopList);
    connect(stopListBtn_, &QPushButton::clicked, this, &TConstrainOptionsForm::EditStopList);
    v->addWidget(skipNormalTags_);
    v->addWidget(ignoreCase_);
    auto* h = new QHBoxLayout;
    h->addWidget(stopList_);
    h->addWidget(stopListBtn_);
    h->addStretch(1);
    v->addLayout(h);
    v->addStretch(1);
  }

  auto* special = new QGroupBox(QStringLiteral(" Special Characters "), this);
  {
    auto* g = new QGridLayout(special);
    delimiters_ = NewNamed<QLineEdit>("DelimitersEdit", special);
    auto* delimLabel = new QLabel(QStringLiteral("Characters to treat as de&limiters:"), special);
    delimLabel->setBuddy(delimiters_);
    equalCB_ = NewCheckBox(special, "EqualCB", "Characters to treat as e&qual:");
    equalEdit_ = NewNamed<QLineEdit>("EqualEdit", special);
    skippedCB_ = NewCheckBox(special, "SkippedCB", "S&kipped characters:");
    skippedEdit_ = NewNamed<QLineEdit>("SkippedEdit", special);
    g->addWidget(delimLabel, 0, 0);
    g->addWidget(delimiters_, 0, 1);
    g->addWidget(equalCB_, 1, 0);
    g->addWidget(equalEdit_, 1, 1);
    g->addWidget(skippedCB_, 2, 0);
    g->addWidget(skippedEdit_, 2, 1);
    g->setColumnStretch(1, 1);
  }

  QPushButton* defaults = NewButton(this, "DefaultButton", "&Default");
  QPushButton* ok = NewButton(this, "OKButton", "OK");
  ok->setDefault(true);
  QPushButton* cancel = NewButton(this, "CancelButton", "Cancel");
  connect(defaults, &QPushButton::clicked, this, &TConstrainOptionsForm::SetDefaults);
  connect(ok, &QPushButton::clicked, this, &TConstrainOptionsForm::OkClicked);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QGridLayout(this);
  layout->addWidget(wildCards, 0, 0);
  layout->addWidget(searchTerms, 0, 1);
  layout->addWidget(other, 0, 2);
  layout->addWidget(special, 1, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(defaults);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons, 2, 0, 1, 3);
  // The dialog takes its layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Tab order as read: the characters, the switches, the special characters.
  QWidget* order[] = {charEdits_[0],
                      charEdits_[1],
                      charEdits_[2],
                      charEdits_[3],
                      charEdits_[4],
                      charEdits_[5],
                      skipNormalTags_,
                      ignoreCase_,
                      stopList_,
                      stopListBtn_,
                      delimiters_,
                      equalCB_,
                      equalEdit_,
                      skippedCB_,
                      skippedEdit_,
                      defaults,
                      ok,
                      cancel};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

char16_t TConstrainOptionsForm::FirstChar(TConstrainChar AChar) const {
  const QString text = charEdits_[AChar]->text();
  // Returns a single UTF-16 code unit. setMaxLength(1) keeps each edit to one character.
  return text.isEmpty() ? 0 : text.front().unicode();
}

bool TConstrainOptionsForm::UseStopList() const { return stopList_->isChecked(); }

void TConstrainOptionsForm::SetUseStopList(bool Value) {
  stopList_->setChecked(Value);
  stopListBtn_->setEnabled(Value);
}

TConstrainValues TConstrainOptionsForm::Values() const {
  TConstrainValues v;
  // Copies the whole text of each edit, empty ones included, so validation sees exactly what was
  // typed.
  for (int i = 0; i < kConstrainCharCount; ++i) v.Chars[i] = U(charEdits_[i]->text());
  v.UseStopList = stopList_->isChecked();
  v.SkipNormalTags = skipNormalTags_->isChecked();
  v.IgnoreCase = ignoreCase_->isChecked();
  v.EqualChars = {equalCB_->isChecked(), U(equalEdit_->text())};
  v.SkippedChars = {skippedCB_->isChecked(), U(skippedEdit_->text())};
  v.Delimiteds = U(delimiters_->text());
  return v;
}

void TConstrainOptionsForm::SetValues(const TConstrainValues& AValues) {
  for (int i = 0; i < kConstrainCharCount; ++i) charEdits_[i]->setText(QText(AValues.Chars[i]));
  // Goes through SetUseStopList so the Edit List button follows the loaded state.
  SetUseStopList(AValues.UseStopList);
  skipNormalTags_->setChecked(AValues.SkipNormalTags);
  ignoreCase_->setChecked(AValues.IgnoreCase);
  equalCB_->setChecked(AValues.EqualChars.Used);
  equalEdit_->setText(QText(AValues.EqualChars.Text));
  skippedCB_->setChecked(AValues.SkippedChars.Used);
  skippedEdit_->setText(QText(AValues.SkippedChars.Text));
  delimiters_->setText(QText(AValues.Delimiteds));
}

void TConstrainOptionsForm::LoadFromConfig() { SetValues(ConstrainValuesFromConfig()); }

void TConstrainOptionsForm::StoreToConfig() { StoreConstrainValues(Values()); }

bool TConstrainOptionsForm::ValidateOptions() {
  const std::optional<TConstrainFault> fault = ValidateConstrainValues(Values());
  if (!fault) return true;
  MsgError(fault->Message);
  // A fault that names a one-character setting focuses that edit and selects its text, so typing
  // replaces it. A fault without Focus only shows the message.
  if (fault->Focus) {
    QLineEdit* edit = charEdits_[*fault->Focus];
    edit->setFocus();
    edit->selectAll();
  }
  return false;
}

bool TConstrainOptionsForm::NeedsIndexRebuild() const {
  return ConstrainNeedsIndexRebuild(Values());
}

// Nothing reaches Config until OK is confirmed in ExecuteConstrainOptions. Cancel after Default
// therefore leaves Config unchanged.
void TConstrainOptionsForm::SetDefaults() { SetValues(DefaultConstrainValues()); }

void TConstrainOptionsForm::OkClicked() {
  if (!ValidateOptions()) return;
  if (NeedsIndexRebuild()) {
    // The index must not be rebuilt under a running load, index, extraction
    // or print; the values stay in the dialog to be stored later.
    if (RefuseRebuildWhileBusy() || !ConfirmIndexRebuild()) return;
  }
  // Reached when no rebuild is needed, or when the program was idle and the user confirmed the
  // rebuild.
  accept();
}

void TConstrainOptionsForm::EditStopList() {
  // Uses the shared stop-list dialog when one exists; otherwise a temporary one, parented to this
  // dialog, lives only for the duration of exec.
  if (ViewStopListDlg) {
    ViewStopListDlg->exec();
  } else {
    TViewStopListDlg(this).exec();
  }
}

bool RefuseRebuildWhileBusy() {
  // Answers false with no message when idle, so callers can test it ahead of the confirmation in
  // one condition.
  if (!IsBusy()) return false;
  MsgError(kBusyRebuildMessage);
  return true;
}

bool ExecuteConstrainOptions() {
  // Parented to whatever window is active; QApplication gives null when no window is active.
  TConstrainOptionsForm form(QApplication::activeWindow());
  form.LoadFromConfig();
  if (form.exec() != QDialog::Accepted) return false;
  // Decided before StoreToConfig writes anything, from the same values that OK validated.
  const bool rebuild = form.NeedsIndexRebuild();
  form.StoreToConfig();
  // Without a hook, the values are still stored and true is still returned.
  if (rebuild && OnConstrainRebuildIndex) OnConstrainRebuildIndex();
  return true;
}

}  // namespace tessary
