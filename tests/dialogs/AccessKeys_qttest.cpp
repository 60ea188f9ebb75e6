// Every control of an option dialog has an access key: Alt and its letter
// reach the control, a label's letter the box the label names, and no letter
// serves two controls of one dialog. OK and Cancel have none: Return and Esc
// press them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/ConstrainOptionsDialog.h"
#include "dialogs/CountOptionsDialog.h"
#include "dialogs/LexicalBundleOptionsDialog.h"
#include "dialogs/NGramOptionsDialog.h"
#include "dialogs/PhraseFrameOptionsDialog.h"
#include "platform/IniFile.h"
#include "settings/Config.h"
#include "settings/SettingsFile.h"

namespace tessary {
namespace {

// The letter of a caption's access key, upper-cased; 0 when it has none.
QChar AccessKey(const QString& ACaption) {
  const QKeySequence key = QKeySequence::mnemonic(ACaption);
  if (key.isEmpty()) return QChar();
  return QChar(key[0].key()).toUpper();
}

bool IsInput(const QWidget* AWidget) {
  if (qobject_cast<const QAbstractSpinBox*>(AWidget) || qobject_cast<const QComboBox*>(AWidget))
    return true;
  // The edit inside a spin box or a combo box is reached through its box.
  const QWidget* parent = AWidget->parentWidget();
  return qobject_cast<const QLineEdit*>(AWidget) &&
         !qobject_cast<const QAbstractSpinBox*>(parent) && !qobject_cast<const QComboBox*>(parent);
}

bool HasFocus(const QWidget* AControl) {
  const QWidget* focus = QApplication::focusWidget();
  return focus && (focus == AControl || AControl->isAncestorOf(focus));
}

// The control before AWidget that Tab goes through.
QWidget* PreviousTabStop(QWidget* AWidget) {
  for (QWidget* w = AWidget->previousInFocusChain(); w && w != AWidget;
       w = w->previousInFocusChain())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) return w;
  return nullptr;
}

struct Dialog {
  const char* Name;
  std::function<std::unique_ptr<QDialog>()> Make;
};

class AccessKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartUp();
    ReadConfiguration(platform::TIniFile("/nonexistent/tessary.ini"));
    // Every control enabled: the stop list's editor, the tags.
    Config->useStopList = true;
    Config->WordTag = wtEmbeded;
  }
  void TearDown() override { ShutDown(); }
};

TEST_F(AccessKeysTest, EveryControlOfEveryOptionDialogHasAKeyOfItsOwn) {
  const Dialog dialogs[] = {
      {"Constrain Options",
       [] {
         auto d = std::make_unique<TConstrainOptionsForm>();
         d->LoadFromConfig();
         return std::unique_ptr<QDialog>(std::move(d));
       }},
      {"Counts Options", [] { return std::make_unique<TCountOptionsForm>(); }},
      {"N-Gram Options",
       [] {
         auto d = std::make_unique<TFEOptForm>();
         d->SetupMode(true);
         d->LoadOptions();
         return std::unique_ptr<QDialog>(std::move(d));
       }},
      {"Full Extract Options",
       [] {
         auto d = std::make_unique<TFEOptForm>();
         d->SetupMode(false);
         d->LoadOptions();
         return std::unique_ptr<QDialog>(std::move(d));
       }},
      {"Extract P-Frame", [] { return std::make_unique<TfrmPFrameOpt>(); }},
      {"Extract Lexical Bundles", [] { return std::make_unique<TfrmLexBundleOpt>(); }},
  };
  for (const Dialog& dialog : dialogs) {
    SCOPED_TRACE(dialog.Name);
    std::unique_ptr<QDialog> d = dialog.Make();
    d->show();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    // The keys are pressed below: the buttons' own work (the stop list's
    // editor) is not what is tested.
    for (QPushButton* button : d->findChildren<QPushButton*>())
      QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);

    // Which control each key reaches: a button's own, a label's buddy.
    std::map<QChar, QWidget*> keys;
    auto note = [&](QChar AKey, QWidget* AControl, const QString& ACaption) {
      if (AKey.isNull()) return;
      const auto [at, added] = keys.emplace(AKey, AControl);
      EXPECT_TRUE(added) << "Alt+" << QString(AKey).toStdString() << " twice: \""
                         << ACaption.toStdString() << "\" and "
                         << at->second->objectName().toStdString();
    };
    std::vector<QWidget*> inputs;
    for (QWidget* w : d->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(d.get())) continue;
      if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        const QString text = button->text();
        if (text == "OK" || text == "Cancel") continue;
        const QChar key = AccessKey(text);
        EXPECT_FALSE(key.isNull()) << "no key: \"" << text.toStdString() << "\"";
        note(key, button, text);
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        const QChar key = AccessKey(label->text());
        if (!key.isNull()) {
          EXPECT_NE(label->buddy(), nullptr) << "a key for no box: " << label->text().toStdString();
          note(key, label->buddy(), label->text());
        }
      } else if (IsInput(w)) {
        inputs.push_back(w);
      }
    }

    // Alt and the letter, as typed; a button pressed by it is let go first,
    // as a button takes no second press while it is down.
    auto press = [&](QChar AKey) {
      QTest::keyClick(d->windowHandle(), AKey.toLower().toLatin1(), Qt::AltModifier);
      QAbstractButton* down = nullptr;
      for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
        if (b->isDown()) down = b;
      if (down) EXPECT_TRUE(QTest::qWaitFor([down] { return !down->isDown(); }));
      return down;
    };
    // Each key goes where it says: a push button is pressed, anything else
    // gets the focus (a check box or radio button is switched too).
    for (const auto& [key, control] : keys) {
      if (!control) continue;
      SCOPED_TRACE(QString(key).toStdString());
      QAbstractButton* pressed = press(key);
      if (qobject_cast<QPushButton*>(control)) {
        EXPECT_EQ(pressed, control) << control->objectName().toStdString();
      } else {
        EXPECT_TRUE(HasFocus(control)) << control->objectName().toStdString();
      }
    }

    // A box is reached by the key of its label, or else by the key of the
    // check box that switches it on and then Tab.
    for (QWidget* input : inputs) {
      SCOPED_TRACE(input->objectName().toStdString());
      const bool labelled = std::any_of(keys.begin(), keys.end(), [&](const auto& AKey) {
        return AKey.second == input || (input->focusProxy() && AKey.second == input->focusProxy());
      });
      if (labelled) continue;
      auto* check = qobject_cast<QCheckBox*>(PreviousTabStop(input));
      ASSERT_NE(check, nullptr) << "no key reaches it";
      const QChar key = AccessKey(check->text());
      ASSERT_FALSE(key.isNull());
      press(key);
      ASSERT_TRUE(HasFocus(check));
      QTest::keyClick(d->windowHandle(), Qt::Key_Tab);
      EXPECT_TRUE(HasFocus(input));
    }
    d->reject();
  }
}

}  // namespace
}  // namespace tessary
