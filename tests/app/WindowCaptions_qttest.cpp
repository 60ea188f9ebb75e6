// Child windows of one MDI area never share a caption: a clash adds the
// lowest free number, also for captions set after the window was added, and
// the child widget's own caption says the same.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QWidget>
#include <vector>

#include "app/WindowCaptions.h"

namespace tessary {
namespace {

QMdiSubWindow* Add(QMdiArea& area, const QString& title, bool titleAfterShow = false) {
  auto* widget = new QWidget;
  if (!titleAfterShow) widget->setWindowTitle(title);
  QMdiSubWindow* sub = area.addSubWindow(widget);
  sub->show();
  if (titleAfterShow) widget->setWindowTitle(title);
  QApplication::processEvents();
  return sub;
}

std::vector<QString> Titles(QMdiArea& area) {
  std::vector<QString> out;
  for (QMdiSubWindow* sub : area.subWindowList(QMdiArea::CreationOrder)) {
    EXPECT_EQ(sub->widget()->windowTitle(), sub->windowTitle());
    out.push_back(sub->windowTitle());
  }
  return out;
}

TEST(WindowCaptions, ClashesGetTheLowestFreeNumber) {
  QMdiArea area;
  KeepCaptionsApart(&area);
  area.resize(800, 600);
  area.show();
  Add(area, "lord");
  QMdiSubWindow* second = Add(area, "lord");
  Add(area, "N-Grams");
  Add(area, "lord");
  Add(area, "N-Grams", true);
  EXPECT_EQ(Titles(area),
            (std::vector<QString>{"lord", "lord (2)", "N-Grams", "lord (3)", "N-Grams (2)"}));

  // A freed caption is taken again by the next window that wants it.
  delete second;
  Add(area, "lord");
  EXPECT_EQ(Titles(area),
            (std::vector<QString>{"lord", "N-Grams", "lord (3)", "N-Grams (2)", "lord (2)"}));

  // A window that is given a new caption of its own takes it, apart as well.
  area.subWindowList(QMdiArea::CreationOrder)[1]->widget()->setWindowTitle("lord");
  QApplication::processEvents();
  EXPECT_EQ(Titles(area)[1], "lord (4)");
  area.subWindowList(QMdiArea::CreationOrder)[1]->widget()->setWindowTitle("Concordance");
  QApplication::processEvents();
  EXPECT_EQ(Titles(area)[1], "Concordance");
}

}  // namespace
}  // namespace tessary
