#!/usr/bin/env bash
# Checks the bigram list of tessary-bench against a count made here, apart
# from the program: a small Zipf corpus is made, its bigrams are dumped by the
# ngrams-2 step and counted again with awk (words of letters, lower-cased, no
# pair across two files). Frequencies and file counts must agree row by row.
#
#   bench/check-ngram-dump.sh TESSARY_BENCH TESSARY_MAKE_CORPUS
set -euo pipefail

bench=$1
maker=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-check-dump.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$maker" zipf --tokens 30000 --files 3 --seed 7 --out "$work/corpus" >/dev/null
"$bench" --steps ngrams-2 --min-freq 1 --dump "$work/dump.tsv" "$work"/corpus/*.txt >"$work/run.txt"

# words, frequency, files of every bigram the program listed
tail -n +2 "$work/dump.tsv" | awk -F'\t' '{ print $1 "\t" $3 "\t" $4 }' | LC_ALL=C sort >"$work/program.tsv"

# the same, counted here
for f in "$work"/corpus/*.txt; do
  iconv -f UTF-16 -t UTF-8 "$f" | awk -v file="$f" '
    { line = tolower($0); gsub(/[^a-z]+/, " ", line); n = split(line, w, " ")
      for (i = 1; i <= n; i++) { if (prev != "") print prev " " w[i] "\t" file; prev = w[i] } }'
done | awk -F'\t' '
  { freq[$1]++; if (!(($1, $2) in seen)) { seen[$1, $2] = 1; files[$1]++ } }
  END { for (k in freq) print k "\t" freq[k] "\t" files[k] }' | LC_ALL=C sort >"$work/independent.tsv"

rows=$(wc -l <"$work/independent.tsv")
if [ "$rows" -lt 1000 ]; then
  echo "check-ngram-dump: the independent count found only $rows bigrams" >&2
  exit 1
fi
if ! diff -q "$work/program.tsv" "$work/independent.tsv" >/dev/null; then
  echo "check-ngram-dump: the dumped bigrams differ from the independent count:" >&2
  diff "$work/program.tsv" "$work/independent.tsv" | head -20 >&2 || true
  exit 1
fi
echo "check-ngram-dump: $rows bigrams agree"
