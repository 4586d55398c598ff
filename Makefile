# The two everyday commands: `make run` builds the program alone (optimised,
# it needs only g++ and CMake) and starts it, `make test` brings the test
# tools when they are missing, builds everything and runs every test (unit
# and end-to-end) in one CTest run. CMAKE_FLAGS passes more settings to the
# configure step.
BUILD ?= build
SANITIZE ?= OFF
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CONFIGURE = cmake -S . -B $(BUILD) $(GENERATOR) -DKORVANE_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)

.PHONY: build program run test test-tools
build:
	$(CONFIGURE)
	cmake --build $(BUILD)

program:
	$(CONFIGURE)
	cmake --build $(BUILD) --target korvane

run: program
	$(abspath $(BUILD))/korvane

test: test-tools build
	ctest --test-dir $(BUILD) --output-on-failure -j 4

test-tools:
	@tools/test_tools.sh
