// The one base of the exceptions the engine raises. The message is the text the
// user sees when the error reaches the message dialog.
#pragma once

#include <stdexcept>
#include <string>

namespace tessary {

class EError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessary
