import collections
import os
import pickle
import socket
import subprocess
import sys
import threading

import pytest

from src import sardiq
from src.sardiq import RemoteDriver, Sardiq
from tests.peers.device_service import Reply, ServiceServer
from tests.peers.hosts import free_local_port

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def bar(percent, done, rest):
    return percent + "% [" + "=" * done + ">" + "_" * rest + "]"


@pytest.fixture
def connections(monkeypatch):
    """Every connection the module opens, by its keywords (the real connection is still made)."""
    opened = []
    real = sardiq.rpyc_connect

    def spy(**keywords):
        opened.append(keywords)
        return real(**keywords)

    monkeypatch.setattr(sardiq, "rpyc_connect", spy)
    return opened


class TestConstruction:
    def test_default_port_and_printed_forms(self, server, connections):
        client = Sardiq(server.host)
        assert (client.host, client.port) == (server.host, 9904)
        assert repr(client) == "<Orvane Device [%s:9904]>" % server.host
        driver = RemoteDriver(host=server.host, port=9904)
        assert isinstance(driver, Sardiq)
        assert repr(driver) == "<Remote Device [%s:9904]>" % server.host
        settings = {"allow_public_attrs": True, "allow_pickle": True, "sync_request_timeout": 600}
        assert connections == [dict(host=server.host, port=9904, config=settings)] * 2
        assert connections[0]["config"] is not connections[1]["config"]

    def test_mode_names(self):
        for name in ("raw_mode", "avg_mode", "demodulation_mode"):
            assert getattr(Sardiq, name) == getattr(sardiq, name) == name

    @pytest.mark.parametrize("args, named", [
        (("127.0.0.1", "9904"), "port"),
        (("127.0.0.1", 9904.0), "port"),
        (("127.0.0.1", True), "port"),
        (("127.0.0.1", None), "port"),
        ((None,), "host"),
        ((b"127.0.0.1",), "host"),
    ])
    def test_type_faults_open_nothing(self, connections, args, named):
        with pytest.raises(TypeError, match=named):
            Sardiq(*args)
        assert connections == []

    def test_refused_connection_propagates(self, server):
        with pytest.raises(ConnectionRefusedError):
            RemoteDriver(server.host, free_local_port(server.host, socket.SOCK_STREAM))

    def test_connect_follows_a_changed_port_and_a_failure_keeps_the_old_connection(self, server, client):
        with ServiceServer(host=server.host, port=0) as second:
            client.port = second.port
            assert client.connect() is None
            assert repr(client) == "<Orvane Device [%s:%d]>" % (server.host, second.port)
            client.read("second")
            assert second.service.calls_of("read")[0].args == ("second",)

            conn = client.conn
            client.port = free_local_port(server.host, socket.SOCK_STREAM)
            with pytest.raises(ConnectionRefusedError):
                client.connect()
            assert client.conn is conn
            client.read("again")
            assert [c.args for c in second.service.calls_of("read")] == [("second",), ("again",)]


class TestForwarding:
    @pytest.mark.parametrize("operation", ["readback", "read", "waveform", "adcread", "adcrun", "dcread"])
    def test_arguments_and_reply_unchanged(self, client, service, operation):
        service.reply(operation, ("answer", 7))
        assert getattr(client, operation)(1, "a", 2.5, channel=3, on=True) == ("answer", 7)
        assert getattr(client, operation)() == ("answer", 7)
        assert [(c.args, c.kwargs) for c in service.calls_of(operation)] == [
            ((1, "a", 2.5), {"channel": 3, "on": True}), ((), {})]

    @pytest.mark.parametrize("operation", ["poweroff", "reboot"])
    def test_power_operations_return_none(self, client, service, operation):
        service.reply(operation, "done")
        assert getattr(client, operation)() is None
        assert service.calls_of(operation)[0][1:] == ((), {})

    def test_remote_error_reaches_the_script(self, client, service):
        service.reply("read", Reply(error=ValueError("no such register")))
        with pytest.raises(ValueError, match="no such register"):
            client.read("x")

    def test_service_attributes_read_afresh(self, client, service):
        assert client.numpy == "numpy of the service" and list(client.waveforms) == ["wave-a", "wave-b"]
        service.attributes["numpy"] = "replaced"
        service.attributes["waveforms"] = ()
        assert client.numpy == "replaced" and client.waveforms == ()
        with pytest.raises(AttributeError):
            client.numpy = 1


