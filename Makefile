# make run   - set up (system packages, .venv, build) and run the offline example
# make test  - set up and run the whole test suite (the C++ core tests, then pytest)
# make bench - set up and run the benchmarks (ratios against baselines measured in the same run)
# make sanitize  - the whole test suite against an AddressSanitizer + UndefinedBehaviorSanitizer build
# make fuzz-short - a bounded fuzz run with fixed seeds (CI); make fuzz - a long one (FUZZ_SECONDS)
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD ?= build/inplace

.PHONY: setup build run test bench wheel-check sanitize fuzz-short fuzz clean

setup:
	scripts/setup.sh

build:
	scripts/build.sh

run: setup
	PYTHONPATH=$(CURDIR) $(PY) examples/offline_sequence.py

test: setup
	$(BUILD)/core_tests --gtest_brief=1
	$(PY) -m pytest tests

bench: setup
	$(PY) bench/run.py

wheel-check:
	scripts/check_wheel.sh

sanitize: setup
	scripts/sanitize.sh

FUZZ_SECONDS ?= 1800
FUZZ_SEED ?= $(shell date +%s)

fuzz-short: setup
	$(PY) tests/fuzz/harness.py run --examples 1000 --seeds 0:1

fuzz: setup
	$(PY) tests/fuzz/harness.py run --examples 2000 --seeds $(FUZZ_SEED) --seconds $(FUZZ_SECONDS)

clean:
	rm -rf build
	find src tests -name '*.so' -delete
