/*
 * Edits the program's stop list in place: every add, remove or clear acts on CorpusStopList at
 * once, while the sorted list box mirrors it. Each show asked for by the program reloads the box
 * from the stop list and keeps a copy of its words. If the user declines to keep changes, reject
 * puts that copy back. Save writes the shown words to the stop list's file, asking for a name when
 * it has none. Load replaces box and words from a chosen file. Both get names through ChooseFile,
 * which by default runs one of two reusable choosers.
 */
#include "dialogs/StopListEditor.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "colloc/StopList.h"
#include "dialogs/DialogUtils.h"
#include "dialogs/InputQuery.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/FileHelpers.h"
#include "settings/Languages.h"
#include "settings/Messages.h"

namespace tessary {

std::unique_ptr<TViewStopListDlg> ViewStopListDlg;

namespace {

// The most UTF-16 code units kept from one Add prompt; anything past them is dropped before the
// text is split into words.
constexpr int kMaxAddText = 255;
const QString kFilter = QStringLiteral("Text Files (*.TXT *.txt);;All Files (*)");

// The word list sorts as the user reads it: letters of either case together.
class TWordItem : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  // Orders without regard to case, with the exact text as tie-break so the order is total: "Apple"
  // and "apple" compare equal ignoring case, then "Apple" comes first because 'A' is below 'a'.
  bool operator<(const QListWidgetItem& Other) const override {
    const int c = CompareTextIgnoreCase(text().toStdU16String(), Other.text().toStdU16String());
    return c != 0 ? c < 0 : text() < Other.text();
  }
};

// Each chooser is made once and reused for every load or save; the save kind accepts new names and
// does not ask before overwriting.
QFileDialog* FileDialog(QWidget* Parent, const char* Name, const QString& Title, bool Save) {
  auto* d = NewNamed<QFileDialog>(Name, Parent, Title);
  // Qt's own chooser keeps the filter, suffix and folder the same on every
  // desktop.
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setNameFilter(kFilter);
  d->setDefaultSuffix(QStringLiteral("TXT"));
  if (Save) {
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
    d->setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    d->setAcceptMode(QFileDialog::AcceptOpen);
    d->setFileMode(QFileDialog::ExistingFile);
  }
  return d;
}

// Clearing the selected name means every run starts in StopListPath with an empty name; cancel or
// no selection answers an empty string, which callers read as no choice.
std::string RunChooser(QFileDialog* Dialog) {
  Dialog->setDirectory(QString::fromStdString(StopListPath));
  Dialog->selectFile(QString());
  if (Dialog->exec() != QDialog::Accepted || Dialog->selectedFiles().isEmpty()) return {};
  return Dialog->selectedFiles().front().toStdString();
}

std::string StopListFolder(const std::string& AFileName) {
  return QFileInfo(QString::fromStdString(AFileName)).absolutePath().toStdString();
}

// The words one per line, in the locale's code set when it holds every word,
// else in UTF-8 with its byte-order mark, which the reader knows.
std::string StopListFileBytes(const std::vector<std::u16string>& AWords) {
  std::u16string text;
  for (const std::u16string& w : AWords) text += w + u"\n";
  // The round trip finds words the locale cannot hold: if decoding the encoded bytes does not give
  // back the same text, some character was lost.
  std::string bytes = platform::EncodeLocale(text);
  if (platform::DecodeLocale(bytes) != text) bytes = "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text);
  return bytes;
}

}  // namespace

