/*
 * Builds and runs the Extract dialog, which takes one pattern from a history combo box, or a batch
 * of patterns one per line, together with a search syntax and a span. ExecuteExtractDialog fills
 * the dialog from Config and the stored histories and runs it modally. When it is accepted, it
 * stores the history and span and parses the patterns into records. SetBatch chooses which panel
 * showEvent makes visible. A change of syntax refreshes the example text and reloads the
 * single-pattern history. OK checks the span box first and then the patterns, and keeps the dialog
 * open with the focus on the patterns while they fail to parse.
 */
#include "dialogs/ExtractDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/DialogUtils.h"
#include "query/PatternParser.h"
#include "query/SearchHistory.h"
#include "settings/Config.h"

namespace tessary {

namespace {

constexpr int kMinSpan = 2;
constexpr int kMaxSpan = 12;
constexpr int kMaxPatternLength = 255;

QString Ch(char16_t C) { return QString(QChar(C)); }

// The wildcard and tag characters come from Config, so the examples show the characters the user
// has set.
QString ExampleText(TExtractSyntax ASyntax) {
  const ConcordConfig& c = *Config;
  switch (ASyntax) {
    case esRegExp:
      return QStringLiteral(R"(e.g. "colou?r", "\ba\W\w+\Wof\b", "(\b[A-Z]\w*\W){2}")");
    case esWordTag:
      return QStringLiteral(R"(e.g. "computer%1nn%2 + run%3%4vbn + %5%6nn1")")
          .arg(Ch(c.tagSearchChar), Ch(c.wild0or1), Ch(c.wild0or1), Ch(c.tagSearchChar),
               Ch(c.wild0orMore), Ch(c.tagSearchChar));
    case esWordPhrase:
    default:
      return QStringLiteral(
                 R"(e.g. "colo%1r table", "post + office%2", "computer + program%3", "post > office?")")
          .arg(Ch(c.wild0or1), Ch(c.wildExactly1), Ch(c.wild0orMore));
  }
}

// A label for the examples: two word-wrapped lines of plain text, so that an
// "&" of a pattern shows as it is.
QLabel* ExampleLabel(const char* Name, QWidget* Parent) {
  auto* label = NewNamed<QLabel>(Name, Parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setMinimumHeight(2 * label->fontMetrics().lineSpacing());
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The history of the syntax, offered in a list under the box for the entries
// that begin with what was typed, in the same case; nothing of an entry enters
// the box until the user picks it. (A combo box completes inline by default,
// ignoring case: typing "lord" put "lord%" in the box, and a typed "house&NN%"
// was replaced by the entry "house&nn%" when the box was left, so OK ran a
// pattern the user had not typed.)
class THistoryCompleter : public QCompleter {
 public:
  // The completer shares the combo box's model, so the list offers exactly the history items
  // loaded into the box.
  explicit THistoryCompleter(QComboBox* Box) : QCompleter(Box->model(), Box) {
    setCompletionMode(QCompleter::PopupCompletion);
    setCaseSensitivity(Qt::CaseSensitive);
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Return while the list is open with no entry chosen means the text as
    // typed: the list closes and the key goes on to the dialog's OK, as it
    // does when no list is open.
    if (Event->type() == QEvent::KeyPress && Watched == popup() &&
        !popup()->currentIndex().isValid()) {
      const auto* key = static_cast<QKeyEvent*>(Event);
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        popup()->hide();
        // The popup would otherwise use the key itself. A copy is sent to the completed widget,
        // and true is returned so that the popup does nothing more with the original.
        std::unique_ptr<QKeyEvent> again(key->clone());
        QCoreApplication::sendEvent(widget(), again.get());
        return true;
      }
    }
    return QCompleter::eventFilter(Watched, Event);
  }
};

}  // namespace

TExtractDialog::TExtractDialog(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ExtractDialog"));
  setWindowTitle(QStringLiteral("Extract"));
  setFont(DialogFont());

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Pattern panel (single mode).
  patternPanel_ = NewNamed<QWidget>("PatternPanel", this);
  {
    auto* v = new QVBoxLayout(patternPanel_);
    v->setContentsMargins(0, 0, 0, 0);
    searchString_ = NewNamed<QComboBox>("SearchString", patternPanel_);
    searchString_->setEditable(true);
    searchString_->setInsertPolicy(QComboBox::NoInsert);
    // Replaces the combo box's own completer.
    searchString_->setCompleter(new THistoryCompleter(searchString_));
    searchString_->lineEdit()->setMaxLength(kMaxPatternLength);
    // A pattern is one line. A line end pasted with it (or a regular
    // expression copied over two lines) would be run and then kept in the
    // search history, where no settings file can hold it.
    QLineEdit* edit = searchString_->lineEdit();
    // The edit is the context object, so the connection ends with the edit. The setText below
    // fires textChanged again, but that call finds no line end and returns. Example: "ab\ncd" with
    // the cursor at 5 has one break before the cursor, so it becomes "abcd" with the cursor at 4.
    connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
      const auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
      if (std::none_of(text.begin(), text.end(), isBreak)) return;
      const int cursor = edit->cursorPosition();
      const int removedBefore =
          static_cast<int>(std::count_if(text.begin(), text.begin() + cursor, isBreak));
      QString oneLine = text;
      oneLine.removeIf(isBreak);
      edit->setText(oneLine);
      edit->setCursorPosition(cursor - removedBefore);
    });
    searchString_->setMinimumWidth(380);
    auto* label = new QLabel(QStringLiteral("Enter the &pattern:"), patternPanel_);
    label->setBuddy(searchString_);
    examples_ = ExampleLabel("Examples", patternPanel_);
    v->addWidget(label);
    v->addWidget(searchString_);
    v->addWidget(examples_);
  }
  layout->addWidget(patternPanel_);

