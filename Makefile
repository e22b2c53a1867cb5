# Thin wrapper over CMake: `make run` and `make test` are all a newcomer needs.
# Those two and the other test targets first make sure the Debian packages
# they need are there (.ci/packages): as root they install the missing ones,
# otherwise they print the apt-get line to run and stop. Building,
# installing and packaging never install anything.
BUILD     ?= build
SANITIZE  ?= build-sanitize
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
SAMPLE    := $(CURDIR)/samples/SAMPLE.ARC
ARCHIVE   ?=
PREFIX    ?= /usr/local
DESTDIR   ?=
FUZZ      ?= build-fuzz
LIBFUZZER ?= build-libfuzzer
DURATION  ?= 3600
FUZZ_JOBS ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -ge 2 ] && echo $$n || echo 2)

# The version, as cmake/version.cmake sets it for the build.
VERSION   := $(shell sed -n 's/^set(KELPO_VERSION \(.*\))$$/\1/p' cmake/version.cmake)

# CXX=clang++ (on the command line or in the environment) builds with that
# compiler; a build directory made with another one is then made anew.
CXX_OPTION := $(if $(filter environment command line,$(origin CXX)),-DCMAKE_CXX_COMPILER=$(CXX))
CONFIGURE   = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CXX_OPTION) >/dev/null
PACKAGES    = .ci/install-packages

# The folder that `make run` extracts into, emptied first.
RUN_DIR     = $(abspath $(BUILD))/run
RUN_ARCHIVE = $(if $(ARCHIVE),$(abspath $(ARCHIVE)),$(SAMPLE))

.PHONY: all build program run test test-sanitize test-thread stress sample bench install package corpus fuzz fuzz-inproc memory clean

all: build

# Everything: the program, the tests, the benchmark programs.
build:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# The program alone.
program:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target kelpo

# Extracts the bundled sample, or ARCHIVE, into $(BUILD)/run/, so the
# repository stays clean; the path of ARCHIVE is taken from here.
run:
	$(PACKAGES) run
	$(MAKE) --no-print-directory program
	rm -rf "$(RUN_DIR)" && mkdir -p "$(RUN_DIR)"
	cd "$(RUN_DIR)" && "$(abspath $(BUILD))/kelpo" "$(RUN_ARCHIVE)" && echo && ls -l

# --no-tests=error: a tree configured without GoogleTest has no tests, and
# that must not pass as success.
test:
	$(PACKAGES) run test
	$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize:
	$(PACKAGES) run test
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CXX_OPTION) \
	  -DKELPO_SANITIZE=address,undefined >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# ThreadSanitizer (clang++) over the tests where threads meet: the worker
# threads (forced on by KELPO_THREADS=1, whatever the load), -j over a tree,
# the walk's stress test, the stops, and the dates that threads give files.
# The programs the tests start carry it too; a report fails the test.
THREAD       ?= build-thread
THREAD_TESTS ?= WorkerThreads|JobsTest|CollectionRun|TreeWalk|StopSignal|ZoneRules|LocalTimeTest|MemberDate|Nameless|WalkStress

test-thread:
	$(PACKAGES) run test
	cmake -S . -B $(THREAD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELPO_SANITIZE=thread >/dev/null
	cmake --build $(THREAD) -j $(JOBS) --target kelpo kelpo_tests walk_stress
	cd $(THREAD) && KELPO_THREADS=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) -R '$(THREAD_TESTS)'

# The stress test of the tree walk and -j at length: STRESS seconds on
# STRESS_JOBS runs at once (the figures of runs, plants and stops at the end).
STRESS      ?= 600
STRESS_JOBS ?= 4

stress: build
	$(BUILD)/tests/walk_stress --kelpo $(BUILD)/kelpo --seconds $(STRESS) --jobs $(STRESS_JOBS)

# The in-process decoding speed of each method (bench/decode_speed.cpp),
# then the side-by-side benchmark of bench/README.md, on a Release build;
# not part of `make test`. CASES="m9-text stored" runs only those cases of
# the side-by-side table; DECODE="--sizes 1M --repeats 3" passes options to
# decode_speed.
bench:
	$(PACKAGES) run test
	$(MAKE) --no-print-directory build
	$(BUILD)/bench/decode_speed $(DECODE)
	bench/run_bench.sh $(BUILD)

