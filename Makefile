# make run   - set up (system packages, .venv, build) and run the offline example
# make test  - set up and run the whole test suite
# make bench - set up and run the benchmarks (ratios against baselines measured in the same run)
VENV ?= .venv
PY := $(VENV)/bin/python

.PHONY: setup build run test bench wheel-check clean

setup:
	scripts/setup.sh

build:
	scripts/build.sh

run: setup
	PYTHONPATH=$(CURDIR) $(PY) examples/offline_sequence.py

test: setup
	$(PY) -m pytest tests

bench: setup
	$(PY) bench/run.py

wheel-check:
	scripts/check_wheel.sh

clean:
	rm -rf build
	find src tests -name '*.so' -delete
