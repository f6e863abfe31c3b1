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
# scripts/sanitizer-suppressions/, each entry naming the functions that report
# and why; the canaries in tests/sanitizer/ (faults of our own the runs must
# report) keep the entries from growing over our code. Every instrumented
# process, the programs the tests start included, writes its reports and what
# it suppressed to <build folder>/sanitizer-logs/ rather than to its standard
# error, which tests compare; the run ends with each entry's hit count over
# the whole suite and then shows every report. Leak stacks are unwound
# through the uninstrumented libraries (fast_unwind_on_malloc=0), so a leak
# entry can name the library function that allocated, and ThreadSanitizer
# keeps the longest access history it can (history_size=7), so the earlier
# access of a report still has its stack when a suppression has to match it.
# The instrumented builds compile at -O1 with line tables and give each test
# six times its usual time limit.
SANITIZER_SUPPRESSIONS = $(CURDIR)/scripts/sanitizer-suppressions
# $(call sanitizer-summary,<suppression file>,<logs folder>)
sanitizer-summary = $(CURDIR)/scripts/sanitizer-suppression-counts $(1) $(2); \
	  for log in $$(grep -l -E "WARNING: ThreadSanitizer|ERROR: [A-Za-z]+Sanitizer|runtime error" $(2)/* 2>/dev/null); do \
	    echo "== $$log"; cat "$$log"; done
test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DTOMELET_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	rm -rf build-asan/sanitizer-logs && mkdir -p build-asan/sanitizer-logs
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:log_path=$(CURDIR)/build-asan/sanitizer-logs/asan \
	  LSAN_OPTIONS=suppressions=$(SANITIZER_SUPPRESSIONS)/lsan.supp:print_suppressions=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(CURDIR)/build-asan/sanitizer-logs/ubsan \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800; status=$$?; \
	  $(call sanitizer-summary,$(SANITIZER_SUPPRESSIONS)/lsan.supp,sanitizer-logs); \
	  exit $$status

test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DTOMELET_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	rm -rf build-tsan/sanitizer-logs && mkdir -p build-tsan/sanitizer-logs
	cd build-tsan && TSAN_OPTIONS=suppressions=$(SANITIZER_SUPPRESSIONS)/tsan.supp:halt_on_error=1:second_deadlock_stack=1:history_size=7:print_suppressions=1:log_path=$(CURDIR)/build-tsan/sanitizer-logs/tsan \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800; status=$$?; \
	  $(call sanitizer-summary,$(SANITIZER_SUPPRESSIONS)/tsan.supp,sanitizer-logs); \
	  exit $$status