TViewStopListDlg::TViewStopListDlg(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ViewStopListDlg"));
  setWindowTitle(QStringLiteral("View Stop List"));
  setFont(DialogFont());

  auto* grid = new QGridLayout(this);
  auto* title = NewLabel(this, "Title", "Words in stop list:");
  fileNameLabel_ = NewNamed<QLabel>("FileNameLabel", this);
  fileNameLabel_->setTextFormat(Qt::PlainText);
  auto* head = new QHBoxLayout;
  head->addWidget(title);
  head->addWidget(fileNameLabel_, 1);
  grid->addLayout(head, 0, 0, 1, 2);

  wordList_ = NewNamed<QListWidget>("WordList", this);
  // With sorting on, each added item lands in TWordItem order, and Items reports the words in that
  // order rather than the order they were added.
  wordList_->setSortingEnabled(true);
  wordList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  wordList_->setMinimumSize(220, 260);
  grid->addWidget(wordList_, 1, 0);

  auto* buttons = new QVBoxLayout;
  // Each button is made, tied to its slot and stacked in the right column; Close goes to reject,
  // so it takes the same path as Esc and the close box.
  auto button = [this, buttons](const char* Name, const char* Text,
                                void (TViewStopListDlg::*Slot)()) {
    QPushButton* b = NewButton(this, Name, Text);
    connect(b, &QPushButton::clicked, this, Slot);
    buttons->addWidget(b);
    return b;
  };
  button("AddButton", "&Add...", &TViewStopListDlg::AddClicked);
  removeButton_ = button("RemoveButton", "&Remove", &TViewStopListDlg::RemoveClicked);
  button("ClearButton", "&Clear", &TViewStopListDlg::ClearClicked);
  buttons->addSpacing(12);
  saveButton_ = button("SaveButton", "&Save...", &TViewStopListDlg::SaveClicked);
  button("LoadButton", "&Load...", &TViewStopListDlg::LoadClicked);
  buttons->addStretch(1);
  button("CloseButton", "C&lose", &TViewStopListDlg::reject);
  grid->addLayout(buttons, 1, 1);

  openDialog_ = FileDialog(this, "OpenDialog", QStringLiteral("Load New Stop List"), false);
  saveDialog_ = FileDialog(this, "SaveDialog", QStringLiteral("Save Stop List"), true);
  ChooseFile = RunChooser;
  // Remove depends on the current item, so button states are refreshed whenever it changes, and
  // once here for the empty list.
  connect(wordList_, &QListWidget::currentItemChanged, this, &TViewStopListDlg::EnableButtons);
  EnableButtons();
}

TViewStopListDlg::~TViewStopListDlg() = default;

void TViewStopListDlg::EnableButtons() {
  removeButton_->setEnabled(wordList_->currentItem() != nullptr);
  saveButton_->setEnabled(wordList_->count() > 0);
}

void TViewStopListDlg::SetEditFont(const QFont& AFont) { wordList_->setFont(AFont); }

void TViewStopListDlg::AddItem(const std::u16string& AWord) {
  wordList_->addItem(new TWordItem(QString::fromStdU16String(AWord)));
}

std::vector<std::u16string> TViewStopListDlg::Items() const {
  std::vector<std::u16string> items;
  items.reserve(static_cast<size_t>(wordList_->count()));
  for (int i = 0; i < wordList_->count(); ++i)
    items.push_back(wordList_->item(i)->text().toStdU16String());
  return items;
}

void TViewStopListDlg::ShowFileName() {
  fileNameLabel_->setText(QFileInfo(QString::fromStdString(CorpusStopList->FileName())).fileName());
}

void TViewStopListDlg::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Skipping spontaneous shows keeps unsaved edits and the snapshot when the window comes back.
  if (Event->spontaneous()) return;  // the window system showing it again
  wordList_->clear();
  for (const std::u16string& w : CorpusStopList->Words()) AddItem(w);
  dirty = false;
  saveList = std::make_unique<std::vector<std::u16string>>(CorpusStopList->Words());
  EnableButtons();
  ShowFileName();
}

void TViewStopListDlg::reject() {
  // Restores only after a change that the user declines to keep; answering yes keeps the edited
  // words, which are already in the stop list.
  if (dirty && saveList && !AskYesNo(u"Save changes?")) {
    CorpusStopList->Words() = *saveList;
    CorpusStopList->SetValid(true);
  }
  saveList.reset();
  dirty = false;
  QDialog::reject();
}

void TViewStopListDlg::AddClicked() {
  std::u16string text;
  if (!InputQueryDialog(u"Add to Stop List", u"Enter word(s) to add to stop list:",
                        wordList_->font(), text))
    return;
  text = text.substr(0, kMaxAddText);
  if (text.empty()) return;
  const TCharSet ends = GetSpecialChars();
  // Each pass takes one token off text with CutToken, so the loop ends only as text is used up;
  // empty tokens and words the stop list already finds are skipped, so a word typed twice is added
  // once.
  while (!text.empty()) {
    std::u16string word;
    CutToken(text, ends, word);
    if (word.empty() || CorpusStopList->Find(word)) continue;
    CorpusStopList->Words().push_back(word);
    CorpusStopList->SetValid(true);
    AddItem(word);
    dirty = true;
  }
  EnableButtons();
}

