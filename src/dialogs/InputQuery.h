// A small modal question for one line of text.
#pragma once

#include <QDialog>
#include <string>

class QFont;
class QLabel;
class QLineEdit;

namespace tessary {

class TIForm : public QDialog {
  Q_OBJECT

 public:
  explicit TIForm(QWidget* Parent = nullptr);

  QLabel* PromptLabel() const { return prompt_; }
  QLineEdit* EditBox() const { return edit_; }

 private:
  QLabel* prompt_;
  QLineEdit* edit_;
};

// Shows the question with ACaption and APrompt and an empty edit box in AFont.
// AValue gets the typed text however the dialog closed; true for "Ok".
bool InputQueryDialog(const std::u16string& ACaption, const std::u16string& APrompt,
                      const QFont& AFont, std::u16string& AValue);

}  // namespace tessary
