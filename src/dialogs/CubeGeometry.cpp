/*
 * Keeps the cube's state between frames. InitGeometry scales the unit corners to the client area,
 * SetAngles stores wrapped angles, and RotateVertices builds the matrix and turns the scaled
 * corners. Wireframe and VisibleFaces then project the rotated corners and choose colours. The
 * hidden corner is refreshed only when RotateVertices gets cdoHide, so each frame should pass it
 * the options later given to the drawing queries. All trigonometry reads a table of 360 sines,
 * which limits angles to whole degrees.
 */
#include "dialogs/CubeGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace tessary {

namespace {

// One sine per whole degree, so a frame costs no trigonometric call.
const std::array<float, 360>& SinTable() {
  static const std::array<float, 360> table = [] {
    std::array<float, 360> t{};
    for (int i = 0; i < 360; ++i) {
      t[i] = static_cast<float>(std::sin(i * std::numbers::pi / 180.0));
    }
    return t;
  }();
  return table;
}

int Wrap360(int a) {
  // In C++, % keeps the sign of the dividend: -30 % 360 is -30, which is then lifted to 330.
  a %= 360;
  return a < 0 ? a + 360 : a;
}

}  // namespace

float SinDeg(int a) { return SinTable()[Wrap360(a)]; }

// cos a = sin(90 - a), and Wrap360 handles negative differences: a = 120 reads entry 330.
float CosDeg(int a) { return SinDeg(90 - a); }

const std::array<TCubePoint3, 8> TCubeGeometry::UnitCorners{{{-1, -1, -1},
                                                             {-1, 1, -1},
                                                             {1, 1, -1},
                                                             {1, -1, -1},
                                                             {-1, -1, 1},
                                                             {-1, 1, 1},
                                                             {1, 1, 1},
                                                             {1, -1, 1}}};

const std::array<std::array<int, 2>, 12> TCubeGeometry::Edges{{{0, 1},
                                                               {1, 2},
                                                               {2, 3},
                                                               {3, 0},
                                                               {4, 5},
                                                               {5, 6},
                                                               {6, 7},
                                                               {7, 4},
                                                               {4, 0},
                                                               {5, 1},
                                                               {6, 2},
                                                               {7, 3}}};

const std::array<std::array<int, 4>, 6> TCubeGeometry::Faces{
    {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}};

void TCubeGeometry::InitGeometry(int AClientWidth, int AClientHeight) {
  AClientWidth = std::max(AClientWidth, 0);
  AClientHeight = std::max(AClientHeight, 0);
  // A quarter of the shorter side: a 65 by 65 area gives 16, so the corners sit 16 either way of
  // the centre.
  FScaleMe = (AClientHeight < AClientWidth ? AClientHeight : AClientWidth) / 4;
  for (int i = 0; i < 8; ++i) {
    FVertices[i] = {UnitCorners[i].X * FScaleMe, UnitCorners[i].Y * FScaleMe,
                    UnitCorners[i].Z * FScaleMe};
  }
  FXP = AClientWidth / 2;
  FYP = AClientHeight / 2;
  // With Perspective 8 and a scale of 16, the depth divisor is 128.
  FZScale = FScaleMe * Perspective;
}

bool TCubeGeometry::SetAngles(int AX, int AY, int AZ) {
  // Compared as given: 370 is not the stored 10, so it counts as a change.
  if (AX == FAngleX && AY == FAngleY && AZ == FAngleZ) return false;
  FAngleX = Wrap360(AX);
  FAngleY = Wrap360(AY);
  FAngleZ = Wrap360(AZ);
  return true;
}

void TCubeGeometry::BuildMatrix() {
  const float sx = SinDeg(FAngleX), cx = CosDeg(FAngleX);
  const float sy = SinDeg(FAngleY), cy = CosDeg(FAngleY);
  const float sz = SinDeg(FAngleZ), cz = CosDeg(FAngleZ);
  auto& m = FXForm3d;
  m[0][0] = cy * cz;
  m[0][1] = -cy * sz;
  m[0][2] = -sy;
  m[1][0] = cx * sz - sx * sy * cz;
  m[1][1] = sx * sy * sz + cx * cz;
  m[1][2] = -sx * cy;
  m[2][0] = sx * sz + cx * sy * cz;
  m[2][1] = sx * cz - cx * sy * sz;
  m[2][2] = cx * cy;
}

