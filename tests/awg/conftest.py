import logging

import pytest


@pytest.fixture
def logger():
    """A logger handed to a builder through its `logger` option."""
    return logging.getLogger("tests.awg.builder")


@pytest.fixture
def prefill():
    """Puts recognisable bytes into a builder's payload and returns a copy of them, so a test can
    show that a refused call leaves the payload exactly as it was."""
    def fill(builder, value=0x5A):
        for i in range(len(builder.payload)):
            builder.payload[i] = value
        return bytes(builder.payload)
    return fill