  // Batch panel.
  batchPanel_ = NewNamed<QWidget>("BatchPanel", this);
  {
    auto* v = new QVBoxLayout(batchPanel_);
    v->setContentsMargins(0, 0, 0, 0);
    batchStrings_ = NewNamed<QPlainTextEdit>("BatchStrings", batchPanel_);
    batchStrings_->setLineWrapMode(QPlainTextEdit::NoWrap);
    batchStrings_->setTabChangesFocus(true);
    // Room for ten lines of the edit's font.
    batchStrings_->setMinimumSize(380, 10 * batchStrings_->fontMetrics().lineSpacing());
    auto* label = new QLabel(QStringLiteral("Enter the &patterns:"), batchPanel_);
    label->setBuddy(batchStrings_);
    batchExamples_ = ExampleLabel("BatchExamples", batchPanel_);
    v->addWidget(label);
    v->addWidget(batchStrings_);
    v->addWidget(batchExamples_);
  }
  layout->addWidget(batchPanel_);

  // Options panel.
  auto* options = NewNamed<QWidget>("OptionsPanel", this);
  {
    auto* h = new QHBoxLayout(options);
    h->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral(" Search Syntax "), options);
    auto* radios = new QHBoxLayout(group);
    wordPhraseRB_ = NewNamed<QRadioButton>("WordPhraseRB", QStringLiteral("&Word/Phrase"), group);
    regExpRB_ = NewNamed<QRadioButton>("RegExpRB", QStringLiteral("&Regular Expression"), group);
    wordTagRB_ = NewNamed<QRadioButton>("WordTagRB", QStringLiteral("Word/&Tag"), group);
    wordPhraseRB_->setChecked(true);
    for (QRadioButton* rb : {wordPhraseRB_, regExpRB_, wordTagRB_}) {
      radios->addWidget(rb);
      // clicked, not toggled, so only a user's click reaches SyntaxClicked; SetSyntax updates the
      // examples itself.
      connect(rb, &QRadioButton::clicked, this, &TExtractDialog::SyntaxClicked);
    }
    h->addWidget(group, 1);

    // The span is a whole number from 2 to 12, checked on OK by AcceptNumbers.
    spanUD_ = new TNumberBox(options, "SpanUD", "SpanEdit", kMinSpan, kMaxSpan);
    auto* spanLabel = new QLabel(QStringLiteral("Span:"), options);
    spanLabel->setBuddy(spanUD_);
    h->addSpacing(8);
    h->addWidget(spanLabel, 0, Qt::AlignBottom);
    h->addWidget(spanUD_, 0, Qt::AlignBottom);
  }
  layout->addWidget(options);

  // Button panel.
  {
    auto* h = new QHBoxLayout;
    QPushButton* optionsButton = NewButton(this, "OptionsButton", "&Options...");
    QPushButton* ok = NewButton(this, "OKButton", "OK");
    // NewButton turns auto-default off, so OK is made the default here, and Return in the dialog's
    // fields reaches OkClicked.
    ok->setDefault(true);
    QPushButton* cancel = NewButton(this, "CancelButton", "Cancel");
    connect(optionsButton, &QPushButton::clicked, this, &TExtractDialog::OptionsClicked);
    connect(ok, &QPushButton::clicked, this, &TExtractDialog::OkClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    h->addWidget(optionsButton);
    h->addStretch(1);
    h->addWidget(ok);
    h->addWidget(cancel);
    layout->addLayout(h);
  }
  // Hidden until showEvent shows whichever panel the mode needs.
  batchPanel_->hide();
}

TExtractSyntax TExtractDialog::Syntax() const {
  if (regExpRB_->isChecked()) return esRegExp;
  if (wordTagRB_->isChecked()) return esWordTag;
  return esWordPhrase;
}

void TExtractDialog::SetSyntax(TExtractSyntax Value) {
  // Returns early when nothing changes, so the examples are left as they are; this is why
  // ExecuteExtractDialog calls UpdateExamples itself.
  if (Value == Syntax()) return;
  wordPhraseRB_->setChecked(Value == esWordPhrase);
  regExpRB_->setChecked(Value == esRegExp);
  wordTagRB_->setChecked(Value == esWordTag);
  UpdateExamples();
}

