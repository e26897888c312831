// src.sardiq: the remote client. A `Sardiq` holds the root object of one connection to the
// instrument service on another host and forwards AWG, ADC and DC operations to it, each as one
// remote call on the caller's thread, with at most one encoding step on the way out and one decoding
// or formatting step on the way back. Only the service restart runs on a thread of its own.
#include "bind/common/gc.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/common/module.hpp"
#include "bind/common/plain_pickle.hpp"
#include "bind/common/toolkit.hpp"
#include "core/parallel/fork.hpp"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace src::bind::remote {

using namespace nb::literals;

namespace {

// The module's own attributes are read at call time, module_attr(k_module, name), as a module's
// globals are: a script may replace them on the module.
constexpr const char* k_module = "src.sardiq";
constexpr long k_default_port = 9904;
constexpr long k_sync_request_timeout = 600;  // seconds a remote call may take
constexpr auto k_restart_poll = std::chrono::milliseconds(50);
constexpr auto k_restart_stop_wait = std::chrono::seconds(5);

constexpr const char* k_module_doc =
    "Remote client: forwards AWG, ADC and DC operations, service restart, reboot and power-off to the "
    "instrument service on another host.\n\n"
    "What the connection trusts: it is opened with allow_public_attrs and allow_pickle, which the "
    "service relies on, so the service may read, call and change the public attributes of every object "
    "a script passes to it, and may ask for pickled copies of them. Pass the service plain values "
    "only. Replies of adcwrite are decoded as plain data (None, numbers, text, byte strings, lists, "
    "tuples, dicts, numeric numpy arrays); a reply that names any other class is refused.";

nb::dict connection_settings() {
    nb::dict settings;
    settings["allow_public_attrs"] = true;
    settings["allow_pickle"] = true;
    settings["sync_request_timeout"] = k_sync_request_timeout;
    return settings;
}

nb::object open_root(nb::handle host, nb::handle port) {
    nb::object connection =
        module_attr(k_module, "rpyc_connect")("host"_a = host, "port"_a = port, "config"_a = connection_settings());
    return connection.attr("root");
}

struct Sardiq {
    ScriptSlot host;
    ScriptSlot port;
    ScriptSlot conn;

