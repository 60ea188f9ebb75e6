// The printer the program prints on, and a print page over it.
#pragma once

#include <QFont>
#include <QPainter>
#include <memory>

#include "app/PrintUtils.h"  // Printer(): the printer chosen in Print Setup
#include "app/TextPrinter.h"

class QPrinter;

namespace tessary {

// A page of APrinter with text kept 15 mm from the left and right edges and
// 20 mm from the top and bottom of the paper, as the other printouts keep it,
// or more where the printer cannot print that close to the edge.
class TQtPrintPage : public TPrintPage {
 public:
  // Draws with AFont on APrinter, which must outlive the page.
  TQtPrintPage(QPrinter& APrinter, const QFont& AFont);
  ~TQtPrintPage() override;

  void BeginDoc(const std::u16string& ATitle) override;
  void NewPage() override;
  void EndDoc() override;
  void Abort() override;
  int PageWidth() override;
  int PageHeight() override;
  int LineHeight() override;
  int TextWidth(std::u16string_view AText) override;
  void TextOut(int AX, int AY, std::u16string_view AText) override;

 private:
  QPrinter& FPrinter;
  QFont FFont;
  QPainter FPainter;
  // The text area in painter coordinates.
  QRect FArea;
};

}  // namespace tessary
