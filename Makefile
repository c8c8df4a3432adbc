# Front door: every command of the README. CMake does the real work.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Where make install puts the programs and manual pages; DESTDIR, when set, goes in front.
PREFIX ?= /usr/local
# Seconds each fuzz target runs in `make fuzz` (they run side by side).
FUZZ_SECONDS ?= 60

.PHONY: all build test test-normal test-sanitize demo demo-install package install deps clean fuzz

all: build

deps:
	@tools/ensure-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

test: test-normal test-sanitize

test-normal: build
	@ctest --preset default -j $(JOBS)

test-sanitize: deps
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@ctest --preset sanitize -j $(JOBS)

demo: build
	@tools/demo.sh build/bin

demo-install: build
	@tools/demo-install.sh build/bin

package: build
	@tools/make-package.sh build/bin build/package

# vyxo and vyxa in PREFIX/bin, their manual pages in PREFIX/share/man/man1, the installer and
# the command interpreter in PREFIX/libexec/vyx.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"

# Builds the libFuzzer targets with clang (build-fuzz/) and runs each on its corpus.
fuzz:
	@tools/ensure-deps.sh fuzz
	@fuzz/run.sh $(FUZZ_SECONDS)

# Times the cases whose cost once grew far faster than their input, on an optimised build, then
# vyxo's speed against the CRC limit and the usual tools, and vyxa on a tree of small files
# against tar with gzip (the tables in build/bench/results.md).
.PHONY: bench
bench: deps
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS)
	@tools/bench.sh build-bench/bin
	@tools/bench/vyxo_speed.sh build-bench/bin build/bench/results.md
	@tools/bench/vyxa_tree.sh build-bench/bin build/bench/results.md

clean:
	rm -rf build build-sanitize build-fuzz build-bench