class TestIdelay:
    @pytest.mark.parametrize("reply, text", [
        (0, bar(" 0", 0, 50)),
        (1, bar(" 100", 50, 0)),
        (0.5, bar(" 50", 25, 25)),
        (0.25, bar(" 25", 12, 37)),
        (0.125, bar(" 12", 6, 43)),      # 12.5 goes to the even neighbour
        (0.625, bar(" 62", 31, 18)),
        (0.299, bar(" 30", 14, 35)),     # counts truncate toward zero
        (True, bar(" 100", 50, 0)),
        # outside 0..1: clamped, the text never outgrows its bar
        (1.5, bar(" 100", 50, 0)),
        (2e7, bar(" 100", 50, 0)),
        (10 ** 400, bar(" 100", 50, 0)),
        (-0.1, bar(" 0", 0, 50)),
        (-1e300, bar(" 0", 0, 50)),
    ])
    def test_progress_text(self, client, service, reply, text):
        service.reply("idelay", reply)
        assert client.idelay(name="query") == text

    @pytest.mark.parametrize("args, kwargs, is_query", [
        (("query",), {}, True),
        ((3, "query"), {"channel": 1}, True),
        ((), {"name": "query", "channel": 1}, True),
        ((), {"name": "other"}, False),
        (("Query",), {}, False),
        ((), {}, False),
    ])
    def test_what_counts_as_a_query(self, client, service, args, kwargs, is_query):
        service.reply("idelay", 0.5)
        assert client.idelay(*args, **kwargs) == (bar(" 50", 25, 25) if is_query else 0.5)
        assert service.calls_of("idelay")[0][1:] == (args, kwargs)

    def test_dict_reply_to_a_query_unchanged(self, client, service):
        service.reply("idelay", {"channel": 1, "delay": 3})
        assert dict(client.idelay("query")) == {"channel": 1, "delay": 3}

    @pytest.mark.parametrize("reply", [None, "text", "x" * 10 ** 6, [0.5] * 10 ** 5, b"0.5", 1j, float("nan"),
                                       float("inf"), float("-inf")], ids=lambda r: repr(r)[:12])
    def test_query_answered_by_no_number_fails(self, client, service, reply):
        service.reply("idelay", reply)
        with pytest.raises((TypeError, ValueError)):
            client.idelay(name="query")

    @pytest.mark.parametrize("reply", [float("nan"), float("inf"), float("-inf")])
    def test_fraction_that_is_not_finite_is_named_so(self, client, service, reply):
        # NaN is the one value unequal to itself: the test must compare values, not identities.
        service.reply("idelay", reply)
        with pytest.raises(ValueError, match="not finite"):
            client.idelay("query")


class TestWrite:
    @pytest.mark.parametrize("name, sent", [
        ("IIR", "[0.5, -1.25, 2]"),
        ("IIR_FILTER_COE", "[0.5, -1.25, 2]"),
        ("iir", [0.5, -1.25, 2]),
        ("FIR", [0.5, -1.25, 2]),
    ])
    def test_iir_values_go_as_json(self, client, service, name, sent):
        service.reply("write", "ok")
        assert client.write(name, [0.5, -1.25, 2], channel=2) == "ok"
        assert client.write(name=name, value=[0.5, -1.25, 2]) == "ok"
        assert [c[1:] for c in service.calls_of("write")] == [((name, sent), {"channel": 2}), ((name, sent), {})]

    def test_dcwrite_sends_name_and_value_unchanged(self, client, service):
        client.dcwrite("OFFSET", [0.5], channel=1)
        client.dcwrite(value=2, name="IIR")
        assert [c[1:] for c in service.calls_of("dcwrite")] == [(("OFFSET", [0.5]), {"channel": 1}),
                                                                (("IIR", 2), {})]

    @pytest.mark.parametrize("call", [
        lambda c: c.write(b"IIR", [1.0]),
        lambda c: c.write(None, 1),
        lambda c: c.dcwrite(1, 1),
        lambda c: c.adcwrite(b"mode", 1),
        lambda c: c.write("IIR", {1, 2}),             # JSON cannot express a set
        lambda c: c.write("IIR"),
        lambda c: c.write("IIR", 1, 2),
        lambda c: c.write("IIR", 1, name="FIR"),
        lambda c: c.dcwrite("a", 1, value=2),
        lambda c: c.adcwrite("a", name="b"),
        lambda c: c.adcwrite(),
    ])
    def test_faults_send_nothing(self, client, service, call):
        with pytest.raises(TypeError):
            call(client)
        assert service.calls == []

    @pytest.mark.parametrize("call, message", [
        (lambda c: c.write("IIR", 1, name="FIR"), "write() got multiple values for argument 'name'"),
        (lambda c: c.dcwrite("a", 1, value=2), "dcwrite() got multiple values for argument 'value'"),
        (lambda c: c.adcwrite("a", 1, name="b"), "adcwrite() got multiple values for argument 'name'"),
        (lambda c: c.write("IIR"), "write() missing 1 required positional argument: 'value'"),
        (lambda c: c.dcwrite(), "dcwrite() missing 2 required positional arguments: 'name' and 'value'"),
        (lambda c: c.adcwrite(channel=1), "adcwrite() missing 1 required positional argument: 'name'"),
        (lambda c: c.write("IIR", 1, 2), "write() takes 3 positional arguments but 4 were given"),
    ])
    def test_argument_faults_name_the_argument(self, client, service, call, message):
        with pytest.raises(TypeError) as raised:
            call(client)
        assert str(raised.value) == message
        assert service.calls == []


