# The two everyday commands: `make run` builds and starts korvane,
# `make test` builds it and runs every test (unit and end-to-end) in one CTest run.
BUILD ?= build
SANITIZE ?= OFF
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: build run test
build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DKORVANE_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD)

run: build
	./$(BUILD)/korvane

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 4
