/*
 * Converts the settings' font values to Qt fonts and colours and back: ToQFont and FromQFont map
 * name, points and the four style bits, FontColor unpacks the colour, and ResolvedFamily asks Qt
 * for the family it actually draws.
 */
#include "ui/QtFont.h"

#include <QFontInfo>

namespace tessary {

QFont ToQFont(const TFont& AFont) {
  QFont font(QStringView(AFont.Name).toString());
  // A size of 0 or less leaves Qt's default point size.
  if (AFont.Size > 0) font.setPointSize(AFont.Size);
  font.setBold((AFont.Style & fsBold) != 0);
  font.setItalic((AFont.Style & fsItalic) != 0);
  font.setUnderline((AFont.Style & fsUnderline) != 0);
  font.setStrikeOut((AFont.Style & fsStrikeOut) != 0);
  return font;
}

QColor FontColor(const TFont& AFont, const QColor& AForSystem) {
  if (AFont.Color < 0) return AForSystem;
  const uint32_t c = static_cast<uint32_t>(AFont.Color);
  // The low byte is red: 0x0000FF00 gives red 0, green 255, blue 0.
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

QString ResolvedFamily(const TFont& AFont) { return QFontInfo(ToQFont(AFont)).family(); }

TFont FromQFont(const QFont& AFont, const TFont& AKeep) {
  TFont font = AKeep;
  font.Name = AFont.family().toStdU16String();
  // pointSize() is -1 for a pixel-sized font, so AKeep's size stays then.
  if (AFont.pointSize() > 0) font.Size = AFont.pointSize();
  font.Style = (AFont.bold() ? fsBold : 0) | (AFont.italic() ? fsItalic : 0) |
               (AFont.underline() ? fsUnderline : 0) | (AFont.strikeOut() ? fsStrikeOut : 0);
  return font;
}

}  // namespace tessary
