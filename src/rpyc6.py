"""Remote-object client of the measurement computer, over the `rpyc` package.

`connect(host, port, config)` opens a connection to a remote service and returns it; the service's
root object is its `root`. `config` is the connection's settings mapping (for example
`allow_public_attrs`, `allow_pickle`, `sync_request_timeout`); the mapping passed is copied, so the
caller's one is never changed by the connection. `async_` turns a remote callable into one that sends
the call and returns at once with a result object (`ready`, `expired`, `value`, `set_expiry`).
"""
import rpyc as _rpyc

async_ = _rpyc.async_
AsyncResultTimeout = _rpyc.AsyncResultTimeout


def connect(host, port, config=None, **options):
    """Connect to the service at `host`:`port` over TCP and return the connection.

    Args:
        host: host name or address of the service.
        port: TCP port of the service.
        config: the connection's settings; copied, so the mapping passed is never changed. None for none.
        **options: further options of the connection library, passed on unchanged.
    Returns:
        the connection; the service's root object is its `root`.
    Raises:
        OSError: when the service cannot be reached.
    """
    return _rpyc.connect(host, port, config=dict(config or {}), **options)
