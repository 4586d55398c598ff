# The everyday commands: `make run` builds the program alone (optimised,
# it needs only g++ and CMake) and starts it, `make test` brings the test
# tools when they are missing, builds everything and runs every test (unit
# and end-to-end) in one CTest run, `make test-unit` runs the in-process
# tests alone. CMAKE_FLAGS passes more settings to the configure step.
BUILD ?= build
SANITIZE ?= OFF
KORVANE_WERROR ?= OFF
CMAKE_FLAGS ?=
JOBS := $(shell nproc)
# A build folder keeps the generator it was made with: CMake refuses
# another, and Ninja may have come after the folder did.
CACHED_GENERATOR = $(shell sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD)/CMakeCache.txt 2>/dev/null)
NEW_GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo Ninja)
GENERATOR = $(or $(CACHED_GENERATOR),$(NEW_GENERATOR))
CONFIGURE = cmake -S . -B $(BUILD) $(if $(GENERATOR),-G "$(GENERATOR)") -DKORVANE_SANITIZE=$(SANITIZE) \
            -DKORVANE_WERROR=$(KORVANE_WERROR) $(CMAKE_FLAGS)
CTEST = ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

.PHONY: configure build program run test test-unit test-tools
configure:
	$(CONFIGURE)

build: configure
	cmake --build $(BUILD)

program: configure
	cmake --build $(BUILD) --target korvane

run: program
	$(abspath $(BUILD))/korvane

test: test-tools build
	$(CTEST)

test-unit: test-tools build
	$(CTEST) -L '^unit$$'

test-tools:
	@tools/install_tools.sh build test
