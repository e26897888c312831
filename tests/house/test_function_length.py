"""The check that no function of cpp/core or cpp/bind runs over 100 lines finds every function body
with its true length, also where braces stand in initializers, lambdas, literals and macros, and
fails the tree when one is too long."""
import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check_function_length.py")
spec = importlib.util.spec_from_file_location("check_function_length", SCRIPT)
check = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check)


def spans(tmp_path, source):
    path = tmp_path / "code.cpp"
    path.write_text(textwrap.dedent(source).lstrip("\n"))
    return sorted((first, last) for first, last, _ in check.functions(path))


CASES = [
    ("free function, member with qualifiers, function template", """
        namespace a {
        template <class T>
        T twice(T t) {
            return t + t;
        }
        struct S {
            auto f() const noexcept -> int {
                return 1;
            }
        };
        }
        """, [(2, 5), (7, 9)]),
    ("constructor with brace initializers and a lambda in them", """
        struct S {
            S(int x) : a_{x}, b_([&] {
                return x;
            }()) {
                ++a_;
            }
            int a_, b_;
        };
        """, [(2, 4), (2, 6)]),
    ("braces in literals, a raw string and a digit separator", """
        const char* text = R"({{{)";
        int f() {
            char open = '{';
            const char* close = "}}";
            return 10'000;
        }
        """, [(2, 6)]),
    ("aggregate data, an enum and a module's init macro", """
        const int table[] = {1,
                             2};
        enum class E : int { a, b };
        NB_MODULE(m, module) {
            module.def("f", [] {});
        }
        const auto lambda = [](int x) {
            return x;
        };
        """, [(4, 6), (7, 9)]),
    ("a class behind an attribute and a macro", """
        NAMESPACE_BEGIN(detail)
        struct __attribute__((visibility("hidden"))) Plan {
            void run() {
            }
        };
        NAMESPACE_END(detail)
        """, [(3, 4)]),
]


@pytest.mark.parametrize("source, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_function_bodies_are_found_with_their_lines(tmp_path, source, expected):
    assert spans(tmp_path, source) == expected


def test_only_a_function_over_100_lines_fails_the_check(tmp_path):
    body = "\n".join("    x += %d;" % i for i in range(97))
    long_one = tmp_path / "long.cpp"
    long_one.write_text("int f(int x) {\n%s\n    return x;\n}\nint g(int x) {\n%s\n    return x;\n}\n"
                        % (body, body + "\n    x += 1;"))
    found = subprocess.run([sys.executable, SCRIPT, str(long_one)], capture_output=True, text=True)
    assert found.returncode == 1
    assert found.stdout.splitlines() == ["%s:101: 101 lines: int g(int x)" % long_one]
