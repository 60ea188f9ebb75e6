// The cube: its geometry without a widget (angles, matrix, projection, the
// hidden corner, shades), then the widget offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <set>

#include "dialogs/CubeGeometry.h"
#include "dialogs/CubeWidget.h"
#include "support_qt/QtHelpers.h"

namespace tessary {
namespace {

TEST(CubeGeometry, SinTableWrapsAnyAngle) {
  EXPECT_FLOAT_EQ(SinDeg(0), 0.0f);
  EXPECT_FLOAT_EQ(SinDeg(90), 1.0f);
  EXPECT_FLOAT_EQ(SinDeg(450), 1.0f);
  EXPECT_FLOAT_EQ(SinDeg(-90), -1.0f);
  EXPECT_FLOAT_EQ(SinDeg(-720 + 30), SinDeg(30));
  EXPECT_FLOAT_EQ(CosDeg(0), 1.0f);
  EXPECT_FLOAT_EQ(CosDeg(180), -1.0f);
  EXPECT_NEAR(CosDeg(60), 0.5f, 1e-6);
}

TEST(CubeGeometry, SizeScaleAndCentre) {
  struct Case {
    int w, h, scale, xp, yp;
  } cases[] = {{65, 40, 10, 32, 20}, {65, 65, 16, 32, 32}, {40, 65, 10, 20, 32},
               {3, 3, 0, 1, 1},      {0, 0, 0, 0, 0},      {-5, 10, 0, 0, 5}};
  for (const Case& c : cases) {
    TCubeGeometry g;
    g.InitGeometry(c.w, c.h);
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    EXPECT_EQ(g.ScaleMe(), c.scale);
    EXPECT_EQ(g.XP(), c.xp);
    EXPECT_EQ(g.YP(), c.yp);
    EXPECT_EQ(g.ZScale(), c.scale * 8);
    EXPECT_EQ(g.Vertices()[6], (TCubePoint3{c.scale, c.scale, c.scale}));
    EXPECT_EQ(g.Vertices()[0], (TCubePoint3{-c.scale, -c.scale, -c.scale}));
  }
}

TEST(CubeGeometry, AnglesWrapAndRepeatedValuesCountAsTheyAreGiven) {
  TCubeGeometry g;
  EXPECT_TRUE(g.SetAngles(370, -10, 360));
  EXPECT_EQ(g.AngleX(), 10);
  EXPECT_EQ(g.AngleY(), 350);
  EXPECT_EQ(g.AngleZ(), 0);
  EXPECT_FALSE(g.SetAngles(10, 350, 0));
  // Not the stored values as given, though they land on the same angles.
  EXPECT_TRUE(g.SetAngles(370, -10, 360));
  EXPECT_EQ(g.AngleX(), 10);
  EXPECT_TRUE(g.SetAngles(-725, 0, 0));
  EXPECT_EQ(g.AngleX(), 355);
}

TEST(CubeGeometry, RotationMatchesTheAxisRotations) {
  TCubeGeometry g;
  g.InitGeometry(400, 400);  // ScaleMe 100
  struct Case {
    int ax, ay, az;
    int corner;
    TCubePoint3 expected;
  } cases[] = {
      {0, 0, 0, 6, {100, 100, 100}},
      // Z by 90: x' = -y, y' = x.
      {0, 0, 90, 6, {-100, 100, 100}},
      {0, 0, 90, 3, {100, 100, -100}},
      // Y by 90: x' = -z, z' = x.
      {0, 90, 0, 7, {-100, -100, 100}},
      // X by 90: y' = y cx - z sx = -z, z' = y sx + z cx = y.
      {90, 0, 0, 5, {-100, -100, 100}},
      // Half turns.
      {180, 0, 0, 6, {100, -100, -100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ax << "," << c.ay << "," << c.az);
    g.SetAngles(c.ax, c.ay, c.az);
    g.RotateVertices({});
    const TCubePoint3 v = g.VRotated()[c.corner];
    // The table's sines are floats: cos 90 is not quite 0.
    EXPECT_NEAR(v.X, c.expected.X, 1);
    EXPECT_NEAR(v.Y, c.expected.Y, 1);
    EXPECT_NEAR(v.Z, c.expected.Z, 1);
  }
}

TEST(CubeGeometry, ProjectionWithAndWithoutPerspective) {
  TCubeGeometry g;
  g.InitGeometry(80, 80);  // ScaleMe 20, ZScale 160, centre 40, 40
  g.RotateVertices({});
  // Corner 6 (20, 20, 20): perspective 20*20/160 = 2 more away from the centre.
  EXPECT_EQ(g.ProjectVertex(6, {}), (TCubePoint{62, 62}));
  EXPECT_EQ(g.ProjectVertex(0, {}), (TCubePoint{22, 22}));  // -20 + 2 + 40
  EXPECT_EQ(g.ProjectVertex(6, {cdoHide}), (TCubePoint{60, 60}));
  EXPECT_EQ(g.ProjectVertex(0, {cdoHide}), (TCubePoint{20, 20}));
}

TEST(CubeGeometry, HiddenCornerLeavesThreeFacesAndNineEdges) {
  TCubeGeometry g;
  g.InitGeometry(65, 65);
  g.RotateVertices({cdoHide, cdoFaces});
  // Corners 0 to 3 share the smallest z; the lowest index wins.
  EXPECT_EQ(g.HideV(), 0);
  const std::vector<TCubeFace> faces = g.VisibleFaces({cdoHide, cdoFaces});
  ASSERT_EQ(faces.size(), 3u);
  for (const TCubeFace& f : faces) {
    for (int c : f.Corners) EXPECT_NE(c, 0);
  }
  EXPECT_EQ(faces[0].Corners, (std::array<int, 4>{4, 5, 6, 7}));
  EXPECT_EQ(g.Wireframe({cdoHide}).size(), 9u);
  EXPECT_EQ(g.Wireframe({}).size(), 12u);

  // Turned so that corner 7 is the farthest one.
  g.SetAngles(6, 20, 336);
  g.RotateVertices({cdoHide});
  int farthest = 0;
  for (int i = 1; i < 8; ++i)
    if (g.VRotated()[i].Z < g.VRotated()[farthest].Z) farthest = i;
  EXPECT_EQ(g.HideV(), farthest);
  EXPECT_EQ(g.VisibleFaces({cdoHide, cdoFaces}).size(), 3u);
}

TEST(CubeGeometry, FaceColours) {
  TCubeGeometry g;
  g.InitGeometry(65, 65);  // ScaleMe 16
  g.RotateVertices({});
  // The front face is parallel to the screen: full brightness.
  EXPECT_EQ(g.FaceShade(4, 5, 6, 7), 255);
  // A side face spans the whole depth 2 * 16: 255 - 32 * 64 / 16 = 127.
  EXPECT_EQ(g.FaceShade(0, 1, 5, 4), 127);
  EXPECT_EQ(g.FaceColor(0, 1, 5, 4, {cdoShade}), (TCubeRGB{127, 127, 127}));
  EXPECT_EQ(g.FaceColor(0, 1, 5, 4, {cdoShade, cdoColor}), (TCubeRGB{63, 31, 127}));
  EXPECT_EQ(g.FaceColor(1, 2, 6, 5, {cdoColor}), (TCubeRGB{64, 128, 128}));
  EXPECT_EQ(g.FaceColor(2, 3, 7, 6, {}), (TCubeRGB{(128 + 48 + 7) % 256, 183, 183}));
  // A small cube: the shade never goes below 0.
  g.InitGeometry(4, 4);
  g.SetAngles(45, 45, 0);
  g.RotateVertices({});
  for (const auto& f : TCubeGeometry::Faces) {
    const int s = g.FaceShade(f[0], f[1], f[2], f[3]);
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 255);
  }
  // No size at all: no division by zero.
  g.InitGeometry(2, 2);
  g.RotateVertices({});
  EXPECT_EQ(g.FaceShade(0, 1, 5, 4), 255);
}

TEST(CubeSpin, OptionsAnglesAndSpin) {
  TCubeSpin cube;
  cube.resize(65, 40);
  cube.show();  // a hidden widget learns its size only when shown
  QApplication::processEvents();
  EXPECT_EQ(cube.Geometry().ScaleMe(), 10);
  EXPECT_EQ(cube.Geometry().XP(), 32);
  EXPECT_EQ(cube.Geometry().YP(), 20);
  EXPECT_EQ(cube.Options(), TCubeDispOpts::All().Without(cdoAuto));
  cube.SetOptions({cdoFaces});
  EXPECT_EQ(cube.Options(), (TCubeDispOpts{cdoHide, cdoFaces}));

  int spins = 0;
  cube.OnSpin = [&] { ++spins; };
  cube.SetAngles(370, -10, 360);
  EXPECT_EQ(spins, 1);
  cube.SetAngles(10, 350, 0);
  EXPECT_EQ(spins, 1);
  cube.SetAngles(370, -10, 360);
  EXPECT_EQ(spins, 2);
  cube.SetXSpin(10);  // unchanged
  EXPECT_EQ(spins, 2);
  cube.SetZSpin(30);
  EXPECT_EQ(spins, 3);

  // A step without the timer changes nothing; with it, the flagged angles grow.
  cube.SpinStep();
  EXPECT_EQ(spins, 3);
  cube.SpinInc = 7;
  cube.SetContinuous(true);
  cube.SpinStep();
  EXPECT_EQ(cube.XSpin(), 17);
  EXPECT_EQ(cube.YSpin(), 350);
  EXPECT_EQ(cube.ZSpin(), 37);
  EXPECT_TRUE(test::WaitUntil([&] { return spins > 10; }, 3000));
  cube.SetContinuous(false);
  const int stopped = spins;
  QTest::qWait(100);
  EXPECT_EQ(spins, stopped);
}

// Paints the cube and counts the pixels of each colour off the background.
TEST(CubeSpin, PaintsFacesOrEdges) {
  QWidget parent;
  TCubeSpin* cube = new TCubeSpin(&parent);
  cube->setGeometry(0, 0, 65, 65);
  parent.show();
  QApplication::processEvents();
  cube->SetAngles(6, 20, 336);
  const QColor background = cube->palette().color(cube->backgroundRole());
  auto colours = [&] {
    QImage image = cube->grab().toImage();
    std::set<QRgb> seen;
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (p != background.rgb()) {
          ++painted;
          seen.insert(p);
        }
      }
    return std::make_pair(painted, seen.size());
  };
  const auto [facesPainted, faceColours] = colours();
  EXPECT_GT(facesPainted, 32 * 32 / 2);  // three faces cover most of the square
  EXPECT_GE(faceColours, 3u);
  cube->SetOptions({cdoErase, cdoDblBuf});
  const auto [edgesPainted, edgeColours] = colours();
  EXPECT_GT(edgesPainted, 12 * 16);  // twelve edges of at least 16 pixels
  EXPECT_LT(edgesPainted, facesPainted);
}

}  // namespace
}  // namespace tessary
