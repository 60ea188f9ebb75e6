// The tokenizer settings the index tests start from.
#pragma once

#include "settings/Config.h"

namespace tessary::test {

// The settings every case starts from: the default tag characters, some
// delimiters, no part-of-speech tags, nothing skipped, case kept.
inline void BaseSettings(ConcordConfig& c) {
  c.delimiters = u".,;:!?()=/\"";
  c.TagStart = u'<';
  c.TagStop = u'>';
  c.WordTag = wtNone;
  c.wTagDelimiter = u'_';
  c.wTagStop = u']';
}

}  // namespace tessary::test
