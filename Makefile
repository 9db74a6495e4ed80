# Front door (README.md; the targets and builds in docs/DEVELOPING.md): `make
# test` installs what is missing, configures, builds and runs every test (a
# fixed-seed fuzz replay, the AddressSanitizer + UBSan build's tests, the
# threaded parts' tests under ThreadSanitizer, then the plain build's tests);
# `make bench` runs the benchmarks; `make run` builds and starts the service
# (ovserver) with a private copy of the sample configuration and the client
# signed in to it.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 600
# After each test run: its slowest tests by ctest's own timing, so that a test
# that grows is seen in the run where it grew. ctest's status is kept.
SLOWEST ?= 20
ctest_then_slowest = ctest $(CTEST_FLAGS) $(1); rc=$$?; bash $(CURDIR)/scripts/ctest-slowest . $(SLOWEST); exit $$rc

.PHONY: all deps configure build build-tests run run-server test test-plain test-asan test-tsan bench fuzz fuzz-replay clean \
	build-asan build-tsan build-fuzz

all: build

deps:
	bash scripts/install-deps

# Not batched, unlike the sanitizer builds (OV_UNITY, see below): the plain
# build compiles every file alone, so a file that misses an include fails here
# (in a batch, a file before it can supply the include), while the batched
# sanitizer builds catch names that clash inside a batch. UNITY=ON configures
# a fresh build folder batched. Line tables only (-g1), as in the sanitizer
# builds: stack traces keep their files and lines, and the compiler and linker
# do a good part less work. For a debugger's full information, configure a
# fresh build folder with LINE_TABLES=OFF (or plain cmake).
UNITY ?= OFF
LINE_TABLES ?= ON
$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_UNITY=$(UNITY) -DOV_LINE_TABLES=$(LINE_TABLES)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# `make run`: the service in the background and the client in the foreground,
# signed in to it (scripts/run-client: without a display or a module the
# service runs alone); quitting the client stops the service. RUN_PROGRAM,
# RUN_USER and RUN_PASSWORD choose another client program and account; a
# first start sets this computer up unattended under RUN_COMPUTER (by default
# named after the host name); RUN_SETUP=wizard starts a fresh client without
# account or computer arguments, so that the setup wizard asks for them.
# `make run-server`: the service alone until Ctrl-C (SIGINT) or SIGTERM.
# RUN_CONFIG and RUN_DATA choose another configuration file and data
# directory. The service runs from a copy of RUN_CONFIG that only its owner may
# read (RUN_COPY, made afresh at each run): the file holds passwords, and the
# checked-out one is readable by all.
RUN_CONFIG ?= conf/ovserver.xml
RUN_DATA ?= $(BUILD)/ovserver-data
RUN_COPY ?= $(BUILD)/ovserver-run.xml
RUN_SETUP ?=
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target ovserver BrimwaterManager
	RUN_CONFIG=$(RUN_CONFIG) RUN_DATA=$(RUN_DATA) RUN_COPY=$(RUN_COPY) RUN_SETUP=$(RUN_SETUP) bash scripts/run-client $(BUILD)

run-server: configure
	cmake --build $(BUILD) -j $(JOBS) --target ovserver
	rm -f $(RUN_COPY)
	umask 077 && install -m 600 $(RUN_CONFIG) $(RUN_COPY)
	$(BUILD)/app/ovserver/ovserver --data-dir $(RUN_DATA) $(RUN_COPY)

# The tests' programs only: `make test` does not run the benchmarks, so it does
# not build them (`make build` and `make bench` do).
build-tests: configure
	cmake --build $(BUILD) -j $(JOBS) --target test_programs

test-plain: build-tests
	cd $(BUILD) && $(call ctest_then_slowest)

# The sanitizer builds of `make test` compile each module's and each test
# program's sources in batches (OV_UNITY), which parses the headers they share
# once per batch. The ASan/UBSan build is clang's and holds the fuzz targets too
# (OV_FUZZ), so the library is compiled once for both. A folder configured
# with another compiler before is configured anew (`make clean` or remove it).
$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=ON -DOV_BUILD_BENCH=OFF -DOV_UNITY=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOV_FUZZ=ON

# Each test-* target builds first through its build-* target, which
# scripts/measure-ci times on its own.
build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:handle_sigill=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 $(call ctest_then_slowest)

# Only the datastore, fslink, client and sdk tests (the folder module's views
# among them) and the framework's task, net and connmgr tests are built here
# (OV_TSAN leaves the other test programs and the benchmarks out).
# Suppressions: tests/tsan.supp.
$(TSAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOV_TSAN=ON -DOV_BUILD_BENCH=OFF -DOV_UNITY=ON

# Loopback suites left out of this run while they still fail under
# ThreadSanitizer (each named with its fault); they run in the plain and
# ASan/UBSan runs, and TSAN_ALL=1 runs them here too. None at present.
TSAN_NETWORK_SUITES :=
TSAN_CTEST_EXCLUDE := $(if $(TSAN_ALL),,$(if $(strip $(TSAN_NETWORK_SUITES)),-E "$(strip $(TSAN_NETWORK_SUITES))"))

build-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN_BUILD) && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1" $(call ctest_then_slowest,$(TSAN_CTEST_EXCLUDE))

# The brief fuzz run goes first so that ctest's summary is the last thing printed.
test:
	$(MAKE) fuzz-replay
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-plain

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b --benchmark_counters_tabular=true || exit 1; done

FUZZ_SECONDS ?= 60
# `make fuzz` searches for FUZZ_SECONDS from a random seed; CI replays a fixed
# seed for a fixed number of runs so that its result is repeatable.
FUZZ_ARGS ?= -max_total_time=$(FUZZ_SECONDS)
# name=N pairs: the target's run count, over the one in FUZZ_ARGS (the last
# -runs wins). A target's dictionary, fuzz/<name>.dict, is used when present.
FUZZ_RUNS ?=
# What `make test` runs: a fixed seed replayed for about half a minute per
# target on one core. A record input is read and packed several ways and a
# configuration input writes and loads files, so those targets get fewer runs
# than a frame does. `make fuzz` is the long search.
FUZZ_REPLAY_ARGS ?= -seed=1 -runs=60000
FUZZ_REPLAY_RUNS ?= frame_fuzz=250000 config_fuzz=15000
fuzz-replay:
	$(MAKE) fuzz FUZZ_ARGS="$(FUZZ_REPLAY_ARGS)" FUZZ_RUNS="$(FUZZ_REPLAY_RUNS)"

# The fuzz targets and the modules they use, out of the ASan/UBSan build
# (`make test` builds the rest of it in test-asan, after the fuzz run).
build-fuzz: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	@for f in $(abspath $(ASAN_BUILD))/fuzz/*_fuzz; do \
	  echo "== $$f"; name=$$(basename $$f); dict=$(CURDIR)/fuzz/$$name.dict; \
	  runs=$$(for r in $(FUZZ_RUNS); do [ "$${r%%=*}" = "$$name" ] && echo -runs=$${r#*=}; done); \
	  (cd $(ASAN_BUILD) && $$f $(FUZZ_ARGS) $$runs $$([ -f $$dict ] && echo -dict=$$dict) -print_final_stats=1) || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
