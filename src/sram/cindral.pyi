"""
The MD5 digest of a whole file, which ties an SRAM data file to its JSON description.
"""

import os


def cindral(filename: str | bytes | os.PathLike) -> str:
    """
    The MD5 digest of a whole file, as 32 lower-case hexadecimal digits.

    Args:
        filename: path of the file (text, bytes or a path object).
    Returns:
        str: the 16 digest bytes in order, two lower-case hex digits each.
    Raises:
        FileNotFoundError: when the file does not exist (OSError for other file errors).
    """
