"""A veth pair whose far end lives in a network namespace of its own, with a frame peer on that end.

The near end stays in this process's namespace, where the code under test opens it by name. Frames
sent there arrive at the far end and back on a real link that nothing else of the machine sees, each
once (on `lo` every frame is seen twice). Names carry the pid (and a counter), and `close` removes the
namespace and the pair; the pytest fixture `veth_pair` (tests/conftest.py) closes it also when a test
fails. IPv6 is off on both ends, so no neighbour discovery frames appear.

Two ways to act on the far end:
- `send(*frames)` and `received(timeout, accept)` talk to a small peer process in the namespace;
- `in_namespace(fn)` runs fn on a short thread that has entered the namespace: a socket made there
  belongs to the namespace for its whole life, so a peer can run as a thread of the test process
  (tests/peers/rawboard.py, a raw-frame board that records, answers and sends bursts).

`far_mac` may be chosen (a board's MAC); `mtu` raises the link's MTU (1500 by default) for tests with
larger frames.
"""
import ctypes
import itertools
import os
import random
import shutil
import subprocess
import sys
import threading

CLONE_NEWNET = 0x40000000

_counter = itertools.count()
_libc = ctypes.CDLL(None, use_errno=True)

_PEER = r'''
import select, socket, sys
sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
sock.bind((sys.argv[1], 0))
print("ready", flush=True)
for line in sys.stdin:
    word, _, arg = line.strip().partition(" ")
    if word == "send":
        for frame in arg.split(","):
            sock.send(bytes.fromhex(frame))
        print("sent", flush=True)
    elif word == "recv":
        ready, _, _ = select.select([sock], [], [], float(arg))
        if not ready:
            print("none", flush=True)
            continue
        data, addr = sock.recvfrom(65535)
        print("frame" if addr[2] != socket.PACKET_OUTGOING else "own", data.hex(), flush=True)
'''


def missing_reason():
    """Why veth pairs cannot be made here, or None."""
    if os.geteuid() != 0:
        return "needs root to create network namespaces and veth pairs"
    if shutil.which("ip") is None:
        return "needs the ip command (iproute2)"
    return None


def random_mac():
    """A unicast, locally administered MAC address as 6 bytes."""
    return bytes([(random.randint(0, 255) & 0xFC) | 0x02] + [random.randint(0, 255) for _ in range(5)])


def mac_text(mac):
    return ":".join("%02x" % b for b in mac)


def _link_mac(name, *prefix):
    """MAC of interface `name` as ip reports it (run after `prefix`, such as an ip netns exec): asked of
    the kernel through netlink, so it holds also where /sys shows another namespace's interfaces."""
    out = subprocess.run([*prefix, "ip", "-o", "link", "show", "dev", name], check=True, capture_output=True,
                         text=True, timeout=30).stdout.split()
    return bytes.fromhex(out[out.index("link/ether") + 1].replace(":", ""))


def _run(*args):
    subprocess.run(args, check=True, capture_output=True, timeout=30)


class VethPair:
    """`near`: interface name here; `far`: its peer inside namespace `namespace`.

    `near_mac` and `far_mac` are the two ends' addresses (6 bytes).
    """

    def __init__(self, far_mac=None, mtu=None):
        n = next(_counter)
        pid = os.getpid()
        self.namespace = "c2ns%d_%d" % (pid, n)
        self.near = ("c2a%d_%d" % (pid, n))[:15]
        self.far = ("c2b%d_%d" % (pid, n))[:15]
        self._peer = None
        _run("ip", "netns", "add", self.namespace)
        try:
            mtu_args = ("mtu", str(mtu)) if mtu else ()
            _run("ip", "link", "add", self.near, *mtu_args, "type", "veth", "peer", "name", self.far, *mtu_args,
                 "netns", self.namespace)
            if far_mac is not None:
                _run("ip", "netns", "exec", self.namespace, "ip", "link", "set", self.far, "address", mac_text(far_mac))
            _run("sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=1" % self.near)
            _run("ip", "netns", "exec", self.namespace, "sysctl", "-qw",
                 "net.ipv6.conf.%s.disable_ipv6=1" % self.far)
            _run("ip", "link", "set", self.near, "up")
            _run("ip", "netns", "exec", self.namespace, "ip", "link", "set", self.far, "up")
            self.far_mac = _link_mac(self.far, "ip", "netns", "exec", self.namespace)
            self.near_mac = _link_mac(self.near)
        except BaseException:
            self.close()
            raise

    def in_namespace(self, fn):
        """Runs fn() on a thread inside the namespace and returns its result."""
        outcome = {}

        def body():
            try:
                fd = os.open("/run/netns/" + self.namespace, os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        err = ctypes.get_errno()
                        raise OSError(err, "setns into %s: %s" % (self.namespace, os.strerror(err)))
                finally:
                    os.close(fd)
                outcome["value"] = fn()
            except BaseException as exc:  # handed to the caller's thread
                outcome["error"] = exc

        thread = threading.Thread(target=body, name="in-" + self.namespace, daemon=True)
        thread.start()
        thread.join(30)
        if "error" in outcome:
            raise outcome["error"]
        if thread.is_alive():
            raise TimeoutError("no answer from inside namespace " + self.namespace)
        return outcome.get("value")

    def _ask(self, line):
        self.listen()
        self._peer.stdin.write(line + "\n")
        self._peer.stdin.flush()
        return self._peer.stdout.readline().split()

    def listen(self):
        """Starts the far end's peer, so that `received` sees every frame from now on."""
        if self._peer is None:
            self._peer = subprocess.Popen(["ip", "netns", "exec", self.namespace, sys.executable, "-c", _PEER, self.far],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            assert self._peer.stdout.readline().strip() == "ready"

    def send(self, *frames):
        """Injects the frames on the far end, in order."""
        assert self._ask("send " + ",".join(f.hex() for f in frames)) == ["sent"]

    def received(self, timeout=2.0, accept=lambda frame: True):
        """The next frame seen on the far end that `accept` takes, or None after `timeout` seconds of none."""
        while True:
            reply = self._ask("recv %s" % timeout)
            if reply[0] == "none":
                return None
            frame = bytes.fromhex(reply[1])
            if reply[0] == "frame" and accept(frame):
                return frame

    def close(self):
        if self._peer is not None:
            self._peer.kill()
            self._peer.wait()
            self._peer.stdin.close()
            self._peer.stdout.close()
            self._peer = None
        subprocess.run(["ip", "link", "del", self.near], capture_output=True, timeout=30)
        subprocess.run(["ip", "netns", "del", self.namespace], capture_output=True, timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
