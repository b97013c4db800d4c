# The commands people use. Each target first installs the Debian packages it
# needs, only when they are missing (scripts/deps.sh).
SHELL := /bin/bash
FUZZ_SECONDS ?= 60
CTEST_JOBS ?= 2
# make bench BENCH="bench-engine sha_bench": only the named parts.
BENCH ?=

NATIVE_TEST := build/linux-asan
RELEASE := build/linux-release

.PHONY: all build test bench fuzz clean deps-build deps-test format-check include-graph \
        build-linux-release build-linux-release-stub build-win32 build-win64 build-linux-asan \
        real-apps

all: build

deps-build:
	@scripts/deps.sh build windows

deps-test:
	@scripts/deps.sh build windows wine wine32 test

# ON where this kernel runs i386 programs: the 32-bit Wine then runs the i686
# build's test programs and installer tests too (scripts/runs-i386.sh).
WINE32 = $(shell scripts/runs-i386.sh >/dev/null 2>&1 && echo ON || echo OFF)

build-linux-release:
	cmake --preset linux-release >/dev/null
	cmake --build $(RELEASE)

# The shipped Linux stub alone, which make test checks (linked statically).
build-linux-release-stub:
	cmake --preset linux-release >/dev/null
	cmake --build $(RELEASE) --target selfpatch-stub

build-win32:
	cmake --preset win32 >/dev/null
	cmake --build build/win32

build-win64:
	cmake --preset win64 >/dev/null
	cmake --build build/win64

# The sanitizer build also registers the Windows test programs, run under Wine:
# win64, and win32 where the 32-bit Wine runs; and the check of the release
# tree's statically linked Linux stub.
build-linux-asan: build-win64 build-linux-release-stub
	cmake --preset linux-asan -DSELFPATCH_WINE_TEST_DIR=$(CURDIR)/build/win64 \
	    -DSELFPATCH_WINE32=$(WINE32) -DSELFPATCH_RELEASE_STUB=$(CURDIR)/$(RELEASE)/selfpatch-stub \
	    >/dev/null
	cmake --build $(NATIVE_TEST)

build: deps-build build-linux-release build-win32 build-win64
	@mkdir -p dist/win32 dist/win64
	cp $(RELEASE)/selfpatch dist/selfpatch
	cp $(RELEASE)/selfpatch-stub dist/selfpatch-stub
	cp build/win32/selfpatch.exe dist/win32/selfpatch.exe
	cp build/win64/selfpatch.exe dist/win64/selfpatch.exe
	cp build/win32/selfpatch-stub.exe dist/win32/selfpatch-stub.exe
	cp build/win64/selfpatch-stub.exe dist/win64/selfpatch-stub.exe
	@for stub in dist/selfpatch-stub dist/win32/selfpatch-stub.exe dist/win64/selfpatch-stub.exe; do \
	    echo "build: $$stub $$(wc -c <$$stub) bytes"; done
	@echo "build: artefacts in dist/"

# The tree's own rules, checked before anything is built: every source follows
# .clang-format, and no two source folders include each other.
format-check: deps-test
	@scripts/format-check.sh

include-graph:
	@scripts/include-graph.sh --quiet

test: deps-test format-check include-graph build-win32 build-linux-asan
	@scripts/wine-run.sh
	@reason=$$(scripts/runs-i386.sh) || \
	    echo "make test: SKIPPED the i686 build under Wine (wine32.*): $$reason"
	cd $(NATIVE_TEST) && ctest --output-on-failure -j$(CTEST_JOBS)

bench:
	@scripts/deps.sh build bench
	cmake --preset linux-release -DSELFPATCH_BENCH=ON >/dev/null
	cmake --build $(RELEASE)
	scripts/bench.sh $(RELEASE) $(BENCH)

fuzz:
	@scripts/deps.sh build fuzz
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz
	scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

# The main job: a demonstration update built with `selfpatch build` and installed
# by the Linux installer (scripts/demo.sh); the stub lands in dist/ too.
.PHONY: demo
demo:
	@scripts/deps.sh build
	cmake --preset linux-release >/dev/null
	cmake --build $(RELEASE)
	@mkdir -p dist
	cp $(RELEASE)/selfpatch-stub dist/selfpatch-stub
	@scripts/demo.sh $(RELEASE)

# Real applications (scripts/real-apps.sh, not part of make test): five pairs of
# Debian packages, about 470 MB, downloaded into build/real-apps/ and kept there;
# each updated by the Linux installer and rolled back, one line per pair.
real-apps:
	@scripts/deps.sh build realapps
	cmake --preset linux-release >/dev/null
	cmake --build $(RELEASE) --target selfpatch selfpatch-stub
	scripts/real-apps.sh $(RELEASE)

clean:
	rm -rf build dist