void TCubeGeometry::RotateVertices(TCubeDispOpts AOptions) {
  BuildMatrix();
  const auto& m = FXForm3d;
  for (int i = 0; i < 8; ++i) {
    const float x = static_cast<float>(FVertices[i].X);
    const float y = static_cast<float>(FVertices[i].Y);
    const float z = static_cast<float>(FVertices[i].Z);
    // Truncated towards zero, as the integer conversion does.
    FVRotated[i] = {static_cast<int>(x * m[0][0] + y * m[0][1] + z * m[0][2]),
                    static_cast<int>(x * m[1][0] + y * m[1][1] + z * m[1][2]),
                    static_cast<int>(x * m[2][0] + y * m[2][1] + z * m[2][2])};
  }
  if (AOptions.Contains(cdoHide)) {
    // Keeps the corner with the smallest rotated Z. Because the comparison is strict, a tie goes
    // to the lowest index.
    FHideV = 0;
    for (int i = 1; i < 8; ++i)
      if (FVRotated[i].Z < FVRotated[FHideV].Z) FHideV = i;
  }
}

TCubePoint TCubeGeometry::ProjectVertex(int i, TCubeDispOpts AOptions) const {
  const TCubePoint3& v = FVRotated[i];
  // cdoHide, or a zero divisor from a cube of no size, gives a flat projection that is only
  // shifted to the centre.
  if (AOptions.Contains(cdoHide) || FZScale == 0) return {v.X + FXP, v.Y + FYP};
  // Scales each coordinate by 1 + Z/FZScale in integer arithmetic. With FZScale 128, X 16 and Z
  // 16, the corner lands at 16*16/128 + 16 = 18 from the centre.
  return {v.X * v.Z / FZScale + v.X + FXP, v.Y * v.Z / FZScale + v.Y + FYP};
}

std::vector<TCubeLine> TCubeGeometry::Wireframe(TCubeDispOpts AOptions) const {
  std::vector<TCubeLine> lines;
  const bool hide = AOptions.Contains(cdoHide);
  for (const auto& e : Edges) {
    // Each corner ends three of the twelve edges, so with cdoHide nine lines remain.
    if (hide && (e[0] == FHideV || e[1] == FHideV)) continue;
    lines.push_back({ProjectVertex(e[0], AOptions), ProjectVertex(e[1], AOptions)});
  }
  return lines;
}

std::vector<TCubeFace> TCubeGeometry::VisibleFaces(TCubeDispOpts AOptions) const {
  std::vector<TCubeFace> faces;
  for (const auto& f : Faces) {
    // Uses FHideV as last computed, whatever the options. Each corner lies on three faces, so
    // three of the six faces are returned.
    if (std::find(f.begin(), f.end(), FHideV) != f.end()) continue;
    TCubeFace face;
    face.Corners = f;
    for (int k = 0; k < 4; ++k) face.Points[k] = ProjectVertex(f[k], AOptions);
    face.Color = FaceColor(f[0], f[1], f[2], f[3], AOptions);
    faces.push_back(face);
  }
  return faces;
}

int TCubeGeometry::FaceShade(int a, int b, int c, int d) const {
  const int zs[] = {FVRotated[a].Z, FVRotated[b].Z, FVRotated[c].Z, FVRotated[d].Z};
  const auto [lo, hi] = std::minmax_element(std::begin(zs), std::end(zs));
  // A cube of no size has no depth: every face is lit fully.
  if (FScaleMe == 0) return 255;
  // The depth spread times 64, divided by the scale: a face spanning 32 in Z at scale 16 gives 255
  // - 128 = 127, and the result never drops below 0.
  return std::max(255 - (std::abs(*hi - *lo) * 64) / FScaleMe, 0);
}

TCubeRGB TCubeGeometry::FaceColor(int a, int b, int c, int d, TCubeDispOpts AOptions) const {
  if (AOptions.Contains(cdoShade)) {
    const int f = FaceShade(a, b, c, d);
    // The channels take half, a quarter and all of the shade: a shade of 127 gives 63, 31, 127.
    if (AOptions.Contains(cdoColor)) return {(f / 2) % 256, (f / 4) % 256, f % 256};
    return {f, f, f};
  }
  // Unshaded colours depend only on corner indices, so a face keeps its colour as it turns: face
  // 1,2,6,5 gives 64, 128 and 384 % 256 = 128.
  if (AOptions.Contains(cdoColor)) return {(a * 64) % 256, (b * 64) % 256, (c * 64) % 256};
  // For the same face, the grey value is 64 + 32 + 6 = 102.
  const int g = (a * 64 + b * 16 + c) % 256;
  return {g, g, g};
}

}  // namespace tessary
