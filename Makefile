# The two set-up commands of the README: `make run` and `make test`.
# Both install whatever is missing first (scripts/setup).

JOBS ?= $(shell nproc)
CMAKE_GENERATOR ?= Ninja

.PHONY: all setup build run test bench clean

all: build

setup:
	@scripts/setup

build/test/build.ninja:
	cmake -S . -B build/test -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTANDRILL_SANITIZE=ON

build/release/build.ninja:
	cmake -S . -B build/release -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTANDRILL_TESTS=OFF

build: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS)

run: build
	build/release/src/tandrill-desktop

test: setup build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	scripts/run-tests build/test $(JOBS)

bench: setup build/release/build.ninja
	cmake --build build/release -j $(JOBS)
	@scripts/run-benchmarks build/release/benchmarks.txt
	cd web && TANDRILL_WEB_DIST=$(CURDIR)/build/release/web/dist npm run --silent bench

clean:
	rm -rf build
