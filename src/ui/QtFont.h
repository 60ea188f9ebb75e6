// The settings' font values as Qt fonts and colours, and back.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "settings/Font.h"

namespace tessary {

// A TFont as a Qt font (name, points, style); its colour is FontColor's.
QFont ToQFont(const TFont& AFont);
// The colour of a TFont (0x00BBGGRR); a system colour (negative value) gives AForSystem.
QColor FontColor(const TFont& AFont, const QColor& AForSystem);
// The family Qt really draws AFont with. The settings may name a font this
// system lacks ("MS Sans Serif"), for which Qt substitutes another; the user
// is shown the one in use, while the settings keep the name they hold.
QString ResolvedFamily(const TFont& AFont);
// A Qt font as a TFont; colour and character set are not in a Qt font, so
// they are those of AKeep.
TFont FromQFont(const QFont& AFont, const TFont& AKeep);

}  // namespace tessary
