import logging

import pytest


class RecordingLogger:
    """Collects the texts an image logs, by level."""

    def __init__(self):
        self.records = []

    def warning(self, text):
        self.records.append((logging.WARNING, text))

    def info(self, text):
        self.records.append((logging.INFO, text))

    def texts(self, level):
        return [t for lv, t in self.records if lv == level]


@pytest.fixture
def log():
    return RecordingLogger()
