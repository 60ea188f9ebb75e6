// The index headers come before Qt's: Qt defines "slots" as a macro.
#include "index/IndexLifecycle.h"
// clang-format off
#include "dialogs/PosTagDialog.h"
// clang-format on

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogUtils.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Messages.h"
#include "settings/SettingsFile.h"

namespace tessary {

std::unique_ptr<TWordTagsCfgDialog> WordTagsCfgDialog;

namespace {

// The tag-start grid begins with four rows; LoadFromConfig grows it when Config has more starts
// but never shrinks it.
constexpr int kStartRows = 4;
constexpr int kStartCellWidth = 82;
// One row height is shared by SetUpGrid and FitStartGrid, so the fixed height computed from it
// matches the rows exactly.
constexpr int kCellHeight = 18;

// A grid of fixed cells without headers, sized to show every row at once.
void SetUpGrid(QTableWidget* Grid, int Columns, int Rows) {
  Grid->setColumnCount(Columns);
  Grid->setRowCount(Rows);
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  // Rows must keep their fixed height for FitStartGrid's count-times-height to hold.
  Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid->verticalHeader()->setDefaultSectionSize(kCellHeight);
  Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

// The start grid has no scroll bars: it is always as high as its rows.
void FitStartGrid(QTableWidget* Grid) {
  const int frame = 2 * Grid->frameWidth();
  // With four rows and a one-pixel frame this gives 84 by 74 pixels.
  Grid->setFixedSize(kStartCellWidth + frame, Grid->rowCount() * kCellHeight + frame);
}

QString CellText(const QTableWidget* Grid, int Row, int Column) {
  const QTableWidgetItem* item = Grid->item(Row, Column);
  // A cell that was never filled has no item and reads as an empty string.
  return item ? item->text() : QString();
}

}  // namespace

TWordTagsCfgDialog::TWordTagsCfgDialog(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("WordTagsCfgDialog"));
  setWindowTitle(QStringLiteral("Part of Speech Tags Settings"));
  setFont(DialogFont());

  auto* general = new QGroupBox(QStringLiteral(" General Settings "), this);
  EmbededCB = NewCheckBox(general, "EmbededCB", "Embedded in Word");
  EmbededPanel = new QWidget(general);
  EmbededPanel->setObjectName(QStringLiteral("EmbededPanel"));
  DelimiterLabel = NewLabel(EmbededPanel, "DelimiterLabel", "Delimiter Character:");
  DelimiterEdit = NewCharEdit(EmbededPanel, "DelimiterEdit", u'_');
  DelimiterLabel->setBuddy(DelimiterEdit);
  auto* embededRow = new QHBoxLayout(EmbededPanel);
  embededRow->setContentsMargins(20, 0, 0, 0);
  embededRow->addWidget(DelimiterLabel);
  embededRow->addWidget(DelimiterEdit);
  embededRow->addStretch();

  OutsideCB = NewCheckBox(general, "OutsideCB", "Outside Word");
  OutsidePanel = new QWidget(general);
  OutsidePanel->setObjectName(QStringLiteral("OutsidePanel"));
  TagStartLabel = NewLabel(OutsidePanel, "TagStartLabel", "Tag Start:");
  TagStartGrid = new QTableWidget(OutsidePanel);
  TagStartGrid->setObjectName(QStringLiteral("TagStartGrid"));
  SetUpGrid(TagStartGrid, 1, kStartRows);
  TagStartGrid->setColumnWidth(0, kStartCellWidth);
  // Scroll bars are off because FitStartGrid always makes the grid tall enough for every row.
  TagStartGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TagStartGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FitStartGrid(TagStartGrid);
  TagStartLabel->setBuddy(TagStartGrid);
  TagStopLabel = NewLabel(OutsidePanel, "TagStopLabel", "Tag Stop:");
  TagStopEdit = NewCharEdit(OutsidePanel, "TagStopEdit", u'>');
  TagStopLabel->setBuddy(TagStopEdit);
  OutsideBeforeCB = NewCheckBox(OutsidePanel, "OutsideBeforeCB", "Before Word");
  auto* outsideGrid = new QGridLayout(OutsidePanel);
  outsideGrid->setContentsMargins(20, 0, 0, 0);
  outsideGrid->addWidget(TagStartLabel, 0, 0, Qt::AlignTop);
  // The grid spans rows 1 to 3, so the stop edit and the Before Word box sit beside it.
  outsideGrid->addWidget(TagStartGrid, 1, 0, 3, 1, Qt::AlignTop);
  outsideGrid->addWidget(TagStopLabel, 0, 1, Qt::AlignTop);
  outsideGrid->addWidget(TagStopEdit, 1, 1, Qt::AlignTop | Qt::AlignLeft);
  outsideGrid->addWidget(OutsideBeforeCB, 2, 1, Qt::AlignTop);
  outsideGrid->setColumnStretch(2, 1);
  outsideGrid->setRowStretch(3, 1);

