// src.infrastructure.netif: the local interface's MAC address, MAC texts to bytes, the capture
// device name of an interface, and the discovery of usable interfaces.
//
// The interface list is psutil's net_if_addrs, bound on this module when it loads and looked up
// here at call time; the running system is platform.system(), asked at call time. Commands run as
// argument vectors (never through a shell) with the GIL released.
#include "bind/common/toolkit.hpp"
#include "bind/common/net_glue.hpp"
#include "core/process/command.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <vector>

namespace nb = nanobind;
using src::bind::contains;
using src::bind::raise;

namespace {

// Answers two kinds of question about local interfaces by combining the Python-side interface
// table with the text output of system commands. Look-ups go from an interface name to its MAC
// text, from there to raw bytes or to a capture device name. Discovery matches the table against
// `getmac` on Windows, or asks `ethtool` about each name on Linux, and the dispatchers choose
// between the two by running system. Nothing is cached, so every call reads the table or runs the
// commands again. The module initialiser has to bind `net_if_addrs` before any function that reads
// the table can work.
constexpr const char* k_module = "src.infrastructure.netif";
constexpr const char* k_unknown_system = "未知系统类型";

// macOS is kept apart from `other` because QueryMAC supports it, while the discovery dispatchers
// treat both alike.
enum class System { windows, linux_os, darwin, other };

// The running system, from platform.system() asked at call time (where a test may replace it).
System running_system() {
    // Lower-casing makes the comparisons below independent of letter case: "Windows" becomes
    // "windows" and matches.
    const std::string name = src::bind::text_of(src::bind::module_attr("platform", "system")().attr("lower")());
    if (name == "windows") return System::windows;
    if (name == "linux") return System::linux_os;
    if (name == "darwin") return System::darwin;
    return System::other;
}

// The MAC separator of a system, or nothing where the system has none (the discovery functions
// know no macOS form).
std::optional<const char*> separator_of(System system, bool with_darwin) {
    // QueryMAC passes `with_darwin` as true and usable_by_getmac passes false, so macOS gives ":"
    // to the first and nothing to the second.
    switch (system) {
        case System::windows:
            return "-";
        case System::linux_os:
            return ":";
        case System::darwin:
            if (with_darwin) return ":";
            return std::nullopt;
        case System::other:
            break;
    }
    return std::nullopt;
}

// Reads the attribute back through the module's import name, so `k_module` must stay equal to the
// name the module is imported under. Replacing `net_if_addrs` on this module therefore takes
// effect at the next call.
nb::object interface_list() { return src::bind::module_attr(k_module, "net_if_addrs")(); }

// The first address of an interface that holds the separator and is 17 characters long.
nb::object mac_of(nb::handle entries, const char* separator) {
    nb::str sep(separator);
    for (nb::handle entry : entries) {
        // In psutil's address tuples index 0 is the family and index 1 the address text.
        nb::object address = entry[1];
        // Six two-digit fields and five separators make 6 * 2 + 5 = 17 characters. The separator
        // test alone would let through an IPv6 text such as "::1" where the separator is ":"; the
        // length drops it.
        if (contains(address, sep) && nb::len(address) == 17) return address;
    }
    return nb::none();
}

// --- commands

src::process::CommandOutput run(const std::vector<std::string>& argv) {
    // The check comes before the GIL is released because raising a Python exception needs it. An
    // argument handed to a program ends at its first null byte, so a longer text would otherwise
    // arrive cut short.
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte");
    // Lives until the function returns, so the command runs inside its scope; `argv` holds plain
    // C++ strings and can be read without touching Python objects.
    src::bind::ScriptWait unlocked;
    return src::process::run_command(argv);
}

// Output of a discovery command as text in the system's default encoding; a missing or failing
// command gives what it wrote, usually nothing.
nb::object command_text(const std::vector<std::string>& argv) {
    // Neither `started` nor `exit_status` is looked at, so callers see a failure only as text that
    // lacks the lines they search for. get_device_name needs the errors and calls run() itself.
    const auto result = run(argv);
    nb::bytes raw(result.output.data(), result.output.size());
    nb::object encoding = nb::module_::import_("locale").attr("getpreferredencoding")(false);
    // With "replace", bytes that do not fit the encoding become replacement characters instead of
    // raising, so one odd adapter name cannot stop the discovery.
    return raw.attr("decode")(encoding, "replace");
}

// The MAC text and transport name of each line of `getmac` that holds "Device".
struct AdapterLine {
    nb::object mac;
    nb::object transport;
};

// Must be called with the GIL held, since the returned lines own Python objects.
std::vector<AdapterLine> adapter_lines() {
    std::vector<AdapterLine> lines;
    nb::object text = command_text({"getmac"});
    nb::str device("Device");
    for (nb::handle line : text.attr("splitlines")()) {
        if (!contains(line, device)) continue;
        // Splitting at single spaces leaves empty fields where columns are padded, but after
        // strip() the first and last fields are never empty here. "AA-BB-CC-DD-EE-FF
        // \Device\Tcpip_{X}" gives the MAC at index 0 and "\Device\Tcpip_{X}" at index -1.
        nb::object fields = line.attr("strip")().attr("split")(" ");
        lines.push_back({fields[0], fields[-1]});
    }
    return lines;
}

// "\Device\Tcpip_{X}" becomes "\Device\NPF_{X}"; a text without "Tcpip" comes back unchanged.
nb::object capture_device_name(nb::handle transport) { return transport.attr("replace")("Tcpip", "NPF"); }

// --- the MAC look-ups

nb::object QueryMAC(nb::handle netif) {
    nb::object addrs = interface_list();
    for (nb::handle item : addrs.attr("items")()) {
        nb::object name = item[0];
        // Compared with Python's ==, so a `netif` that is not text, None included, matches no name
        // and ends in the None below.
        if (!name.equal(netif)) continue;
        nb::object entries = item[1];
        for (nb::handle entry : entries) {
            nb::object address = entry[1];
            // The system is asked only once an entry of the matching interface is at hand. An
            // unknown interface name therefore gives None even on an unsupported system, and the
            // SystemError needs a match with at least one entry.
            const auto separator = separator_of(running_system(), true);
            if (!separator) raise(PyExc_SystemError, k_unknown_system);
            if (contains(address, nb::str(*separator)) && nb::len(address) == 17) return address;
        }
    }
    return nb::none();
}

nb::object Mac2Byte(nb::handle mac) {
    // The parameter is an untyped handle, so this check is what turns None or a bytes object into
    // a TypeError naming the class.
    if (!nb::isinstance<nb::str>(mac)) src::bind::raise_type_error("MAC address must be text, not " + std::string(src::bind::class_name(mac)));
    nb::object joined;
    // Only one kind of separator is removed, and ":" is tried first. "aa:bb-cc" becomes "aabb-cc",
    // and the remaining "-" makes fromhex raise ValueError.
    if (contains(mac, nb::str(":")))
        joined = mac.attr("replace")(":", "");
    else if (contains(mac, nb::str("-")))
        joined = mac.attr("replace")("-", "");
    else
        raise(PyExc_ValueError, "无法识别的MAC地址格式");
    return src::bind::builtin_attr("bytes").attr("fromhex")(joined);
}

nb::object get_device_name(nb::handle mac) {
    const auto result = run({"getmac"});
    // A failed start is reported before the exit status is read, which keeps "could not run"
    // (OSError) apart from "ran and failed" (CalledProcessError).
    if (!result.started) src::bind::raise_from_errno(result.start_error, nb::str("getmac"));
    nb::bytes raw(result.output.data(), result.output.size());
    if (result.exit_status != 0) {
        nb::object failed = src::bind::module_attr("subprocess", "CalledProcessError");
        // The arguments follow CalledProcessError's order: return code, command, output. The
        // output stays as undecoded bytes.
        src::bind::raise_instance(failed(result.exit_status, nb::make_tuple("getmac"), raw));
    }
    nb::object text;
    // Decoding is strict, so a wrong encoding normally shows as an error and the next one is
    // tried. UTF-8 goes first because its strict byte patterns reject most GBK text, whereas GBK
    // accepts many UTF-8 sequences and would give wrong characters.
    for (const char* encoding : {"utf-8", "gbk", "gb2312"}) {
        try {
            text = raw.attr("decode")(encoding);
            break;
        } catch (nb::python_error& e) {
            // Errors other than a decoding failure leave at once, and the last encoding's failure
            // goes to the caller. After the loop `text` therefore always holds a decoded string.
            if (!e.matches(PyExc_UnicodeDecodeError) || std::string(encoding) == "gb2312") throw;
        }
    }
    for (nb::handle line : text.attr("splitlines")()) {
        // The match is on part of the line, so `mac` must have the separator and letter case that
        // `getmac` prints.
        if (contains(line, mac)) return capture_device_name(line.attr("strip")().attr("split")(" ")[-1]);
    }
    return nb::none();
}

// --- discovery

nb::list search_windows_devices() {
    nb::list names;
    for (const AdapterLine& line : adapter_lines()) names.append(capture_device_name(line.transport));
    // Goes through Python's print, so a redirected sys.stdout receives it as well.
    src::bind::builtin_attr("print")(names);
    return names;
}

nb::list search_linux_devices() {
    nb::list names;
    // Iterating the mapping yields its keys, the interface names; they are copied to a new list
    // that the caller may change.
    for (nb::handle name : interface_list()) names.append(name);
    return names;
}

// Interfaces whose MAC is among getmac's adapter lines, in interface-list order (`first`: stop at one).
nb::list usable_by_getmac(bool first) {
    nb::list macs;
    // Collected once ahead of the loop, so `getmac` runs a single time however many interfaces
    // there are.
    for (const AdapterLine& line : adapter_lines()) macs.append(line.mac);
    nb::list usable;
    nb::object addrs = interface_list();
    for (nb::handle item : addrs.attr("items")()) {
        const auto separator = separator_of(running_system(), false);
        // On macOS or an unknown system every interface is skipped and the result is an empty
        // list, not an error.
        if (!separator) continue;  // no MAC form on this system
        nb::object mac = mac_of(item[1], *separator);
        // MACs are compared as whole texts, so both sources must agree in separator and letter
        // case. Only the first MAC that mac_of finds for an interface counts.
        if (mac.is_none() || !contains(macs, mac)) continue;
        usable.append(item[0]);
        if (first) break;
    }
    return usable;
}

bool has_link(nb::handle name) {
    // Checked before the cast below so that a key that is not text gives a clear TypeError.
    if (!nb::isinstance<nb::str>(name)) src::bind::raise_type_error("interface name must be text");
    nb::object text = command_text({"sudo", "ethtool", nb::cast<std::string>(name)});
    // If `sudo` or `ethtool` is missing or refuses, the phrase is absent and the interface counts
    // as having no link.
    return contains(text, nb::str("Link detected: yes"));
}

// Interfaces other than "lo" for which ethtool reports a link (`first`: stop at one).
nb::list usable_by_link(bool first) {
    nb::list usable;
    for (nb::handle name : search_linux_devices()) {
        // Skipped before has_link, which starts a process for each name it is asked about.
        if (name.equal(nb::str("lo"))) continue;
        if (!has_link(name)) continue;
        usable.append(name);
        // Stopping here also saves the `ethtool` runs for the remaining names.
        if (first) break;
    }
    return usable;
}

// The explicit nb::object turns the list accessor into an owned reference and gives both branches
// one type.
nb::object first_or_none(const nb::list& names) { return nb::len(names) ? nb::object(names[0]) : nb::none(); }

// The dispatchers: the Windows or the Linux variant for the running system.

nb::object search_all_devices() {
    switch (running_system()) {
        case System::windows:
            return search_windows_devices();
        case System::linux_os:
            return search_linux_devices();
        // Only this dispatcher raises on macOS and unknown systems; the two below return None
        // there.
        default:
            raise(PyExc_SystemError, k_unknown_system);
    }
}

nb::object get_available_device() {
    switch (running_system()) {
        case System::windows:
            // Passing true ends the search at the first hit, so the list holds at most one name.
            return first_or_none(usable_by_getmac(true));
        case System::linux_os:
            return first_or_none(usable_by_link(true));
        default:
            return nb::none();
    }
}

nb::object get_all_available_devices() {
    switch (running_system()) {
        case System::windows:
            return usable_by_getmac(false);
        case System::linux_os:
            return usable_by_link(false);
        default:
            return nb::none();  // not an empty list
    }
}

}  // namespace

