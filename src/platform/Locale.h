// The user's locale: its code set, in which text files without a byte-order
// mark are read and plain text files are written, the installed locales and
// the user's default language, all as Windows language identifiers (LCID and
// LANGID) because the language table and the settings file store those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// The code set of the user's locale as nl_langinfo(CODESET) names it for the
// locale the environment selects (LC_ALL, LC_CTYPE, LANG), worked out once.
// The global locale of the process is not changed. When the environment names
// a locale that is not installed, the code set written in its name is taken
// (".UTF-8" in "de_DE.UTF-8"), else that of the C locale.
const std::string& LocaleCodeSet();

// Decodes bytes in a code set (a name nl_langinfo or ICU knows). Bytes that
// are invalid or have no character in the code set become U+FFFD. Raises
// EError for a code set ICU does not know.
std::u16string DecodeCodeSet(std::string_view bytes, const std::string& codeSet);
// Encodes text in a code set; characters it cannot hold (and lone surrogates)
// become "?" where the code set has one, else its own substitute.
std::string EncodeCodeSet(std::u16string_view text, const std::string& codeSet);

// The same in LocaleCodeSet().
std::u16string DecodeLocale(std::string_view bytes);
std::string EncodeLocale(std::u16string_view text);
// EncodeLocale into out, whose memory is used again when it is large enough.
void EncodeLocale(std::u16string_view text, std::string& out);

// The LCIDs of the locales ICU provides, in the order it lists them; locales
// without an LCID are left out.
std::vector<uint32_t> InstalledLocaleIDs();

// The LANGID of a POSIX locale name such as "de_CH.UTF-8" or "pt_BR@euro".
// A language without a region ("de") gets its usual region. "", "C", "POSIX"
// and names without an LCID give English (United States), 0x0409.
uint16_t LangIDOfLocaleName(std::string_view name);

// The user's default language: LangIDOfLocaleName of the first set variable
// of LC_ALL, LC_CTYPE and LANG.
uint16_t UserDefaultLangID();

}  // namespace tessary::platform