# Rewrites the bundled sample archive with the tests' own archive writer.
sample: build
	$(BUILD)/tests/make_sample $(SAMPLE)

# Installs the program, its manual page and the library (the files are
# listed in README.md) under PREFIX, staged below DESTDIR when that is set.
install:
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target kelpo libkelpo
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages kelpo (the program), libkelpo4 (the shared library)
# and libkelpo-dev (the headers, the static library, the CMake package and
# kelpo.pc), as $(BUILD)/<package>_<version>_<arch>.deb. They are built in a
# tree of their own, $(BUILD)/package, configured for the prefix /usr, where
# the libraries go to /usr/lib/<multiarch>/ as Debian has them; the $(BUILD)
# tree itself installs under PREFIX/lib.
PACKAGE_TREE = $(BUILD)/package
package:
	cmake -S . -B $(PACKAGE_TREE) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
	  $(CXX_OPTION) >/dev/null
	cmake --build $(PACKAGE_TREE) -j $(JOBS)
	cd $(BUILD) && cpack --config package/CPackConfig.cmake

# Rewrites the fuzzing seed corpus from tests/support/corpus_seeds.cpp.
corpus: build
	mkdir -p fuzz/corpus
	$(BUILD)/tests/make_corpus fuzz/corpus

# A fuzzing campaign of DURATION seconds on FUZZ_JOBS cores (AFL++, one main
# instance and the rest secondaries); findings stay in $(FUZZ)/findings.
fuzz:
	fuzz/run_campaign.sh $(FUZZ) $(DURATION) $(FUZZ_JOBS)

# libFuzzer over the library, in $(LIBFUZZER) with clang++: each target for
# DURATION seconds on JOBS workers (given on the command line; else
# FUZZ_JOBS). Findings stay in $(LIBFUZZER)/findings; see fuzz/README.md.
fuzz-inproc:
	fuzz/run_inproc.sh $(LIBFUZZER) $(DURATION) $(if $(filter command line,$(origin JOBS)),$(JOBS),$(FUZZ_JOBS))

# Peak resident memory of extracting small and large archives.
memory: build
	fuzz/measure_memory.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE) $(THREAD) $(FUZZ) $(LIBFUZZER) $(PYBUILD)

# The page in the browser (README: "KELPO in the browser"): build-web/ holds
# the page, kelpo.wasm built by Debian's emscripten from the library's own
# sources, and the zip writer from web/'s npm lock file. Debian's emscripten
# needs its Node modules on NODE_PATH.
WEB       ?= build-web
WEB_JOBS  ?= 4
WEB_NODE_PATH := NODE_PATH=/usr/share/nodejs

.PHONY: web web-test

web: web/node_modules/.package-lock.json
	$(WEB_NODE_PATH) emcmake cmake -S web -B $(WEB)/.build -DCMAKE_BUILD_TYPE=Release -DSITE=$(CURDIR)/$(WEB) >/dev/null
	$(WEB_NODE_PATH) cmake --build $(WEB)/.build -j $(WEB_JOBS)

web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund

# Opens each test archive on the page in headless Chromium and holds what it
# shows and saves to the native program's listing and extraction; keeps a
# screenshot of each in $(WEB)/screenshots. WEB_LARGE=--large adds a 200 MB
# method-9 member to the speed cases.
# Only the native program and the test's two helpers are built for it.
web-test:
	$(PACKAGES) run test web
	$(MAKE) --no-print-directory web
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(WEB_JOBS) --target kelpo make_web_cases web_native_time
	rm -rf $(WEB)/test && mkdir -p $(WEB)/test
	$(BUILD)/tests/make_web_cases $(WEB)/test $(WEB_LARGE)
	node web/test/web_test.mjs $(WEB) $(BUILD)/kelpo $(BUILD)/tests/web_native_time $(SAMPLE) $(WEB)/test

# Windows: kelpo.exe cross-built with MinGW-w64 (the posix thread model) into
# $(WINDOWS), with kelpo-$(VERSION)-win64.zip beside it; `make windows-test` runs the
# Windows test set under wine and compares the extraction of every archive of
# fuzz/corpus by kelpo.exe with the Linux program's.
WINDOWS   ?= build-windows
WINE_JOBS ?= 4