namespace doc {

// These raw strings end at the first closing parenthesis directly followed by a double quote, so
// the help texts must not contain that pair. Several constants share a name with the function they
// describe, which is why the bindings write the `doc::` qualifier.
constexpr const char* module = R"(The local network interfaces: MAC look-ups and the discovery of usable interfaces.

`QueryMAC`, `Mac2Byte` and `get_device_name` give the frame transports an interface's MAC address,
its bytes and (on Windows) its capture device name. The discovery functions list the interfaces,
pick one usable interface or list every usable one: on Windows an interface is usable when its
MAC is among the adapter lines that `getmac` prints, on Linux when `ethtool` (run under `sudo`)
reports a link. The interface list is psutil's `net_if_addrs`, bound on this module as
`net_if_addrs`; the system is platform.system(), asked at every call. Commands run without a shell.)";

constexpr const char* query_mac = R"(The MAC address text of a local interface, as the system reports it.

The first address of the interface that holds the system's separator ("-" on Windows, ":" on
Linux and macOS) and is 17 characters long.

Args:
    netif: the interface name, as the system's interface list keys it (case counts).
Returns:
    The MAC text (str), or None when no interface has that name or it has no MAC address.
Raises:
    SystemError: "未知系统类型" on a system other than Windows, Linux and macOS.)";

