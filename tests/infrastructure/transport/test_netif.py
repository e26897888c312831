"""Interface MAC look-up, MAC texts to bytes, capture device names and interface discovery.

The interface list is replaced through the module's net_if_addrs, the running system through
platform.system, and getmac, sudo and ethtool by small scripts on PATH."""
import subprocess

import pytest

from src.infrastructure import netif

GETMAC = r"""printf '%s\r\n' \
'Physical Address    Transport Name' \
'=================== ==========================================================' \
'00-11-22-33-44-55   \Device\Tcpip_{AAAA-1111}' \
'66-77-88-99-AA-BB   \Device\Tcpip_{BBBB-2222}Tcpip' \
'N/A                 Media disconnected' \
'CC-CC-CC-CC-CC-CCDevice'"""


class TestMac2Byte:
    @pytest.mark.parametrize("text", ["00:1a:2B:3c:4D:5e", "00-1A-2b-3C-4d-5E", "00:1A:2B:3C:4D:5E"])
    def test_either_separator_either_case(self, text):
        assert netif.Mac2Byte(text) == bytes.fromhex("001a2b3c4d5e")

    def test_no_field_count_is_enforced(self):
        assert netif.Mac2Byte("aa:bb:cc") == b"\xaa\xbb\xcc"

    @pytest.mark.parametrize("text, message", [
        ("001122334455", "无法识别的MAC地址格式"),
        ("aa:bb-cc:dd:ee:ff", "non-hexadecimal"),   # the dash survives the split at ":"
        ("zz:11:22:33:44:55", "non-hexadecimal"),
        ("a:bb:cc:dd:ee:ff", "non-hexadecimal"),    # odd number of digits
    ])
    def test_refused(self, text, message):
        with pytest.raises(ValueError, match=message):
            netif.Mac2Byte(text)


class TestQueryMAC:
    def test_first_entry_of_mac_form(self, interfaces):
        interfaces({"eth0": ["192.0.2.1", "fe80::1:2:3:4%eth0", "02:00:00:00:00:01", "02:00:00:00:00:02"],
                    "eth1": ["aa:aa:aa:aa:aa:aa"]})
        assert netif.QueryMAC("eth0") == "02:00:00:00:00:01"
        assert netif.QueryMAC(netif="eth1") == "aa:aa:aa:aa:aa:aa"

    def test_first_qualifying_entry_wins_even_before_the_link_layer_one(self, interfaces):
        interfaces({"eth0": ["fe80::1:2:3:4:5:6", "02:00:00:00:00:01"]})  # 17 characters, holds ":"
        assert netif.QueryMAC("eth0") == "fe80::1:2:3:4:5:6"

    @pytest.mark.parametrize("name", ["ETH0", "eth", "nope", None])
    def test_no_such_interface(self, interfaces, name):
        interfaces({"eth0": ["02:00:00:00:00:01"]})
        assert netif.QueryMAC(name) is None

    def test_interface_with_only_ip_addresses(self, interfaces):
        interfaces({"eth0": ["192.0.2.1", "fd00::1"]})
        assert netif.QueryMAC("eth0") is None

    def test_windows_reads_dash_texts_only(self, interfaces, system):
        interfaces({"Ethernet 2": ["02:00:00:00:00:01", "02-00-00-00-00-02"]})
        system("Windows")
        assert netif.QueryMAC("Ethernet 2") == "02-00-00-00-00-02"

    def test_unknown_system(self, interfaces, system):
        interfaces({"em0": ["02:00:00:00:00:01"], "empty": []})
        system("Plan9")
        with pytest.raises(SystemError, match="未知系统类型"):
            netif.QueryMAC("em0")
        assert netif.QueryMAC("absent") is None and netif.QueryMAC("empty") is None

    def test_real_loopback(self):
        mac = netif.QueryMAC("lo")
        assert mac is None or len(netif.Mac2Byte(mac)) == 6


class TestDeviceName:
    def test_last_field_of_first_matching_line(self, commands):
        commands(getmac=GETMAC)
        assert netif.get_device_name("00-11-22-33-44-55") == r"\Device\NPF_{AAAA-1111}"
        assert netif.get_device_name("66-77-88-99-AA-BB") == r"\Device\NPF_{BBBB-2222}NPF"
        assert netif.get_device_name("Media") == "disconnected"          # no Tcpip: unchanged
        assert netif.get_device_name("66-77-88-99-aa-bb") is None        # case counts

    def test_output_in_gbk(self, commands, tmp_path):
        listing = tmp_path / "getmac.txt"
        listing.write_bytes("物理地址 00-11-22-33-44-55 网卡Tcpip_{X}\r\n".encode("gbk"))
        commands(getmac="cat " + str(listing))
        assert netif.get_device_name("00-11-22-33-44-55") == "网卡NPF_{X}"

    def test_missing_or_failing_getmac(self, commands):
        commands()
        with pytest.raises(FileNotFoundError):
            netif.get_device_name("00-11-22-33-44-55")
        commands(getmac="echo 00-11-22-33-44-55 x; exit 3")
        with pytest.raises(subprocess.CalledProcessError):
            netif.get_device_name("00-11-22-33-44-55")


