// The search constraint options: the wildcards and separators of the pattern
// language, the delimiters, equal and skipped characters, the stop list, the
// skipping of normal tags and the case handling. OK checks the values, asks
// before a change that forces the index to be rebuilt, stores them into
// Config and then has the index rebuilt.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "query/SearchConstraints.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tessary {

class TConstrainOptionsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TConstrainOptionsForm(QWidget* Parent = nullptr);

  // Each the first character of its edit, 0 when it is empty.
  char16_t WildCard0orMore() const { return FirstChar(ccWild0orMore); }
  char16_t WildCard0or1() const { return FirstChar(ccWild0or1); }
  char16_t WildCard1() const { return FirstChar(ccWildExactly1); }
  char16_t TagSearch() const { return FirstChar(ccTagSearch); }
  char16_t UnorderedWords() const { return FirstChar(ccUnordered); }
  char16_t SubsequentWords() const { return FirstChar(ccSubsequent); }
  bool UseStopList() const;
  // Also enables "Edit List" exactly while the stop list is used.
  void SetUseStopList(bool Value);

  // The controls as values, and back.
  TConstrainValues Values() const;
  void SetValues(const TConstrainValues& AValues);

  void LoadFromConfig();
  void StoreToConfig();
  // The checks of the one-character edits and of the equal characters. The
  // first that fails shows its message, focuses its edit and answers false.
  bool ValidateOptions();
  bool NeedsIndexRebuild() const;
  // The "Default" button: fills the controls only.
  void SetDefaults();

  // The one-character edit of a setting.
  QLineEdit* CharEdit(TConstrainChar AChar) const { return charEdits_[AChar]; }

 private:
  char16_t FirstChar(TConstrainChar AChar) const;
  void OkClicked();
  void EditStopList();

  std::array<QLineEdit*, kConstrainCharCount> charEdits_{};
  QCheckBox* skipNormalTags_;
  QCheckBox* ignoreCase_;
  QCheckBox* stopList_;
  QPushButton* stopListBtn_;
  QLineEdit* delimiters_;
  QCheckBox* equalCB_;
  QLineEdit* equalEdit_;
  QCheckBox* skippedCB_;
  QLineEdit* skippedEdit_;
};

// Called after OK stored values that change tokenization, with the new
// values in Config: the main window closes the collocation lists and rebuilds
// the index of all loaded files before it returns. Empty: nothing is rebuilt.
extern std::function<void()> OnConstrainRebuildIndex;

// Shown on OK when the values need a new index while the program is busy.
inline constexpr char16_t kBusyRebuildMessage[] =
    u"The text index cannot be rebuilt while Tessary is busy. Please try again when the current "
    u"operation has finished.";

// While a load, an indexing, an extraction or a print runs, shows
// kBusyRebuildMessage and answers true: the option dialogs then keep a change
// that rebuilds the index or unloads the corpus to themselves, unstored.
bool RefuseRebuildWhileBusy();

// Runs the dialog; true when it closed with OK and the values were stored.
bool ExecuteConstrainOptions();

}  // namespace tessary
