/*
 * Tests converting bytes between a named code set, or the machine locale's code set, and UTF-16,
 * and mapping locale names and the environment to 16-bit language ids. Decoding puts U+FFFD where
 * bytes have no character. Encoding puts "?" where the code set lacks a character, except UTF-8,
 * which gets U+FFFD's bytes. An unknown code set name throws EError. The user's default language
 * comes from LC_ALL, LC_CTYPE and LANG, which the nested ScopedEnv scopes set and undo.
 */
#include "platform/Locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/EError.h"
#include "support/ScopedEnv.h"

namespace tessary::platform {
namespace {

// A multi-byte sequence cut off by the end of the input, as the lone "\xC3" in UTF-8 or the
// trailing 0x82 in Shift_JIS, yields one U+FFFD, not one per byte.
TEST(Locale, DecodingReplacesInvalidBytes) {
  struct Case {
    std::string codeSet, bytes;
    std::u16string text;
  } cases[] = {
      // The C locale's code set: every byte above 0x7F is invalid.
      {"ANSI_X3.4-1968", "a\x80z\xFF", u"a\uFFFDz\uFFFD"},
      {"UTF-8", "\xC3\xA4\xC3", u"\u00E4\uFFFD"},
      {"utf8", "\xE2\x82\xAC", u"\u20AC"},
      {"ISO-8859-1", "caf\xE9", u"caf\u00E9"},
      {"ISO-8859-15", "\xA4", u"\u20AC"},
      // Bytes without a character in a single-byte code set.
      {"ISO-8859-8", "\xA1", u"\uFFFD"},
      {"EUC-KR", "\x8E", u"\uFFFD"},  // ICU alone gives U+001A here
      {"KOI8-R", "\xC1", u"\u0430"},
      // A lead byte of Shift-JIS without its second byte.
      {"Shift_JIS", "\x82\xA0x\x82", u"\u3042x\uFFFD"},
      {"ANSI_X3.4-1968", "", u""},
  };
  // On failure the code set and raw bytes are printed, since the cases differ only in these.
  for (const Case& c : cases)
    EXPECT_EQ(DecodeCodeSet(c.bytes, c.codeSet), c.text) << c.codeSet << " " << c.bytes;

  // Longer than one conversion buffer.
  const std::string many(20000, '\xE9');
  // 20000 bytes need more than one buffer, so the output must stay whole across refills, for a
  // code set where every byte maps and one where none does.
  EXPECT_EQ(DecodeCodeSet(many, "ISO-8859-1"), std::u16string(20000, u'\u00E9'));
  EXPECT_EQ(DecodeCodeSet(many, "ANSI_X3.4-1968"), std::u16string(20000, u'\uFFFD'));
}

// A lone surrogate becomes "?" in ISO-8859-1 but U+FFFD's three UTF-8 bytes in UTF-8.
TEST(Locale, EncodingSubstitutesWhatTheCodeSetLacks) {
  struct Case {
    std::string codeSet;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {"ISO-8859-1", u"caf\u00E9 \u20AC", "caf\xE9 ?"},
      {"ANSI_X3.4-1968", u"\u00E4b", "?b"},
      {"ISO-8859-1", u"a\xD834z", "a?z"},
      {"UTF-8", u"a\xD834z", "a\xEF\xBF\xBDz"},
      {"KOI8-R", u"\u0430", "\xC1"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeCodeSet(c.text, c.codeSet), c.bytes) << c.codeSet;
  const std::u16string many(20000, u'\u00E9');
  // A round trip of 20000 units checks that encoding also keeps its output whole across buffers.
  EXPECT_EQ(DecodeCodeSet(EncodeCodeSet(many, "ISO-8859-1"), "ISO-8859-1"), many);
}

// Both directions must throw rather than return a substituted result.
TEST(Locale, UnknownCodeSetIsAnError) {
  EXPECT_THROW(DecodeCodeSet("x", "no-such-code-set"), EError);
  EXPECT_THROW(EncodeCodeSet(u"x", "no-such-code-set"), EError);
}

TEST(Locale, LocaleCodeSetDecodes) {
  // Whatever the machine's locale, its code set is one ICU reads.
  ASSERT_FALSE(LocaleCodeSet().empty());
  EXPECT_EQ(DecodeLocale("abc"), u"abc");
  EXPECT_EQ(EncodeLocale(u"abc"), "abc");
  EXPECT_EQ(DecodeLocale("\xFF"), u"\uFFFD");
}

// The code set and @ modifier do not change the id, a bare language such as "de" has its own id,
// and "", "C", "POSIX", "C.UTF-8" and the unknown "xx_YY" all give the same fallback id.
TEST(Locale, LanguageOfALocaleName) {
  const std::pair<std::string, uint16_t> cases[] = {
      {"", 0x0409},
      {"C", 0x0409},
      {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},
      {"de_CH.UTF-8", 0x0807},
      {"de", 0x0407},
      {"en_GB.ISO-8859-1", 0x0809},
      {"pt_BR@euro", 0x0416},
      {"ja_JP.eucJP", 0x0411},
      {"tr_TR.UTF-8", 0x041F},
      {"zh_CN.GB18030", 0x0804},
      {"xx_YY.UTF-8", 0x0409},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(LangIDOfLocaleName(name), id) << name;
}

// LC_ALL wins over LC_CTYPE, which wins over LANG: fr_CA from LANG, then nl_BE from LC_CTYPE, then
// "C" from LC_ALL.
TEST(Locale, UserDefaultLanguageFollowsTheEnvironment) {
  test::ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", nullptr), lang("LANG", "fr_CA.UTF-8");
  EXPECT_EQ(UserDefaultLangID(), 0x0C0C);
  {
    test::ScopedEnv c("LC_CTYPE", "nl_BE.UTF-8");
    EXPECT_EQ(UserDefaultLangID(), 0x0813);
    test::ScopedEnv a("LC_ALL", "C");
    EXPECT_EQ(UserDefaultLangID(), 0x0409);
  }
  // With both inner scopes ended, only an empty LANG is left, and it gives the fallback id.
  test::ScopedEnv none("LANG", "");
  EXPECT_EQ(UserDefaultLangID(), 0x0409);
}

TEST(Locale, InstalledLocalesCarryLanguageIds) {
  const std::vector<uint32_t> ids = InstalledLocaleIDs();
  for (uint32_t id : {0x0409u, 0x0407u, 0x0416u, 0x0411u})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;
  // No entry may be 0.
  EXPECT_EQ(std::find(ids.begin(), ids.end(), 0u), ids.end());
}

}  // namespace
}  // namespace tessary::platform
