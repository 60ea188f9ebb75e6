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

// A 200 by 150 window, placed as a new child window is.
QMdiSubWindow* OpenCascaded(QMdiArea& AArea) {
  QMdiSubWindow* sub = AArea.addSubWindow(new QWidget);
  sub->resize(200, 150);
  CascadeFromLast(&AArea, sub);
  sub->show();
  return sub;
}

// New windows open one step down and right of the last one, start again at
// the top left where they would reach past the area, and pass over a place
// where another window stands exactly.
TEST(ChildWindowPlaces, NewWindowsCascadeFromTheLastOne) {
  QMdiArea area;
  area.resize(400, 300);
  area.show();
  QMdiSubWindow* first = OpenCascaded(area);
  EXPECT_EQ(first->pos(), QPoint(0, 0));
  QMdiSubWindow* last = OpenCascaded(area);
  const QPoint step = last->pos();
  ASSERT_GT(step.x(), 0);
  ASSERT_EQ(step.y(), step.x());
  // The cascade starts again at the top left, where nothing stands then.
  delete first;
  const QRect room = area.viewport()->rect();
  for (int opened = 2; opened < 50; ++opened) {
    QMdiSubWindow* next = OpenCascaded(area);
    EXPECT_TRUE(room.contains(next->geometry()));
    const QPoint cascaded = last->pos() + step;
    if (next->pos() == QPoint(0, 0)) {
      // Only when one more step would have reached past the area.
      EXPECT_FALSE(room.contains(QRect(cascaded, next->size())));
      break;
    }
    EXPECT_EQ(next->pos(), cascaded);
    last = next;
  }
  EXPECT_EQ(area.subWindowList().back()->pos(), QPoint(0, 0));
}

TEST(ChildWindowPlaces, TheCascadePassesOverWindowsInTheWayAndFollowsOnlyShownOnes) {
  QMdiArea area;
  area.resize(600, 500);
  area.show();
  QMdiSubWindow* a = OpenCascaded(area);
  const QPoint step = OpenCascaded(area)->pos();
  // A window the user moved to where the next would go: the next goes on.
  a->move(step * 2);
  EXPECT_EQ(OpenCascaded(area)->pos(), step * 3);
  // Minimised and hidden windows are not the last one.
  OpenCascaded(area)->showMinimized();
  OpenCascaded(area)->hide();
  EXPECT_EQ(OpenCascaded(area)->pos(), step * 4);
}

}  // namespace
}  // namespace tessary
