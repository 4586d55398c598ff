# The two everyday commands: `make run` builds and starts korvane (it needs
# only g++ and CMake), `make test` brings the test tools when they are
# missing, builds everything and runs every test (unit and end-to-end) in
# one CTest run. CMAKE_FLAGS passes more settings to the configure step.
BUILD ?= build
SANITIZE ?= OFF
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: build run test test-tools
build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DKORVANE_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)
	cmake --build $(BUILD)

run: build
	$(abspath $(BUILD))/korvane

test: test-tools build
	ctest --test-dir $(BUILD) --output-on-failure -j 4

test-tools:
	@tools/test_tools.sh
