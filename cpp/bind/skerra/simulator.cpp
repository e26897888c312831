// src.skerra.simulator: replays an SRAM file pair and a jump-table file offline and plots the output.
//
// The walk over the table runs in plain C++ (core/simulator) with the GIL released and records only
// spans of addresses and events; the (time, value) pairs the script sees are made afterwards in one
// pass, straight into a list allocated at its final size. A replay is bounded by the module's
// REPLAY_LIMIT (samples, events and entries walked) and answers Ctrl-C at every stage.
#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "core/simulator/entry.hpp"
#include "core/simulator/replay.hpp"
#include "core/simulator/sample_table.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace src::bind::skerra {

namespace sim = src::simulator;
using namespace nb::literals;

namespace {

// The module's own attributes are read at call time, module_attr(k_module, name), as a module's
// globals are: a script may replace them on the module.
constexpr const char* k_module = "src.skerra.simulator";
constexpr const char* k_limit_name = "REPLAY_LIMIT";
// About a gigabyte as the (time, value) pairs of run(): well within the memory of a measurement computer.
constexpr long long k_default_limit = 10'000'000;

// Byte contents of anything that exposes a buffer (bytes, bytearray, memoryview).
std::string buffer_bytes(nb::handle h, const char* what) {
    BufferExport view;
    if (!view.acquire(h)) raise_type_error(std::string(what) + " must be a byte string, not " + class_name(h));
    return std::string(reinterpret_cast<const char*>(view.data()), view.size());
}

// An integer of the host as int64, clamped at the ends of the range (only comparisons follow).
std::int64_t clamped_index(nb::handle h) { return std::max<std::int64_t>(saturated_index(h), LLONG_MIN + 1); }

std::vector<std::int64_t> clamped_list(nb::handle sequence) {
    std::vector<std::int64_t> values;
    for (nb::handle item : sequence) values.push_back(clamped_index(item));
    return values;
}

// Every Python member is script state: a plain attribute a script may replace whenever its code runs
// (a number's __index__, __float__ or comparison, a table's own methods, a signal handler), so each is
// read into an owned local before such a call.
struct Simulator {
    ScriptSlot sram = nb::none();
    ScriptSlot skerra = nb::none();
    ScriptSlot counters_max = nb::none();
    ScriptSlot counters = nb::none();
    ScriptSlot sramPointer = nb::int_(0);
    ScriptSlot jumpEntry = nb::int_(0);
    ScriptSlot timer = nb::float_(0.0);
    ScriptSlot mode = nb::int_(1);
    ScriptSlot numCycle = nb::int_(1);
    ScriptSlot numDelay = nb::int_(0);
    ScriptSlot jIndex = nb::int_(0);
    ScriptSlot sramAdrTrig = nb::int_(-1);
    ScriptSlot startDelay = nb::int_(0);

    // Shared with the replays that read it: a signal handler at a replay's checkpoint may load
    // another file, and the replay goes on with the samples it started with.
    std::shared_ptr<const sim::SampleTable> table = std::make_shared<const sim::SampleTable>();
    ScriptSlot rows;  // sramTable as a list of lists, built on first access (a reload drops it)

    template <class F>
    void for_each_object(F&& visit) {
        for (ScriptSlot* o : {&sram, &skerra, &counters_max, &counters, &sramPointer, &jumpEntry, &timer, &mode,
                              &numCycle, &numDelay, &jIndex, &sramAdrTrig, &startDelay, &rows})
            visit(*o);
    }

    void load_sample_table(nb::handle path) {
        auto loaded = std::make_shared<sim::SampleTable>();
        file_operation(path, [&](const std::string& file, int& error) {
            return sim::SampleTable::from_file(file, *loaded, error);
        });
        table = std::move(loaded);
        rows = nb::object();
    }

