"""A veth pair whose far end lives in a network namespace of its own, with a frame peer on that end.

The near end stays in this process's namespace, where the code under test opens it by name. The far
end carries a peer process that injects the frames a test gives it and reports the frames it sees.
Names carry the pid (and a counter), and `close` (a finalizer) removes the namespace, which takes
the pair with it. IPv6 is off on both ends, so no neighbour discovery frames appear.
"""
import itertools
import os
import shutil
import subprocess
import sys

_counter = itertools.count()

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


def _run(*args):
    subprocess.run(args, check=True, capture_output=True, timeout=30)


class VethPair:
    """`near`: interface name here; `far`: its peer inside namespace `namespace`."""

    def __init__(self):
        n = next(_counter)
        pid = os.getpid()
        self.namespace = "c2ns%d_%d" % (pid, n)
        self.near = ("c2a%d_%d" % (pid, n))[:15]
        self.far = ("c2b%d_%d" % (pid, n))[:15]
        self._peer = None
        _run("ip", "netns", "add", self.namespace)
        try:
            _run("ip", "link", "add", self.near, "type", "veth", "peer", "name", self.far, "netns", self.namespace)
            _run("sysctl", "-qw", "net.ipv6.conf.%s.disable_ipv6=1" % self.near)
            _run("ip", "netns", "exec", self.namespace, "sysctl", "-qw",
                 "net.ipv6.conf.%s.disable_ipv6=1" % self.far)
            _run("ip", "link", "set", self.near, "up")
            _run("ip", "netns", "exec", self.namespace, "ip", "link", "set", self.far, "up")
            self.far_mac = bytes.fromhex(self._far_mac_text().replace(":", ""))
        except BaseException:
            self.close()
            raise

    def _far_mac_text(self):
        out = subprocess.run(["ip", "netns", "exec", self.namespace, "cat", "/sys/class/net/%s/address" % self.far],
                             check=True, capture_output=True, text=True, timeout=30)
        return out.stdout.strip()

    def _ask(self, line):
        if self._peer is None:
            self._peer = subprocess.Popen(["ip", "netns", "exec", self.namespace, sys.executable, "-c", _PEER, self.far],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            assert self._peer.stdout.readline().strip() == "ready"
        self._peer.stdin.write(line + "\n")
        self._peer.stdin.flush()
        return self._peer.stdout.readline().split()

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
