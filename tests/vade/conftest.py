import logging

import pytest


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@pytest.fixture
def log():
    """A logger to hand to an editor, and the list of messages it received."""
    logger = logging.getLogger("tests.vade.editor")
    logger.propagate = False
    logger.setLevel(logging.INFO)
    handler = _Collect()
    logger.addHandler(handler)
    yield logger, handler.messages
    logger.removeHandler(handler)

