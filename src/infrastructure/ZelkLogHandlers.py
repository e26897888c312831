"""Logger factory of the measurement computer.

`getLogger` hands out standard `logging` loggers with one stream handler and answers with the
pair (created, logger): created is False when a logger of that name already had handlers.
"""
import logging
import sys

_FORMAT = "%(asctime)s %(name)s %(levelname)s: %(message)s"


def _level(log_level):
    if log_level is None:
        return None
    if isinstance(log_level, str):
        return logging.getLevelName(log_level.upper())
    return log_level


# Names of the loggers this factory has set up; asking again for one of them is not an error.
_made = set()


def getLogger(name=None, log_level=None, kwargs=None):
    """Return (created, logger) for `name`.

    `log_level` is a level name ("INFO") or number; `kwargs` is the caller's option dictionary,
    whose "log_level" is used when `log_level` is not given. created is False only when a logger
    of that name already exists with handlers that this factory did not give it.
    """
    if log_level is None and isinstance(kwargs, dict):
        log_level = kwargs.get("log_level")
    logger = logging.getLogger(name)
    if name not in _made:
        if logger.handlers:
            return False, logger
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter(_FORMAT))
        logger.addHandler(handler)
        logger.propagate = False
        logger.setLevel(logging.WARNING)
        _made.add(name)
    level = _level(log_level)
    if isinstance(level, int):
        logger.setLevel(level)
    return True, logger


_created, LOGGER = getLogger(name="src", log_level="WARNING")