constexpr const char* mac2byte = R"(A MAC address text as bytes.

Args:
    mac: hexadecimal pairs separated by ":" or "-" (split at ":" when it holds both), either
        letter case; any number of fields.
Returns:
    One byte per hexadecimal pair (6 bytes for a 17-character text).
Raises:
    ValueError: "无法识别的MAC地址格式" when the text holds neither separator; another ValueError
        when what is left is not whole hexadecimal pairs.
    TypeError: when `mac` is not text.)";

constexpr const char* get_device_name = R"(The capture device name of the adapter with that MAC address (Windows).

Runs `getmac` and takes the first line that holds `mac`: its last field, with "Tcpip" replaced by
"NPF".

Args:
    mac: the MAC text as QueryMAC returns it.
Returns:
    The capture device name (str), or None when no line holds `mac`.
Raises:
    OSError: when `getmac` cannot be started.
    subprocess.CalledProcessError: when `getmac` ends with a failure status.
    UnicodeDecodeError: when the output is none of UTF-8, GBK and GB2312.)";

constexpr const char* search_all_devices = R"(The system's interfaces: search_windows_devices() on Windows, search_linux_devices() on Linux.

Returns:
    A list of names (str): capture device names on Windows, interface names on Linux.
Raises:
    SystemError: "未知系统类型" on any other system.)";

