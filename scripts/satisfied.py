#!/usr/bin/env python3
"""`satisfied.py REQUIREMENT...`: exit status 0 when this interpreter's environment has every one
installed (version within its range), else 1 with the missing ones named. Needs no network."""
import sys
from importlib.metadata import PackageNotFoundError, version

try:
    from packaging.requirements import Requirement
except ImportError:  # pip carries its own copy
    from pip._vendor.packaging.requirements import Requirement

missing = []
for text in sys.argv[1:]:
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
