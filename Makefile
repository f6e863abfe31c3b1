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
# report) keep the entries from growing over our code. The options of both
# runs are defined once, in scripts/sanitizer-options, which the canaries read
# too. Every instrumented process, the programs the tests start included,
# writes its reports and what it suppressed to <build folder>/sanitizer-logs/
# rather than to its standard error, which tests compare; the run ends with
# each entry's hit count over the whole suite, then shows every report, and
# fails when there is one, even when every test passed (a child a test killed
# or expected to fail leaves its report only in the logs).
# The instrumented builds compile at -O1 with line tables and give each test
# six times its usual time limit.
SANITIZER_SUPPRESSIONS = $(CURDIR)/scripts/sanitizer-suppressions
# $(call sanitized-ctest,<address|thread>,<build folder>,<suppression file>)
sanitized-ctest = rm -rf $(2)/sanitizer-logs && mkdir -p $(2)/sanitizer-logs; \
	cd $(2) && env $$($(CURDIR)/scripts/sanitizer-options $(1) $(CURDIR)/$(2)/sanitizer-logs) \
	  ctest --output-on-failure -j $(JOBS) --timeout 1800; status=$$?; \
	  $(CURDIR)/scripts/sanitizer-reports $(3) sanitizer-logs || status=1; \
	  exit $$status
test-asan: deps
	@cmake -S . -B build-asan -G Ninja -DTOMELET_SANITIZE=address $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	$(call sanitized-ctest,address,build-asan,$(SANITIZER_SUPPRESSIONS)/lsan.supp)

test-tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DTOMELET_SANITIZE=thread $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	$(call sanitized-ctest,thread,build-tsan,$(SANITIZER_SUPPRESSIONS)/tsan.supp)