  auto* generalBox = new QVBoxLayout(general);
  generalBox->addWidget(EmbededCB);
  generalBox->addWidget(EmbededPanel);
  generalBox->addWidget(OutsideCB);
  generalBox->addWidget(OutsidePanel);

  auto* meta = new QGroupBox(QStringLiteral(" Meta-tags "), this);
  MetaGrid = new QTableWidget(meta);
  MetaGrid->setObjectName(QStringLiteral("MetaGrid"));
  // The meta grid always keeps at least one row; a single row with empty cells stands for "no
  // meta-tags" in LoadMetaGrid, AddBtnClick and RemoveBtnClick.
  SetUpGrid(MetaGrid, 2, 1);
  MetaGrid->setColumnWidth(0, 100);
  MetaGrid->setColumnWidth(1, 150);
  MetaGrid->horizontalHeader()->setStretchLastSection(true);
  // Cells cannot be edited in place; every change goes through TEditMetaTagsDlg.
  MetaGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  MetaGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  MetaGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  MetaGrid->setMinimumSize(256, 6 * kCellHeight);
  AddBtn = NewButton(meta, "AddBtn", "Add");
  EditBtn = NewButton(meta, "EditBtn", "Edit");
  RemoveBtn = NewButton(meta, "RemoveBtn", "Remove");
  auto* metaButtons = new QHBoxLayout;
  metaButtons->addWidget(AddBtn);
  metaButtons->addWidget(EditBtn);
  metaButtons->addWidget(RemoveBtn);
  metaButtons->addStretch();
  auto* metaBox = new QVBoxLayout(meta);
  metaBox->addWidget(MetaGrid);
  metaBox->addLayout(metaButtons);

  OkBtn = NewButton(this, "OkBtn", "OK");
  OkBtn->setDefault(true);
  CancelBtn = NewButton(this, "CancelBtn", "Cancel");
  QHBoxLayout* buttons = NewButtonRow({OkBtn, CancelBtn});

  auto* all = new QVBoxLayout(this);
  all->addWidget(general);
  all->addWidget(meta, 1);
  all->addLayout(buttons);

  // Both panels start disabled, as nothing is checked yet.
  EmbededPanel->setEnabled(false);
  OutsidePanel->setEnabled(false);

