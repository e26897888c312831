"""Logger factory of the measurement computer.

`getLogger` hands out standard `logging` loggers and answers with the pair (created, logger):
created is False when a logger of that name already had handlers.

The loggers get no handlers of their own and propagate, as a library's loggers should: their
records reach whatever the script configured (`logging.basicConfig(filename=...)`, a handler on the
root logger, ...). Without any configuration the standard library's last-resort handler writes
warnings and errors to standard error, once each.
"""
import logging

# The level a new logger starts at when the caller names none.
_DEFAULT_LEVEL = logging.WARNING


def _level(log_level):
    if log_level is None:
        return None
    if isinstance(log_level, str):
        return logging.getLevelName(log_level.upper())
    return log_level


# Names of the loggers this factory has set up; asking again for one of them is not an error.
_made: "set[str]" = set()


def getLogger(name=None, log_level=None, kwargs=None):
    """Return (created, logger) for `name`.

    `log_level` is a level name ("INFO") or number; `kwargs` is the caller's option dictionary,
    whose "log_level" is used when `log_level` is not given. created is False only when a logger
    of that name already exists with handlers that the script (not this factory) gave it.
    """
    if log_level is None and isinstance(kwargs, dict):
        log_level = kwargs.get("log_level")
    logger = logging.getLogger(name)
    if name not in _made:
        if logger.handlers:
            return False, logger
        logger.setLevel(_DEFAULT_LEVEL)
        _made.add(name)
    level = _level(log_level)
    if isinstance(level, int):
        logger.setLevel(level)
    return True, logger


_created, LOGGER = getLogger(name="src", log_level="WARNING")
