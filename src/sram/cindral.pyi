def cindral(filename: object | None) -> str:
    """MD5 digest of a whole file, as 32 lower-case hex digits."""
