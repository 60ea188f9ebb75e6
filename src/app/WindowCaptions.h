// Child windows of the main window's area. Keeps their captions apart: a window whose
// caption another window already shows gets " (2)", " (3)", ... after it, so
// that the Window menu and the title bars name every window once; lists made
// with other options are named by them instead. Places new child windows.
#pragma once

#include <QString>
#include <QStringList>

#include "colloc/PatternSearch.h"

class QMdiArea;
class QMdiSubWindow;
class QWidget;

namespace tessary {

class TCollocationList;

// A command's title with the length of the sequences its list holds:
// "N-Grams (n = 3)". The n, not the number that keeps equal captions apart,
// is what tells two such lists apart.
QString SpanCaption(const QString& ATitle, int AN);

// "Concordance" with the row it was opened for ("Concordance: of the"), or
// the first of its rows and their number ("Concordance: of the ... (3 rows)").
QString ConcordanceCaption(const TCollocationList* ARows);

// The options a new list was made with, one text for each, in the same order
// for every list of its kind: what tells two lists of one title apart. A list
// of a pattern search (AFullExtract false; ATitle is its pattern): its span,
// its score, the minimal frequency and the pattern's syntax ("span 2", "LL",
// "min. freq. 2", "word/phrase"). A list of the Full Extract menu, told by
// its title: n-grams, p-frames and lexical bundles name their score, minimal
// frequency, range (bundles), limit of mutual information, words or tags and
// slots (p-frames, AInternalOnly); full extract its spans, minimal frequency,
// the measure and limit of both filters and words or tags. The options are
// read from the settings of the run that made AList, which are still those
// in use, and from AList itself (its span and score).
QStringList ListOptions(const QString& ATitle, bool AFullExtract, const TCollocationList& AList,
                        TExtractSyntax ASyntax, bool AInternalOnly);

// A new list's caption among the list windows of AArea with the same title
// ATitle from the same menu (AFullExtract), AOptions being its ListOptions.
// ATitle alone for the first of them; the caption of one made with the same
// options, which the counter then tells apart; or ATitle with the options in
// which the list differs from the oldest of them, inside ATitle's closing
// parenthesis where it has one: "Lexical Bundles (n = 3, min. freq. 5)",
// "lord (span 5, LL)".
QString CaptionWithOptions(QMdiArea* AArea, const QString& ATitle, bool AFullExtract,
                           const QStringList& AOptions);

// Notes on a list window the title, menu, caption and options it was made
// with, for CaptionWithOptions of the lists made after it.
void NoteListOptions(QWidget* AList, const QString& ATitle, bool AFullExtract,
                     const QString& ACaption, const QStringList& AOptions);

// Watches AArea's child windows from now on, also captions set after a window
// was added. The watcher belongs to AArea.
void KeepCaptionsApart(QMdiArea* AArea);

// Sizes a new child window for a useful amount of text: two thirds of the
// area each way, at least its designed size, never beyond the area where it
// fits; then places it as CascadeFromLast does.
void FitToArea(QMdiArea* AArea, QMdiSubWindow* ASub);

// Places a new child window one title bar down and right of the last window
// opened before it that is shown and not minimised (at the top left corner
// when there is none), so that both titles show; where it
// would reach past the area, at the top left corner again. A place where
// another window stands exactly is passed over while there is room.
void CascadeFromLast(QMdiArea* AArea, QMdiSubWindow* ASub);

}  // namespace tessary
