#!/usr/bin/env python3
"""Lists every function of cpp/core and cpp/bind longer than 100 lines; exits 1 when there is one.

A long function is split into named steps. A function here is any body of code at namespace or
class scope: a free or member function, a module's init (`NB_MODULE(...) {`), a lambda kept in a
variable. Its length runs from the first line of its declaration to its closing brace; what is
nested inside it (lambdas, local classes) counts towards it. The scan matches braces on the
source with comments, literals and preprocessor lines blanked out, so it needs no compiler.

Usage: check_function_length.py [--list N] [files...]  (--list N: print every function of N lines
or more and exit 0; default files: every .cpp and .hpp under cpp/core and cpp/bind)
"""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from cpp_text import code_in  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCANNED = [ROOT / "cpp" / "core", ROOT / "cpp" / "bind"]
LIMIT = 100

WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# What may stand between a function's parameter list and its body.
QUALIFIERS = re.compile(
    r"\)\s*(?:(?:const|volatile|noexcept|override|final|mutable|&&|&|->\s*[\w:<>,\s*&]+?)\s*"
    r"(?:\([^()]*\))?\s*)*$")
TYPE_KEYWORDS = ("class", "struct", "union", "enum")


def without_template_head(header: str) -> str:
    """The header without a leading `template <...>`."""
    header = header.lstrip()
    if not header.startswith("template"):
        return header
    depth = 0
    for i, c in enumerate(header):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                return without_template_head(header[i + 1:])
    return header


def in_constructor_initializers(header: str) -> bool:
    """True when the header is a constructor's up to its member initializers (`S(int x) : a_(x), b_`)."""
    return re.search(r"\)\s*(?:noexcept\s*)?:(?!:)", header) is not None


def normalised(header: str) -> str:
    """The header without access labels, attributes, leading macro calls and a template head."""
    h = re.sub(r"__attribute__\s*\(\(.*?\)\)|\[\[.*?\]\]|alignas\s*\([^()]*\)", " ", header, flags=re.S)
    while True:
        before = h
        h = re.sub(r"^\s*(?:public|protected|private)\s*:(?!:)", "", h)
        h = re.sub(r"^\s*[A-Z][A-Z0-9_]*\s*\([^()]*\)(?=\s*\S)", "", h)  # NAMESPACE_BEGIN(detail) struct
        h = without_template_head(h)
        if h == before:
            return h.strip()


def kind_of(header: str) -> str:
    """What a `{` at namespace or class scope opens: namespace, type, function, initializer."""
    h = normalised(header)
    words = WORD.findall(h)
    if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"] or words[:1] == ["extern"]:
        return "namespace"
    if words and words[0] in TYPE_KEYWORDS and "(" not in h:
        return "type"
    if h.count("(") > h.count(")"):
        return "expression"  # a lambda or braces inside a call or a member's initializer: f([] {...})
    if in_constructor_initializers(h) and re.search(r"[\w>]\s*$", h):
        return "initializer"  # a member's brace initializer: a_{1}
    if QUALIFIERS.search(h) or re.search(r"\)\s*:(?!:)", h) or re.search(r"\]\s*(?:mutable\s*)?$", h):
        return "function"
    return "initializer"


def functions(path: pathlib.Path):
    """(first line, last line, header) of every function body at namespace or class scope; a body
    inside an unfinished declaration (a lambda in a constructor's initializers) is measured from
    the declaration's first line, and the declaration's own body then covers it."""
    code = code_in(path, keep_directives=False)
    line_of = []
    line = 1
    for c in code:
        line_of.append(line)
        if c == "\n":
            line += 1
    scopes = []  # "namespace", "type" or "initializer" for each open brace outside functions
    header_start = 0
    i = 0
    while i < len(code):
        c = code[i]
        if c == ";" or (c == "}" and (not scopes or scopes.pop() != "initializer")):
            header_start = i + 1
        elif c == "{":
            header = code[header_start:i]
            kind = "initializer" if scopes and scopes[-1] == "initializer" else kind_of(header)
            if kind in ("function", "expression"):
                depth, j = 1, i + 1
                while j < len(code) and depth:
                    depth += {"{": 1, "}": -1}.get(code[j], 0)
                    j += 1
                stripped = header.lstrip()
                first = header_start + len(header) - len(stripped)
                labels = re.match(r"(?:\s*(?:public|protected|private)\s*:(?!:)\s*)*", stripped)
                first += labels.end()
                yield line_of[first], line_of[j - 1], " ".join(header.split())
                i = j
                if kind == "function":
                    header_start = j
                continue
            scopes.append(kind)
            if kind != "initializer":
                header_start = i + 1
        i += 1


def sources(names):
    if names:
        return [pathlib.Path(n).resolve() for n in names]
    return sorted(p for top in SCANNED for p in top.rglob("*") if p.suffix in (".cpp", ".hpp"))


def shown(path: pathlib.Path) -> str:
    return str(path.relative_to(ROOT)) if ROOT in path.parents else str(path)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", type=int, metavar="N")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    bound = args.list if args.list is not None else LIMIT + 1
    found = 0
    for path in sources(args.files):
        longest = {}  # by first line: a declaration's body covers what is nested in its header
        for first, last, header in functions(path):
            if first not in longest or last > longest[first][0]:
                longest[first] = (last, header)
        for first, (last, header) in sorted(longest.items()):
            length = last - first + 1
            if length >= bound:
                name = header[-70:] if len(header) > 70 else header
                print(f"{shown(path)}:{first}: {length} lines: {name}")
                found += 1
    if found and args.list is None:
        print(f"{found} functions over {LIMIT} lines: split them into named steps", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
