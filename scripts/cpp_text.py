"""C++ source as the house checks read it: comments, raw strings, strings and character literals (not
digit separators) blanked out, and on request preprocessor lines with their continuations, so that what
they say never counts as code. The line structure is kept, so line numbers stay true."""
import pathlib
import re

_LITERALS = (r'//[^\n]*|/\*.*?\*/'
             r'|R"([^(\s]*)\(.*?\)\1"'
             r'|"(?:\\.|[^"\\\n])*"'
             r"|(?<![0-9A-Za-z_])'(?:\\.|[^'\\\n])+'")
_NOISE = re.compile(_LITERALS, re.S)
_NOISE_AND_DIRECTIVES = re.compile(_LITERALS + r'|^[ \t]*#(?:[^\n\\]|\\.)*', re.S | re.M)


def _blank(match: re.Match) -> str:
    return re.sub(r"[^\n]", " ", match.group(0))


def code_of(text: str, keep_directives: bool = True) -> str:
    """`text` with its comments and literals blanked (its preprocessor lines too, unless `keep_directives`)."""
    return (_NOISE if keep_directives else _NOISE_AND_DIRECTIVES).sub(_blank, text)


def code_in(path: pathlib.Path, keep_directives: bool = True) -> str:
    return code_of(path.read_text(encoding="utf-8"), keep_directives)