.PHONY: windows windows-test

windows:
	cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=program/windows/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=ON >/dev/null
	cmake --build $(WINDOWS) -j $(JOBS)

# Wine's prefix (its C: drive and registry) is made on the first start; here
# it is made first, with no display and no input, as CI has neither: the
# overrides leave out the .NET and browser engines, whose installers would
# open a window. The wine server is then kept for a minute after its last
# program ends: a test started just as it shut down would fail to start.
WINE_PREFIX_DIR = $(or $(WINEPREFIX),$(HOME)/.wine)

windows-test:
	$(PACKAGES) windows run test
	$(MAKE) --no-print-directory windows build
	[ -f "$(WINE_PREFIX_DIR)/system.reg" ] || \
	  { DISPLAY= WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init </dev/null && \
	    WINEDEBUG=-all wineserver -w; }
	WINEDEBUG=-all wineserver -p60 || true
	cd $(WINDOWS) && WINEDEBUG=-all ctest --output-on-failure -j $(WINE_JOBS) -LE linux-only
	WINEDEBUG=-all tests/program/windows/compare_corpus.sh $(BUILD) $(WINDOWS)/kelpo.exe fuzz/corpus
	python3 -m zipfile -t $(WINDOWS)/kelpo-$(VERSION)-win64.zip && python3 -m zipfile -l $(WINDOWS)/kelpo-$(VERSION)-win64.zip

# The Python module (README: "Python"): `make python` builds it in
# $(PYBUILD)/python/kelpo with CMake (pybind11 over the static library) for
# Debian's own interpreter, and its wheel in $(PYBUILD)/dist with Debian's
# setuptools; `make python-test` runs its pytest suite over archives the
# tests' writer makes, the program's own --json beside it, and the fuzz
# corpus. PYTHON names Debian's interpreter explicitly: another one may come
# first on the PATH.
PYTHON    ?= /usr/bin/python3
PYBUILD   ?= build-python
PYTEST_FUZZ_SECONDS ?= 20

.PHONY: python python-test python-bench

python:
	cmake -S . -B $(PYBUILD) -DCMAKE_BUILD_TYPE=Release -DKELPO_PYTHON=ON -DPYTHON_EXECUTABLE=$(PYTHON) $(CXX_OPTION) >/dev/null
	cmake --build $(PYBUILD) -j $(JOBS) --target _kelpo kelpo make_python_cases make_big_archive
	rm -rf $(PYBUILD)/dist $(PYBUILD)/wheel
	cd python && KELPO_BUILD_DIR=$(abspath $(PYBUILD)) KELPO_JOBS=$(JOBS) \
	  $(PYTHON) -m build --no-isolation --wheel --outdir $(abspath $(PYBUILD))/dist >$(abspath $(PYBUILD))/wheel.log 2>&1 || { cat $(abspath $(PYBUILD))/wheel.log; exit 1; }
	ls -l $(PYBUILD)/dist/*.whl

python-test:
	$(PACKAGES) run test python
	$(MAKE) --no-print-directory python
	rm -rf $(PYBUILD)/cases && $(PYBUILD)/tests/make_python_cases $(PYBUILD)/cases
	cd $(PYBUILD)/python && PYTHONPATH=$(abspath $(PYBUILD))/python KELPO_PROGRAM=$(abspath $(PYBUILD))/kelpo \
	  KELPO_CASES=$(abspath $(PYBUILD))/cases KELPO_TOOLS=$(abspath $(PYBUILD))/tests KELPO_CORPUS=$(CURDIR)/fuzz/corpus \
	  KELPO_FUZZ_SECONDS=$(PYTEST_FUZZ_SECONDS) $(PYTHON) -m pytest -q -p no:cacheprovider $(CURDIR)/python/tests

# The module's speed and memory figures (python/bench/measure.py), on
# archives made in $(PYBUILD)/bench; not part of python-test.
python-bench: python
	cd $(PYBUILD)/python && PYTHONPATH=$(abspath $(PYBUILD))/python $(PYTHON) $(CURDIR)/python/bench/measure.py \
	  $(abspath $(PYBUILD))/tests $(abspath $(PYBUILD))/bench $(wildcard $(abspath $(PYBUILD))/dist/*.whl)
