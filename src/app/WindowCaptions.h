// Keeps the captions of an MDI area's child windows apart: a window whose
// caption another window already shows gets " (2)", " (3)", ... after it, so
// that the Window menu and the title bars name every window once.
#pragma once

class QMdiArea;

namespace tessary {

// Watches AArea's child windows from now on, also captions set after a window
// was added. The watcher belongs to AArea.
void KeepCaptionsApart(QMdiArea* AArea);

}  // namespace tessary
