# make demo: build (release) and run the main jobs on the samples in examples/
# make test: build with warnings as errors, AddressSanitizer and UBSan, run every test
# make bench: build the benchmarks (release) and run the benchmark scripts
# make install [PREFIX=/usr/local]: the programs, manual pages and bash completion
# make uninstall: removes what make install installed (listed in build/installed.sha256)
# make package: a .deb of the same in build/

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all setup setup-test build demo test bench install uninstall package format clean

all: build

setup:
	@./scripts/setup.sh

setup-test:
	@./scripts/setup.sh test

build: setup
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DYOZ_TESTS=OFF >/dev/null
	@cmake --build build -j$(JOBS)

demo: build
	@./scripts/demo.sh

test: setup-test
	@cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DYOZ_SANITIZE=ON -DYOZ_WERROR=ON >/dev/null
	@cmake --build build/sanitize -j$(JOBS)
	@cd build/sanitize && ctest --output-on-failure -j$(JOBS)

bench: setup-test
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DYOZ_TESTS=OFF -DYOZ_BENCH=ON >/dev/null
	@cmake --build build -j$(JOBS)
	@./bench/run.sh

install: build
	@./packaging/install.sh install build "$(PREFIX)"

uninstall:
	@./packaging/install.sh uninstall build

package: build
	@cd build && cpack -G DEB

format:
	@find platform security pkg tools tests bench -name '*.cpp' -o -name '*.h' | xargs -r clang-format -i

# Keeps the list of installed files, so that make uninstall still works.
clean:
	[ ! -d build ] || find build -mindepth 1 -maxdepth 1 ! -name 'installed.*' -exec rm -rf {} +
	rm -rf demo-out
