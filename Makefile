# Tessary: one command for each job. Every target installs what is missing first.
JOBS ?= $(shell nproc)
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: deps test test-tsan build run bench fuzz clean

# The fuzz targets of tests/fuzz are built by clang in a folder of their own.
FUZZ_CONFIGURE = cmake -S . -B build/fuzz $(GEN) -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DTESSARY_SANITIZE=fuzzer -DTESSARY_GUI=OFF
FUZZ_TARGETS := index settings tree pattern
FUZZ_SECONDS ?= 180

# The program's optimised build, by clang: on two cores its first build takes
# about 0.6 of g++'s time (the windows' sources half) and a rebuild of one
# file less; the lists and concordances come out the same byte for byte.
# Neither compiler makes the faster program: five pairs of one-core runs of
# every benchmark step on both 10-million-token corpora (the two builds of
# one commit taking turns, CPU seconds compared; 2026-12-16, a machine at
# load 15-20) gave g++ ahead on the zipf counts (ngrams-3 0.66, ngrams-5
# 0.63, ngrams-2 0.78, frames-4 0.82 of clang's time; conc-sort 0.66-0.75)
# and behind on the kjv ones (frames-4 1.40, bundles-4 1.27, ngrams-2 and
# ngrams-3 1.18-1.19, build 1.21), the other steps within 0.85-1.1 with
# spreads wider than that; so the build keeps the compiler that builds faster.
# The sanitizer builds of the tests keep g++, so the code is compiled by both.
# A build folder another compiler configured is configured afresh: CMake would
# drop its whole cache for the new compiler, the build type with it.
RELEASE_CONFIGURE = cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  $(if $(shell grep -s '^CMAKE_CXX_COMPILER:.*clang++$$' build/release/CMakeCache.txt),,--fresh)

deps:
	@bash scripts/install-deps.sh

# AddressSanitizer and UndefinedBehaviorSanitizer build; runs every test.
test: deps
	cmake -S . -B build/asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTESSARY_SANITIZE=address
	@# automoc of an existing build folder can miss a header that gained Q_OBJECT
	@rm -f build/asan/*_autogen/timestamp build/asan/CMakeFiles/*_autogen.dir/ParseCache.txt
	cmake --build build/asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS)
	@# each fuzz target on its seeds and a short, fixed run of generated inputs
	$(FUZZ_CONFIGURE)
	cmake --build build/fuzz -j $(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/fuzz --output-on-failure -j $(JOBS)
	@# the program and the benchmark as make run and make bench build them, so
	@# that what only their compiler refuses shows here
	$(RELEASE_CONFIGURE)
	cmake --build build/release -j $(JOBS) --target tessary tessary-make-corpus tessary-bench

# Runs every fuzz target for FUZZ_SECONDS, all at once; new inputs gather in
# build/fuzz/corpus/<target>, inputs that fail in build/fuzz/crash-<target>-*.
fuzz: deps
	$(FUZZ_CONFIGURE)
	cmake --build build/fuzz -j $(JOBS)
	@for t in $(FUZZ_TARGETS); do mkdir -p build/fuzz/corpus/$$t; done
	@status=0; pids=""; \
	for t in $(FUZZ_TARGETS); do \
	  build/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -max_len=32768 -timeout=20 \
	    -artifact_prefix=build/fuzz/crash-$$t- build/fuzz/corpus/$$t tests/fuzz/$$t \
	    > build/fuzz/fuzz-$$t.log 2>&1 & pids="$$pids $$!"; \
	done; \
	for p in $$pids; do wait $$p || status=1; done; \
	for t in $(FUZZ_TARGETS); do echo "fuzz_$$t: $$(tail -n 1 build/fuzz/fuzz-$$t.log)"; done; \
	exit $$status

# ThreadSanitizer build of the engine and user-interface tests; what it keeps
# quiet inside Qt's own libraries is in tests/tsan.supp.
test-tsan: deps
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTESSARY_SANITIZE=thread -DTESSARY_GUI=ON
	@rm -f build/tsan/*_autogen/timestamp build/tsan/CMakeFiles/*_autogen.dir/ParseCache.txt
	cmake --build build/tsan -j $(JOBS)
	setarch $$(uname -m) -R ctest --test-dir build/tsan --output-on-failure -j $(JOBS) -L 'core|gui'

# Optimised build of the program.
build: deps
	$(RELEASE_CONFIGURE)
	cmake --build build/release -j $(JOBS)

# Optimised build of the program and the corpus maker only (not the test
# programs), then a small sample corpus made from the King James Bible.
SAMPLE := build/sample/sample-0001.txt build/sample/sample-0002.txt build/sample/sample-0003.txt
define program_and_sample
	$(RELEASE_CONFIGURE)
	cmake --build build/release -j $(JOBS) --target tessary tessary-make-corpus
	@test -f build/sample/sample-0003.txt || \
	  bible gen1:1-rev22:21 | build/release/tessary-make-corpus text --tokens 200000 --files 3 \
	    --name sample --out build/sample
endef

# Starts the program on the sample corpus.
run: deps
	$(program_and_sample)
	build/release/tessary $(SAMPLE)

# Remakes the pictures of the user guide from the program on the sample corpus,
# on a virtual screen.
.PHONY: screenshots
screenshots: deps
	$(program_and_sample)
	bash scripts/screenshots.sh build/release/tessary docs/help/images $(SAMPLE)

# Optimised build of the benchmark; makes the corpora when missing, runs the
# standard steps and writes bench/RESULTS.md.
bench: deps
	$(RELEASE_CONFIGURE)
	cmake --build build/release -j $(JOBS) --target tessary-bench tessary-make-corpus
	bash bench/run-bench.sh build/release

clean:
	rm -rf build