constexpr const char* search_windows_devices = R"(The capture device names of the adapter lines of `getmac`, in output order.

The list is also printed on standard output.

Returns:
    A list of capture device names (str); empty when `getmac` is missing or fails.)";

constexpr const char* search_linux_devices = R"(Every name of the system's interface list, in its order, loopback included.

Returns:
    A list of interface names (str).)";

constexpr const char* get_available_device = R"(One usable interface: the Windows or Linux variant for the running system.

Returns:
    An interface name (str), or None when none is usable or the system is neither.)";

constexpr const char* get_available_device_win32 = R"(The first interface whose MAC is among the adapter lines of `getmac`.

Returns:
    An interface name (str), or None.)";

constexpr const char* get_available_device_linux = R"(The first interface other than "lo" for which `sudo ethtool` reports a link.

Returns:
    An interface name (str), or None.)";

constexpr const char* get_all_available_devices = R"(Every usable interface: the Windows or Linux variant for the running system.

Returns:
    A list of interface names (str), or None (not an empty list) on any other system.)";

constexpr const char* get_all_available_devices_win32 = R"(Every interface whose MAC is among the adapter lines of `getmac`, in interface-list order.

Returns:
    A list of interface names (str).)";

constexpr const char* get_all_available_devices_linux = R"(Every interface other than "lo" for which `sudo ethtool` reports a link, in order.

