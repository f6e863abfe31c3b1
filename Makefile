# Front door: `make run` starts the main job, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test test-locale run bench clean fuzz test-asan test-tsan

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite, the document script's tests included, as a reader whose
# desktop writes a comma as decimal sign runs it (the locale comes from
# locales-all in scripts/debian-packages.txt).
test-locale: build
	cd $(BUILD) && LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 ctest --output-on-failure -j $(JOBS) --timeout 600

# PDF=path/to/book.pdf imports that file instead of the fixture book.
PDF ?=
run: build
	@PDF="$(PDF)" scripts/run

bench: build
	@scripts/bench

clean:
	rm -rf $(BUILD)

# Fuzzing: every parser of outside input under libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer, FUZZ_SECONDS each, one target after the
# other (FUZZ_TARGETS=name... to pick). New inputs and crashers are written to
# tests/fuzz/corpus/<target>/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
fuzz: deps
	@scripts/install-deps scripts/debian-packages-sanitizers.txt
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTOMELET_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz-targets
	@scripts/run-fuzz build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The whole suite under the sanitizers, each in its own build folder.
# Reports from uninstrumented third-party libraries are suppressed by
# scripts/sanitizer-suppressions/ (one reason per line). The instrumented
# builds compile at -O1 with line tables and give each test six times its
# usual time limit.
test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DTOMELET_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizer-suppressions/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800

test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DTOMELET_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/scripts/sanitizer-suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800
