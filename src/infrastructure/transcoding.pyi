"""
Integers to fixed-width bytes.

Each function is named for its contract: u (unsigned) or i (signed), the width in bytes (2, 3, 4
or 8) and LE (least significant byte first) or BE (most significant first). Each accepts what
the standard packing accepts as an integer and raises struct.error for anything else or out of
range; the 3-byte forms test the 4-byte range and keep the low 24 bits.
"""



def uto2bLE(value: int) -> bytes:
    """
    Unsigned int to 2 bytes, least significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**16 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def uto2bBE(value: int) -> bytes:
    """
    Unsigned int to 2 bytes, most significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**16 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def ito2bLE(value: int) -> bytes:
    """
    Signed int to 2 bytes of two's complement, least significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from -2**15 to 2**15 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def ito2bBE(value: int) -> bytes:
    """
    Signed int to 2 bytes of two's complement, most significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from -2**15 to 2**15 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def ito3bLE(value: int) -> bytes:
    """
    Signed int to 3 bytes of two's complement, least significant first.

    The value is taken modulo 2**24: the low 24 bits of its 32-bit form.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from -2**31 to 2**31 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def uto3bBE(value: int) -> bytes:
    """
    Unsigned int to 3 bytes, most significant first.

    The value is taken modulo 2**24: the low 24 bits of its 32-bit form.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**32 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def uto3bLE(value: int) -> bytes:
    """
    Unsigned int to 3 bytes, least significant first.

    The value is taken modulo 2**24: the low 24 bits of its 32-bit form.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**32 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def uto4bLE(value: int) -> bytes:
    """
    Unsigned int to 4 bytes, least significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**32 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def uto4bBE(value: int) -> bytes:
    """
    Unsigned int to 4 bytes, most significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**32 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def ito4bLE(value: int) -> bytes:
    """
    Signed int to 4 bytes of two's complement, least significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from -2**31 to 2**31 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """

def uto8bLE(value: int) -> bytes:
    """
    Unsigned int to 8 bytes, least significant first.

    Args:
        value: an integer (int, bool, numpy integer; anything with __index__) from 0 to 2**64 - 1.
    Returns:
        The bytes.
    Raises:
        struct.error: value is no integer or out of range.
    """
