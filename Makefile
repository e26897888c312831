# Every target does the set-up it needs first (system packages, .venv, the in-place build); a part
# already in place is skipped.
# make build - set up and build in place (the modules land next to the .py files under src/)
# make run   - set up, build and run the offline example
# make test  - set up, build and run the whole test suite (the C++ core tests, then pytest; as root the
#              suite runs in parallel shards, each in network namespaces of its own: scripts/run_tests.py)
# make bench - set up, build and run the benchmarks (ratios against baselines measured in the same run)
# make sanitize  - the whole test suite against an AddressSanitizer + UndefinedBehaviorSanitizer build
# make fuzz-short - a bounded fuzz run with fixed seeds (CI); make fuzz - a long one (FUZZ_SECONDS)
# make wheel-check - the wheel built into a fresh virtual environment and imported from outside
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD ?= build/inplace
export VENV BUILD

.PHONY: system wheels setup build run test bench wheel-check sanitize fuzz-short fuzz clean

system:
	scripts/setup.sh --system

wheels: system
	scripts/setup.sh --wheels

setup:
	scripts/setup.sh

build: setup
	scripts/build.sh

run: build
	PYTHONPATH=$(CURDIR) $(PY) examples/offline_sequence.py

test: build
	$(BUILD)/core_tests --gtest_brief=1
	$(PY) scripts/run_tests.py tests

bench: build
	$(PY) bench/run.py

wheel-check: wheels
	scripts/check_wheel.sh

sanitize: setup
	scripts/sanitize.sh

FUZZ_SECONDS ?= 1800
FUZZ_SEED ?= $(shell date +%s)

fuzz-short: build
	$(PY) tests/fuzz/harness.py run --examples 1000 --seeds 0:1

fuzz: build
	$(PY) tests/fuzz/harness.py run --examples 2000 --seeds $(FUZZ_SEED) --seconds $(FUZZ_SECONDS)

clean:
	rm -rf build
	find src tests -name '*.so' -delete