    template <class F>
    void for_each_object(F&& f) {
        f(host);
        f(port);
        f(conn);
    }
};

struct RemoteDriver : Sardiq {};

template <class Client>
void construct(Client* self, nb::handle host, nb::handle port) {
    require_exact_str(host, "host");
    require_exact_int(port, "port");
    nb::object root = open_root(host, port);
    new (self) Client();
    self->host = nb::borrow(host);
    self->port = nb::borrow(port);
    self->conn = std::move(root);
}

nb::str printed(const Sardiq& self, const char* prefix) {
    const std::string text = prefix + text_of(self.host.get()) + ":" + text_of(self.port.get()) + "]>";
    return nb::str(text.data(), text.size());
}

void connect(Sardiq& self) {
    nb::object root = open_root(self.host.get(), self.port.get());
    self.conn = std::move(root);  // only a connection whose root was read replaces the old one
}

// The host's argument handling of `def <function>(self, <names>..., [*more,] **keywords)` for an
// operation bound over (*args, **kwargs), so that a missing, repeated or surplus argument says which
// one, as the host says it: the named values by position or keyword, the surplus positionals (only
// with `variadic`), and a fresh dict of the other keywords.
struct Arguments {
    std::vector<nb::object> named;
    nb::tuple more;
    nb::dict keywords;
};

Arguments take_arguments(const char* function, std::initializer_list<const char*> names, bool variadic,
                         const nb::tuple& args, const nb::dict& kwargs) {
    const std::string called = std::string(function) + "()";
    const std::size_t given = args.size();
    Arguments taken;
    taken.keywords = dict_copy(kwargs);
    std::size_t slot = 0;
    std::vector<const char*> missing;
    for (const char* name : names) {
        const bool by_keyword = taken.keywords.contains(name);
        if (slot < given) {
            if (by_keyword) raise_type_error(called + " got multiple values for argument '" + name + "'");
            taken.named.push_back(nb::borrow(args[slot]));
        } else if (by_keyword) {
            taken.named.push_back(taken.keywords.attr("pop")(name));
        } else {
            missing.push_back(name);
        }
        ++slot;
    }
    if (given > names.size() && !variadic)
        raise_type_error(called + " takes " + std::to_string(names.size() + 1) +
                                    " positional arguments but " + std::to_string(given + 1) + " were given");
    if (!missing.empty()) {
        std::string listed = "'" + std::string(missing[0]) + "'";
        if (missing.size() == 2) listed += " and '" + std::string(missing[1]) + "'";
        raise_type_error(called + " missing " + std::to_string(missing.size()) + " required positional " +
                                    (missing.size() == 1 ? "argument: " : "arguments: ") + listed);
    }
    nb::list more;
    for (std::size_t i = std::min(given, names.size()); i < given; ++i) more.append(args[i]);
    taken.more = nb::tuple(more);
    return taken;
}

nb::object forward(const Sardiq& self, const char* operation, const nb::tuple& args, const nb::dict& kwargs) {
    return call_with(self.conn.get().attr(operation), args, dict_copy(kwargs));
}

// ---- the service restart, on a thread of its own -------------------------------------------

// Restart calls still waiting for their reply. At interpreter exit the package's exit hook stops
// them (the remote call goes on at the service), so a pending restart never holds up the end of a
// script.
class RestartWaits final : public ExitStoppable {
public:
    explicit RestartWaits(Key key) : ExitStoppable(key) {}
    void stop_at_exit(ExitBudget& budget) noexcept override {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = budget.until(Clock::now() + k_restart_stop_wait);
        for (;;) {
            const Clock::time_point slice = std::min<Clock::time_point>(until, Clock::now() + ExitBudget::k_look);
            if (stop_until(slice) || slice >= until || budget.spent()) return;
        }
    }
    void enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++waiting_;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        --waiting_;
        changed_.notify_all();
    }
    // Waits up to `period`; true once the waits are stopped. Called without the GIL.
    bool stopped_within(std::chrono::milliseconds period) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, period, [this] { return stopping_; });
    }
    // Stops every wait and lets them end, until `until` at most; true once none is left. Called with
    // the GIL, which it lets go of meanwhile (the waiting threads take it on their way out).
    bool stop_until(std::chrono::steady_clock::time_point until) {
        src::bind::ScriptWait unlocked;
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
        return changed_.wait_until(lock, until, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    src::parallel::Condition changed_;
    int waiting_ = 0;
    bool stopping_ = false;
};

// Shared with every restart thread, so a thread that outlives the module's statics still finds it.
// Never destroyed: a forked child would otherwise destroy a condition that its parent's restart
// threads wait on, which waits for them for ever.
std::shared_ptr<RestartWaits> restart_waits() {
    static const auto* waits = new std::shared_ptr<RestartWaits>(make_exit_stoppable<RestartWaits>());
    return *waits;
}

// At exit, the connection of a restart still waiting is shut without the closing handshake: the
// handshake would wait for the service, which answers nothing on that connection before the restart
// is done. A connection already gone needs nothing.
void abandon_connection(nb::handle remote) {
    try {
        nb::object descriptor = remote.attr("____conn__").attr("fileno")();
        nb::module_ socket = nb::module_::import_("socket");
        nb::object duplicate = socket.attr("socket")("fileno"_a = nb::module_::import_("os").attr("dup")(descriptor));
        duplicate.attr("shutdown")(socket.attr("SHUT_RDWR"));
        duplicate.attr("close")();
    } catch (const nb::python_error&) {
    }
}

// The restart thread: sends the call, then serves the connection until the reply or the time-out
// arrives, or the interpreter exits. The reply is dropped; a remote failure ends this thread.
//
// At exit a daemon thread that asks for the GIL is ended where it stands, which a C++ frame cannot
// survive: so the thread leaves this function before the exit hook lets the interpreter go on, and
// holds no Python object here whose release could run Python code after that (the remote operation
// comes as an argument, released by the thread's own Python frame).
void await_restart(nb::handle remote_restart) {
    const AwaitedAtExit awaited;  // the exit hook stops this wait and waits for the thread to leave
    const std::shared_ptr<RestartWaits> waits = restart_waits();
    waits->enter();
    struct Leave {
        RestartWaits& waits;
        ~Leave() { waits.leave(); }
    } leave{*waits};  // destroyed last, after every Python object of this frame

    nb::object asynchronous = module_attr(k_module, "_rpyc_async")(remote_restart);
    nb::object result = asynchronous();
    result.attr("set_expiry")(k_sync_request_timeout);
    while (!truth(result.attr("ready")) && !truth(result.attr("expired"))) {
        bool stopped = false;
        {
            src::bind::ScriptWait unlocked;
            stopped = waits->stopped_within(k_restart_poll);
        }
        if (stopped) {
            abandon_connection(remote_restart);
            return;
        }
    }
    // Reading the value raises the remote error or the time-out, here on this thread.
    nb::object value = result.attr("value");
}

void restart_service(const Sardiq& self) {
    nb::object remote_restart = self.conn.get().attr("restart_service");  // on the caller's thread
    nb::object work = nb::cpp_function(&await_restart, nb::name("restart_service"));
    nb::object thread = module_attr(k_module, "threading")
                            .attr("Thread")("target"_a = work, "args"_a = nb::make_tuple(remote_restart),
                                            "daemon"_a = true);
    thread.attr("start")();
}

// ---- operations with an encoding or decoding step -------------------------------------------

bool is_progress_query(const nb::tuple& args, const nb::dict& kwargs) {
    nb::str query("query");
    if (kwargs.contains("name") && nb::object(kwargs["name"]).equal(query)) return true;
    return contains(args, query);
}

// The service's completed fraction as a number from 0 to 1. The service says how far it is, not
// how long the text grows: a value outside 0..1 is clamped, so the bar keeps its width, and a value
// that is no real number (a text or a list would be repeated, not multiplied) or is not finite is
// refused before any arithmetic.
nb::object progress_fraction(nb::handle fraction) {
    if (!is_number(fraction) || is_instance(fraction, builtin_attr("complex")))
        raise_type_error("the service answered the progress query with " + class_name(fraction) +
                         ", not a fraction");
    // `x != x` holds for NaN alone; the comparison is made by value (an identity test would pass NaN).
    const bool not_a_number = truth(module_attr("operator", "ne")(fraction, fraction));
    if (not_a_number || fraction.equal(nb::float_(INFINITY)) || fraction.equal(nb::float_(-INFINITY)))
        raise_value_error("the service answered the progress query with a fraction that is not finite");
    if (fraction < nb::int_(0)) return nb::int_(0);
    if (fraction > nb::int_(1)) return nb::int_(1);
    return nb::borrow(fraction);
}

// " 25% [============>_____________________________________]" from the completed fraction 0.25,
// with the host's arithmetic and formatting.
nb::object progress_text(nb::handle reply) {
    const nb::object fraction = progress_fraction(reply);
    nb::object number = builtin_attr("format")(fraction * nb::int_(100), " .0f");
    auto bar = [](const nb::object& share, const char* mark) { return nb::str(mark) * nb::int_(share * nb::int_(50)); };
    nb::object done = bar(fraction, "=");
    nb::object rest = bar(nb::int_(1) - fraction, "_");
    nb::str format("{}% [{}>{}]");
    return format.attr("format")(number, done, rest);
}

nb::object idelay(const Sardiq& self, nb::args args, nb::kwargs kwargs) {
    nb::object result = forward(self, "idelay", args, kwargs);
    if (!is_progress_query(args, kwargs)) return result;
    if (is_instance(result, builtin_attr("dict"))) return result;  // a dict proxy of the service counts as a dict too
    return progress_text(result);
}

bool is_iir_name(nb::handle name) { return text_equals(name, "IIR_FILTER_COE") || text_equals(name, "IIR"); }

nb::object write(const Sardiq& self, nb::args args, nb::kwargs kwargs) {
    const Arguments call = take_arguments("write", {"name", "value"}, false, args, kwargs);
    const nb::object &name = call.named[0], &value = call.named[1];
    require_exact_str(name, "name");
    nb::object sent = is_iir_name(name) ? module_attr(k_module, "json").attr("dumps")(value) : value;
    return forward(self, "write", nb::make_tuple(name, sent), call.keywords);
}

nb::object dcwrite(const Sardiq& self, nb::args args, nb::kwargs kwargs) {
    const Arguments call = take_arguments("dcwrite", {"name", "value"}, false, args, kwargs);
    require_exact_str(call.named[0], "name");
    return forward(self, "dcwrite", nb::make_tuple(call.named[0], call.named[1]), call.keywords);
}

nb::object run(const Sardiq& self, nb::args args, nb::kwargs kwargs) {
    nb::dict keywords = dict_copy(kwargs);
    if (keywords.contains("jt_settings")) {
        nb::object settings = keywords["jt_settings"];
        if (!settings.is_none()) keywords["jt_settings"] = module_attr(k_module, "OrderedDict")(settings);
    }
    return call_with(self.conn.get().attr("run"), args, keywords);
}

nb::object load_reply(nb::handle reply) { return load_plain_pickle(reply); }

nb::object adcwrite(const Sardiq& self, nb::args args, nb::kwargs kwargs) {
    const Arguments call = take_arguments("adcwrite", {"name"}, true, args, kwargs);
    require_exact_str(call.named[0], "name");
    nb::object dumps = module_attr(k_module, "pickle").attr("dumps");
    nb::list sent;
    sent.append(call.named[0]);
    for (nb::handle value : call.more) sent.append(dumps(value));  // all serialized before anything is sent
    nb::object reply = forward(self, "adcwrite", nb::tuple(sent), call.keywords);
    if (reply.is_none()) return reply;
    return load_reply(reply);
}

// The documentation of an operation forwarded unchanged.
std::string forwarded_doc(const char* operation) {
    return std::string("Call the service's ") + operation +
           " with the arguments unchanged (keywords copied) and return its reply unchanged.\n\n"
           "Raises:\n"
           "    Exception: whatever the connection or the remote operation raises, unchanged.";
}

template <class Cls>
void bind_operations(Cls& cls) {
    cls.def("connect", &connect,
            "Open a new connection to `host`:`port` as they are now and use it from now on.\n\n"
            "The old connection is not closed; a failed connect keeps it in use and raises what the "
            "constructor raises for a service it cannot reach (ConnectionRefusedError, socket.gaierror, "
            "TimeoutError, EOFError).")
        .def("restart_service", &restart_service,
             "Ask the service to restart; returns at once while the call runs on a thread of its own.\n\n"
             "A failure of the remote call ends that thread and does not reach the caller.")
        .def("poweroff", [](const Sardiq& self) { self.conn.get().attr("poweroff")(); },
             "Power the remote host off; the service's reply is dropped.")
        .def("reboot", [](const Sardiq& self) { self.conn.get().attr("reboot")(); },
             "Reboot the remote host; the service's reply is dropped.");
    // nanobind keeps its own copy of each docstring, so a temporary text will do.
    auto forwarded = [&cls](const char* operation) {
        cls.def(operation,
                [operation](const Sardiq& self, nb::args args, nb::kwargs kwargs) {
                    return forward(self, operation, args, kwargs);
                },
                forwarded_doc(operation).c_str());
    };
    forwarded("readback");
    cls.def("idelay", &idelay, nb::sig("def idelay(self, *args, **kwargs) -> object"),
            "Forward idelay; a progress query (name \"query\") answers a progress text unless the service "
            "answers a dict.\n\n"
            "The text is \" 25% [============>_____...]\" for the completed fraction 0.25: the percent, "
            "50 x fraction \"=\" and 50 x (1 - fraction) \"_\". A fraction outside 0..1 is clamped.\n\n"
            "Raises:\n"
            "    TypeError: when a progress query is answered with something other than a dict or a number.\n"
            "    ValueError: when it is answered with a number that is not finite.");
    cls.def("write", &write, nb::sig("def write(self, name: str, value: object, **kwargs) -> object"),
            "Forward write(name, value, **kwargs); the value of \"IIR_FILTER_COE\" and \"IIR\" is sent as its "
            "JSON text.\n\n"
            "Args:\n"
            "    name: parameter name, exactly a str.\n"
            "    value: the value to write.\n"
            "    **kwargs: sent unchanged.\n"
            "Raises:\n"
            "    TypeError: when `name` is not exactly a str, or an IIR value cannot be written as JSON; nothing "
            "is sent.");
    forwarded("read");
    cls.def("run", &run, nb::sig("def run(self, *args, **kwargs) -> object"),
            "Forward run; a jt_settings keyword other than None is sent as an OrderedDict of the same "
            "entries, in order.");
    forwarded("waveform");
    forwarded("adcread");
    cls.def("adcwrite", &adcwrite, nb::sig("def adcwrite(self, name: str, *args, **kwargs) -> object"),
            "Forward adcwrite with each further positional value pickled; the pickled reply is decoded as "
            "plain data.\n\n"
            "Args:\n"
            "    name: parameter name, exactly a str; sent unchanged.\n"
            "    *args: values, each sent as its pickle.\n"
            "    **kwargs: sent unchanged.\n"
            "Returns:\n"
            "    None when the service answers None, else the decoded reply (None, numbers, text, byte "
            "strings, lists, tuples, dicts or numeric numpy arrays).\n"
            "Raises:\n"
            "    TypeError: when `name` is not exactly a str (nothing is sent).\n"
            "    pickle.PicklingError: when a value cannot be pickled (or the pickler's own TypeError); nothing "
            "is sent.\n"
            "    pickle.UnpicklingError: when the reply is no valid stream of plain data (an empty or cut reply too).\n"
            "    TypeError: when the reply is not a byte string.");
    forwarded("adcrun");
    forwarded("dcread");
    cls.def("dcwrite", &dcwrite, nb::sig("def dcwrite(self, name: str, value: object, **kwargs) -> object"),
            "Forward dcwrite with name and value unchanged.\n\n"
            "Raises:\n"
            "    TypeError: when `name` is not exactly a str; nothing is sent.");
    cls.def_prop_ro("numpy", [](const Sardiq& self) { return self.conn.get().attr("numpy"); },
                    "The service's attribute numpy, read on every access.");
    cls.def_prop_ro("waveforms", [](const Sardiq& self) { return self.conn.get().attr("waveforms"); },
                    "The service's attribute waveforms, read on every access.");
}

constexpr const char* k_init_doc =
    "Connect to the instrument service.\n\n"
    "Args:\n"
    "    host: host name or address, exactly a str.\n"
    "    port: TCP port, exactly an int.\n"
    "Raises:\n"
    "    TypeError: when `host` or `port` is of another type (nothing is connected).\n"
    "    ConnectionRefusedError: when nothing listens at `host`:`port`.\n"
    "    socket.gaierror: when `host` is no address and no name that resolves (or `port` is negative).\n"
    "    TimeoutError: when the host does not answer the connection (six tries of 3 s each;\n"
    "        socket.timeout before Python 3.10); the service does not answer its first request\n"
    "        within 600 s.\n"
    "    EOFError: when the peer closes the connection before the service answers (no instrument\n"
    "        service listens there).";

}  // namespace

