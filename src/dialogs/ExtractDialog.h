// The extract dialog: the user types one search pattern (or picks one from the
// history of its syntax) or a batch of patterns, one per line, and chooses the
// syntax and the span. OK checks the span and the patterns with the pattern
// parser and keeps the dialog open until both are right.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "colloc/PatternSearch.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tessary {

class TNumberBox;

class TExtractDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TExtractDialog(QWidget* Parent = nullptr);

  // The selected syntax button: regular expression, else word/tag, else
  // word/phrase. Setting another syntax selects its button and refreshes the
  // example; setting the current one does nothing.
  TExtractSyntax Syntax() const;
  void SetSyntax(TExtractSyntax Value);
  // The span, in 2..12 (a value set outside goes to the nearer bound; one
  // typed outside is refused by OK).
  int Span() const;
  void SetSpan(int Value);
  // Batch mode shows the memo of patterns instead of the pattern box.
  bool Batch() const { return FBatch; }
  void SetBatch(bool Value) { FBatch = Value; }

  // The example label of the current mode gets the example of the current
  // syntax, made with the characters of Config.
  void UpdateExamples();
  // Single mode: the pattern box's list becomes the history of the current
  // syntax, with the newest entry as its text (empty without history).
  void LoadHistoryItems();
  // The OK check: parses the patterns (the parser shows its error) and
  // answers whether they parsed.
  bool ValidatePatterns();

  // The pattern box's text and the memo's lines, as the parser gets them.
  std::u16string PatternText() const;
  std::vector<std::u16string> BatchLines() const;
  void SetBatchLines(const std::vector<std::u16string>& Lines);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void SyntaxClicked();
  void OptionsClicked();
  void OkClicked();
  void FocusPatterns();

  bool FBatch = false;
  // The syntax of the example shown; a click on the selected button changes
  // nothing.
  TExtractSyntax shownSyntax_ = esWordPhrase;
  QWidget* patternPanel_;
  QComboBox* searchString_;
  QLabel* examples_;
  QWidget* batchPanel_;
  QPlainTextEdit* batchStrings_;
  QLabel* batchExamples_;
  QRadioButton* wordPhraseRB_;
  QRadioButton* regExpRB_;
  QRadioButton* wordTagRB_;
  TNumberBox* spanUD_;
};

// Runs the extract dialog in batch mode when ABatch is set (its syntax is that
// of the last batch), else in single mode with ASyntax. After OK the history
// and Config->SpanRange are stored and the parsed patterns returned, owned by
// the caller; nullptr when the user cancelled, and then nothing is stored.
std::unique_ptr<TExtractRecords> ExecuteExtractDialog(bool ABatch, TExtractSyntax ASyntax);

}  // namespace tessary
