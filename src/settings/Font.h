// A font as the settings keep it: a plain value. The user interface turns it
// into a real font when it draws.
#pragma once

#include <cstdint>
#include <string>

namespace tessary {

// Style bits, as stored in the settings file.
enum TFontStyleBits : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
  std::u16string Name;
  int Size = 0;        // points
  uint8_t Style = 0;   // TFontStyleBits
  int32_t Color = 0;   // colour value 0x00BBGGRR; negative values are system colours
  int Charset = 0;     // 0..255

  bool operator==(const TFont&) const = default;
};

}  // namespace tessary