SRC_MODULE(sardiq, m) {
    m.doc() = k_module_doc;
    m.attr("pickle") = nb::module_::import_("pickle");
    m.attr("threading") = nb::module_::import_("threading");
    m.attr("json") = nb::module_::import_("json");
    nb::module_ client = nb::module_::import_("src.rpyc6");
    m.attr("rpyc_connect") = client.attr("connect");
    m.attr("_rpyc_async") = client.attr("async_");
    m.attr("OrderedDict") = nb::module_::import_("collections").attr("OrderedDict");
    bind_plain_pickle(m);

    nb::class_<Sardiq> sardiq(m, "Sardiq", nb::dynamic_attr(), nb::type_slots(gc_slots<Sardiq>()),
                              "Client of the instrument service on `host`:`port` (default 9904), connected from "
                              "construction on.\n\n"
                              "raw_mode, avg_mode and demodulation_mode name the ADC facade's three acquisition "
                              "modes, for scripts.");
    sardiq.attr("raw_mode") = "raw_mode";
    sardiq.attr("avg_mode") = "avg_mode";
    sardiq.attr("demodulation_mode") = "demodulation_mode";
    sardiq.def("__init__", &construct<Sardiq>, "host"_a.none(), "port"_a.none() = k_default_port,
               nb::sig("def __init__(self, host: str, port: int = 9904) -> None"), k_init_doc)
        .def_rw("host", &Sardiq::host, any_value(), nb::for_getter(nb::sig("def host(self, /) -> str")),
                "Host name or address of the service; connect() reads it anew.")
        .def_rw("port", &Sardiq::port, any_value(), nb::for_getter(nb::sig("def port(self, /) -> int")),
                "TCP port of the service; connect() reads it anew.")
        .def_rw("conn", &Sardiq::conn, any_value(), "The service's root object; every operation goes through it.")
        .def("__repr__", [](const Sardiq& self) { return printed(self, "<Orvane Device ["); });
    bind_operations(sardiq);

    nb::class_<RemoteDriver, Sardiq>(m, "RemoteDriver", nb::dynamic_attr(),
                                     nb::type_slots(gc_slots<RemoteDriver>()),
                                     "The remote client under another printed form.")
        .def("__init__", &construct<RemoteDriver>, "host"_a.none(), "port"_a.none() = k_default_port,
             nb::sig("def __init__(self, host: str, port: int = 9904) -> None"), k_init_doc)
        .def("__repr__", [](const RemoteDriver& self) { return printed(self, "<Remote Device ["); });

    m.def("_load_reply", &load_reply, "reply"_a.none(), "The decoding adcwrite applies to a reply other than None.");

    m.attr("raw_mode") = sardiq.attr("raw_mode");
    m.attr("avg_mode") = sardiq.attr("avg_mode");
    m.attr("demodulation_mode") = sardiq.attr("demodulation_mode");

    restart_waits();  // registers the package's exit hook now, at import
}

}  // namespace src::bind::remote
