/*
 * Keeps the program's one stop list and moves its words between the settings file, a stop-list
 * file and the corpus index. Words come either from a file, whose bytes StopListLines decodes and
 * splits, or from the settings' own section, and ReadConfig takes the file whenever a name is
 * stored. Find and GetStopWordIDS are what the extractions call; the latter turns each word into
 * the token IDs it has in the index.
 */
#include "colloc/StopList.h"

#include <string_view>

#include "index/TextIndex.h"
#include "platform/File.h"
#include "platform/Locale.h"
#include "platform/Unicode.h"
#include "settings/Config.h"
#include "settings/IniValues.h"
#include "settings/Languages.h"
#include "settings/Messages.h"

namespace tessary {

// Created and destroyed by the module registration below, so it is null before global state is set
// up and after it ends.
std::unique_ptr<TStopList> CorpusStopList;

namespace {

constexpr std::u16string_view kFrequencySection = u"FrequencyConfiguration";
constexpr std::u16string_view kFileNameKey = u"StopListFileName";
constexpr std::u16string_view kStopListSection = u"StopList";
constexpr std::u16string_view kWordPrefix = u"Word";

// The global stop list is made with the rest of the global state and freed
// at its end.
void MakeCorpusStopList() { CorpusStopList = std::make_unique<TStopList>(); }
void FreeCorpusStopList() { CorpusStopList.reset(); }
const TModuleRegistration kCorpusStopListModule(TModuleStage::GlobalState, MakeCorpusStopList,
                                                FreeCorpusStopList);

bool StartsWith(const std::string& ABytes, std::string_view AMark) {
  return ABytes.size() >= AMark.size() && std::string_view(ABytes).substr(0, AMark.size()) == AMark;
}

}  // namespace

std::vector<std::u16string> StopListLines(const std::string& ABytes) {
  std::u16string text;
  // The mark is dropped before decoding, so the first line gets no stray character; without a mark
  // the whole buffer goes through the locale's code set.
  if (StartsWith(ABytes, "\xEF\xBB\xBF")) {
    text = platform::Utf8ToUtf16(std::string_view(ABytes).substr(3));
  } else if (StartsWith(ABytes, "\xFF\xFE")) {
    text = platform::DecodeCodeSet(std::string_view(ABytes).substr(2), "UTF-16LE");
  } else if (StartsWith(ABytes, "\xFE\xFF")) {
    text = platform::DecodeCodeSet(std::string_view(ABytes).substr(2), "UTF-16BE");
  } else {
    text = platform::DecodeLocale(ABytes);
  }
  std::vector<std::u16string> lines;
  size_t start = 0;
  // Each CR or LF ends a line, and a CR directly followed by LF counts as one break, so a CR LF b
  // LF LF c gives a, b, an empty line and c; lines are not trimmed and empty ones stay as empty
  // words.
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // Only text after the last break adds a line, so text ending in a break gets no empty last line
  // and empty input gives no lines at all.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void TStopList::SetFileName(const std::string& Value) {
  FItems.clear();
  FFileName = Value;
}

// Asking for true on an empty list still leaves it false.
void TStopList::SetValid(bool Value) { FValid = Value && !FItems.empty(); }

bool ReadStopListFile(const std::string& AFileName, std::vector<std::u16string>& AWords,
                      std::u16string& AReason) {
  AWords.clear();
  AReason.clear();
  std::string bytes;
  // Any outcome not handled by name below gives false with an empty reason.
  switch (platform::ReadOutsideFile(AFileName, bytes, kMaxStopListBytes)) {
    case platform::OutsideFile::Regular:
      AWords = StopListLines(bytes);
      return true;
    case platform::OutsideFile::NotRegular:
      AReason = u"\r\nIt is " + platform::Utf8ToUtf16(platform::FileKindText(AFileName)) +
                u", not a regular file.";
      return false;
    case platform::OutsideFile::TooLarge:
      AReason = u"\r\nIt is larger than " +
                platform::Utf8ToUtf16(std::to_string(kMaxStopListBytes >> 20)) + u" MB.";
      return false;
    default:
      return false;
  }
}

void TStopList::Load() {
  THourglass hourglass;
  std::u16string reason;
  if (!ReadStopListFile(FFileName, FItems, reason)) {
    FItems.clear();
    MsgError(u"Unable to load stop-list words from file \r\n" + platform::Utf8ToUtf16(FFileName) +
             reason);
    return;
  }
  FValid = !FItems.empty();
}

void TStopList::ReadConfig(const platform::TIniFile& ConfigFile) {
  // A stored file name wins: the settings' own word section is then not read at all.
  FFileName = platform::Utf16ToUtf8(ConfigFile.ReadString(kFrequencySection, kFileNameKey, u""));
  if (!FFileName.empty()) {
    Load();
    return;
  }
  ReadIniStrings(ConfigFile, kStopListSection, kWordPrefix, FItems);
  FValid = !FItems.empty();
}

void TStopList::WriteConfig(platform::TIniFile& ConfigFile) const {
  ConfigFile.WriteString(kFrequencySection, kFileNameKey, platform::Utf8ToUtf16(FFileName));
  // Words of a file live in their file; a section left from earlier stays.
  if (!FFileName.empty() || FItems.empty()) return;
  // Erased first so that a list that has shrunk leaves no old entries behind in the section.
  ConfigFile.EraseSection(kStopListSection);
  WriteIniStrings(ConfigFile, kStopListSection, kWordPrefix, FItems);
}

// A linear, case-insensitive scan; a list that is not valid finds nothing even while it holds
// words.
bool TStopList::Find(const std::u16string& wrd) const {
  if (!FValid) return false;
  for (const std::u16string& w : FItems) {
    if (SameTextIgnoreCase(w, wrd)) return true;
  }
  return false;
}

std::unique_ptr<TDWordsList> TStopList::GetStopWordIDS() const {
  auto ids = std::make_unique<TDWordsList>(256);
  // Markup tags count only while the index keeps them.
  const TIndexTokenTypes types = Config && Config->Skip_Normal_Tags
                                     ? TIndexTokenTypes{ttWord}
                                     : TIndexTokenTypes{ttWord, ttTagStart, ttTag};
  // Without an index the result is an empty list.
  if (CorpusIndex) {
    for (const std::u16string& w : FItems) {
      // The index holds tokens lower-cased; the list keeps the words as typed.
      const std::u16string lower = LangLowerCase(w);
      // A word may give up to three IDs, one for each token type it exists as in the index; with
      // Skip_Normal_Tags set only its plain-word ID counts, and a word absent from the index adds
      // nothing.
      for (TIndexTokenType type : {ttWord, ttTagStart, ttTag}) {
        if (!types.Contains(type)) continue;
        if (const TIndexToken* t = CorpusIndex->FindToken(lower, type)) {
          ids->Add(static_cast<uint32_t>(t->TokenID()));
        }
      }
    }
  }
  ids->Sort();
  return ids;
}

}  // namespace tessary
