#!/usr/bin/env python3
"""`satisfied.py REQUIREMENT...`: exit status 0 when this interpreter's environment has every one
installed (version within its range), else 1 with the missing ones named. Needs no network.

`satisfied.py --build-requires PYPROJECT` asks the same of the build requirements the file declares
([build-system] requires): an environment that has them can build the wheel without isolation."""
import re
import sys
from importlib.metadata import PackageNotFoundError, version

try:
    from packaging.requirements import Requirement
except ImportError:  # pip carries its own copy
    from pip._vendor.packaging.requirements import Requirement



def build_requires(pyproject):
    """The [build-system] requires list of a pyproject.toml (read without a TOML library, which Python
    3.8 lacks: the list is one array of quoted strings)."""
    with open(pyproject, encoding="utf-8") as handle:
        text = handle.read()
    section = re.search(r"^\[build-system\]$(.*?)(?=^\[)", text + "\n[", re.M | re.S)
    array = section and re.search(r"^requires\s*=\s*\[(.*?)\]", section.group(1), re.M | re.S)
    if not array:
        sys.exit("satisfied.py: %s declares no [build-system] requires" % pyproject)
    return [line for line in re.findall(r'"([^"]*)"', re.sub(r"#.*", "", array.group(1)))]


wanted = build_requires(sys.argv[2]) if sys.argv[1:2] == ["--build-requires"] else sys.argv[1:]
missing = []
for text in wanted:
    requirement = Requirement(text)
    if requirement.marker is not None and not requirement.marker.evaluate():
        continue  # a line for another interpreter
    try:
        installed = version(requirement.name)
    except PackageNotFoundError:
        missing.append(text)
        continue
    if not requirement.specifier.contains(installed, prereleases=True):
        missing.append("%s (%s installed)" % (text, installed))
if missing:
    print("not installed: " + ", ".join(missing))
sys.exit(1 if missing else 0)
