"""The check that every release and take of the GIL outside cpp/bind/common goes through the parking
helpers finds each plain form of release and take, also behind a macro, skips what comments and literals say, leaves
cpp/bind/common to itself, and fails the tree when it finds one."""
import importlib.util
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check_gil_release.py")
spec = importlib.util.spec_from_file_location("check_gil_release", SCRIPT)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)


def found(tmp_path, source):
    path = tmp_path / "code.cpp"
    path.write_text(textwrap.dedent(source).lstrip("\n"))
    return list(check.releases(path))


CASES = [
    ("nanobind's scoped release, as a local and as a call guard", """
        void f() {
            nb::gil_scoped_release unlocked;
        }
        m.def("g", &g, nb::call_guard<nanobind::gil_scoped_release>());
        """, [(2, "gil_scoped_release"), (4, "gil_scoped_release")]),
    ("the host's own releases, one behind a macro", """
        PyThreadState* saved = PyEval_SaveThread();
        PyEval_ReleaseThread(state);
        #define UNLOCKED Py_BEGIN_ALLOW_THREADS
        Py_UNBLOCK_THREADS
        """, [(1, "PyEval_SaveThread"), (2, "PyEval_ReleaseThread"), (3, "Py_BEGIN_ALLOW_THREADS"),
              (4, "Py_UNBLOCK_THREADS")]),
    ("plain takes of the GIL, and the unraisable hook called without a way to park", """
        nb::gil_scoped_acquire locked;
        PyGILState_STATE state = PyGILState_Ensure();
        PyEval_RestoreThread(saved);
        error.discard_as_unraisable(where);
        #define LOCKED Py_END_ALLOW_THREADS
        """, [(1, "gil_scoped_acquire"), (2, "PyGILState_Ensure"), (3, "PyEval_RestoreThread"),
              (4, "discard_as_unraisable"), (5, "Py_END_ALLOW_THREADS")]),
    ("comments, strings, raw strings and other names", """
        // never a plain nb::gil_scoped_release here
        /* PyEval_SaveThread() would abort
           Py_BEGIN_ALLOW_THREADS */
        const char* doc = R"doc(gil_scoped_release)doc";
        const char* text = "PyEval_SaveThread";
        src::bind::ScriptWait unlocked;
        my_gil_scoped_release_count = 1'000;
        """, []),
]


@pytest.mark.parametrize("source, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_plain_releases_are_found_where_code_has_them(tmp_path, source, expected):
    assert found(tmp_path, source) == expected


def test_cpp_bind_common_is_left_out_and_a_release_elsewhere_fails_the_check(tmp_path):
    for part in ("cpp/bind/common/interpreter_exit.cpp", "cpp/bind/adc/parser.cpp", "cpp/core/x/y.hpp"):
        path = tmp_path / part
        path.parent.mkdir(parents=True)
        path.write_text("void f() {\n    nb::gil_scoped_release unlocked;\n}\n")
    scanned = [p.relative_to(tmp_path).as_posix() for p in check.scanned(pathlib.Path(tmp_path))]
    assert scanned == ["cpp/bind/adc/parser.cpp", "cpp/core/x/y.hpp"]

    result = subprocess.run([sys.executable, SCRIPT, str(tmp_path / "cpp/bind/adc/parser.cpp")],
                            capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stdout.splitlines() == ["%s:2: gil_scoped_release" % (tmp_path / "cpp/bind/adc/parser.cpp")]
