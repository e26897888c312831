import pytest

from tests.peers.device_service import DeviceService, ServiceServer


@pytest.fixture(scope="module")
def server():
    """One device service on a free loopback address at the client's default port, for the module."""
    with ServiceServer() as running:
        yield running


@pytest.fixture
def service(server):
    """The service with an empty record and no scripted replies."""
    fresh = DeviceService()
    server.service.calls.clear()
    server.service.replies.clear()
    server.service.attributes = dict(fresh.attributes)
    server.service.started = fresh.started
    yield server.service
    for reply in server.service.replies.values():
        if reply.gate is not None:
            reply.gate.set()


@pytest.fixture
def client(server, service):
    from src.sardiq import Sardiq

    return Sardiq(server.host)
