// A read-only list of text lines, as the strings view shows it. The corpus-text
// line list implements it; so can any list of strings.
#pragma once

#include <string>

namespace tessary {

class TLineSource {
 public:
  virtual ~TLineSource() = default;
  // Number of lines known now; a list that is still being counted grows.
  virtual int Count() const = 0;
  // Line i, 0 <= i < Count(), without its line break.
  virtual std::u16string Get(int i) = 0;
};

}  // namespace tessary