  // toggled also fires on setChecked from code, so LoadFromConfig drives the panels too. Checking
  // one box unchecks the other, whose own handler then disables its panel; both may end unchecked.
  connect(EmbededCB, &QCheckBox::toggled, this, [this] { EmbededCBClick(); });
  connect(OutsideCB, &QCheckBox::toggled, this, [this] { OutsideCBClick(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
  connect(EditBtn, &QPushButton::clicked, this, [this] { EditBtnClick(); });
  connect(RemoveBtn, &QPushButton::clicked, this, [this] { RemoveBtnClick(); });
}

void TWordTagsCfgDialog::EmbededCBClick() {
  const bool on = EmbededCB->isChecked();
  EmbededPanel->setEnabled(on);
  // Only checking clears the other box; unchecking leaves both unchecked rather than switching.
  if (on) OutsideCB->setChecked(false);
}

void TWordTagsCfgDialog::OutsideCBClick() {
  const bool on = OutsideCB->isChecked();
  OutsidePanel->setEnabled(on);
  if (on) EmbededCB->setChecked(false);
}

void TWordTagsCfgDialog::LoadFromConfig() {
  DelimiterEdit->setText(QString(QChar(Config->wTagDelimiter)));
  TagStopEdit->setText(QString(QChar(Config->wTagStop)));
  OutsideBeforeCB->setChecked(Config->wTagBefore);
  const int starts = static_cast<int>(Config->wTagStarts.size());
  // clearContents keeps the row count. After six starts grow the grid to six rows, a later load of
  // two leaves four blank rows, which TagStarts skips.
  TagStartGrid->clearContents();
  if (TagStartGrid->rowCount() < starts) {
    TagStartGrid->setRowCount(starts);
    FitStartGrid(TagStartGrid);
  }
  for (int i = 0; i < starts; ++i)
    TagStartGrid->setItem(i, 0,
                          new QTableWidgetItem(QString::fromStdU16String(Config->wTagStarts[i])));
  // Set last, so the toggled handlers enable the panel of the marking just loaded.
  EmbededCB->setChecked(Config->WordTag == wtEmbeded);
  OutsideCB->setChecked(Config->WordTag == wtOutside);
}

void TWordTagsCfgDialog::LoadMetaGrid() {
  MetaGrid->clearContents();
  // The count drops to one row first. Each meta-tag after the first adds a row: three tags give
  // counts 1, 2, 3. No meta-tags leaves the blank placeholder row.
  MetaGrid->setRowCount(1);
  int row = 0;
  for (const WordTagsConfig::TMetaTagRow& r : WordTagsConfig::MetaTagRows(Config->wMetaTags)) {
    if (row > 0) MetaGrid->setRowCount(row + 1);
    SetMetaRow(row++, r.Name, r.Contents);
  }
  // Makes row 0 current, so Edit and Remove have a row to act on.
  MetaGrid->setCurrentCell(0, 0);
}

void TWordTagsCfgDialog::SetMetaRow(int Row, const std::u16string& Name,
                                    const std::u16string& Contents) {
  MetaGrid->setItem(Row, 0, new QTableWidgetItem(QString::fromStdU16String(Name)));
  MetaGrid->setItem(Row, 1, new QTableWidgetItem(QString::fromStdU16String(Contents)));
}

std::u16string TWordTagsCfgDialog::MetaCell(int Row, int Column) const {
  return CellText(MetaGrid, Row, Column).toStdU16String();
}

std::vector<WordTagsConfig::TMetaTagRow> TWordTagsCfgDialog::MetaGridRows() const {
  std::vector<WordTagsConfig::TMetaTagRow> rows;
  // Every row is read, so the blank placeholder comes out as a pair of empty strings.
  for (int i = 0; i < MetaGrid->rowCount(); ++i) rows.push_back({MetaCell(i, 0), MetaCell(i, 1)});
  return rows;
}

std::vector<std::u16string> TWordTagsCfgDialog::TagStarts() const {
  std::vector<std::u16string> starts;
  for (int i = 0; i < TagStartGrid->rowCount(); ++i) {
    // Blank and whitespace-only cells are dropped, so gaps close up: cells "<", "", "[" give {"<",
    // "["}.
    std::u16string s = TrimText(CellText(TagStartGrid, i, 0).toStdU16String());
    if (!s.empty()) starts.push_back(std::move(s));
  }
  return starts;
}

int TWordTagsCfgDialog::DialogWordTag() const {
  // Embedded is tested first, though the handlers keep at most one box checked.
  if (EmbededCB->isChecked()) return wtEmbeded;
  if (OutsideCB->isChecked()) return wtOutside;
  return wtNone;
}

bool TWordTagsCfgDialog::Modified() const {
  const int m = DialogWordTag();
  if (m != Config->WordTag) return true;
  // Only the settings of the chosen marking are compared. With wtNone on both sides the answer is
  // false, whatever the edits hold. The Before Word box and the meta-tags never count.
  if (m == wtEmbeded)
    return EditChar(DelimiterEdit, Config->wTagDelimiter) != Config->wTagDelimiter;
  if (m == wtOutside)
    return EditChar(TagStopEdit, Config->wTagStop) != Config->wTagStop ||
           TagStarts() != Config->wTagStarts;
  return false;
}

void TWordTagsCfgDialog::OkBtnClick() {
  // The new marking needs a new index, which cannot be built under a running
  // operation; the dialog keeps it until then.
  if (Modified() && (RefuseRebuildWhileBusy() || !ConfirmIndexRebuild())) return;
  // The one-character edits must hold a character where they count, as a
  // tag cannot be marked by nothing.
  QWidget* missing = nullptr;
  // Checks run in order, and only the first empty control gets the focus; for outside marking an
  // empty start grid is reported before an empty stop edit.
  if (EmbededCB->isChecked() && DelimiterEdit->text().isEmpty()) {
    missing = DelimiterEdit;
  } else if (OutsideCB->isChecked()) {
    if (TagStarts().empty())
      missing = TagStartGrid;
    else if (TagStopEdit->text().isEmpty())
      missing = TagStopEdit;
  }
  if (missing) {
    missing->setFocus();
    // No message is shown, only the beep and the focus.
    MessageBeep();
    return;
  }
  accept();
}

bool TWordTagsCfgDialog::ApplyToConfig() {
  // Meta-tags are applied first and whatever the marking, so they never affect the answer.
  WordTagsConfig::ApplyMetaTags(MetaGridRows());
  // Must be read before Config is overwritten, as Modified compares the dialog against Config.
  const bool modified = Modified();
  ConcordConfig& c = *Config;
  c.WordTag = static_cast<TWordTags>(DialogWordTag());
  // Delimiter and stop character are stored even when their marking is not chosen, so the next
  // showing brings them back.
  c.wTagDelimiter = EditChar(DelimiterEdit, c.wTagDelimiter);
  if (c.WordTag == wtEmbeded) {
    // Only the first occurrence is erased; a second copy in delimiters would stay.
    const size_t at = c.delimiters.find(c.wTagDelimiter);
    if (at != std::u16string::npos) c.delimiters.erase(at, 1);
  }
  c.wTagStop = EditChar(TagStopEdit, c.wTagStop);
  c.wTagBefore = OutsideBeforeCB->isChecked();
  c.wTagStarts = TagStarts();
  return modified;
}

void TWordTagsCfgDialog::AddBtnClick() {
  std::u16string name, contents;
  if (!EditMetaTag(name, contents, true, MetaGrid)) return;
  int row = MetaGrid->rowCount();
  // One row with both cells empty counts as an empty grid, so the new meta-tag fills it instead of
  // adding a second row.
  if (row == 1 && MetaCell(0, 0).empty() && MetaCell(0, 1).empty()) {
    row = 0;
  } else {
    MetaGrid->setRowCount(row + 1);
  }
  SetMetaRow(row, name, contents);
  // Selects the new row, so Edit or Remove act on it next.
  MetaGrid->setCurrentCell(row, 0);
}

void TWordTagsCfgDialog::EditBtnClick() {
  const int row = MetaGrid->currentRow();
  // currentRow is -1 when no row is current.
  if (row < 0) return;
  std::u16string name = MetaCell(row, 0), contents = MetaCell(row, 1);
  if (EditMetaTag(name, contents, false, MetaGrid)) SetMetaRow(row, name, contents);
}

void TWordTagsCfgDialog::RemoveBtnClick() {
  // The lone placeholder row has nothing to remove; only its name cell is tested.
  if (MetaGrid->rowCount() == 1 && MetaCell(0, 0).empty()) return;
  const int row = MetaGrid->currentRow();
  if (row < 0) return;
  if (!MsgWarnYesNo(u"Remove \"" + MetaCell(row, 0) + u"\" ?", false)) return;
  if (MetaGrid->rowCount() == 1) {
    // The last row is cleared rather than removed, keeping the one row the grid always has.
    MetaGrid->clearContents();
  } else {
    MetaGrid->removeRow(row);
  }
}

void MakeWordTagsCfgDialog() {
  // A widget must go before the application object does.
  static const bool registered = [] {
    qAddPostRoutine(FreeWordTagsCfgDialog);
    return true;
  }();
  (void)registered;
  // Any existing dialog is deleted as the new one replaces it.
  WordTagsCfgDialog = std::make_unique<TWordTagsCfgDialog>();
}

void FreeWordTagsCfgDialog() { WordTagsCfgDialog.reset(); }

bool ExecuteWordTagsDialog() {
  if (!WordTagsCfgDialog) MakeWordTagsCfgDialog();
  TWordTagsCfgDialog& dialog = *WordTagsCfgDialog;
  // Reloading on each call drops whatever a cancelled showing left in the controls.
  dialog.LoadFromConfig();
  dialog.LoadMetaGrid();
  if (dialog.exec() != QDialog::Accepted) return false;
  // The answer is ApplyToConfig's, so only a changed tag marking asks the caller to rebuild.
  return dialog.ApplyToConfig();
}

TEditMetaTagsDlg::TEditMetaTagsDlg(QTableWidget* AGrid, bool AAddNew, QWidget* Parent)
    : QDialog(Parent), Grid(AGrid), AddNew(AAddNew) {
  setObjectName(QStringLiteral("EditMetaTagsDlg"));
  setWindowTitle(AddNew ? QStringLiteral("Add new meta-tag") : QStringLiteral("Edit meta-tag"));
  setFont(DialogFont());
  auto* nameLabel = NewLabel(this, "NameLabel", "Meta-tag Name:");
  NameEdit = new QLineEdit(this);
  NameEdit->setObjectName(QStringLiteral("NameEdit"));
  nameLabel->setBuddy(NameEdit);
  auto* contentsLabel = NewLabel(this, "ContentsLabel", "Contents:");
  ContentsEdit = new QLineEdit(this);
  ContentsEdit->setObjectName(QStringLiteral("ContentsEdit"));
  ContentsEdit->setMinimumWidth(260);
  contentsLabel->setBuddy(ContentsEdit);
  OkBtn = NewButton(this, "OkBtn", "OK");
  OkBtn->setDefault(true);
  CancelBtn = NewButton(this, "CancelBtn", "Cancel");

  QHBoxLayout* buttons = NewButtonRow({OkBtn, CancelBtn});
  auto* all = new QVBoxLayout(this);
  all->addWidget(nameLabel);
  all->addWidget(NameEdit);
  all->addWidget(contentsLabel);
  all->addWidget(ContentsEdit);
  all->addLayout(buttons);

  connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditMetaTagsDlg::OkBtnClick() {
  // A whitespace-only edit counts as empty; the first empty edit gets the focus.
  for (QLineEdit* edit : {NameEdit, ContentsEdit}) {
    if (TrimText(edit->text().toStdU16String()).empty()) {
      edit->setFocus();
      MessageBeep();
      return;
    }
  }
  // Names are compared without case after TrimSpaces, so "Noun " collides with "noun".
  const std::u16string key = LowerCaseText(TrimSpaces(NameEdit->text().toStdU16String()));
  bool duplicate = false;
  const int current = Grid->currentRow();
  for (int i = 0; i < Grid->rowCount(); ++i) {
    // When editing, the row being edited is skipped, so keeping its own name is no duplicate.
    if (!AddNew && i == current) continue;
    const std::u16string name = CellText(Grid, i, 0).toStdU16String();
    // Blank names are skipped, so the placeholder row never matches.
    if (!name.empty() && LowerCaseText(name) == key) {
      ShowMessage(u"Duplicated meta-tag name.");
      duplicate = true;
    }
  }
  if (!duplicate) accept();
}

bool EditMetaTag(std::u16string& Name, std::u16string& Contents, bool AddNew, QTableWidget* Grid) {
  // The grid's window as parent centres the editor over the tag dialog; with no grid the editor
  // has no parent.
  TEditMetaTagsDlg editor(Grid, AddNew, Grid ? Grid->window() : nullptr);
  if (!AddNew) {
    editor.NameEdit->setText(QString::fromStdU16String(Name));
    editor.ContentsEdit->setText(QString::fromStdU16String(Contents));
  }
  if (editor.exec() != QDialog::Accepted) return false;
  // Only accepted values are written back, trimmed; on Cancel Name and Contents keep what they
  // held.
  Name = TrimText(editor.NameEdit->text().toStdU16String());
  Contents = TrimText(editor.ContentsEdit->text().toStdU16String());
  return true;
}

}  // namespace tessary
