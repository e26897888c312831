"""What the VADE tests share: the board name they configure and a transport that fails on purpose."""

HOST = "VADE-T"


class FailingSends:
    """Stands in front of a board's transport and breaks the sends numbered in `broken` (from 0)."""

    def __init__(self, inner, broken=(0,)):
        self.inner, self.broken, self.count = inner, set(broken), 0

    def send(self, payload, *args, **kwargs):
        number, self.count = self.count, self.count + 1
        if number in self.broken:
            raise OSError("link down")
        return self.inner.send(payload, *args, **kwargs)

    def __getattr__(self, name):
        return getattr(self.inner, name)
