"""A board object for the facades' hostile tables: a script may put any object in a facade's `handle`,
and this one lets a table reach the facade's own code without a wire."""


class StandInBoard:
    """Takes every command and notes its name in `calls`; it reads the ints it is given, as a board
    packs them (so a freed witness handed on is seen). Downloads succeed and a readback gets no reply."""

    last_download_error = None

    def __init__(self):
        self.calls = []

    def readback(self):
        return None

    def __getattr__(self, name):
        def command(*args, **kwargs):
            for value in list(args) + list(kwargs.values()):
                if isinstance(value, int):
                    int(value)
            self.calls.append(name)

        return command
