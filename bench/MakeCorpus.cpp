// Makes the benchmark corpora as the program loads them: UTF-16LE files with a
// byte-order mark and CR LF line ends.
//
//   tessary-make-corpus zipf --tokens N --files F --out DIR [--seed S] [--tags] [--markup]
//       A synthetic corpus: words drawn from a Zipf distribution over a fixed
//       vocabulary with a fixed seed, so the same call always makes the same files.
//       --tags joins a part-of-speech tag to every word (word_TAG); --markup adds
//       markup tags (<text>, <p>).
//   bible gen1:1-rev22:21 | tessary-make-corpus text --tokens N --files F --out DIR [--name P]
//       A real corpus: the text read from standard input, repeated until it holds
//       N whitespace-separated tokens, spread over F files.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string mode;
  int64_t tokens = 1'000'000;
  int files = 10;
  uint64_t seed = 20261214;
  bool tags = false;
  bool markup = false;
  std::string out;
  std::string name;
};

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "tessary-make-corpus: " << why << "\n"
            << "usage: tessary-make-corpus zipf|text --tokens N --files F --out DIR "
               "[--seed S] [--tags] [--markup] [--name PREFIX]\n";
  std::exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  if (argc < 2) Usage("missing mode");
  o.mode = argv[1];
  if (o.mode != "zipf" && o.mode != "text") Usage("unknown mode " + o.mode);
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--tokens")
        o.tokens = std::stoll(value());
      else if (a == "--files")
        o.files = std::stoi(value());
      else if (a == "--seed")
        o.seed = std::stoull(value());
      else if (a == "--out")
        o.out = value();
      else if (a == "--name")
        o.name = value();
      else if (a == "--tags")
        o.tags = true;
      else if (a == "--markup")
        o.markup = true;
      else
        Usage("unknown option " + a);
    } catch (const std::logic_error&) {
      Usage("bad number for " + a);
    }
  }
  if (o.out.empty()) Usage("--out is required");
  if (o.tokens <= 0 || o.files <= 0) Usage("--tokens and --files must be positive");
  if (o.name.empty()) o.name = o.mode == "zipf" ? "zipf" : "text";
  return o;
}

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

class CorpusWriter {
 public:
  explicit CorpusWriter(const Options& o) : o_(o) {}

  void Open(int index) {
    char name[64];
    std::snprintf(name, sizeof name, "-%04d.txt", index + 1);
    path_ = o_.out + "/" + o_.name + name;
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_) {
      std::cerr << "tessary-make-corpus: cannot write " << path_ << "\n";
      std::exit(1);
    }
    out_.write("\xFF\xFE", 2);
  }

  // ASCII or UTF-8 text; LF becomes CR LF.
  void Write(const std::string& text) {
    buf_.clear();
    for (size_t i = 0; i < text.size();) {
      uint32_t c = static_cast<unsigned char>(text[i]);
      int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (len > 1) {
        c &= 0x3F >> (len - 1);
        for (int k = 1; k < len && i + k < text.size(); ++k)
          c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
      i += len;
      if (c == '\n') Put(u'\r');
      if (c >= 0x10000) {
        c -= 0x10000;
        Put(static_cast<char16_t>(0xD800 + (c >> 10)));
        Put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        Put(static_cast<char16_t>(c));
      }
    }
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  }

  void Close() {
    out_.close();
    if (!out_) {
      std::cerr << "tessary-make-corpus: write failed: " << path_ << "\n";
      std::exit(1);
    }
  }

 private:
  void Put(char16_t c) {
    buf_ += static_cast<char>(c & 0xFF);
    buf_ += static_cast<char>(c >> 8);
  }
  const Options& o_;
  std::string path_;
  std::ofstream out_;
  std::string buf_;
};

