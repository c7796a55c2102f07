# The two commands of the README: `make run` and `make test`. Both install what is missing first.
PRESET ?= default
BUILD := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps build run test clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# The program against the local development service (scripts/run-dev), in a build of its own: build/dev.
run: deps
	JOBS=$(JOBS) scripts/run-dev

test: build
	ctest --preset $(PRESET) -j $(JOBS)
	npm run --silent test:page

clean:
	rm -rf build dist
