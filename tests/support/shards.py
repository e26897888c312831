"""A pytest plugin for one shard of a parallel run (scripts/run_tests.py starts the shards).

Every shard collects the whole suite, then claims groups of tests one at a time from a directory the
shards share (the first to create a group's claim runs it), so the groups are spread over the shards
as they finish. A group is a test class, or the functions of a file outside classes: the tests of one
group run in order in one process (a module fixture is made again in each shard that runs a part of
its file). Groups named in the order file (slowest first, from an earlier run) are claimed first.
The shard writes what it ran and the test it is in, so the runner can name the test a crash ended.

Environment: SRC_TEST_CLAIMS (the shared directory), SRC_TEST_SHARD (this shard's name),
SRC_TEST_ORDER (optional: a JSON list of groups, slowest first).
"""
import collections
import json
import os
import time

import pytest


def _settings():
    claims = os.environ.get("SRC_TEST_CLAIMS")
    return (claims, os.environ.get("SRC_TEST_SHARD", str(os.getpid()))) if claims else (None, None)


def _group_of(item):
    path = item.nodeid.split("::", 1)[0]
    return path if item.cls is None else "%s::%s" % (path, item.cls.__name__)


def _ordered_groups(items):
    groups = collections.OrderedDict()
    for item in items:
        groups.setdefault(_group_of(item), []).append(item)
    order = os.environ.get("SRC_TEST_ORDER")
    rank = {}
    if order and os.path.exists(order):
        with open(order) as f:
            rank = {group: number for number, group in enumerate(json.load(f))}
    # Known groups slowest first; groups no earlier run timed (new ones) before them, largest first.
    return sorted(groups.items(), key=lambda entry: (rank.get(entry[0], -1), -len(entry[1])))


def _claim(claims, group):
    try:
        os.close(os.open(os.path.join(claims, group.replace("/", "%")), os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        return True
    except FileExistsError:
        return False


class _Shard:
    def __init__(self, claims, name):
        self.claims, self.name = claims, name
        self.spent = {}          # group -> seconds spent in it
        self.collected = []

    def _write(self, suffix, text):
        path = os.path.join(self.claims, "%s.%s" % (self.name, suffix))
        with open(path + ".part", "w") as f:
            f.write(text)
        os.replace(path + ".part", path)

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtestloop(self, session):
        if session.testsfailed and not session.config.option.continue_on_collection_errors:
            raise session.Interrupted("%d error%s during collection"
                                      % (session.testsfailed, "s" if session.testsfailed != 1 else ""))
        if session.config.option.collectonly:
            return True
        groups = _ordered_groups(session.items)
        self.collected = [group for group, _ in groups]
        pending = iter(groups)

        def next_group():
            for group, items in pending:
                if _claim(self.claims, group):
                    return group, items
            return None, []

        group, current = next_group()
        while current:
            started = time.monotonic()
            following_group, following = None, []
            for index, item in enumerate(current):
                if index + 1 < len(current):
                    nextitem = current[index + 1]
                else:
                    following_group, following = next_group()
                    nextitem = following[0] if following else None
                self._write("current", item.nodeid)
                item.config.hook.pytest_runtest_protocol(item=item, nextitem=nextitem)
                if session.shouldfail:
                    raise session.Failed(session.shouldfail)
                if session.shouldstop:
                    raise session.Interrupted(session.shouldstop)
            self.spent[group] = self.spent.get(group, 0.0) + time.monotonic() - started
            group, current = following_group, following
        return True

    def pytest_sessionfinish(self, session):
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        stats = {key: len(value) for key, value in (reporter.stats.items() if reporter else ()) if key}
        self._write("result", json.dumps({"collected": self.collected, "spent": self.spent, "stats": stats}))


def pytest_configure(config):
    claims, name = _settings()
    if claims:
        config.pluginmanager.register(_Shard(claims, name), "src-test-shard")