    nb::object sample_rows() {
        if (rows.is_valid()) return rows.get();
        nb::list zero;
        for (int k = 0; k < sim::k_samples_per_address; ++k) zero.append(nb::int_(0));
        nb::list all;
        for (std::int64_t a = 0; a < sim::k_reserved_addresses; ++a) all.append(zero);
        const std::shared_ptr<const sim::SampleTable> samples = table;  // held (see Simulator::table)
        for (std::int64_t a = sim::k_reserved_addresses; a < samples->rows(); ++a) {
            const std::int16_t* row = samples->row(a);
            nb::list values;
            for (int k = 0; k < sim::k_samples_per_address; ++k) values.append(nb::int_(row[k]));
            all.append(values);
        }
        rows = all;
        return std::move(all);
    }
};

// ---- Python objects of a replay -------------------------------------------------------------

// One shared int object per 16-bit sample value: a replay repeats values a great deal.
class SampleValues {
public:
    SampleValues() : cache_(65536) {}

    // Borrowed: the cache holds the int for the replay's length.
    nb::handle get(std::int16_t v) {
        nb::object& slot = cache_[static_cast<std::size_t>(static_cast<int>(v) + 32768)];
        if (!slot.is_valid()) slot = nb::int_(v);
        return slot;
    }

private:
    std::vector<nb::object> cache_;
};

// `table` held for the walk (see Simulator::table).
nb::list sample_list(const sim::ReplayResult& result, std::shared_ptr<const sim::SampleTable> table) {
    nb::list out = list_of_slots(static_cast<std::size_t>(result.sample_count));
    SampleValues values;
    std::size_t position = 0;
    cancel::Checkpoint checkpoint = signal_checkpoint();
    sim::for_each_sample(result.spans, *table, [&](double time, std::int16_t value) {
        // A pair of a float and an int can hold no reference cycle: untracked by the collector.
        fill_slot(out, position++, untracked_number_pair(time, values.get(value)));
    }, checkpoint);
    return out;
}

std::string event_text(const sim::Event& e, const std::string& delay_text) {
    switch (e.kind) {
        case sim::EventKind::Delay:
            return "Delay " + delay_text + " cycles";
        case sim::EventKind::Idle:
            return "IDLE " + std::to_string(e.value) + " cycles";
        case sim::EventKind::Fiber:
            return "Fiber" + std::to_string(e.fiber_channel) + ": " + std::to_string(e.value);
        case sim::EventKind::End:
            return "End";
        case sim::EventKind::Jump:
            return "JUMP：检测到[Jump Entry:" + std::to_string(e.value) + "]处有死循环JUMP指令，循环50次跳出";
        case sim::EventKind::Trig:
            return "TRIG";
    }
    return {};
}

nb::list event_list(const sim::ReplayResult& result, const std::string& delay_text) {
    nb::list out;
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (const sim::Event& e : result.events) {
        checkpoint.step();
        const std::string text = event_text(e, delay_text);
        out.append(nb::make_tuple(nb::float_(e.time), nb::str(text.c_str(), text.size()),
                                  nb::int_(static_cast<int>(e.kind))));
    }
    return out;
}

// ---- the replay -----------------------------------------------------------------------------

// A walk and the position it reached, stored into the object once the script gets the output (or
// the walk's failure): a call that Ctrl-C ends on its way leaves the object as it was.
struct Replay {
    sim::ReplayResult result;
    std::string delay_text;
    bool walked = false;
    sim::ReplayState state;
    std::vector<std::int64_t> counters_before;

