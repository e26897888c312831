// src.infrastructure.hollune: libpcap as a script reaches it through the host's foreign-function
// module (ctypes): the library loaded once, its calls declared with their argument and result types,
// its records and constants.
//
// The names are ctypes objects, so a script calls the library with them exactly as with any ctypes
// binding, and the capture handler's per-frame trampoline is an instance of `pcap_handler`. They are
// made here once, through ctypes itself; the package's own capture loops link the library and do not
// go through them.
#include "bind/common/interpreter_exit.hpp"
#include "bind/common/toolkit.hpp"

#include <nanobind/nanobind.h>

#include <array>
#include <stdexcept>
#include <string>

namespace src::bind::infrastructure {

namespace {

constexpr const char* k_doc = R"(The capture library (libpcap) for scripts that call it through ctypes.

Loaded once, when the module is first imported: on Windows the library the system's search finds
for "wpcap.dll", or, when that fails (the reason is printed), the one at the fixed Npcap path
C:/Windows/System32/Npcap/wpcap.dll; elsewhere the library the system's search finds for "pcap".
A library that cannot be loaded makes the import fail with ImportError, its text the reason. The
loading rules are also callable as `_load_library(platform, search, load)`.

`libpcap` is the loaded library; `pcap_open_live`, `pcap_loop`, `pcap_breakloop`, `pcap_sendpacket`,
`pcap_close` (and on Windows `pcap_setbuff`, `pcap_setuserbuffer`) are its functions with their
argument and result types declared. `pcap_t` is the capture handle (functions take and return
POINTER(pcap_t)), `pcap_pkthdr` the header of one frame (`ts`, a `timeval`; `caplen`, the bytes
captured; `len`, the length on the wire) and `pcap_handler` the C function type of the per-frame
handler that pcap_loop calls.)";

constexpr const char* k_module_name = "src.infrastructure.hollune";
constexpr const char* k_windows_library = "wpcap.dll";
constexpr const char* k_npcap_path = "C:/Windows/System32/Npcap/wpcap.dll";
constexpr const char* k_library = "pcap";

constexpr int k_errbuf_size = 256;   // PCAP_ERRBUF_SIZE: the error buffer pcap_open_live writes into
constexpr int k_error = -1;          // PCAP_ERROR: what pcap_loop returns when the library fails
constexpr int k_error_break = -2;    // PCAP_ERROR_BREAK: what pcap_loop returns after pcap_breakloop

// One function of the library: its result and argument kinds, by the names kind() resolves
// (nullptr: no result; the argument list ends at the first nullptr).
struct Prototype {
    const char* name;
    const char* result;
    std::array<const char*, 5> arguments;
    bool windows_only;
};

constexpr Prototype k_prototypes[] = {
    {"pcap_open_live", "pcap_t_p", {"c_char_p", "c_int", "c_int", "c_int", "c_char_p"}, false},
    {"pcap_loop", "c_int", {"pcap_t_p", "c_int", "pcap_handler", "u_char_p"}, false},
    {"pcap_breakloop", nullptr, {"pcap_t_p"}, false},
    {"pcap_sendpacket", "c_int", {"pcap_t_p", "u_char_p", "c_int"}, false},
    {"pcap_close", nullptr, {"pcap_t_p"}, false},
    // The capture driver's kernel buffer and the user buffer: Windows' library only.
    {"pcap_setbuff", "c_int", {"pcap_t_p", "c_int"}, true},
    {"pcap_setuserbuffer", "c_int", {"pcap_t_p", "c_int"}, true},
};

// The records and types, made at the first import and kept for the life of the process (they are
// the module's classes). Touched only with the GIL held.
nb::handle made_records;
// What the first import loaded and declared; a repeated import hands out the same.
nb::handle made_library;
nb::handle made_functions;

nb::object record(nb::handle base, const char* name, nb::handle fields, const char* doc) {
    nb::dict body;
    body["__module__"] = k_module_name;
    body["__doc__"] = doc;
    if (fields.is_valid()) body["_fields_"] = fields;
    return type_of(base)(name, nb::make_tuple(base), body);  // the base's metaclass makes the class
}

// The module's records, types and constants, by name.
nb::dict make_records() {
    nb::module_ ctypes = nb::module_::import_("ctypes");
    nb::object structure = ctypes.attr("Structure");
    nb::object pointer = ctypes.attr("POINTER");
    nb::object c_long = ctypes.attr("c_long");
    nb::object u_char = ctypes.attr("c_ubyte");
    nb::object bpf_u_int32 = ctypes.attr("c_uint32");

    nb::list time_fields;
    time_fields.append(nb::make_tuple("tv_sec", c_long));
    time_fields.append(nb::make_tuple("tv_usec", c_long));
    nb::object timeval = record(structure, "timeval", time_fields, "A time stamp: seconds and microseconds.");

    nb::list header_fields;
    header_fields.append(nb::make_tuple("ts", timeval));
    header_fields.append(nb::make_tuple("caplen", bpf_u_int32));
    header_fields.append(nb::make_tuple("len", bpf_u_int32));
    nb::object pcap_pkthdr = record(structure, "pcap_pkthdr", header_fields,
                                    "The library's header of one captured frame: time stamp, bytes captured "
                                    "(caplen), length on the wire (len).");

    nb::object pcap_t = record(structure, "pcap_t", nb::handle(), "The library's capture handle (opaque).");
    nb::object pcap_handler = ctypes.attr("CFUNCTYPE")(nb::none(), pointer(u_char), pointer(pcap_pkthdr),
                                                       pointer(u_char));
    pcap_handler.attr("__doc__") =
        "The C function type of the per-frame handler pcap_loop calls: handler(user data, POINTER(pcap_pkthdr), "
        "frame bytes), no result.";

    nb::dict names;
    names["u_char"] = u_char;
    names["bpf_u_int32"] = bpf_u_int32;
    names["timeval"] = timeval;
    names["pcap_pkthdr"] = pcap_pkthdr;
    names["pcap_t"] = pcap_t;
    names["pcap_handler"] = pcap_handler;
    names["PCAP_ERRBUF_SIZE"] = k_errbuf_size;
    names["PCAP_ERROR"] = k_error;
    names["PCAP_ERROR_BREAK"] = k_error_break;
    return names;
}

nb::handle records() {
    if (!made_records.is_valid()) made_records = make_records().release();
    return made_records;
}

// A ctypes type by name: the records, the pointers to them (`*_p`) and ctypes' own types.
nb::object kind(const char* name) {
    nb::handle names = records();
    const std::string wanted(name);
    if (wanted == "pcap_t_p") return module_attr("ctypes", "POINTER")(names["pcap_t"]);
    if (wanted == "u_char_p") return module_attr("ctypes", "POINTER")(names["u_char"]);
    if (wanted == "pcap_handler") return names["pcap_handler"];
    return module_attr("ctypes", name);
}

bool is_windows(nb::handle platform) {
    if (!nb::isinstance<nb::str>(platform)) raise_argument_type("platform", "str", platform);
    return truth(platform.attr("startswith")("win"));
}

// An error the search or the loader raised that the fall-back answers; an interrupt goes through.
bool answered(nb::python_error& e) { return e.matches(PyExc_Exception); }

// Raises OSError "<what>: <reason>", with the error that gave the reason as its cause.
[[noreturn]] void fail_loading(nb::python_error& e, const std::string& what) {
    const std::string text = what + ": " + text_of(src::bind::error_value(e));
    nb::raise_from(e, PyExc_OSError, "%s", text.c_str());
}

// Loads the library by the platform's rules. `search` is the system's library search (a name to a
// path or None, as ctypes.util.find_library), `load` the loader (as ctypes.CDLL).
nb::object load_library(nb::handle platform, nb::handle search, nb::handle load) {
    if (is_windows(platform)) {
        std::string first_reason;
        try {
            nb::object found = search(k_windows_library);
            if (found.is_none())
                raise(PyExc_OSError, std::string(k_windows_library) + " was not found by the system's library search");
            return load(found);
        } catch (nb::python_error& e) {
            if (!answered(e)) throw;
            first_reason = text_of(src::bind::error_value(e));
            src::bind::without_unwind([&] { builtin_attr("print")(src::bind::error_value(e)); });
        }
        try {
            return load(k_npcap_path);
        } catch (nb::python_error& e) {
            if (!answered(e)) throw;
            fail_loading(e, "the capture library could not be loaded, neither through the system's search for " +
                                std::string(k_windows_library) + " (" + first_reason + ") nor from " + k_npcap_path);
        }
    }
    nb::object found;
    try {
        found = search(k_library);
    } catch (nb::python_error& e) {
        if (!answered(e)) throw;
        fail_loading(e, std::string("the capture library \"") + k_library + "\" could not be searched for");
    }
    if (found.is_none())
        raise(PyExc_OSError, std::string("the capture library \"") + k_library +
                                 "\" was not found by the system's library search (is libpcap installed?)");
    try {
        return load(found);
    } catch (nb::python_error& e) {
        if (!answered(e)) throw;
        fail_loading(e, "the capture library " + text_of(found) + " could not be loaded");
    }
}

// Declares the library's functions with their argument and result types; returns them by name.
nb::dict declare(nb::handle library, nb::handle platform) {
    const bool windows = is_windows(platform);
    nb::dict functions;
    for (const Prototype& p : k_prototypes) {
        if (p.windows_only && !windows) continue;
        nb::object function = library.attr(p.name);
        nb::list arguments;
        for (const char* argument : p.arguments)
            if (argument != nullptr) arguments.append(kind(argument));
        function.attr("argtypes") = arguments;
        function.attr("restype") = p.result ? kind(p.result) : nb::none();
        functions[p.name] = function;
    }
    return functions;
}

// What the first import loaded and declared; later imports of the module (a fresh module object
// in the same process) take the same.
void load_once() {
    if (made_functions.is_valid()) return;
    try {
        nb::object platform = module_attr("sys", "platform");
        nb::object library =
            load_library(platform, module_attr("ctypes.util", "find_library"), module_attr("ctypes", "CDLL"));
        nb::dict functions = declare(library, platform);
        made_library = library.release();
        made_functions = functions.release();
    } catch (nb::python_error& e) {
        if (!answered(e)) throw;
        // The import fails with the reason as its text (its own error would reach the script only
        // as the cause of a bare "error while initializing" ImportError).
        const std::string reason = text_of(src::bind::error_value(e));
        if (e.matches(PyExc_OSError)) throw std::runtime_error(reason);
        throw std::runtime_error("the capture library lacks what the binding declares: " +
                                 class_name(src::bind::error_value(e)) + ": " + reason);
    }
}

}  // namespace

SRC_MODULE(hollune, m) {
    m.doc() = k_doc;
    for (auto [name, value] : nb::borrow<nb::dict>(records())) m.attr(name) = value;
    load_once();
    m.attr("libpcap") = made_library;
    for (auto [name, value] : nb::borrow<nb::dict>(made_functions)) m.attr(name) = value;

    m.def("_load_library", &load_library, nb::arg("platform"), nb::arg("search"), nb::arg("load"),
          "Loads the capture library by the rules of `platform` (sys.platform), with `search` as the system's "
          "library search (ctypes.util.find_library) and `load` as the loader (ctypes.CDLL).");
    m.def("_declare", &declare, nb::arg("library"), nb::arg("platform"),
          "Declares the argument and result types of the library's functions that the capture handler uses "
          "on `platform`; returns them by name.");
}

}  // namespace src::bind::infrastructure
