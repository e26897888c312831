"""
The local network interfaces: MAC look-ups and the discovery of usable interfaces.

`QueryMAC`, `Mac2Byte` and `get_device_name` give the frame transports an interface's MAC address,
its bytes and (on Windows) its capture device name. The discovery functions list the interfaces,
pick one usable interface or list every usable one: on Windows an interface is usable when its
MAC is among the adapter lines that `getmac` prints, on Linux when `ethtool` (run under `sudo`)
reports a link. The interface list is psutil's `net_if_addrs`, bound on this module as
`net_if_addrs`; the system is platform.system(), asked at every call. Commands run without a shell.
"""



def QueryMAC(netif: str) -> str | None:
    """
    The MAC address text of a local interface, as the system reports it.

    The first address of the interface that holds the system's separator ("-" on Windows, ":" on
    Linux and macOS) and is 17 characters long.

    Args:
        netif: the interface name, as the system's interface list keys it (case counts).
    Returns:
        The MAC text (str), or None when no interface has that name or it has no MAC address.
    Raises:
        SystemError: "未知系统类型" on a system other than Windows, Linux and macOS.
    """

def Mac2Byte(mac: str) -> bytes:
    """
    A MAC address text as bytes.

    Args:
        mac: hexadecimal pairs separated by ":" or "-" (split at ":" when it holds both), either
            letter case; any number of fields.
    Returns:
        One byte per hexadecimal pair (6 bytes for a 17-character text).
    Raises:
        ValueError: "无法识别的MAC地址格式" when the text holds neither separator; another ValueError
            when what is left is not whole hexadecimal pairs.
        TypeError: when `mac` is not text.
    """

def get_device_name(mac: str) -> str | None:
    """
    The capture device name of the adapter with that MAC address (Windows).

    Runs `getmac` and takes the first line that holds `mac`: its last field, with "Tcpip" replaced by
    "NPF".

    Args:
        mac: the MAC text as QueryMAC returns it.
    Returns:
        The capture device name (str), or None when no line holds `mac`.
    Raises:
        OSError: when `getmac` cannot be started.
        subprocess.CalledProcessError: when `getmac` ends with a failure status.
        UnicodeDecodeError: when the output is none of UTF-8, GBK and GB2312.
    """

def search_all_devices() -> list[str]:
    """
    The system's interfaces: search_windows_devices() on Windows, search_linux_devices() on Linux.

    Returns:
        A list of names (str): capture device names on Windows, interface names on Linux.
    Raises:
        SystemError: "未知系统类型" on any other system.
    """

def search_windows_devices() -> list[str]:
    """
    The capture device names of the adapter lines of `getmac`, in output order.

    The list is also printed on standard output.

    Returns:
        A list of capture device names (str); empty when `getmac` is missing or fails.
    """

def search_linux_devices() -> list[str]:
    """
    Every name of the system's interface list, in its order, loopback included.

    Returns:
        A list of interface names (str).
    """

def get_available_device() -> str | None:
    """
    One usable interface: the Windows or Linux variant for the running system.

    Returns:
        An interface name (str), or None when none is usable or the system is neither.
    """

def get_available_device_win32() -> str | None:
    """
    The first interface whose MAC is among the adapter lines of `getmac`.

    Returns:
        An interface name (str), or None.
    """

def get_available_device_linux() -> str | None:
    """
    The first interface other than "lo" for which `sudo ethtool` reports a link.

    Returns:
        An interface name (str), or None.
    """

def get_all_available_devices() -> list[str] | None:
    """
    Every usable interface: the Windows or Linux variant for the running system.

    Returns:
        A list of interface names (str), or None (not an empty list) on any other system.
    """

def get_all_available_devices_win32() -> list[str]:
    """
    Every interface whose MAC is among the adapter lines of `getmac`, in interface-list order.

    Returns:
        A list of interface names (str).
    """

def get_all_available_devices_linux() -> list[str]:
    """
    Every interface other than "lo" for which `sudo ethtool` reports a link, in order.

    Returns:
        A list of interface names (str).
    """