// Word i of the vocabulary: the digits of i+1 in base 100, each a syllable, so
// every word is distinct and the frequent words are the short ones.
std::string MakeWord(int i) {
  static const char* kCons = "bcdfghjklmnprstvwxyz";
  static const char* kVow = "aeiou";
  std::string w;
  for (int n = i + 1; n > 0; n /= 100) {
    int d = n % 100;
    w += kCons[d / 5];
    w += kVow[d % 5];
  }
  return w;
}

void MakeZipf(const Options& o) {
  const int kVocabulary = 60'000;
  const double kExponent = 1.07;
  static const char* kTags[] = {"NN", "NNS", "VB", "VBD", "VBZ", "JJ",
                                "RB", "IN",  "DT", "PRP", "CC",  "CD"};
  std::vector<std::string> words(kVocabulary);
  std::vector<double> cumulative(kVocabulary);
  double sum = 0;
  for (int i = 0; i < kVocabulary; ++i) {
    words[i] = MakeWord(i);
    sum += 1.0 / std::pow(i + 1, kExponent);
    cumulative[i] = sum;
  }
  for (double& c : cumulative) c /= sum;

  Rng rng{o.seed};
  CorpusWriter writer(o);
  std::string line;
  for (int f = 0; f < o.files; ++f) {
    int64_t quota = o.tokens / o.files + (f < o.tokens % o.files ? 1 : 0);
    writer.Open(f);
    if (o.markup) writer.Write("<text id=\"" + std::to_string(f + 1) + "\">\n");
    int lines = 0;
    while (quota > 0) {
      if (o.markup && lines % 20 == 0) writer.Write("<p>\n");
      int n = static_cast<int>(std::min<int64_t>(quota, 6 + rng.Below(15)));
      line.clear();
      for (int k = 0; k < n; ++k) {
        int w =
            static_cast<int>(std::lower_bound(cumulative.begin(), cumulative.end(), rng.Unit()) -
                             cumulative.begin());
        w = std::min(w, kVocabulary - 1);
        if (k) line += ' ';
        std::string word = words[w];
        if (k == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        line += word;
        if (o.tags) {
          // Mostly one tag per word, sometimes another, as real taggers give.
          int t = rng.Below(10) == 0 ? rng.Below(12) : static_cast<int>(w % 12);
          line += '_';
          line += kTags[t];
        }
        if (k + 1 < n && rng.Below(12) == 0) line += ',';
      }
      line += ".\n";
      writer.Write(line);
      quota -= n;
      ++lines;
    }
    if (o.markup) writer.Write("</text>\n");
    writer.Close();
  }
}

void MakeFromText(const Options& o) {
  std::string text((std::istreambuf_iterator<char>(std::cin)), {});
  // Lines with their token counts, so the copies can be cut at line ends.
  std::vector<std::pair<std::string, int>> lines;
  int64_t total = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    int n = 0;
    bool in = false;
    for (char c : l) {
      bool space = c == ' ' || c == '\t';
      if (!space && !in) ++n;
      in = !space;
    }
    lines.emplace_back(std::move(l), n);
    total += n;
    pos = end + 1;
  }
  if (total == 0) Usage("standard input holds no tokens");

  CorpusWriter writer(o);
  size_t next = 0;
  std::string chunk;
  for (int f = 0; f < o.files; ++f) {
    int64_t quota = o.tokens / o.files + (f < o.tokens % o.files ? 1 : 0);
    writer.Open(f);
    chunk.clear();
    while (quota > 0) {
      const auto& [l, n] = lines[next];
      next = (next + 1) % lines.size();
      chunk += l;
      chunk += '\n';
      quota -= n;
      if (chunk.size() > (1 << 20)) {
        writer.Write(chunk);
        chunk.clear();
      }
    }
    writer.Write(chunk);
    writer.Close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ParseArgs(argc, argv);
  ::mkdir(o.out.c_str(), 0755);
  struct stat st;
  if (::stat(o.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Usage("cannot make " + o.out);
  if (o.mode == "zipf")
    MakeZipf(o);
  else
    MakeFromText(o);
  return 0;
}
