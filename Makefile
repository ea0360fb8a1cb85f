# make build | test | format | format-check | demo | bench | asan
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The benchmarks build for `make bench`, and for `make test` so that a change
# that breaks one is seen (they are not run there).
BENCH ?= OFF
# A compiler given on the command line (make asan CXX=clang++) gets a build
# directory of its own.
ifeq ($(origin CXX),command line)
COMPILER_FLAGS := -DCMAKE_CXX_COMPILER=$(CXX) -DCMAKE_C_COMPILER=$(if $(filter command line,$(origin CC)),$(CC),$(subst ++,,$(CXX)))
SAN_BUILD ?= build-asan-$(notdir $(subst ++,,$(CXX)))
else
COMPILER_FLAGS :=
SAN_BUILD ?= build-asan
endif

# Every C++ file of the project, for clang-format.
FORMAT_FILES = $(shell git ls-files -- '*.cpp' '*.hpp' 2>/dev/null)

.PHONY: setup configure build test format format-check demo bench asan clean

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DQM_BUILD_BENCH=$(BENCH) $(COMPILER_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: BENCH = ON
test: format-check build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Formats every C++ file in place.
format: setup
	@clang-format -i $(FORMAT_FILES)

# Fails, naming them, when files are not formatted as `make format` would.
format-check: setup
	@clang-format --dry-run --Werror $(FORMAT_FILES) || { echo "format-check: run 'make format'" >&2; exit 1; }

demo: build
	@scripts/demo.sh $(BUILD)

bench:
	@scripts/setup.sh bench
	@$(MAKE) build BENCH=ON
	@scripts/bench.sh $(BUILD)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	@$(MAKE) test BUILD=$(SAN_BUILD) CMAKE_FLAGS="-DQM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

clean:
	rm -rf $(BUILD) build-asan build-asan-*