class TestLinuxDiscovery:
    @pytest.fixture
    def probed(self, commands, interfaces, tmp_path):
        """ethtool reports a link for the names in LINKED and logs every probe."""
        log = tmp_path / "probes"
        commands(sudo='exec "$@"',
                 ethtool='echo "$1" >> %s\n'
                         'case " $LINKED " in *" $1 "*) echo "	Link detected: yes";; '
                         '*) echo "	Link detected: no";; esac' % log)
        interfaces({"lo": ["00:00:00:00:00:00"], "LO": [], "eth0": [], "eth 1;x": [], "eth2": []})
        return lambda: log.read_text().splitlines() if log.exists() else []

    def test_lists_every_name_loopback_included(self, interfaces):
        interfaces({"lo": [], "eth0": []})
        assert netif.search_linux_devices() == ["lo", "eth0"]
        assert netif.search_all_devices() == ["lo", "eth0"]

    def test_all_usable(self, probed, monkeypatch):
        monkeypatch.setenv("LINKED", "lo LO eth 1;x eth2")
        assert netif.get_all_available_devices() == ["LO", "eth 1;x", "eth2"]
        # "lo" is never probed; a name with a blank and a semicolon reaches ethtool as one argument
        assert probed() == ["LO", "eth0", "eth 1;x", "eth2"]

    def test_first_usable_stops_probing(self, probed, monkeypatch):
        monkeypatch.setenv("LINKED", "eth0 eth2")
        assert netif.get_available_device() == "eth0"
        assert probed() == ["LO", "eth0"]

    @pytest.mark.parametrize("scripts", [{}, {"sudo": "exit 1", "ethtool": "echo Link detected: yes"}])
    def test_no_link_when_the_probe_cannot_run(self, commands, interfaces, scripts):
        commands(**scripts)
        interfaces({"eth0": []})
        assert netif.get_all_available_devices_linux() == []
        assert netif.get_available_device_linux() is None


class TestWindowsDiscovery:
    @pytest.fixture(autouse=True)
    def windows(self, system, commands):
        system("Windows")
        commands(getmac=GETMAC)

    def test_search_prints_and_returns_capture_device_names(self, capsys):
        names = netif.search_all_devices()
        assert names == [r"\Device\NPF_{AAAA-1111}", r"\Device\NPF_{BBBB-2222}NPF", "CC-CC-CC-CC-CC-CCDevice"]
        assert capsys.readouterr().out == repr(names) + "\n"

    def test_usable_interfaces_by_exact_mac(self, interfaces):
        interfaces({"Wi-Fi": ["192.0.2.7"],                                   # IP addresses only
                    "Ethernet": ["fe80::1", "00-11-22-33-44-55"],
                    "Lower": ["66-77-88-99-aa-bb"],                           # other letter case
                    "Colon": ["66:77:88:99:AA:BB"],                           # other separator
                    "Second": ["66-77-88-99-AA-BB", "00-11-22-33-44-55"],     # first MAC only
                    "Twin": ["00-11-22-33-44-55"]})
        assert netif.get_all_available_devices() == ["Ethernet", "Second", "Twin"]
        assert netif.get_available_device() == "Ethernet"

    def test_no_adapter_lines(self, commands, interfaces, capsys):
        commands(getmac="echo nothing here")
        interfaces({"Ethernet": ["00-11-22-33-44-55"]})
        assert netif.search_windows_devices() == [] and capsys.readouterr().out == "[]\n"
        assert netif.get_available_device() is None and netif.get_all_available_devices() == []

    def test_linux_variants_find_no_link_without_sudo(self, interfaces):
        interfaces({"Ethernet": []})
        assert netif.get_all_available_devices_linux() == []


def test_windows_variants_on_linux_without_getmac(commands, interfaces):
    commands()
    interfaces({"eth0": ["02:00:00:00:00:01"]})
    assert netif.get_available_device_win32() is None and netif.get_all_available_devices_win32() == []


def test_dispatchers_on_another_system(system, interfaces):
    interfaces({"em0": []})
    system("Darwin")
    with pytest.raises(SystemError, match="未知系统类型"):
        netif.search_all_devices()
    assert netif.get_available_device() is None and netif.get_all_available_devices() is None
