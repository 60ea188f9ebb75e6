// Child windows of the main window's area. Keeps their captions apart: a window whose
// caption another window already shows gets " (2)", " (3)", ... after it, so
// that the Window menu and the title bars name every window once.
#pragma once

#include <QString>

class QMdiArea;
class QMdiSubWindow;

namespace tessary {

class TCollocationList;

// A command's title with the length of the sequences its list holds:
// "N-Grams (n = 3)". The n, not the number that keeps equal captions apart,
// is what tells two such lists apart.
QString SpanCaption(const QString& ATitle, int AN);

// "Concordance" with the row it was opened for ("Concordance: of the"), or
// the first of its rows and their number ("Concordance: of the ... (3 rows)").
QString ConcordanceCaption(const TCollocationList* ARows);

// Watches AArea's child windows from now on, also captions set after a window
// was added. The watcher belongs to AArea.
void KeepCaptionsApart(QMdiArea* AArea);

// Sizes a new child window for a useful amount of text: two thirds of the
// area each way, at least its designed size, never beyond the area where it
// fits; centred in the area.
void FitToArea(QMdiArea* AArea, QMdiSubWindow* ASub);

}  // namespace tessary
