/*
 * Implements TIniFile. The constructor reads the raw bytes, DecodeFile turns them into UTF-16, and
 * Parse splits them into lines that fill sections_ through SectionFor and SetValue. Sections and
 * entries are each kept in a std::list, with a map from FoldCase text to list iterators. Those
 * iterators stay valid when other elements are added or erased, so lookups use folded names while
 * the lists keep order and spelling. The write methods check names and go through the same
 * SetValue with replace set. UpdateFile serialises the lists in order and hands UTF-8 to
 * ReplaceFileContents at the end of any link chain.
 */
#include "platform/IniFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>

#include "platform/EError.h"
#include "platform/File.h"
#include "platform/Unicode.h"

namespace tessary::platform {
namespace {

// Only space and tab count as blanks; any other whitespace stays part of names and values.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimBlanks(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasLineBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

bool HasEdgeBlank(std::u16string_view s) {
  return !s.empty() && (IsBlank(s.front()) || IsBlank(s.back()));
}

// The offending name is converted to UTF-8 for the message.
[[noreturn]] void Invalid(const char* what, std::u16string_view name) {
  throw EError(std::string("TIniFile: Invalid ") + what + " \"" + Utf16ToUtf8(name) + "\".");
}

void CheckSectionName(std::u16string_view s) {
  if (s.empty() || HasLineBreak(s) || HasEdgeBlank(s)) Invalid("section name", s);
}

// Each rule keeps a key readable by Parse: a '=' would split it, a leading '[' would make a
// section line and a leading ';' a comment.
void CheckKeyName(std::u16string_view k) {
  if (k.empty() || HasLineBreak(k) || HasEdgeBlank(k) || k.find(u'=') != k.npos ||
      k.front() == u'[' || k.front() == u';')
    Invalid("key name", k);
}

// The text of a number as ASCII, blanks around it removed; nothing when it
// holds anything beyond ASCII.
std::optional<std::string> AsciiNumber(std::u16string_view s) {
  // Example: " +42 " trims to "+42", and the plus is dropped below, giving "42"; a non-ASCII digit
  // or a zero unit gives nothing.
  s = TrimBlanks(s);
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c == 0 || c > 0x7F) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  // from_chars takes a minus sign but no plus sign.
  if (out.size() > 1 && out[0] == '+' && out[1] != '-') out.erase(0, 1);
  return out;
}

std::u16string AsciiToUtf16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Each unit takes two bytes, so an odd final byte is dropped.
std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<uint8_t>(bytes[2 * i]);
    const auto second = static_cast<uint8_t>(bytes[2 * i + 1]);
    text[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : first | (second << 8));
  }
  return text;
}

std::u16string DecodeFile(std::string_view bytes) {
  const auto startsWith = [bytes](std::string_view mark) {
    return bytes.substr(0, mark.size()) == mark;
  };
  // A byte-order mark decides the encoding and is stripped before decoding.
  if (startsWith("\xFF\xFE")) return Utf16Units(bytes.substr(2), false);
  if (startsWith("\xFE\xFF")) return Utf16Units(bytes.substr(2), true);
  if (startsWith("\xEF\xBB\xBF")) return Utf8ToUtf16(bytes.substr(3));
  // UTF-8 text holds no zero bytes, while UTF-16 without its mark shows one
  // beside every character of the ASCII range that an INI file is mostly
  // made of: after it in little-endian order, before it in big-endian order.
  // A stray zero byte in UTF-8 text does not make it UTF-16.
  size_t zerosAtEven = 0, zerosAtOdd = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\0') ++(i % 2 == 0 ? zerosAtEven : zerosAtOdd);
  const size_t units = bytes.size() / 2;
  // Example: eight ASCII characters in little-endian UTF-16 are 16 bytes with 8 zeros at odd
  // positions and none at even ones; units is 8, 8 > 4 and 0 < 2, so they decode as little-endian.
  if (zerosAtOdd > units / 2 && zerosAtEven < zerosAtOdd / 4) return Utf16Units(bytes, false);
  if (zerosAtEven > units / 2 && zerosAtOdd < zerosAtEven / 4) return Utf16Units(bytes, true);
  return Utf8ToUtf16(bytes);
}

