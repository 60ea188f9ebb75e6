// The settings file and workspaces are INI files: "[Section]" lines, each
// followed by "Key=Value" lines.
//
// TIniFile reads the whole file when it is made and keeps it in memory;
// changes reach the disk only through UpdateFile, which replaces the file in
// one step, so a failed write leaves the old file as it was.
//
//  - Sections and keys are found ignoring case (Unicode simple case folding);
//    they keep the spelling they were first written with.
//  - Keys keep the order in which they were first written; a new section goes
//    to the end.
//  - Values are stored verbatim: no quoting, escaping or trimming, so a value
//    may begin or end with blanks or hold "=", ";", quotes and commas. Only
//    key names and section names are trimmed of blanks when read.
//  - Files are written as UTF-8 without byte-order mark, lines ending in LF.
//    UTF-8 and UTF-16 (either byte order) are read, with or without a
//    byte-order mark (UTF-16 without one is told by its zero bytes); lines
//    may end in CR LF, LF or CR. Lines before the first
//    section, lines without "=" and lines beginning with ";" are ignored.
//    When a key appears twice in a section, the first value counts; a section
//    that appears twice is one section.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary::platform {

class TIniFile {
 public:
  // Reads fileName when it exists; a file that does not exist gives an empty
  // INI file. Raises EError when the file exists but cannot be read, is not a
  // regular file (a folder, pipe or device: it is never opened in a way that
  // could block) or is larger than kMaxFileSize.
  explicit TIniFile(std::string fileName);

  // Far beyond any settings file or workspace; a larger file is not one.
  static constexpr int64_t kMaxFileSize = int64_t{64} << 20;
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return file_name_; }

  // The value, or def when the key is missing. An empty value is a value.
  std::u16string ReadString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view def) const;
  // Raises EError for a name that would not read back as written (empty, a
  // line break, blanks at either end, "=" in a key, a key beginning with "["
  // or ";") and for a value with a line break, unless such values are left
  // out (below).
  void WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);

  // From now on a value that cannot be stored (a line break in it) is not
  // written and its key is removed, instead of failing the whole file: one
  // odd value from outside (a pasted pattern, a folder name) must not cost
  // every other setting. The keys left out are listed in LeftOutKeys.
  void LeaveOutUnstorableValues() { leave_out_unstorable_ = true; }
  const std::vector<std::u16string>& LeftOutKeys() const { return left_out_keys_; }

  // A decimal integer with optional sign and blanks around it; def when the
  // key is missing or the text is not a 32-bit integer.
  int ReadInteger(std::u16string_view section, std::u16string_view key, int def) const;
  void WriteInteger(std::u16string_view section, std::u16string_view key, int value);

  // Written "1" or "0"; read as an integer, where any value but 0 is true.
  bool ReadBool(std::u16string_view section, std::u16string_view key, bool def) const;
  void WriteBool(std::u16string_view section, std::u16string_view key, bool value);

  // Written in the general form of up to 15 significant digits with "." as
  // decimal mark; read with "." or ","; def when the text does not convert.
  double ReadFloat(std::u16string_view section, std::u16string_view key, double def) const;
  void WriteFloat(std::u16string_view section, std::u16string_view key, double value);

  bool SectionExists(std::u16string_view section) const;
  bool ValueExists(std::u16string_view section, std::u16string_view key) const;
  // The key names of the section in file order; empty when it is missing.
  std::vector<std::u16string> ReadSection(std::u16string_view section) const;
  void EraseSection(std::u16string_view section);
  void DeleteKey(std::u16string_view section, std::u16string_view key);
  // Forgets every section, as if the file were empty; the disk is untouched
  // until UpdateFile.
  void Clear();

  // Writes everything to FileName(), replacing the file. Raises EWriteError
  // (platform/File.h) when the file cannot be written, naming the step that
  // failed and the system's reason; the old file then stays as it was. When
  // FileName() is a symbolic link, the file it leads to is replaced (in its
  // own folder) and the link stays.
  void UpdateFile() const;

 private:
  struct Entry {
    std::u16string key;
    std::u16string value;
  };
  struct Section {
    std::u16string name;
    std::list<Entry> entries;
    std::unordered_map<std::u16string, std::list<Entry>::iterator> index;  // by folded key
  };
  using SectionList = std::list<Section>;

  const Section* FindSection(std::u16string_view section) const;
  const Entry* Find(std::u16string_view section, std::u16string_view key) const;
  Section& SectionFor(std::u16string_view section);
  static void SetValue(Section& s, std::u16string_view key, std::u16string_view value,
                       bool replace);
  void Parse(std::u16string_view text);

  std::string file_name_;
  bool leave_out_unstorable_ = false;
  std::vector<std::u16string> left_out_keys_;
  SectionList sections_;
  std::unordered_map<std::u16string, SectionList::iterator> section_index_;  // by folded name
};

}  // namespace tessary::platform
