"""Configuration of the measurement set-up: firmware generation, local interface and boards.

The table starts empty (generation "v3", largest jump-table index 255). It is loaded from the JSON
file named by the environment variable SRC_BOARD_CONFIG when this module is first imported, and a
script or a test may replace it with `load` or `configure`. The file format is described in the
README.
"""
import copy
import json
import os

ENV_VAR = "SRC_BOARD_CONFIG"

_DEFAULTS = {
    "version": "v3",
    "max_jt_index": 255,
    "netif": None,
    "netif_ip": None,
    "boards": {},
    "transparent": {},
}

_table = copy.deepcopy(_DEFAULTS)


def _normalise_mac(mac):
    return mac.replace("-", ":").lower() if isinstance(mac, str) else mac


def configure(table=None, **changes):
    """Replace the whole table, change some of its top-level keys, or both.

    `configure(table)` makes `table` the whole table: a key it leaves out takes its default below, not
    its value from before. `configure(key=value, ...)` keeps the current table and replaces only the
    keys given (a whole key: `boards=...` replaces every board). Both together: `table`, then the
    keywords over it. Everything is deep-copied in, so later changes to the caller's objects do not
    reach the table. Nothing is checked here: a board checks each value it reads before it sends
    anything, and a value it cannot use raises ValueError naming the key, the value and its unit.

    Top-level keys, each with its default:
        version: firmware generation of the whole set-up, text "v3" ... "v9" (default "v3"); the
            board classes pick their packet layouts and transports by it and refuse any other value.
        max_jt_index: largest jump-table index of the sequencers, 255 or 2047 (default 255).
        netif: name of the local interface that faces the boards (default None).
        netif_ip: IPv4 address of that interface, text (default None); needed by the boards on
            the UDP transport (socket type "kavrel", every "v9" board) but on "v7", whose boards
            read their own netif_ip, unless the board is given the netif_ip option.
        merrow_authkey: the RPC transport's key for its queue-manager service, text or bytes, used
            when the environment variable SRC_MERROW_AUTHKEY is unset or empty (default: absent,
            None).
        boards: board name -> that board's settings, a dict (default {}, no board). A board that is
            not here makes every per-board query raise ValueError "无法识别的设备名：" + the name.
            Each key of a board's settings answers None when absent:
                channels: channel count (int); absent or 0: 8 on "v5", 4 on other generations.
                samplerate: samples per second, at least 1e6; absent or 0: 6.08e9 on "v5", 2e9
                    on other generations. A "v5" ADC board takes it / 1e9 as its sampling_rate
                    in GS/s and needs the key (0 keeps the constructor's sampling_rate).
                period: the ADC clock period in ns, at least 0.1 (4.0 for a 250-MHz clock), read
                    by "v5" ADC boards only (Prennik). Such a board without it raises ValueError
                    naming boards.<name>.period at its first call that needs the period. An AWG
                    board's fabric clock period follows from its samplerate instead.
                delay: board delay in clock periods (kept by the board, read by nothing else).
                socket_type: "kavrel" (UDP), "merrow" (RPC) or another value (capture).
                mac: board MAC address, ":" or "-" separated; needed by the boards reached by it
                    (socket type "merrow", any socket type but "kavrel", every "v9" board).
                ip: board IPv4 address, text.
                port: local UDP port for the board's replies.
                netif: the local interface facing this board (capture transport; when absent the
                    top-level netif).
                netif_ip: the IPv4 address of that interface (read by "v7" UDP boards in place of
                    the top-level netif_ip).
        transparent: board MAC -> MAC of the relay in front of that board (default {}, no relay): a
            mapping or a list of (board MAC, relay MAC) pairs; a false value (None, 0, "", []) means
            no relay. The board MACs are stored in lower case with ":" separators, so any case and
            "-" match.
    Other keys are kept and not read.

    Args:
        table: a mapping in the configuration file's format (see the README), or None to keep the
            current table.
        **changes: top-level keys to set, each replacing that key whole.
    Raises:
        TypeError: `table` or a true `transparent` that dict() cannot take: not iterable (a
            number); an iterable whose items are not sequences (configure([1, 2])).
        ValueError: `table` or a true `transparent` that is an iterable of sequences of other than
            two items (a text among them: its items are one-character texts).
    """
    global _table
    new = copy.deepcopy(_DEFAULTS)
    if table is not None:
        new.update(copy.deepcopy(dict(table)))
    else:
        new.update(copy.deepcopy(_table))
    new.update(copy.deepcopy(changes))
    new["transparent"] = {_normalise_mac(k): v for k, v in dict(new.get("transparent") or {}).items()}
    _table = new


def load(path):
    """Load the table from a JSON file."""
    with open(path, "r", encoding="utf-8") as f:
        configure(json.load(f))


def reset():
    """Back to the empty table."""
    configure(_DEFAULTS)


def table():
    """A copy of the current table."""
    return copy.deepcopy(_table)


def _board(host):
    try:
        return _table["boards"][host]
    except (KeyError, TypeError):
        raise ValueError("无法识别的设备名：" + str(host)) from None


def QueryOrvaneVersion():
    """The boards' firmware generation ("v3" unless the table says otherwise)."""
    return _table["version"]


def QueryOrvaneMaxJTIndex():
    """The largest jump-table index the sequencers take: 255 (the default) or 2047."""
    return _table["max_jt_index"]


def GetNetif():
    """The name of the local network interface that faces the boards, or None."""
    return _table["netif"]


def GetNetifIP():
    """The IPv4 address of the local interface that faces the boards, or None."""
    return _table["netif_ip"]


def QueryMerrowAuthKey():
    """The RPC transport's key for its queue-manager service, or None (SRC_MERROW_AUTHKEY comes first)."""
    return _table.get("merrow_authkey")


def QueryHostChannels(host):
    """The channel count of board `host`, or None. ValueError for a board the table does not know."""
    return _board(host).get("channels")


def QueryHostSamplerate(host):
    """The sample rate of board `host` in samples per second, or None. ValueError for an unknown board."""
    return _board(host).get("samplerate")


def QueryHostPeriod(host):
    """The ADC clock period of board `host` in ns, or None. ValueError for an unknown board."""
    return _board(host).get("period")


def QueryHostDelay(host):
    """The delay of board `host` in clock periods, or None. ValueError for an unknown board."""
    return _board(host).get("delay")


def QueryHostSocketType(host):
    """How board `host` is reached, or None: "kavrel" (UDP), "merrow" (RPC) or another value (capture).

    ValueError for a board the table does not know.
    """
    return _board(host).get("socket_type")


def QueryHostMac(host):
    """The MAC address of board `host`, or None. ValueError for an unknown board."""
    return _board(host).get("mac")


def QueryHostIp(host):
    """The IPv4 address of board `host`, or None. ValueError for an unknown board."""
    return _board(host).get("ip")


def QueryHostPort(host):
    """The local UDP port for the replies of board `host`, or None. ValueError for an unknown board."""
    return _board(host).get("port")


def QueryHostNetIface(host):
    """The local interface that reaches board `host`, or None. ValueError for an unknown board."""
    return _board(host).get("netif")


def QueryHostNetIfaceIP(host):
    """The IPv4 address of the local interface that reaches board `host`, or None. ValueError for an unknown board."""
    return _board(host).get("netif_ip")


def QueryTransparent(mac):
    """The relay MAC in front of the board with MAC `mac` (any case, ":" or "-"), or None."""
    return _table["transparent"].get(_normalise_mac(mac))


if os.environ.get(ENV_VAR):
    load(os.environ[ENV_VAR])