int TExtractDialog::Span() const { return spanUD_->value(); }

void TExtractDialog::SetSpan(int Value) { spanUD_->setValue(Value); }

void TExtractDialog::UpdateExamples() {
  // Records the syntax whose examples are shown, so that clicking the same radio button again
  // reloads nothing.
  shownSyntax_ = Syntax();
  (FBatch ? batchExamples_ : examples_)->setText(ExampleText(Syntax()));
}

void TExtractDialog::LoadHistoryItems() {
  // Batch mode has no history box to fill.
  if (FBatch) return;
  const std::vector<std::u16string>& history = ExtractHistoryOf(Syntax());
  QStringList items;
  items.reserve(static_cast<qsizetype>(history.size()));
  for (const std::u16string& s : history) items << QString::fromStdU16String(s);
  searchString_->clear();
  searchString_->addItems(items);
  if (items.isEmpty()) {
    searchString_->setEditText(QString());
  } else {
    searchString_->setCurrentIndex(0);
    // Sets the edit text too, so the newest history entry is the text shown.
    searchString_->setEditText(items.front());
  }
}

std::u16string TExtractDialog::PatternText() const {
  return searchString_->currentText().toStdU16String();
}

std::vector<std::u16string> TExtractDialog::BatchLines() const {
  // "a\nb\n" splits into "a", "b" and "", and the last empty item is dropped, leaving two lines.
  // Empty text gives no lines. Blank lines in the middle stay.
  QStringList lines = batchStrings_->toPlainText().split(QLatin1Char('\n'));
  // A line break after the last line starts no line of its own.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  std::vector<std::u16string> out;
  out.reserve(static_cast<size_t>(lines.size()));
  for (const QString& l : lines) out.push_back(l.toStdU16String());
  return out;
}

void TExtractDialog::SetBatchLines(const std::vector<std::u16string>& Lines) {
  QStringList lines;
  for (const std::u16string& l : Lines) lines << QString::fromStdU16String(l);
  // Joins with the same line break that BatchLines splits on.
  batchStrings_->setPlainText(lines.join(QLatin1Char('\n')));
}

bool TExtractDialog::ValidatePatterns() {
  // Only whether parsing succeeds matters here; the parsed records are discarded.
  return ParseExtractPatterns(Syntax(), FBatch, PatternText(), BatchLines()) != nullptr;
}

void TExtractDialog::showEvent(QShowEvent* Event) {
  patternPanel_->setVisible(!FBatch);
  batchPanel_->setVisible(FBatch);
  // Word/Tag can only be chosen when the corpus has word tags.
  wordTagRB_->setEnabled(Config->WordTag != wtNone);
  // Only one of the two panels is visible, so the fixed-size dialog is fitted again.
  adjustSize();
  FocusPatterns();
  QDialog::showEvent(Event);
}

void TExtractDialog::FocusPatterns() {
  if (FBatch) {
    batchStrings_->setFocus();
  } else {
    searchString_->setFocus();
  }
}

void TExtractDialog::SyntaxClicked() {
  if (Syntax() == shownSyntax_) return;
  UpdateExamples();
  LoadHistoryItems();
}

void TExtractDialog::OptionsClicked() { ExecuteConstrainOptions(); }

void TExtractDialog::OkClicked() {
  // The span is checked before the patterns, so a bad span is reported first.
  if (!AcceptNumbers({spanUD_})) return;
  if (ValidatePatterns()) {
    accept();
  } else {
    FocusPatterns();
  }
}

std::unique_ptr<TExtractRecords> ExecuteExtractDialog(bool ABatch, TExtractSyntax ASyntax) {
  TExtractDialog dialog(QApplication::activeWindow());
  dialog.SetSpan(Config->SpanRange);
  dialog.SetBatch(ABatch);
  if (ABatch) {
    dialog.SetSyntax(LastBatchSyntax);
    dialog.SetBatchLines(BatchHistory);
  } else {
    dialog.SetSyntax(ASyntax);
    dialog.LoadHistoryItems();
  }
  // Needed because SetSyntax does nothing when the asked syntax is the default, Word/Phrase.
  dialog.UpdateExamples();
  if (dialog.exec() != QDialog::Accepted) return nullptr;

  const TExtractSyntax syntax = dialog.Syntax();
  const std::u16string pattern = dialog.PatternText();
  const std::vector<std::u16string> lines = dialog.BatchLines();
  // The texts are read once after the dialog closes, so the history and the parse use the same
  // values.
  StoreExtractHistory(syntax, ABatch, pattern, lines);
  Config->SpanRange = dialog.Span();
  // The patterns are parsed again from the accepted texts, and the result is handed to the caller.
  return ParseExtractPatterns(syntax, ABatch, pattern, lines);
}

}  // namespace tessary
