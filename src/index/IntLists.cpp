#include "index/IntLists.h"

#include <charconv>

namespace tessary::dwordlist_detail {

namespace {

bool IsBlank(char c) { return c >= 1 && c <= ' '; }

int32_t ToInt32(const std::string& item) {
  int32_t value = 0;
  const char* first = item.data();
  const char* last = item.data() + item.size();
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  if (item.empty() || ec != std::errc() || end != last || first == last) {
    throw EError("'" + item + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

// Elements end at a comma or a blank; a quoted element may hold either, with a
// doubled quote for a quote. A comma at the very end gives one empty element.
void ParseCommaText(std::string_view text, void (*add)(void*, int32_t), void* target) {
  size_t p = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skipBlanks();
  while (p < n && text[p] != '\0') {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    add(target, ToInt32(item));
    skipBlanks();
    if (p < n && text[p] == ',') {
      if (p + 1 >= n) add(target, ToInt32(std::string()));
      do {
        ++p;
      } while (p < n && IsBlank(text[p]));
    }
  }
}

}  // namespace tessary::dwordlist_detail
