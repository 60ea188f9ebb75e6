#include "settings/PosTagSettings.h"

#include <algorithm>

#include "settings/IniValues.h"
#include "settings/SettingsFile.h"

namespace tessary::WordTagsConfig {

namespace {

constexpr std::u16string_view kWordTag = u"WordTag";
constexpr std::u16string_view kDelimiter = u"wTagDelimiter";
constexpr std::u16string_view kBefore = u"wTagBefore";
constexpr std::u16string_view kStop = u"wTagStop";
constexpr std::u16string_view kStarts = u"wTagStarts";
constexpr std::u16string_view kNames = u"MetaTagNames";
constexpr std::u16string_view kContents = u"MetaTagStrings";

// The first character of the trimmed text, Default when nothing is left.
char16_t FirstNonBlank(const std::u16string& Text, char16_t Default) {
  const std::u16string t = TrimText(Text);
  return t.empty() ? Default : t.front();
}

// The list reader skips empty values, so a meta-tag without values needs a
// contents text that is not empty but still gives no values: a lone comma.
constexpr std::u16string_view kNoValues = u",";

}  // namespace

std::vector<TMetaTagRow> MetaTagRows(const std::vector<TMetaTag>& Tags) {
  std::vector<TMetaTagRow> rows;
  rows.reserve(Tags.size());
  for (const TMetaTag& tag : Tags) {
    TMetaTagRow row{tag.Name, {}};
    for (size_t i = 0; i < tag.Values.size(); ++i) {
      if (i > 0) row.Contents += u", ";
      row.Contents += tag.Values[i];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void ApplyMetaTags(const std::vector<TMetaTagRow>& Rows) {
  std::vector<TMetaTag>& tags = Config->wMetaTags;
  tags.clear();
  for (const TMetaTagRow& row : Rows) {
    std::u16string name = TrimText(row.Name);
    std::u16string rest = TrimText(row.Contents);
    if (name.empty() || rest.empty()) continue;
    TMetaTag tag{std::move(name), {}};
    while (!rest.empty()) {
      const size_t comma = rest.find(u',');
      std::u16string part = TrimText(rest.substr(0, comma));
      rest = comma == std::u16string::npos ? std::u16string() : TrimText(rest.substr(comma + 1));
      if (!part.empty()) tag.Values.push_back(std::move(part));
    }
    tags.push_back(std::move(tag));
  }
}

void ReadConfig(const platform::TIniFile& ConfigFile) {
  ConcordConfig& c = *Config;
  c.RemoveWordTagsInfo();

  const int wordTag = ConfigFile.ReadInteger(kSection, kWordTag, wtNone);
  c.WordTag = wordTag >= wtNone && wordTag <= wtOutside ? static_cast<TWordTags>(wordTag) : wtNone;
  c.wTagDelimiter = FirstNonBlank(ConfigFile.ReadString(kSection, kDelimiter, u"_"), u'_');
  c.wTagStop = FirstNonBlank(ConfigFile.ReadString(kSection, kStop, u">"), u'>');
  c.wTagBefore = ConfigFile.ReadBool(kSection, kBefore, false);
  ReadIniStrings(ConfigFile, kSection, kStarts, c.wTagStarts);

  // Names and contents pair by their place among the non-empty values. The
  // stored count bounds the meta-tags, but only names actually read make
  // rows: a huge count in a damaged file must not make a huge table.
  const int stored = ConfigFile.ReadInteger(kSection, std::u16string(kNames) + u"Count", 0);
  std::vector<std::u16string> names;
  std::vector<std::u16string> contents;
  ReadIniStrings(ConfigFile, kSection, kNames, names);
  ReadIniStrings(ConfigFile, kSection, kContents, contents);
  const size_t count = std::min(static_cast<size_t>(std::max(stored, 1)), names.size());
  std::vector<TMetaTagRow> rows(count);
  for (size_t i = 0; i < count; ++i) {
    rows[i].Name = std::move(names[i]);
    if (i < contents.size()) rows[i].Contents = std::move(contents[i]);
  }
  ApplyMetaTags(rows);
}

void WriteConfig(platform::TIniFile& ConfigFile) {
  const ConcordConfig& c = *Config;
  ConfigFile.WriteInteger(kSection, kWordTag, c.WordTag);
  ConfigFile.WriteString(kSection, kDelimiter, OneCharText(c.wTagDelimiter));
  ConfigFile.WriteBool(kSection, kBefore, c.wTagBefore);
  ConfigFile.WriteString(kSection, kStop, OneCharText(c.wTagStop));
  WriteIniStrings(ConfigFile, kSection, kStarts, c.wTagStarts);

  // Every name and contents text written must be non-empty, or the reader
  // would pair the later names with the wrong contents. A blank name would
  // be dropped on reading anyway.
  std::vector<std::u16string> names;
  std::vector<std::u16string> contents;
  for (TMetaTagRow& row : MetaTagRows(c.wMetaTags)) {
    if (TrimText(row.Name).empty()) continue;
    names.push_back(std::move(row.Name));
    contents.push_back(row.Contents.empty() ? std::u16string(kNoValues) : std::move(row.Contents));
  }
  WriteIniStrings(ConfigFile, kSection, kNames, names);
  WriteIniStrings(ConfigFile, kSection, kContents, contents);
}

}  // namespace tessary::WordTagsConfig