    void store(Simulator& self) const {
        if (!walked) return;
        self.timer = nb::float_(state.timer);
        self.sramPointer = nb::int_(state.pointer);
        self.jumpEntry = nb::int_(state.entry);
        // Held: a script's __setitem__ may put another list in `counters`.
        const nb::object loop_counters = self.counters.get();
        for (std::size_t c = 0; c < state.counters.size(); ++c) {
            if (state.counters[c] != counters_before[c]) loop_counters[nb::int_(c)] = nb::int_(state.counters[c]);
        }
    }
};

// The module's REPLAY_LIMIT, read at each replay (a script may change it): an int, at least 0.
std::uint64_t replay_limit() {
    nb::object limit = module_attr(k_module, k_limit_name);
    if (!is_exact_int(limit))
        raise_type_error(std::string(k_module) + "." + k_limit_name + " must be an int, not " + class_name(limit));
    if (limit < nb::int_(0))
        raise_value_error(std::string(k_module) + "." + k_limit_name + " must not be negative");
    const std::int64_t value = saturated_index(limit);
    return static_cast<std::uint64_t>(value);
}

[[noreturn]] void raise_too_long(std::uint64_t limit, const std::string& where) {
    raise(Error::runtime, "the replay goes past " + std::to_string(limit) + " samples, events or entries walked " +
                                  where + " (the bound " + k_module + "." + k_limit_name +
                                  "; raise it to replay this table)");
}

// `skerra` held: a script's length() or view() may set another table on the simulator. A table's
// own length() may give any count: the entries are read one by one (its view() refuses an index past
// the real end) and no more of them than the replay bound.
std::vector<sim::Entry> table_entries(nb::object skerra) {
    const nb::object count = skerra.attr("length")();
    const std::int64_t length = clamped_index(count);
    const std::uint64_t limit = replay_limit();
    std::vector<sim::Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, 4096)));
    nb::object view = skerra.attr("view");
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (std::int64_t i = 0; i < length; ++i) {
        checkpoint.step();
        if (static_cast<std::uint64_t>(i) >= limit)
            raise_too_long(limit, "while loading the jump table (its length() gives " + text_of(count) + ")");
        const std::string bytes = buffer_bytes(view(nb::int_(i)), "a jump-table entry");
        entries.push_back(sim::decode_entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    return entries;
}

[[noreturn]] void raise_failure(const sim::ReplayResult& result, std::size_t entries, std::size_t counters,
                                std::uint64_t limit) {
    const std::string index = std::to_string(result.failed_index);
    switch (result.failure) {
        case sim::Failure::MissingEntry:
            raise(Error::index,
                  "jump-table entry " + index + " does not exist (the table has " + std::to_string(entries) + " entries)");
        case sim::Failure::UnreadableEntry:
            raise(Error::index, "jump-table entry " + index + " is too short to decode");
        case sim::Failure::MissingCounter:
            raise(Error::index,
                  "loop counter " + index + " does not exist (the table has " + std::to_string(counters) + " counters)");
        case sim::Failure::TooLong:
            raise_too_long(limit, "at jump-table entry " + index);
        case sim::Failure::EndlessWalk:
        case sim::Failure::None:
            break;
    }
    raise(Error::runtime, "the jump table never ends: the walk comes back to entry " + index +
                                  " with the same loop counters again and again");
}

// Runs the replay with the object's parameters and state; when the walk fails, stores the state
// reached and raises the failure.
Replay replay(Simulator& self) {
    const std::vector<sim::Entry> entries = table_entries(self.skerra.get());
    const nb::object mode = self.mode.get();  // its comparison may rebind it
    if (!mode.equal(nb::int_(1)) && !mode.equal(nb::int_(3))) raise_value_error("暂不支持的模式");

    Replay out;
    sim::ReplaySettings settings;
    settings.passes = clamped_index(self.numCycle.get());
    if (settings.passes <= 0) return out;
    const nb::object start_delay = self.startDelay.get();  // its comparison, __float__, __str__ may rebind it
    settings.start_delay_on = start_delay > nb::int_(0);
    if (settings.start_delay_on) {
        settings.start_delay = float_value(start_delay);
        out.delay_text = nb::str(start_delay).c_str();
    }
    settings.counter_limits = clamped_list(self.counters_max.get());
    settings.output_limit = replay_limit();

    out.state.timer = float_value(self.timer.get());
    out.state.counters = clamped_list(self.counters.get());
    out.counters_before = out.state.counters;
    cancel::Checkpoint checkpoint = signal_checkpoint();
    out.result = without_gil([&] { return sim::replay(entries, settings, out.state, checkpoint); });
    out.walked = true;
    if (out.result.failure != sim::Failure::None) {
        out.store(self);
        raise_failure(out.result, entries.size(), std::min(out.state.counters.size(), settings.counter_limits.size()),
                      settings.output_limit);
    }
    return out;
}

nb::tuple run(Simulator& self) {
    const Replay r = replay(self);
    nb::list samples = sample_list(r.result, self.table);
    nb::list events = event_list(r.result, r.delay_text);
    r.store(self);
    return nb::make_tuple(samples, events);
}

nb::list get_ticks(Simulator& self, nb::handle start, nb::handle end) {
    const std::int64_t first = clamped_index(start);
    const std::int64_t last = clamped_index(end);
    sim::ReplayResult result;
    if (last >= first) {
        double timer = float_value(self.timer.get());
        const std::uint64_t limit = replay_limit();
        if (!sim::play_addresses(result, timer, first, last, 1, limit)) raise_too_long(limit, "from address " + std::to_string(first));
        nb::list samples = sample_list(result, self.table);
        self.timer = nb::float_(timer);
        return samples;
    }
    return nb::list();
}

// ---- decoding one entry -----------------------------------------------------------------------

nb::tuple decode(nb::handle opt) {
    const std::string bytes = buffer_bytes(opt, "opt");
    if (bytes.size() < 7) raise(Error::index, "a jump-table entry needs its opcode bytes 6 to 8");
    nb::bytes word(bytes.data() + 6, bytes.size() >= 9 ? 3 : bytes.size() - 6);
    nb::object label = module_attr(k_module, "Skerra").attr("decode")(word);
    const sim::Entry e = sim::decode_entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    nb::list res;
    switch (e.kind) {
        case sim::Kind::Fiber0:
        case sim::Kind::Fiber1:
        case sim::Kind::Idle:
        case sim::Kind::Jump:
            res.append(nb::int_(e.kind == sim::Kind::Jump ? e.target : e.value));
            break;
        case sim::Kind::CycleW:
        case sim::Kind::CycleJ:
            res.append(nb::int_(e.target));
            res.append(nb::int_(e.counter));
            break;
        default:
            break;
    }
    return nb::make_tuple(label, nb::int_(e.from), nb::int_(e.to), res);
}

// ---- preview ------------------------------------------------------------------------------------

template <class T>
nb::ndarray<nb::numpy, T, nb::ndim<1>> owned_array(std::unique_ptr<T[]> data, std::size_t size) {
    T* raw = data.release();
    nb::capsule owner(raw, [](void* p) noexcept { delete[] static_cast<T*>(p); });
    return nb::ndarray<nb::numpy, T, nb::ndim<1>>(raw, {size}, owner);
}

void preview(Simulator& self, nb::handle annotate) {
    const bool labels = truth(annotate);
    const Replay r = replay(self);

    const auto n = static_cast<std::size_t>(r.result.sample_count);
    std::unique_ptr<double[]> times(new double[n]);
    std::unique_ptr<std::int32_t[]> values(new std::int32_t[n]);
    const std::shared_ptr<const sim::SampleTable> samples = self.table;  // held (see Simulator::table)
    cancel::Checkpoint checkpoint = signal_checkpoint();
    without_gil([&] {
        std::size_t i = 0;
        sim::for_each_sample(r.result.spans, *samples, [&](double time, std::int16_t value) {
            times[i] = time;
            values[i] = value;
            ++i;
        }, checkpoint);
    });
    r.store(self);
    const double start = n > 0 ? times[0] : 0.0;
    const double end = n > 0 ? times[n - 1] : 0.0;

    nb::object np = nb::module_::import_("numpy");
    nb::object plt = module_attr(k_module, "plt");
    nb::tuple figure_axes = nb::cast<nb::tuple>(plt.attr("subplots")("figsize"_a = nb::make_tuple(12, 6)));
    nb::object fig = figure_axes[0];
    nb::object ax = figure_axes[1];
    ax.attr("plot")(owned_array(std::move(times), n), owned_array(std::move(values), n));
    ax.attr("set_title")("Preview", "fontsize"_a = 18);
    ax.attr("set_xlabel")("time ticks (ns)", "fontsize"_a = 14, "fontfamily"_a = "sans-serif", "fontstyle"_a = "italic");
    ax.attr("set_ylabel")("value", "fontsize"_a = "x-large", "fontfamily"_a = "sans-serif");
    ax.attr("xaxis").attr("set_tick_params")("labelsize"_a = 10);
    if (n == 0) {
        // Nothing to place the ticks on: do not leave the figure behind in pyplot.
        plt.attr("close")(fig);
        raise(Error::index, "the replay produced no samples to preview");
    }
    ax.attr("xaxis").attr("set_ticks")(np.attr("arange")(start, end, (end - start) / 10));
    ax.attr("yaxis").attr("set_ticks")(np.attr("arange")(-36000, 36000, 2000));
    if (labels) {
        nb::dict arrow;
        arrow["arrowstyle"] = "->";
        arrow["connectionstyle"] = "arc3";
        for (const sim::Event& event : r.result.events) {
            const std::string text = event_text(event, r.delay_text);
            ax.attr("annotate")(nb::str(text.c_str(), text.size()), "xy"_a = nb::make_tuple(event.time, 31500),
                                "xytext"_a = nb::make_tuple(-40, 100), "textcoords"_a = "offset points",
                                "arrowprops"_a = arrow, "fontsize"_a = 10);
        }
    }
    plt.attr("tight_layout")();
    plt.attr("show")();
}

// ---- construction and run parameters --------------------------------------------------------------

void construct(Simulator* self, nb::handle sramFile, nb::handle skerraFile) {
    require_exact_str(sramFile, "sramFile");
    require_exact_str(skerraFile, "skerraFile");
    // Everything is read before the object exists, so a failure leaves nothing half-built.
    Simulator loaded;
    loaded.sram = module_attr(k_module, "Sram")();
    nb::object data_file = loaded.sram.get().attr("parseSram")(sramFile);
    loaded.load_sample_table(data_file);
    const nb::object table = module_attr(k_module, "Skerra")();
    loaded.skerra = table;
    table.attr("parseSkerra")(skerraFile);
    loaded.counters_max = table.attr("counters");
    nb::list counters;
    for (int c = 0; c < 4; ++c) counters.append(nb::int_(0));
    loaded.counters = counters;
    new (self) Simulator(std::move(loaded));
}

void reg(Simulator& self, nb::handle mode, nb::handle numCycle, nb::handle numDelay, nb::handle jIndex,
         nb::handle sramAdrTrig, nb::handle startDelay) {
    self.mode = mode < nb::int_(1) ? nb::object(nb::int_(1)) : nb::borrow(mode);
    self.numCycle = nb::borrow(numCycle);
    self.numDelay = nb::borrow(numDelay);
    self.jIndex = nb::borrow(jIndex);
    self.sramAdrTrig = nb::borrow(sramAdrTrig);
    self.startDelay = nb::borrow(startDelay);
}

// ---- binding steps --------------------------------------------------------------------------

// A parameter that takes any object, None included.
auto any(const char* name) { return nb::arg(name).none(); }

// The plotting interface, the classes the simulator reads its files with, the event kinds and the
// replay bound.
void bind_module_names(nb::module_& m) {
    nb::object plt = nb::module_::import_("matplotlib.pyplot");
    // Minus signs as plain hyphens in every figure of the process.
    plt.attr("rcParams")["axes.unicode_minus"] = false;
    m.attr("plt") = plt;
    m.attr("Skerra") = nb::module_::import_("src.skerra.skerra").attr("Skerra");
    m.attr("Sram") = nb::module_::import_("src.sram.sram").attr("Sram");

    m.attr("DELAY") = static_cast<int>(sim::EventKind::Delay);
    m.attr("IDLE") = static_cast<int>(sim::EventKind::Idle);
    m.attr("FIBER") = static_cast<int>(sim::EventKind::Fiber);
    m.attr("END") = static_cast<int>(sim::EventKind::End);
    m.attr("JUMP") = static_cast<int>(sim::EventKind::Jump);
    m.attr("TRIG") = static_cast<int>(sim::EventKind::Trig);
    m.attr(k_limit_name) = nb::int_(k_default_limit);
}

// The class, its construction and its operations.
nb::class_<Simulator> bind_replay(nb::module_& m) {
    nb::class_<Simulator> cls(m, "simulator", nb::dynamic_attr(), nb::type_slots(gc_slots<Simulator>()),
                          "Offline replay of an AWG sequence from its SRAM file pair and its jump-table file.\n\n"
                          "The replay clock counts nanoseconds: one SRAM address lasts 4.0 ns and holds 8 "
                          "samples 0.5 ns apart (the SRAM image's default layout).");
    cls.def("__init__", &construct, any("sramFile"), any("skerraFile"),
             nb::sig("def __init__(self, sramFile: str, skerraFile: str) -> None"),
             "Read both files and build the sample table.\n\n"
             "Args:\n"
             "    sramFile: path of the SRAM description (.json), exactly a str.\n"
             "    skerraFile: path of the jump-table file, exactly a str.\n"
             "Raises:\n"
             "    TypeError: when a path is not exactly a str (nothing is read).\n"
             "    ValueError: for a description without the .json suffix or lacking a key, or a configured "
             "largest entry index other than 255 and 2047.\n"
             "    FileNotFoundError: for a missing file or a data file whose digest does not match.\n"
             "    IndexError: when the jump-table file ends before an END entry.")
        .def("run", &run,
             nb::sig("def run(self) -> tuple[list[tuple[float, int]], list[tuple[float, str, int]]]"),
             "Replay the table numCycle times and return what the sequence puts out.\n\n"
             "The timer and the loop counters go on from where the previous replay left them. At each entry "
             "the walk plays the addresses from where it stands up to the entry's from-address, then goes on "
             "from its to-address; one SRAM address plays 8 samples in 4 ns. A backward jump is taken 49 "
             "times, then passed with a JUMP event, so its target plays once more after the last jump (51 "
             "times in a table of one wave and the jump). An idle entry of count n plays its address once as "
             "the walk passes it and 8 x n times more (4 + 32 x n ns), and its IDLE event shows 8 x n. A "
             "trigger or fiber entry records its event and, like any entry, plays the addresses up to its own "
             "and goes on after it; one the compiler put before any wave sits at address 0, so the walk goes "
             "back and plays addresses 1 to 63 (zeros) before the first waveform. A NOP entry moves the walk to "
             "its own address first. A check entry is never taken as a branch: the "
             "walk goes on at its to-address, as after any entry (a wave, a check back to it and a second "
             "wave play the first wave twice).\n\n"
             "Returns:\n"
             "    tuple: (samples, events); samples are (time in ns, 16-bit sample value) pairs in replay "
             "order, events (time in ns, text, kind) triples, kind one of DELAY, IDLE, FIBER, END, JUMP, TRIG.\n"
             "Raises:\n"
             "    ValueError: when mode is neither 1 nor 3 (\"暂不支持的模式\").\n"
             "    TypeError: when numCycle or startDelay is no number.\n"
             "    IndexError: when the walk reaches an entry or loop counter that does not exist (the replay "
             "state reached is kept).\n"
             "    RuntimeError: when the walk never ends, or goes past the module's REPLAY_LIMIT samples, "
             "events or entries walked.\n"
             "    KeyboardInterrupt: on Ctrl-C; the object is left as it was.")
        .def("_getTicks", &get_ticks, any("startAddress"), any("endAddress"))
        .def_static("decode", &decode, any("opt"),
                    nb::sig("def decode(opt: bytes | bytearray) -> tuple[str, int, int, list[int]]"),
                    "Decode one nine-byte jump-table entry.\n\n"
                    "Args:\n"
                    "    opt: the entry, bytes-like.\n"
                    "Returns:\n"
                    "    tuple: (label as Skerra.decode gives it, from-address, to-address, parameters): [data] "
                    "for a fiber entry, [8 x idle periods] for an idle, [target entry mod 256] for a jump, "
                    "[target entry mod 256, counter] for a loop, [] for the others.\n"
                    "Raises:\n"
                    "    TypeError: when `opt` is not bytes-like.\n"
                    "    IndexError: when it is shorter than 7 bytes.")
        .def("reg", &reg, any("mode") = 1, any("numCycle") = 1, any("numDelay") = 0, any("jIndex") = 0,
             any("sramAdrTrig") = -1, any("startDelay") = 0,
             nb::sig("def reg(self, mode: int = 1, numCycle: int = 1, numDelay: int = 0, jIndex: int = 0, "
                     "sramAdrTrig: int = -1, startDelay: float = 0) -> None"),
             "Set the run parameters (stored unchecked; a mode below 1 is stored as 1).\n\n"
             "Args:\n"
             "    mode: replay mode; run() accepts 1 and 3, which replay alike.\n"
             "    numCycle: number of passes through the table (none when 0 or less).\n"
             "    numDelay: stored only.\n"
             "    jIndex: stored only.\n"
             "    sramAdrTrig: stored only.\n"
             "    startDelay: delay in ns added to the timer before each pass (with a DELAY event).\n"
             "Raises:\n"
             "    TypeError: when `mode` does not compare with 1.")
        .def("_loadSramTable", &Simulator::load_sample_table, any("sramDataFile"))
        .def("preview", &preview, any("annotate") = false, nb::sig("def preview(self, annotate: bool = False) -> None"),
             "Replay once (as run() does) and show the samples against time in a 12 x 6 inch figure.\n\n"
             "Args:\n"
             "    annotate: when true, label every event with an arrow at height 31500.\n"
             "Raises:\n"
             "    IndexError: when the replay gives no samples (the figure is closed).\n"
             "    ValueError, RuntimeError: as run() raises them, before any figure exists.");
    return cls;
}

// The sample table, the files' objects, the replay state and the run parameters.
void bind_state(nb::class_<Simulator>& cls) {
    cls.def_prop_ro("sramTable", &Simulator::sample_rows, nb::sig("def sramTable(self, /) -> list[list[int]]"),
                     "The sample table: one row of 8 signed 16-bit samples per SRAM address; rows 0 to 63 are "
                     "zeros, row 64 + k the k-th 16 bytes of the data file.")
        .def_rw("sram", &Simulator::sram, any_value(),
                nb::for_getter(nb::sig("def sram(self, /) -> src.sram.sram.Sram")),
                "The SRAM image rebuilt from the description.")
        .def_rw("skerra", &Simulator::skerra, any_value(),
                nb::for_getter(nb::sig("def skerra(self, /) -> src.skerra.skerra.Skerra")),
                "The jump table read from the file, up to its first END entry.")
        .def_rw("counters_max", &Simulator::counters_max, any_value(),
                nb::for_getter(nb::sig("def counters_max(self, /) -> list[int]")),
                "The four loop-counter limits of the jump-table file (the table's own list).")
        .def_rw("counters", &Simulator::counters, any_value(),
                nb::for_getter(nb::sig("def counters(self, /) -> list[int]")), "The four loop counters of the replay.")
        .def_rw("sramPointer", &Simulator::sramPointer, any_value(),
                nb::for_getter(nb::sig("def sramPointer(self, /) -> int")), "The replay's current SRAM address.")
        .def_rw("jumpEntry", &Simulator::jumpEntry, any_value(),
                nb::for_getter(nb::sig("def jumpEntry(self, /) -> int")), "Index of the next entry the replay fetches.")
        .def_rw("timer", &Simulator::timer, any_value(), nb::for_getter(nb::sig("def timer(self, /) -> float")),
                "The replay clock in ns; never reset by run().")
        .def_rw("mode", &Simulator::mode, any_value(), nb::for_getter(nb::sig("def mode(self, /) -> int")),
                "Replay mode set by reg().")
        .def_rw("numCycle", &Simulator::numCycle, any_value(), nb::for_getter(nb::sig("def numCycle(self, /) -> int")),
                "Number of passes set by reg().")
        .def_rw("numDelay", &Simulator::numDelay, any_value(), nb::for_getter(nb::sig("def numDelay(self, /) -> int")),
                "Set by reg(); not used by the replay.")
        .def_rw("jIndex", &Simulator::jIndex, any_value(), nb::for_getter(nb::sig("def jIndex(self, /) -> int")),
                "Set by reg(); not used by the replay.")
        .def_rw("sramAdrTrig", &Simulator::sramAdrTrig, any_value(),
                nb::for_getter(nb::sig("def sramAdrTrig(self, /) -> int")), "Set by reg(); not used by the replay.")
        .def_rw("startDelay", &Simulator::startDelay, any_value(),
                nb::for_getter(nb::sig("def startDelay(self, /) -> float")),
                "Delay in ns before each pass, set by reg().");
}

}  // namespace

SRC_MODULE(simulator, m) {
    m.doc() =
        "Offline replay of a compiled AWG sequence: reads an SRAM file pair and a jump-table file, walks the "
        "table against the samples and plots the output.\n\n"
        "DELAY, IDLE, FIBER, END, JUMP and TRIG are the kinds of the replay's events; REPLAY_LIMIT bounds a "
        "replay (samples, events and entries walked) and may be raised by a script.";
    bind_module_names(m);
    nb::class_<Simulator> cls = bind_replay(m);
    bind_state(cls);
}

}  // namespace src::bind::skerra
