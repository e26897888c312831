"""The check that no bound member is a plain Python reference: the compiler, given nanobind's headers
with asserting binders, refuses every nanobind object type bound by def_rw, def_ro and their static
forms, however the type is spelt, at the place that binds it, and takes ScriptSlot and plain C++
members; the tree fails the check when a source binds one."""
import importlib.util
import os
import pathlib
import subprocess
import sys
import textwrap

import nanobind
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check_bound_members.py")
spec = importlib.util.spec_from_file_location("check_bound_members", SCRIPT)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)

HEAD = """
#include "bind/common/script_slot.hpp"
#include <nanobind/nanobind.h>
#include <string>
namespace nb = nanobind;
using Held = nb::object;
struct S {
    nb::object object; nb::handle handle; nb::list list; Held aliased; nb::dict in_helper;
    src::bind::ScriptSlot slot; int count = 0; std::string text;
    static nb::object shared;
};
template <class C, class M> void bind_member(C& cls, const char* name, M S::*member) { cls.def_rw(name, member); }
void bind(nb::module_& m) {
    nb::class_<S> cls(m, "S");
"""


@pytest.fixture(scope="module")
def include(tmp_path_factory):
    return check.audited_headers(tmp_path_factory.mktemp("audited"))


def refused(tmp_path, include, bindings):
    source = tmp_path / "bound.cpp"
    source.write_text(textwrap.dedent(HEAD).lstrip("\n") + "".join("    %s\n" % b for b in bindings) + "}\n")
    places, failure = check.check(source, include)
    assert failure is None, failure
    first = HEAD.strip("\n").count("\n") + 2  # the line of the first binding
    return [line - first for _, line in places]


def test_plain_references_are_refused_where_they_are_bound(tmp_path, include):
    bindings = [
        'cls.def_rw("object", &S::object);',
        'cls.def_ro("handle", &S::handle);',
        'cls.def_rw("list", &S::list);',
        'cls.def_ro("aliased", &S::aliased);',
        'cls.def_rw_static("shared", &S::shared);',
        'bind_member(cls, "in_helper", &S::in_helper);',
        'cls.def_rw("slot", &S::slot).def_rw("count", &S::count).def_ro("text", &S::text);',
    ]
    assert refused(tmp_path, include, bindings) == [0, 1, 2, 3, 4, 5]
    # One refusal per kind of binding: a second member of a kind already refused is seen once that
    # one is mended.
    assert refused(tmp_path, include, [bindings[0], 'cls.def_rw("again", &S::aliased);']) == [0]


def test_the_headers_audited_are_nanobinds_own_with_each_binder_asserting():
    header = (pathlib.Path(nanobind.include_dir()) / "nanobind" / "nb_class.h").read_text()
    assert check.audited(header).count(check.MESSAGE) == 4
    with pytest.raises(ValueError, match="def_ro_static"):
        check.audited(header.replace("def_ro_static", "def_ro_static_elsewhere"))


def test_a_source_that_binds_one_fails_the_check_and_is_listed(tmp_path):
    source = tmp_path / "board.cpp"
    source.write_text(textwrap.dedent(HEAD).lstrip("\n") + '    cls.def_rw("object", &S::object);\n}\n')
    result = subprocess.run([sys.executable, SCRIPT, str(source)], capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stdout.splitlines() == ["%s:%d: %s" % (source, HEAD.strip("\n").count("\n") + 2, check.MESSAGE)]


def test_only_sources_that_name_a_binder_themselves_or_through_a_header_are_compiled(tmp_path):
    (tmp_path / "cpp" / "bind" / "x").mkdir(parents=True)
    (tmp_path / "cpp" / "bind" / "x" / "binder.hpp").write_text("template <class C> void f(C& c) { c.def_rw(); }\n")
    (tmp_path / "cpp" / "bind" / "x" / "through.hpp").write_text('#include "bind/x/binder.hpp"\n')
    sources = {"direct.cpp": 'void g() { cls.def_ro("a", &A::a); }\n',
               "included.cpp": '#include "through.hpp"\n',
               "spoken_of.cpp": '// def_rw is never called here\nconst char* t = "def_rw";\n'}
    for name, text in sources.items():
        (tmp_path / "cpp" / "bind" / "x" / name).write_text(text)
    assert [p.name for p in check.scanned(tmp_path)] == ["direct.cpp", "included.cpp"]