Returns:
    A list of interface names (str).)";

}  // namespace doc

SRC_MODULE(netif, m) {
    m.doc() = doc::module;
    src::bind::register_net_errors();
    // Importing this module fails if psutil cannot be imported. The function is bound once, so
    // replacing psutil's own attribute later has no effect here; interface_list() reads this copy.
    m.attr("net_if_addrs") = nb::module_::import_("psutil").attr("net_if_addrs");

    // `.none()` lets None reach the function body instead of being rejected during argument
    // conversion. The nb::sig text only documents the types and enforces nothing, so any checks
    // belong in the functions.
    m.def("QueryMAC", &QueryMAC, nb::arg("netif").none(), nb::sig("def QueryMAC(netif: str) -> str | None"),
          doc::query_mac);
    m.def("Mac2Byte", &Mac2Byte, nb::arg("mac").none(), nb::sig("def Mac2Byte(mac: str) -> bytes"), doc::mac2byte);
    m.def("get_device_name", &get_device_name, nb::arg("mac").none(),
          nb::sig("def get_device_name(mac: str) -> str | None"), doc::get_device_name);

    m.def("search_all_devices", &search_all_devices, nb::sig("def search_all_devices() -> list[str]"),
          doc::search_all_devices);
    m.def("search_windows_devices", &search_windows_devices, nb::sig("def search_windows_devices() -> list[str]"),
          doc::search_windows_devices);
    m.def("search_linux_devices", &search_linux_devices, nb::sig("def search_linux_devices() -> list[str]"),
          doc::search_linux_devices);
    m.def("get_available_device", &get_available_device, nb::sig("def get_available_device() -> str | None"),
          doc::get_available_device);
    // The `_win32` and `_linux` variants skip the dispatcher and can be called on any system. This
    // one still asks for the system's MAC separator, so it gives None on macOS.
    m.def("get_available_device_win32", [] { return first_or_none(usable_by_getmac(true)); },
          nb::sig("def get_available_device_win32() -> str | None"), doc::get_available_device_win32);
    m.def("get_available_device_linux", [] { return first_or_none(usable_by_link(true)); },
          nb::sig("def get_available_device_linux() -> str | None"), doc::get_available_device_linux);
    // The dispatcher may return None, while the two variants below always return a list, as their
    // signatures show.
    m.def("get_all_available_devices", &get_all_available_devices,
          nb::sig("def get_all_available_devices() -> list[str] | None"), doc::get_all_available_devices);
    m.def("get_all_available_devices_win32", [] { return usable_by_getmac(false); },
          nb::sig("def get_all_available_devices_win32() -> list[str]"), doc::get_all_available_devices_win32);
    m.def("get_all_available_devices_linux", [] { return usable_by_link(false); },
          nb::sig("def get_all_available_devices_linux() -> list[str]"), doc::get_all_available_devices_linux);
}
