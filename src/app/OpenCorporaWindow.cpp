/*
 * Implements the modeless list of corpus files. Each row shows the source name of the CorpusFiles
 * entry at the same index, so a row number is also a file index. The constructor registers the
 * instance in CorporaListDlg, and the destructor clears it only if it still points here. While the
 * list is shown, a 200 ms timer re-runs UpdateButtons, since nothing signals the dialog when the
 * busy state changes. Remove and Show act on the selected rows, through the corpus loader and its
 * ShowFullText hook.
 */
#include "app/OpenCorporaWindow.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/CorpusLoader.h"
#include "settings/Config.h"

namespace tessary {

TCorporaListDlg* CorporaListDlg = nullptr;

TCorporaListDlg::TCorporaListDlg(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("CorporaListDlg"));
  setWindowTitle(QStringLiteral("List of Open Corpora"));
  setModal(false);

  FLabel = new QLabel(QStringLiteral("Currently loaded &corpora:"), this);
  FCorporaList = new QListWidget(this);
  FCorporaList->setObjectName(QStringLiteral("CorporaList"));
  FCorporaList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FCorporaList->setTextElideMode(Qt::ElideMiddle);
  FLabel->setBuddy(FCorporaList);

  FRemoveBtn = new QPushButton(QStringLiteral("&Remove"), this);
  FRemoveBtn->setObjectName(QStringLiteral("RemoveBtn"));
  FShowBtn = new QPushButton(QStringLiteral("&Show"), this);
  FShowBtn->setObjectName(QStringLiteral("ShowBtn"));
  FCloseBtn = new QPushButton(QStringLiteral("Close"), this);
  FCloseBtn->setObjectName(QStringLiteral("CloseBtn"));
  // No button is auto-default, so Enter in the list presses none of them.
  for (QPushButton* b : {FRemoveBtn, FShowBtn, FCloseBtn}) b->setAutoDefault(false);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(FShowBtn);
  buttons->addWidget(FRemoveBtn);
  buttons->addStretch(1);
  buttons->addWidget(FCloseBtn);
  auto* row = new QHBoxLayout;
  row->addWidget(FCorporaList, 1);
  row->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FLabel);
  layout->addLayout(row, 1);
  resize(460, 260);

  connect(FRemoveBtn, &QPushButton::clicked, this, &TCorporaListDlg::RemoveSelected);
  connect(FShowBtn, &QPushButton::clicked, this, &TCorporaListDlg::ShowSelected);
  connect(FCloseBtn, &QPushButton::clicked, this, &QDialog::close);
  connect(FCorporaList, &QListWidget::itemSelectionChanged, this, &TCorporaListDlg::UpdateButtons);
  // A double click shows every selected row, not only the clicked one, and then closes the list.
  connect(FCorporaList, &QListWidget::itemDoubleClicked, this, [this] {
    ShowSelected();
    close();
  });

  FBusyTimer = new QTimer(this);
  FBusyTimer->setInterval(200);
  connect(FBusyTimer, &QTimer::timeout, this, &TCorporaListDlg::UpdateButtons);

  Refresh();
  CorporaListDlg = this;
}

TCorporaListDlg::~TCorporaListDlg() {
  // The pointer is cleared only when it still points here, so destroying another instance leaves
  // the registered one in place.
  if (CorporaListDlg == this) CorporaListDlg = nullptr;
}

void TCorporaListDlg::Refresh() {
  // Refilling drops the selection.
  FCorporaList->clear();
  // The files as the user chose them, not the converted copies read.
  for (const std::string& name : CorpusFiles)
    FCorporaList->addItem(QString::fromStdString(CorpusSourceName(name)));
  UpdateButtons();
}

std::vector<int> TCorporaListDlg::SelectedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < FCorporaList->count(); ++i)
    if (FCorporaList->item(i)->isSelected()) rows.push_back(i);
  return rows;
}

void TCorporaListDlg::UpdateButtons() {
  const bool selected = FCorporaList->currentRow() >= 0 && !SelectedRows().empty();
  FRemoveBtn->setEnabled(selected && !IsBusy());
  // Without corpus-text windows there is nothing to show a file in.
  FShowBtn->setEnabled(selected && CorpusHooks.ShowFullText != nullptr);
}

void TCorporaListDlg::RemoveFile(int I) { RemoveCorpusFile(I); }

void TCorporaListDlg::RemoveSelected() {
  if (IsBusy()) return;
  // Busy is checked again because the Remove button follows the busy state only at each 200 ms
  // tick.
  RemoveCorpusFiles(SelectedRows());
}

void TCorporaListDlg::ShowSelected() {
  for (int row : SelectedRows()) {
    // The row is checked against CorpusFiles, because the list may still hold rows from before
    // that vector shrank.
    if (row < static_cast<int>(CorpusFiles.size()) && CorpusHooks.ShowFullText)
      CorpusHooks.ShowFullText(CorpusFiles[row]);
    FCorporaList->item(row)->setSelected(false);
  }
  // The list is brought back in front of the text windows that were just opened.
  raise();
  activateWindow();
  UpdateButtons();
}

void TCorporaListDlg::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    // The list is centred on the primary screen's available area on every show, not only the
    // first.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  FCorporaList->setFocus();
  UpdateButtons();
  FBusyTimer->start();
}

void TCorporaListDlg::hideEvent(QHideEvent* AEvent) {
  FBusyTimer->stop();
  QDialog::hideEvent(AEvent);
}

void ViewCorpusFiles() {
  if (!CorporaListDlg) return;
  // The caption set here stays for every later showing.
  CorporaListDlg->setWindowTitle(QStringLiteral("Select File(s) to View"));
  CorporaListDlg->show();
  CorporaListDlg->raise();
}

}  // namespace tessary
