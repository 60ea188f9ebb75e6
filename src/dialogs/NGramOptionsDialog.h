// The options of the n-gram command and of the full extract: one dialog in
// two modes. N-gram mode edits the span and the use of part-of-speech tags;
// full mode adds the minimal span and the thresholds of the initial and the
// full-extract filter. Values go to FullExtractSettings only after OK.
#pragma once

#include <QAbstractSpinBox>
#include <QDialog>
#include <functional>

#include "settings/Types.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tessary {

class TNumberBox;

// An edit with a spinner whose arrows step the edit's text instead of a
// position of their own. Every key typed reaches the edit; OK checks the text.
// It is wide enough for every threshold, and for a number of another kind
// that it is given to show.
class TThresholdSpin : public QAbstractSpinBox {
 public:
  explicit TThresholdSpin(QWidget* Parent = nullptr);
  QLineEdit* Edit() const { return lineEdit(); }
  void stepBy(int Steps) override;
  // Puts Text in the edit, the box widened where Text needs it.
  void Show(const QString& Text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  std::function<void(bool Up)> OnStep;

 protected:
  StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

 private:
  // The widest text given to Show.
  QString FWidest;
};

class TFEOptForm : public QDialog {
  Q_OBJECT

 public:
  explicit TFEOptForm(QWidget* Parent = nullptr);
  ~TFEOptForm() override;

  void SetupMode(bool AIsNGrams);
  // The controls from FullExtractSettings and Config. In full mode a
  // maximal span not above the minimal one is raised at once, in the
  // settings too.
  void LoadOptions();
  void StoreOptions();
  // The edits' text into the threshold of the method they show. False, with
  // nothing stored, when the text is not a number (a cost criterion: not a
  // whole number of at least 1); the message then names the edit and the
  // focus goes there.
  bool SaveIFValue();
  bool SaveEFValue();

  // One step of a floating-point threshold: to the next tenth up or down.
  static double StepThreshold(double X, bool Up);

  TCollocScore IFScoreMethod() const;
  void SetIFScoreMethod(TCollocScore Method);
  TCollocScore EFScoreMethod() const;
  void SetEFScoreMethod(TCollocScore Method);

  double IFMin_T_Score() const { return FIFMin_T_Score; }
  double IFMin_Mutual() const { return FIFMin_Mutual; }
  double IFMin_Likehood() const { return FIFMin_Likehood; }
  int EFMin_Cost_Criteria() const { return FEFMin_Cost_Criteria; }
  double EFMin_Mutual() const { return FEFMin_Mutual; }
  bool IsNGrams() const { return FIsNGrams; }

  // Handlers.
  void CommonIFMethodCBClick(QRadioButton* Sender);
  void CommonEFMethodClick(QRadioButton* Sender);
  void MinSpanEditChange();
  void IFMethodValueUpDownChangingEx(bool Up);
  void EFValueUpDownChangingEx(bool Up);
  void OkButtonClick();

  QGroupBox* InitialFilterGroupBox;
  QRadioButton* IFMutualRB;
  QRadioButton* IFT_ScoreRB;
  QRadioButton* IFLikehoodRB;
  QLabel* ScoreTypeLabel;
  TThresholdSpin* IFMethodValueUpDown;
  QLineEdit* IFMethodValueEdit;
  QGroupBox* FullExtractFilterGroupBox;
  QRadioButton* EFCostCriteriaRB;
  QRadioButton* EFMutualInfRB;
  QLabel* EFValueLabel;
  TThresholdSpin* EFValueUpDown;
  QLineEdit* EFValueEdit;
  QGroupBox* GroupBox4;
  QLabel* MinSpanLabel;
  TNumberBox* MinSpanUpDown;
  QLineEdit* MinSpanEdit;
  QLabel* MaxSpanLabel;
  TNumberBox* MaxSpanUpDown;
  QLineEdit* MaxSpanEdit;
  QCheckBox* POSTagsCB;
  QWidget* ButtonsPanel;
  QPushButton* OkButton;
  QPushButton* Button2;

 private:
  bool EFShowsCost() const;

  bool FInitializing = false;
  bool FIsNGrams = false;
  TCollocScore FLastIFScoreMethod = scNone;
  TCollocScore FLastEFScoreMethod = scNone;
  double FIFMin_T_Score = 0;
  double FIFMin_Mutual = 0;
  double FIFMin_Likehood = 0;
  int FEFMin_Cost_Criteria = 0;
  double FEFMin_Mutual = 0;
};

// Shows the options of the n-gram command (AIsNGrams) or of the full
// extract; on OK stores them and answers true, on Cancel stores nothing.
bool ExecuteFullExtractOptions(bool AIsNGrams, QWidget* Parent = nullptr);

}  // namespace tessary
