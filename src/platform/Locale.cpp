/*
 * Finds the locale's code set without changing the process locale, and converts between it and
 * UTF-16: UTF-8 goes through the Utf8/Utf16 helpers, every other code set through an ICU converter
 * opened per call. It also maps ICU's locales and POSIX locale names to Windows identifiers
 * through ICU's LCID lookup, falling back to English (United States).
 */
#include "platform/Locale.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uloc.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "platform/EError.h"
#include "platform/Unicode.h"

namespace tessary::platform {
namespace {

constexpr uint16_t kEnglishUS = 0x0409;

std::string_view EnvLocaleName() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string FindLocaleCodeSet() {
  // When no locale can be built, the code set is cut from the name: "de_DE.UTF-8@euro" has its dot
  // at 5 and '@' at 11, so a length of 5 yields "UTF-8"; with no '@' the length overruns and
  // substr stops at the end.
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    std::string codeSet = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
    return codeSet;
  }
  const std::string_view name = EnvLocaleName();
  if (const size_t dot = name.find('.'); dot != name.npos) {
    const std::string_view codeSet = name.substr(dot + 1, name.find('@', dot) - dot - 1);
    if (!codeSet.empty()) return std::string(codeSet);
  }
  return "ANSI_X3.4-1968";
}

// ucnv_compareNames ignores case and separators, so "utf8" also counts as UTF-8.
bool IsUtf8(const std::string& codeSet) { return ucnv_compareNames(codeSet.c_str(), "UTF-8") == 0; }

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenConverter(const std::string& codeSet) {
  UErrorCode err = U_ZERO_ERROR;
  Converter c(ucnv_open(codeSet.c_str(), &err));
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err) || !c) throw EError("Unknown character set: " + codeSet + ".");
  return c;
}

// ICU's own substitute for an unassigned byte is U+001A in single-byte code
// sets; a text shows U+FFFD for every byte it could not read.
void ToUnicodeReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* err) {
  // Clearing err lets the conversion go on past the bad bytes; each callback writes one U+FFFD.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
  *err = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

uint32_t LcidOf(const char* localeId) { return uloc_getLCID(localeId); }

}  // namespace

const std::string& LocaleCodeSet() {
  // Worked out on the first call only; later changes to the environment are not seen.
  static const std::string codeSet = FindLocaleCodeSet();
  return codeSet;
}

std::u16string DecodeCodeSet(std::string_view bytes, const std::string& codeSet) {
  if (IsUtf8(codeSet)) return Utf8ToUtf16(bytes);
  Converter cnv = OpenConverter(codeSet);
  UErrorCode err = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv.get(), ToUnicodeReplacement, nullptr, nullptr, nullptr, &err);
  std::u16string out;
  const char* src = bytes.data();
  const char* const end = src + bytes.size();
  UChar buf[4096];
  // flush is true on every pass; after U_BUFFER_OVERFLOW_ERROR src has advanced, so the next pass
  // carries on. 10000 bytes of a single-byte code set take passes of 4096, 4096 and 1808.
  do {
    err = U_ZERO_ERROR;
    UChar* target = buf;
    ucnv_toUnicode(cnv.get(), &target, buf + std::size(buf), &src, end, nullptr, true, &err);
    out.append(reinterpret_cast<const char16_t*>(buf), target - buf);
  } while (err == U_BUFFER_OVERFLOW_ERROR);
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err)) throw EError("Unable to decode text in " + codeSet + ".");
  return out;
}

std::string EncodeCodeSet(std::u16string_view text, const std::string& codeSet) {
  if (IsUtf8(codeSet)) return Utf16ToUtf8(text);
  Converter cnv = OpenConverter(codeSet);
  UErrorCode err = U_ZERO_ERROR;
  // The loop resets err, so a refused substitute does not fail the encode.
  ucnv_setSubstChars(cnv.get(), "?", 1, &err);  // kept as it was where "?" is no one byte
  std::string out;
  const UChar* src = reinterpret_cast<const UChar*>(text.data());
  const UChar* const end = src + text.size();
  char buf[8192];
  do {
    err = U_ZERO_ERROR;
    char* target = buf;
    ucnv_fromUnicode(cnv.get(), &target, buf + sizeof buf, &src, end, nullptr, true, &err);
    out.append(buf, target - buf);
  } while (err == U_BUFFER_OVERFLOW_ERROR);
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(err)) throw EError("Unable to encode text in " + codeSet + ".");
  return out;
}

std::u16string DecodeLocale(std::string_view bytes) {
  return DecodeCodeSet(bytes, LocaleCodeSet());
}

std::string EncodeLocale(std::u16string_view text) { return EncodeCodeSet(text, LocaleCodeSet()); }

void EncodeLocale(std::u16string_view text, std::string& out) {
  // Only the UTF-8 path writes into out's existing memory; other code sets assign a new string.
  if (IsUtf8(LocaleCodeSet()))
    Utf16ToUtf8(text, out);
  else
    out = EncodeLocale(text);
}

std::vector<uint32_t> InstalledLocaleIDs() {
  std::vector<uint32_t> ids;
  const int32_t n = uloc_countAvailable();
  ids.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    if (const uint32_t id = LcidOf(uloc_getAvailable(i))) ids.push_back(id);
  }
  return ids;
}

uint16_t LangIDOfLocaleName(std::string_view name) {
  // "pt_BR@euro" becomes "pt_BR" before the lookup.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return kEnglishUS;
  const std::string id(name);
  uint32_t lcid = LcidOf(id.c_str());
  if (lcid != 0 && (lcid & 0xFC00) == 0) {
    // A language alone ("de") has a neutral LCID; take its usual region.
    char full[ULOC_FULLNAME_CAPACITY], lang[ULOC_LANG_CAPACITY], country[ULOC_COUNTRY_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    // For "de" the likely subtags give language "de" and country "DE", so "de_DE" is looked up;
    // err is shared, so a failure in any step skips this and keeps the neutral LCID.
    uloc_addLikelySubtags(id.c_str(), full, sizeof full, &err);
    uloc_getLanguage(full, lang, sizeof lang, &err);
    uloc_getCountry(full, country, sizeof country, &err);
    if (U_SUCCESS(err) && country[0] != '\0') {
      const uint32_t regional = LcidOf((std::string(lang) + "_" + country).c_str());
      if (regional != 0) lcid = regional;
    }
  }
  // The LANGID is the low 16 bits of the LCID.
  return lcid != 0 ? static_cast<uint16_t>(lcid & 0xFFFF) : kEnglishUS;
}

uint16_t UserDefaultLangID() { return LangIDOfLocaleName(EnvLocaleName()); }

}  // namespace tessary::platform
