// The part-of-speech tag settings of Config in the settings section
// "Word Tag Settings", and the row form of the meta-tags (a name text and a
// contents text per meta-tag) that the section and the tag dialog share.
// Everything here acts on the global Config alone, so the settings file can
// use it before any dialog exists. Config must exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"
#include "settings/Config.h"

namespace tessary::WordTagsConfig {

inline constexpr std::u16string_view kSection = u"Word Tag Settings";

// One meta-tag as the user edits it: the name, and the values joined by ", ".
struct TMetaTagRow {
  std::u16string Name;
  std::u16string Contents;

  bool operator==(const TMetaTagRow&) const = default;
};

// The rows of Tags, in their order.
std::vector<TMetaTagRow> MetaTagRows(const std::vector<TMetaTag>& Tags);

// Rebuilds Config->wMetaTags from Rows: rows with a blank name or blank
// contents are skipped; the contents are cut at the commas and the
// non-blank values kept, trimmed. Duplicate names stay.
void ApplyMetaTags(const std::vector<TMetaTagRow>& Rows);

// Sets WordTag, wTagDelimiter, wTagStop, wTagBefore, wTagStarts and
// wMetaTags from the section; missing keys give no tags, "_", ">", tag after
// word, no tag starts and no meta-tags. A "WordTag" outside 0..2 reads as no
// tags.
void ReadConfig(const platform::TIniFile& ConfigFile);

// Writes the section from the same fields.
void WriteConfig(platform::TIniFile& ConfigFile);

}  // namespace tessary::WordTagsConfig
