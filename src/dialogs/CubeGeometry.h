// The geometry of the spinning cube without any widget: the sine table, the
// rotation by three whole-degree angles, the projection to the control's
// client area, which corner is hidden, and the lines and filled faces to draw
// with their colours. The widget (CubeWidget.h) only paints what this answers.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tessary {

enum TCubeDispOpt : uint8_t {
  cdoErase,   // clear the background before every drawing
  cdoHide,    // leave out the farthest corner and what touches it; no perspective
  cdoDblBuf,  // draw off screen and copy in one step
  cdoAuto,    // changes nothing
  cdoFaces,   // fill faces instead of drawing edges (always with cdoHide)
  cdoShade,   // face brightness from its depth extent
  cdoColor,   // coloured faces instead of grey
};

class TCubeDispOpts {
 public:
  constexpr TCubeDispOpts() = default;
  constexpr TCubeDispOpts(std::initializer_list<TCubeDispOpt> AOpts) {
    for (TCubeDispOpt o : AOpts) bits_ |= Bit(o);
  }
  static constexpr TCubeDispOpts All() {
    return {cdoErase, cdoHide, cdoDblBuf, cdoAuto, cdoFaces, cdoShade, cdoColor};
  }
  constexpr bool Contains(TCubeDispOpt o) const { return (bits_ & Bit(o)) != 0; }
  constexpr TCubeDispOpts With(TCubeDispOpt o) const { return FromBits(bits_ | Bit(o)); }
  constexpr TCubeDispOpts Without(TCubeDispOpt o) const { return FromBits(bits_ & ~Bit(o)); }
  constexpr bool operator==(const TCubeDispOpts&) const = default;

 private:
  static constexpr uint8_t Bit(TCubeDispOpt o) { return static_cast<uint8_t>(1u << o); }
  static constexpr TCubeDispOpts FromBits(unsigned b) {
    TCubeDispOpts r;
    r.bits_ = static_cast<uint8_t>(b);
    return r;
  }
  uint8_t bits_ = 0;
};

struct TCubePoint3 {
  int X = 0, Y = 0, Z = 0;
  bool operator==(const TCubePoint3&) const = default;
};

struct TCubePoint {
  int X = 0, Y = 0;
  bool operator==(const TCubePoint&) const = default;
};

struct TCubeRGB {
  int R = 0, G = 0, B = 0;
  bool operator==(const TCubeRGB&) const = default;
};

struct TCubeLine {
  TCubePoint From, To;
};

struct TCubeFace {
  std::array<int, 4> Corners{};
  std::array<TCubePoint, 4> Points{};
  TCubeRGB Color;
};

// sin of a whole number of degrees, any value, from the table.
float SinDeg(int a);
float CosDeg(int a);

class TCubeGeometry {
 public:
  // Corners before scaling, edges and faces in drawing order.
  static const std::array<TCubePoint3, 8> UnitCorners;
  static const std::array<std::array<int, 2>, 12> Edges;
  static const std::array<std::array<int, 4>, 6> Faces;

  static constexpr int Perspective = 8;

  // Scales the corners to a client area; a size below 4 pixels gives a cube
  // of no size, which draws as a point.
  void InitGeometry(int AClientWidth, int AClientHeight);

  // Each angle taken modulo 360 (negative ones from 360 down). False when
  // all three already had these values.
  bool SetAngles(int AX, int AY, int AZ);
  int AngleX() const { return FAngleX; }
  int AngleY() const { return FAngleY; }
  int AngleZ() const { return FAngleZ; }

  // Rotation matrix of the current angles; only the upper 3 x 3 is used.
  void BuildMatrix();
  // Rotates the corners; with cdoHide also finds the hidden corner.
  void RotateVertices(TCubeDispOpts AOptions);
  TCubePoint ProjectVertex(int i, TCubeDispOpts AOptions) const;

  // What to draw after RotateVertices with the same options.
  std::vector<TCubeLine> Wireframe(TCubeDispOpts AOptions) const;
  std::vector<TCubeFace> VisibleFaces(TCubeDispOpts AOptions) const;
  // 255 for a face parallel to the screen, darker the deeper it reaches.
  int FaceShade(int a, int b, int c, int d) const;
  TCubeRGB FaceColor(int a, int b, int c, int d, TCubeDispOpts AOptions) const;

  int ScaleMe() const { return FScaleMe; }
  int XP() const { return FXP; }
  int YP() const { return FYP; }
  int ZScale() const { return FZScale; }
  int HideV() const { return FHideV; }
  const std::array<TCubePoint3, 8>& Vertices() const { return FVertices; }
  const std::array<TCubePoint3, 8>& VRotated() const { return FVRotated; }
  const float (&XForm3d() const)[4][4] { return FXForm3d; }

 private:
  std::array<TCubePoint3, 8> FVertices{};
  std::array<TCubePoint3, 8> FVRotated{};
  float FXForm3d[4][4] = {};
  int FXP = 0, FYP = 0;
  int FScaleMe = 0;
  int FZScale = 0;
  int FAngleX = 0, FAngleY = 0, FAngleZ = 0;
  int FHideV = 0;
};

}  // namespace tessary
