#!/usr/bin/env bash
# The whole test suite against a build with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# The checked build lives apart from the developer's in-place build: the sources are copied to
# build/sanitize/tree (without any built .so file), built there with their own build directory,
# and the tests run from that copy, so they can only import the checked modules. Any sanitizer
# report, in the test process or in a subprocess a test starts, fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
VENV=${VENV:-.venv}
case "$VENV" in /*) ;; *) VENV="$ROOT/$VENV" ;; esac
WORK=${SANITIZE_DIR:-$ROOT/build/sanitize}
TREE=$WORK/tree
BUILD=$WORK/build
REPORTS=$WORK/reports

# A fresh copy of the sources (tracked and new files, nothing git ignores: no .so, no .venv); a
# tracked file deleted in the working tree is left out, and a file that cannot be read fails the run.
rm -rf "$TREE" "$REPORTS"
mkdir -p "$TREE" "$REPORTS"
comm -z -23 <(git ls-files -z --cached --others --exclude-standard | sort -zu) \
            <(git ls-files -z --deleted | sort -zu) |
  tar --null -T - -cf - | tar -xf - -C "$TREE"

# The objects carry line tables (-g1), for which the compiler cache would key each one by the build
# folder too, so no other checkout could reuse it. Under CCACHE_BASEDIR (CI) the sources are named
# relative to the build folder, and a report names the same file and line from a reused object.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
scripts/configure.sh "$TREE" "$BUILD" "$VENV" -DSRC_INPLACE=ON -DSRC_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$VENV/bin/cmake" --build "$BUILD" -j "$(nproc)"

# The C++ core tests, instrumented like the rest (their runtime is linked in, not preloaded).
"$BUILD/core_tests" --gtest_brief=1

# The interpreter itself is not instrumented: the runtimes are preloaded. Python's small-object
# allocator would hide overruns inside its arenas, so every object comes from malloc here.
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan:$ubsan${LD_PRELOAD:+:$LD_PRELOAD}"
export PYTHONMALLOC=malloc
# AddressSanitizer and LeakSanitizer reports go to files as well (a subprocess's report cannot be
# lost); UndefinedBehaviorSanitizer stops the process that hits one, with its report on standard
# error, which pytest leaves alone here (--capture=sys).
# Their exit codes differ from pytest's, so a report is never taken for a failed test.
export ASAN_OPTIONS="log_path=$REPORTS/asan:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:malloc_context_size=5:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
# Only leaks allocated by this package's code count: the interpreter keeps objects until exit and
# the libraries it loads keep theirs (scripts/lsan.supp). Threads that tests leave parked at exit are
# still alive when the leak checker runs, and its walk of their dynamic thread-local storage faults in
# this toolchain's runtime (the checker then ends the process with its exit code, naming no leak):
# that walk is skipped, as for the scripts the tests run (tests/leakcheck.py); stacks and heap are
# still searched.
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:use_tls=0"

reports() { grep -l "ERROR: " "$REPORTS"/* 2>/dev/null; }

# The suite runs as `make test` runs it (in parallel shards where it can), once: nothing is retried.
status=0
(cd "$TREE" && TEST_TIMES="$WORK/test-times.json" "$VENV/bin/python" scripts/run_tests.py tests \
  --capture=sys "$@") || status=$?

# The files also hold warnings (a refused huge allocation is one); only errors fail the run.
if [ -n "$(reports)" ]; then
  echo "sanitizer reports:" >&2
  for report in $(reports); do
    echo "---- $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit $status