void TViewStopListDlg::RemoveClicked() {
  // From the last selected row to the first, so the rows still to go keep
  // their places.
  std::vector<int> rows;
  for (QListWidgetItem* item : wordList_->selectedItems()) rows.push_back(wordList_->row(item));
  std::sort(rows.begin(), rows.end());
  std::vector<std::u16string>& words = CorpusStopList->Words();
  for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
    const std::u16string word = wordList_->item(*r)->text().toStdU16String();
    // The first stop-list word equal ignoring case is erased, so with "The" and "the" both listed,
    // removing either row erases whichever comes first in Words().
    auto hit = std::find_if(words.begin(), words.end(), [&word](const std::u16string& w) {
      return SameTextIgnoreCase(w, word);
    });
    if (hit != words.end()) words.erase(hit);
    CorpusStopList->SetValid(true);
    delete wordList_->takeItem(*r);
    EnableButtons();
    dirty = true;
  }
}

void TViewStopListDlg::ClearClicked() {
  if (wordList_->count() == 0 || !AskYesNo(u"Remove all words from stop list?")) return;
  wordList_->clear();
  CorpusStopList->SetFileName({});
  CorpusStopList->SetValid(true);
  fileNameLabel_->clear();
  dirty = true;
  EnableButtons();
}

void TViewStopListDlg::SaveClicked() {
  // Without a file name the save chooser asks for one; cancelling leaves the name empty, and the
  // check below returns without writing.
  if (CorpusStopList->FileName().empty()) {
    const std::string chosen = ChooseFile(saveDialog_);
    if (!chosen.empty()) {
      // The words are moved out and back around SetFileName, so they stay in the stop list
      // whatever setting the name does to them.
      std::vector<std::u16string> words = std::move(CorpusStopList->Words());
      CorpusStopList->SetFileName(NormalizeFileName(chosen, "TXT"));
      CorpusStopList->Words() = std::move(words);
    }
  }
  const std::string fileName = CorpusStopList->FileName();
  if (fileName.empty()) return;
  if (platform::WriteFileAtomically(fileName, StopListFileBytes(Items()))) {
    StopListPath = StopListFolder(fileName);
    ShowFileName();
    dirty = false;
    return;
  }
  // After a failed write the name is dropped, keeping the words the same way, so the next Save
  // asks for a name instead of retrying this file.
  MsgError(u"Unable to save to file \r\n" + platform::Utf8ToUtf16(fileName));
  std::vector<std::u16string> words = std::move(CorpusStopList->Words());
  CorpusStopList->SetFileName({});
  CorpusStopList->Words() = std::move(words);
  fileNameLabel_->clear();
}

void TViewStopListDlg::LoadClicked() {
  const std::string chosen = ChooseFile(openDialog_);
  if (chosen.empty()) return;
  // Name and folder are taken before the read, so they change even when the read fails.
  const std::string fileName = NormalizeFileName(chosen, "TXT");
  CorpusStopList->SetFileName(fileName);
  CorpusStopList->SetValid(true);
  StopListPath = StopListFolder(fileName);
  std::vector<std::u16string> words;
  std::u16string reason;
  if (ReadStopListFile(fileName, words, reason)) {
    wordList_->clear();
    for (const std::u16string& w : words) AddItem(w);
    // Taking the words back from the box gives the stop list the box's sorted order rather than
    // the file's.
    CorpusStopList->Words() = Items();
    CorpusStopList->SetValid(true);
    ShowFileName();
    dirty = false;
  } else {
    MsgError(u"Unable to load words from \r\n" + platform::Utf8ToUtf16(fileName) + reason);
    // The list box and its label keep what they showed; the stop list itself
    // has lost its words to the new name, so closing offers them back.
    dirty = true;
  }
  EnableButtons();
}

}  // namespace tessary
