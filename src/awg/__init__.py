"""AWG board: the board class, its command builders and the parameter-block payloads."""
from . import parameter  # noqa: F401
