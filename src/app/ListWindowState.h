// What the main window's menus need to know of a collocation list window. The
// list window class implements it; the main window finds it on the widget of
// the current child window.
#pragma once

#include "settings/Types.h"

namespace tessary {

class TListWindowState {
 public:
  virtual ~TListWindowState() = default;
  // The list came from the Full Extract menu.
  virtual bool IsFullExtract() const = 0;
  // Its syntax is word/tag.
  virtual bool IsWordTag() const = 0;
  virtual TCollocScore ScoreType() const = 0;
  // Words per collocation.
  virtual int Span() const = 0;
  // The window shows frequencies rather than scores.
  virtual bool ShowsFrequency() const = 0;
};

}  // namespace tessary