class TestRun:
    def test_jt_settings_go_as_ordered_mapping(self, client, service):
        client.run(1, 2, jt_settings=[("wave", 3), ("cycle", 1), ("end", 0)], keep=1)
        client.run(jt_settings={"b": 1, "a": 2})
        client.run(jt_settings=None)
        client.run(5)
        calls = service.calls_of("run")
        first = calls[0].kwargs["jt_settings"]
        assert type(first) is collections.OrderedDict and list(first.items()) == [("wave", 3), ("cycle", 1), ("end", 0)]
        assert calls[0].args == (1, 2) and calls[0].kwargs["keep"] == 1
        assert list(calls[1].kwargs["jt_settings"].items()) == [("b", 1), ("a", 2)]
        assert calls[2].kwargs == {"jt_settings": None}
        assert calls[3][1:] == ((5,), {})

    def test_callers_mapping_unchanged(self, client, service):
        keywords = {"jt_settings": [("a", 1)]}
        client.run(**keywords)
        assert keywords == {"jt_settings": [("a", 1)]}


class TestAdcwrite:
    def test_values_pickled_keywords_plain(self, client, service):
        assert client.adcwrite("mode") is None
        client.adcwrite("windows", [1, 2], {"f": 1.5e6}, channel=[0, 1])
        alone, full = service.calls_of("adcwrite")
        assert alone[1:] == (("mode",), {})
        assert full.args[0] == "windows" and all(type(a) is bytes for a in full.args[1:])
        assert [pickle.loads(a) for a in full.args[1:]] == [[1, 2], {"f": 1.5e6}]
        assert full.kwargs == {"channel": [0, 1]}
        client.adcwrite(name="mode", channel=2)
        assert service.calls_of("adcwrite")[2][1:] == (("mode",), {"channel": 2})

    def test_pickled_reply_decoded(self, client, service):
        service.reply("adcwrite", pickle.dumps({"iq": [1 + 2j, 0.5], "count": 3}))
        assert client.adcwrite("result") == {"iq": [1 + 2j, 0.5], "count": 3}

    def test_unpicklable_value_sends_nothing(self, client, service):
        with pytest.raises((pickle.PicklingError, AttributeError, TypeError)):
            client.adcwrite("mode", 1, lambda: 0)
        assert service.calls == []


class TestRestart:
    def test_returns_at_once_while_the_service_holds_it(self, client, service):
        gate = threading.Event()
        service.reply("restart_service", Reply(value="restarted", gate=gate, gate_timeout=3600))
        assert client.restart_service() is None  # had it waited for the service, the test's time-out would end it
        assert service.started["restart_service"].wait(10) and not gate.is_set()
        # The script goes on using the connection; the service answers once the restart is done.
        threading.Timer(0.3, gate.set).start()
        service.reply("read", "after")
        assert client.read(1) == "after"
        assert [c.operation for c in service.calls] == ["restart_service", "read"]

    def test_remote_failure_stays_on_the_restart_thread(self, client, service, monkeypatch):
        failures = []
        seen = threading.Event()

        def hook(args):
            failures.append((args.exc_type, str(args.exc_value), args.thread.daemon))
            seen.set()

        monkeypatch.setattr(threading, "excepthook", hook)
        service.reply("restart_service", Reply(error=ValueError("restart failed"), delay=0.2))
        assert client.restart_service() is None
        assert seen.wait(10)
        assert issubclass(failures[0][0], ValueError) and "restart failed" in failures[0][1] and failures[0][2] is True

    def test_broken_connection_raises_on_the_callers_thread(self, client):
        client.conn.____conn__.close()
        with pytest.raises(EOFError):
            client.restart_service()

    def test_pending_restart_does_not_hold_up_exit(self, server, service):
        service.reply("restart_service", Reply(gate=threading.Event(), gate_timeout=3600))
        code = ("import sys\n"
                "from src.sardiq import Sardiq\n"
                "client = Sardiq(sys.argv[1])\n"
                "client.restart_service()\n"
                "print(True, flush=True)\n")
        # Held up by the pending restart, the script would outlast its time-out.
        done = subprocess.run([sys.executable, "-c", code, server.host], cwd=ROOT, capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PYTHONPATH=ROOT))
        assert done.returncode == 0, done.stderr
        assert done.stdout.split() == ["True"] and done.stderr == ""
        assert service.started["restart_service"].is_set()
