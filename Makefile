# The two commands of the README: `make run` and `make test`. Both install what is missing first.
PRESET ?= default
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)
# No "Entering directory" lines from the build's own make.
MAKEFLAGS += --no-print-directory

.PHONY: deps build run test clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# The program against the local development service (scripts/run-dev), in a build of its own: build/dev.
run: deps
	JOBS=$(JOBS) scripts/run-dev

# CTest, then the page tests whatever CTest gave; a line of each at the end (scripts/run-tests).
test: build
	@scripts/run-tests $(PRESET) $(JOBS)

clean:
	rm -rf build dist
