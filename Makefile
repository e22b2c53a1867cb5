# Thin wrapper over CMake: `make run` and `make test` are all a newcomer needs.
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

.PHONY: all build run test test-sanitize sample bench install package corpus fuzz fuzz-inproc memory clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Without ARCHIVE, extract the bundled sample into a scratch folder so the
# repository stays clean; with it, extract that archive into the current
# directory, as the program itself would.
run: build
ifeq ($(ARCHIVE),)
	rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run
	cd $(BUILD)/run && ../kelpo $(SAMPLE) && echo && ls -l
else
	$(CURDIR)/$(BUILD)/kelpo $(ARCHIVE)
endif

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	cmake --build $(SANITIZE) -j $(JOBS)
	cd $(SANITIZE) && ctest --output-on-failure -j $(JOBS)

# The side-by-side benchmark of bench/README.md, on a Release build; not part
# of `make test`. CASES="m9-text stored" runs only those cases.
bench: build
	bench/run_bench.sh $(BUILD)

# Rewrites the bundled sample archive with the tests' own archive writer.
sample: build
	$(BUILD)/tests/make_sample $(SAMPLE)

# Installs bin/kelpo and share/man/man1/kelpo.1 under PREFIX, staged below
# DESTDIR when that is set.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package, $(BUILD)/kelpo_4.0_<arch>.deb.
package: build
	cd $(BUILD) && cpack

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
	rm -rf $(BUILD) $(SANITIZE) $(FUZZ) $(LIBFUZZER)