// The file a write replaces: the end of a chain of symbolic links, so that a
// settings file kept as a link elsewhere (a dotfiles folder) stays a link and
// its target gets the new text. A link to a file not made yet leads to that
// name.
std::string WriteTarget(const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path(fileName);
  // The 40-hop limit ends a loop of links; a failing symlink_status makes is_symlink false and
  // stops the walk.
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hops) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) break;
    // A relative link target is resolved against the folder holding the link.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path.string();
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : file_name_(std::move(fileName)) {
  struct stat st;
  // Only a missing file or missing path component gives an empty INI file; any other stat failure
  // reaches ReadOutsideFile, which reports it.
  if (::stat(file_name_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
  std::string bytes;
  switch (ReadOutsideFile(file_name_, bytes, kMaxFileSize)) {
    case OutsideFile::Regular:
      break;
    case OutsideFile::NotRegular:
      throw EError("TIniFile: " + file_name_ + " is not a regular file.");
    case OutsideFile::TooLarge:
      throw EError("TIniFile: " + file_name_ + " is too large.");
    default:
      throw EError("TIniFile: Unable to read file " + file_name_ + ".");
  }
  Parse(DecodeFile(bytes));
}

void TIniFile::Parse(std::u16string_view text) {
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // CR, LF and CR LF each end a line; CR LF is taken as one break so no empty line appears
    // between.
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == text.npos) end = text.size();
    const std::u16string_view line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size()) {
      const bool crlf = text[pos] == u'\r' && pos + 1 < text.size() && text[pos + 1] == u'\n';
      pos += crlf ? 2 : 1;
    }

    const std::u16string_view t = TrimBlanks(line);
    if (t.empty() || t.front() == u';') continue;
    if (t.front() == u'[') {
      // rfind keeps any ']' inside the name; text after the last ']' is ignored, and a line with
      // no ']' is skipped, leaving the current section unchanged.
      const size_t close = t.rfind(u']');
      if (close == t.npos) continue;
      current = &SectionFor(TrimBlanks(t.substr(1, close - 1)));
      continue;
    }
    // The '=' is found in the untrimmed line and the value is taken raw after the first '=': "k =
    // v " gives key "k" and value " v ".
    const size_t eq = line.find(u'=');
    if (current == nullptr || eq == line.npos) continue;
    const std::u16string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    // replace=false keeps the first value when a key repeats within a section.
    SetValue(*current, key, line.substr(eq + 1), /*replace=*/false);
  }
}

const TIniFile::Section* TIniFile::FindSection(std::u16string_view section) const {
  auto it = section_index_.find(FoldCase(section));
  return it == section_index_.end() ? nullptr : &*it->second;
}

const TIniFile::Entry* TIniFile::Find(std::u16string_view section, std::u16string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  auto it = s->index.find(FoldCase(key));
  return it == s->index.end() ? nullptr : &*it->second;
}

TIniFile::Section& TIniFile::SectionFor(std::u16string_view section) {
  std::u16string folded = FoldCase(section);
  auto it = section_index_.find(folded);
  if (it != section_index_.end()) return *it->second;
  // The stored name keeps the spelling first seen, and the index key is the folded form.
  sections_.push_back(Section{std::u16string(section), {}, {}});
  section_index_.emplace(std::move(folded), std::prev(sections_.end()));
  return sections_.back();
}

void TIniFile::SetValue(Section& s, std::u16string_view key, std::u16string_view value,
                        bool replace) {
  std::u16string folded = FoldCase(key);
  auto it = s.index.find(folded);
  // An existing key keeps its first spelling; with replace set only its value changes.
  if (it != s.index.end()) {
    if (replace) it->second->value.assign(value);
    return;
  }
  s.entries.push_back(Entry{std::u16string(key), std::u16string(value)});
  s.index.emplace(std::move(folded), std::prev(s.entries.end()));
}

std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view def) const {
  const Entry* e = Find(section, key);
  return std::u16string(e != nullptr ? std::u16string_view(e->value) : def);
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
  CheckSectionName(section);
  CheckKeyName(key);
  if (HasLineBreak(value)) {
    if (!leave_out_unstorable_) Invalid("value", value);
    // The key is removed so a stale value cannot outlive the rejected one, and it is recorded for
    // LeftOutKeys.
    DeleteKey(section, key);
    left_out_keys_.emplace_back(key);
    return;
  }
  SetValue(SectionFor(section), key, value, /*replace=*/true);
}

