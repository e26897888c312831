"""Waveform objects."""
from .waver import Waver  # noqa: F401
from .sevrin import Sevrin, SevrinFormular  # noqa: F401
from .lorrim import Lorrim  # noqa: F401
from .fandrow import Fandrow  # noqa: F401
from .plimsk import Plimsk  # noqa: F401
