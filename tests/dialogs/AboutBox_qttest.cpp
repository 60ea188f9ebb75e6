// The About box offscreen: its texts, the cube that shrinks and grows around
// its centre, the click that stops the spin, and OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QLabel>
#include <QTest>
#include <algorithm>

#include "dialogs/AboutBox.h"
#include "dialogs/CubeWidget.h"
#include "settings/Config.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { VersionString = u"Version 2.1 (Build 783)"; }
  void TearDown() override { VersionString.clear(); }
};

TEST_F(AboutBoxTest, ShowsNameVersionAndNotice) {
  TAboutBox box;
  EXPECT_EQ(box.windowTitle(), "About Tessary");
  EXPECT_EQ(box.findChild<QLabel*>("ProductName")->text(), "Tessary");
  EXPECT_EQ(box.findChild<QLabel*>("Version")->text(), "Version 2.1 (Build 783)");
  const QString year = QString::number(QDate::currentDate().year());
  EXPECT_TRUE(box.findChild<QLabel*>("Copyright")->text().contains(year));
  EXPECT_TRUE(box.findChild<TCubeSpin*>("SpinningCube")->Continuous());
  EXPECT_EQ(box.size(), QSize(287, 277));
}

TEST_F(AboutBoxTest, CubeShrinksAndGrowsAroundItsCentre) {
  TAboutBox box;
  box.show();  // a hidden widget learns its size only when shown
  QApplication::processEvents();
  box.FormActivate();
  TCubeSpin* cube = box.SpinningCube;
  cube->SetContinuous(false);
  const QPoint centre = cube->geometry().center();
  int minWidth = 1000, maxWidth = 0;
  for (int i = 0; i < 60; ++i) {
    cube->SetZSpin(cube->ZSpin() + 7);
    const QRect r = cube->geometry();
    minWidth = std::min(minWidth, r.width());
    maxWidth = std::max(maxWidth, r.width());
    EXPECT_EQ(r.center(), centre);
    EXPECT_EQ(r.width(), r.height());
    // The geometry follows each size.
    EXPECT_EQ(cube->Geometry().ScaleMe(), r.width() / 4);
  }
  EXPECT_EQ(minWidth, 19);
  EXPECT_EQ(maxWidth, 67);
  // Activation puts the cube back.
  box.FormActivate();
  EXPECT_EQ(cube->geometry(), QRect(8, 8, 65, 65));
  EXPECT_TRUE(cube->Continuous());
}

TEST_F(AboutBoxTest, ClickTogglesTheSpinAndOkClosesAndStops) {
  TAboutBox box;
  TCubeSpin* cube = box.SpinningCube;
  box.show();
  QTest::mouseClick(cube, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_FALSE(cube->Continuous());
  QTest::mouseClick(cube, Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_TRUE(cube->Continuous());
  box.hide();  // exec makes only a hidden box modal
  test::ClickOnNextModal("OKBtn");
  EXPECT_EQ(box.exec(), QDialog::Accepted);
  EXPECT_FALSE(cube->Continuous());
}

}  // namespace
}  // namespace tessary