int TIniFile::ReadInteger(std::u16string_view section, std::u16string_view key, int def) const {
  const Entry* e = Find(section, key);
  if (e == nullptr) return def;
  const auto text = AsciiNumber(e->value);
  if (!text || text->empty()) return def;
  int value = 0;
  const char* end = text->data() + text->size();
  // Base-10 parsing: an overflow gives result_out_of_range and trailing text leaves ptr short of
  // end, and both yield def.
  auto [ptr, ec] = std::from_chars(text->data(), end, value, 10);
  return ec == std::errc() && ptr == end ? value : def;
}

void TIniFile::WriteInteger(std::u16string_view section, std::u16string_view key, int value) {
  WriteString(section, key, AsciiToUtf16(std::to_string(value)));
}

bool TIniFile::ReadBool(std::u16string_view section, std::u16string_view key, bool def) const {
  // def is passed in as 1 or 0, so "2" is true and "yes", which is not an integer, gives def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(std::u16string_view section, std::u16string_view key, bool value) {
  WriteString(section, key, value ? u"1" : u"0");
}

double TIniFile::ReadFloat(std::u16string_view section, std::u16string_view key, double def) const {
  const Entry* e = Find(section, key);
  if (e == nullptr) return def;
  auto text = AsciiNumber(e->value);
  if (!text || text->empty()) return def;
  // Files written under a locale with a decimal comma are read too.
  for (char& c : *text)
    if (c == ',') c = '.';
  double value = 0;
  const char* end = text->data() + text->size();
  // The general format accepts both fixed and exponent forms, such as "1.5" and "1.5e3".
  auto [ptr, ec] = std::from_chars(text->data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end ? value : def;
}

void TIniFile::WriteFloat(std::u16string_view section, std::u16string_view key, double value) {
  char buf[64];
  // Fifteen significant digits in general form: 0.1 is written "0.1" and 1e20 "1e+20".
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  (void)ec;  // 64 characters always hold 15 digits with sign and exponent
  WriteString(section, key, AsciiToUtf16(std::string_view(buf, ptr - buf)));
}

bool TIniFile::SectionExists(std::u16string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::u16string_view section, std::u16string_view key) const {
  return Find(section, key) != nullptr;
}

std::vector<std::u16string> TIniFile::ReadSection(std::u16string_view section) const {
  std::vector<std::u16string> keys;
  if (const Section* s = FindSection(section)) {
    keys.reserve(s->entries.size());
    for (const Entry& e : s->entries) keys.push_back(e.key);
  }
  return keys;
}

void TIniFile::EraseSection(std::u16string_view section) {
  auto it = section_index_.find(FoldCase(section));
  if (it == section_index_.end()) return;
  // The list element is erased first because it->second is read from the index entry erased next.
  sections_.erase(it->second);
  section_index_.erase(it);
}

void TIniFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
  auto sit = section_index_.find(FoldCase(section));
  if (sit == section_index_.end()) return;
  Section& s = *sit->second;
  auto it = s.index.find(FoldCase(key));
  if (it == s.index.end()) return;
  s.entries.erase(it->second);
  s.index.erase(it);
}

void TIniFile::Clear() {
  section_index_.clear();
  sections_.clear();
}

void TIniFile::UpdateFile() const {
  std::u16string text;
  for (const Section& s : sections_) {
    // A blank line separates sections, giving text such as "[A]\nk=v\n\n[B]\nx=1\n".
    if (!text.empty()) text += u'\n';
    text += u'[';
    text += s.name;
    text += u"]\n";
    for (const Entry& e : s.entries) {
      text += e.key;
      text += u'=';
      text += e.value;
      text += u'\n';
    }
  }
  // A failure is reported under file_name_ as given, even when a link led the write elsewhere.
  if (const TWriteFailure failure = ReplaceFileContents(WriteTarget(file_name_), Utf16ToUtf8(text)))
    throw EWriteError(file_name_, failure);
}

}  // namespace tessary::platform
