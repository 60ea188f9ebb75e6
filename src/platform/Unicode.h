// Unicode primitives on ICU: conversion between UTF-8 and UTF-16, case mapping
// and the character class the language tables ask for.
//
// Case mapping is the simple one-to-one mapping of each code point, so a text
// never changes its length: the tokenizer lower-cases tokens in place and
// positions computed before the mapping stay valid after it. A surrogate pair
// is mapped as one code point; a mapping that would change the number of
// UTF-16 units (none does in current Unicode, but the tables may change) is
// not applied, and a lone surrogate stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::platform {

// Invalid UTF-8 (bad sequences, overlong forms, encoded surrogates) becomes
// U+FFFD, one per bad sequence.
std::u16string Utf8ToUtf16(std::string_view text);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The same into out, whose memory is used again when it is large enough.
void Utf16ToUtf8(std::u16string_view text, std::string& out);

// In-place mappings of length units starting at text.
void LowerCaseInPlace(char16_t* text, size_t length);
void UpperCaseInPlace(char16_t* text, size_t length);
// Simple case folding, the form in which texts are compared ignoring case.
void FoldCaseInPlace(char16_t* text, size_t length);

std::u16string LowerCase(std::u16string_view text);
std::u16string UpperCase(std::u16string_view text);
std::u16string FoldCase(std::u16string_view text);

// Mapping of one BMP unit; a surrogate unit is returned unchanged.
char16_t LowerCaseUnit(char16_t unit);

// Compares a and b ignoring case: both are case-folded one code point at a
// time and then ordered by code point. Negative, 0 or positive.
int CompareFolded(std::u16string_view a, std::u16string_view b);
bool EqualFolded(std::u16string_view a, std::u16string_view b);

// True for an upper-case letter (general category Lu); the lower-case table
// maps exactly these.
bool IsUpperCase(char32_t c);

}  // namespace tessary::platform
