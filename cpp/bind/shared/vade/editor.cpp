/*
 * Keeps the per-channel settings of a VADE editor and turns them into instructions and memory
 * packets. A guard around the setters skips calls for channels out of range; accepted values go
 * into Python lists with one entry per channel. compile resets the operation table, builds one
 * time table from the timed sequences of the channels and appends the resulting program. The
 * packet iterator asks the editor for its content at the first packet. Script code can run during
 * many of these steps, so objects are held in owned locals, and the long computations work on C++
 * copies without the GIL.
 */
#include "bind/shared/vade/editor.hpp"

#include "bind/common/interrupt.hpp"
#include "bind/common/toolkit.hpp"
#include "core/vade/memory.hpp"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace src::bind::vade {

namespace core = src::vade;

namespace {

// All entries refer to the same object. That is harmless for the ints, bools and None passed here,
// but a mutable value would be shared by all channels.
nb::list new_list(std::int64_t n, nb::handle value) {
    nb::list list;
    for (std::int64_t i = 0; i < n; ++i) list.append(value);
    return list;
}

// A list or tuple as it stands, any other iterable as the list its iteration gives; TypeError
// `what` for a value that does not iterate.
nb::object items_of(nb::handle sequence, const char* what) {
    // A list is not copied, so changes a script makes to it while it is being walked stay visible;
    // for_each_item is built for that.
    if (is_exact_list(sequence) || is_exact_tuple(sequence)) return nb::borrow(sequence);
    nb::iterator items;
    try {
        items = nb::iter(sequence);
    } catch (nb::python_error& not_iterable) {
        // Only the TypeError of a value that does not iterate is reworded; other errors raised by
        // a script's __iter__ pass through unchanged.
        if (!not_iterable.matches(builtin_attr("TypeError"))) throw;
        raise_type_error(what);
    }
    return nb::list(items);
}

// each(item) for the first `limit` items of a list or tuple made by items_of, each item held while
// each runs: a step that calls back into Python (a number's __float__) may change a list, and then
// reads no item it dropped and none past its end.
template <class Each>
void for_each_item(nb::handle items, std::size_t limit, Each&& each) {
    if (is_exact_tuple(items)) {
        nb::tuple tuple = nb::borrow<nb::tuple>(items);
        for (std::size_t k = 0; k < limit && k < tuple.size(); ++k) {
            nb::object item = tuple[k];
            each(item);
        }
        return;
    }
    nb::list list = nb::borrow<nb::list>(items);
    // The size is read again for each item because the callback may have shortened the list;
    // `limit` keeps out items it appended.
    for (std::size_t k = 0; k < limit && k < list.size(); ++k) {
        nb::object item = list[k];
        each(item);
    }
}

// A step length: an integer stays an integer time, anything else the host takes as a float.
core::Time to_time(nb::handle length) {
    // Floats are tested first, so a float subclass that also offers __index__ still counts as a
    // real time.
    if (nb::isinstance<nb::float_>(length)) return core::Time::real(float_value(length));
    if (is_index(length)) {
        const auto v = index_value(length);
        if (!v) raise_value_error("step length beyond 2^48 ns");
        return core::Time::integer(*v);
    }
    return core::Time::real(float_value(length));
}

std::vector<core::Time> to_times(nb::handle lengths) {
    nb::object items = items_of(lengths, "step lengths must be a list or tuple");
    // The count is fixed before the first conversion. A list that shrinks during a __float__ call
    // gives fewer times, and one that grows gives no more than n.
    const std::size_t n = nb::len(items);
    std::vector<core::Time> times;
    times.reserve(n);
    for_each_item(items, n, [&](nb::handle length) { times.push_back(to_time(length)); });
    return times;
}

// Checks only that the code fits a native integer; the signed 20-bit range is enforced by
// checked_bias_code when levels are prepared.
std::int64_t code_value(nb::handle code) {
    const auto v = index_value(code);
    if (!v) raise_value_error("bias code out of range");
    return *v;
}

// Keeps the number type the time table carries, so an integer time becomes an int key and a real
// time a float key.
nb::object time_object(const core::Time& t) {
    return t.is_float ? nb::object(nb::float_(t.d)) : nb::object(nb::int_(t.i));
}

// ---- channelCheck ----

struct ChannelChecked {
    ScriptSlot func;

    nb::object call(nb::args args, nb::kwargs kwargs) const {
        // Owned for the whole call, since the channel comparison and the logging run Python code
        // before the function is called.
        const nb::object guarded = func.get();
        if (args.size() < 2) {
            // The guard reads the channel by position: a channel given by keyword, or none, is refused.
            const std::string name = text_of(nb::getattr(guarded, "__name__", nb::str("the setter")));
            throw nb::index_error((name + ": the channel must be given by position, as the first argument (" + name +
                                   "(ch, ...)); none was given that way")
                                      .c_str());
        }
        // The name is looked up only for the message: a callable without one still runs.
        if (!channel_in_range(args[0], args[1])) {
            log_channel_skip(args[0], args[1], guarded.attr("__name__"));
            return nb::none();
        }
        return call_with(guarded, args, kwargs);
    }

    // The guarded method as the stub generator writes it (it takes a member's `__nb_signature__`
    // text verbatim): the signature and documentation of the native function it guards. Another
    // function has no such text, and the member is then written as a plain value. Being verbatim, the
    // text brings no imports: the guarded methods' signatures name builtin types only.
    nb::str stub_text() const {
        // An attribute_error makes the property look absent, so hasattr and getattr with a default
        // treat such a guard as having no signature text.
        nb::object signatures = nb::getattr(func.get(), "__nb_signature__", nb::none());
        if (signatures.is_none() || nb::len(signatures) == 0) throw nb::attribute_error("__nb_signature__");
        nb::object first = signatures[0];
        // The first entry is read as signature, documentation and defaults, in that order.
        if (!first[2].is_none()) throw nb::attribute_error("__nb_signature__");  // defaults given apart
        std::string text = nb::cast<std::string>(first[0]) + ":";
        nb::object doc = first[1];
        if (doc.is_none()) return nb::str((text + " ...").c_str());
        text += "\n    \"\"\"";
        bool line_start = false;
        for (char c : nb::cast<std::string>(doc)) {
            // The indent is added with the first character of a line, so blank lines get no
            // trailing spaces. The documentation "A\n\nB" becomes "A", an empty line and an
            // indented "B".
            if (line_start && c != '\n') text += "    ";
            text += c;
            line_start = c == '\n';
        }
        text += "\"\"\"";
        return nb::str(text.c_str());
    }

    template <class F>
    void for_each_object(F&& visit) {
        // The guard can sit in the dictionary of a class that its function refers to; visiting
        // func lets the garbage collector find such a cycle.
        visit(func);
    }
};

// ---- memory packets ----

struct MemoryPackets {
    ScriptSlot editor;
    // When true, the start byte stays 0 and the editor's single_channel is never read.
    bool zero_start = false;
    bool started = false;
    std::string stream;
    std::uint8_t start = 0;
    std::size_t index = 0;
    std::size_t count = 0;

    // The editor is held only until the first packet is requested.
    template <class F>
    void for_each_object(F&& visit) {
        if (editor.is_valid()) visit(editor);
    }

    nb::bytes next() {
        // If this fails, `started` stays false and the editor stays held, so the next request
        // tries again.
        if (!started) start_from(editor.get());
        // index stays equal to count after the last packet, so further requests keep raising
        // StopIteration.
        if (index >= count) throw nb::stop_iteration();
        const std::string packet = core::memory_packet(stream, index++, start);
        return nb::bytes(packet.data(), packet.size());
    }

    // Takes the stream and the start byte from the editor, held meanwhile. Its methods are script code,
    // which may request packets of this very iterator: what they took first stands.
    void start_from(const nb::object& owner) {
        nb::object content = owner.attr("getMemroyContent")();
        const nb::bytes copy(content);
        // Copied into a string of the iterator's own, so later edits or a new compile do not
        // change the packets still to come.
        std::string taken(copy.c_str(), copy.size());
        const std::size_t packets = core::memory_packet_count(taken.size());
        std::uint8_t first = 0;
        // single_channel is read only when a packet will carry it; an empty content ends the
        // iteration without looking at the attribute.
        if (!zero_start && packets > 0) {
            const auto v = index_value(owner.attr("single_channel"));
            if (!v || *v < 0 || *v > 255) throw std::overflow_error("memory start byte out of range 0 to 255");
            first = static_cast<std::uint8_t>(*v);
        }
        // Reached with `started` set when one of the editor calls above requested a packet from
        // this iterator. Overwriting the stream then would mix two contents under one running
        // index.
        if (started) return;
        stream = std::move(taken);
        count = packets;
        start = first;
        started = true;
        // From here on the iterator no longer keeps the editor alive, which is why for_each_object
        // tests the slot.
        editor = nb::object();
    }
};

template <class T, class Binder>
void bind_once(nb::module_& m, const char* name, Binder binder) {
    // A C++ type is registered with nanobind once, yet several modules may call
    // bind_editor_functions. Later modules get the existing class under the same name.
    nb::handle existing = nb::type<T>();
    if (existing.is_valid())
        m.attr(name) = existing;
    else
        binder(m);
}

}  // namespace

nb::object bias_encode(nb::handle bias) {
    // This is 104857.5 codes per volt. The small amount subtracted below pushes exact halves down:
    // 5 V is 524287.5 before it and rounds to 524287, while a tie to even would give 524288, one
    // past the signed 20-bit range.
    constexpr double k_scale = 1048575.0 / 10.0;
    double product = 0.0;
    if (nb::isinstance<nb::float_>(bias) || nb::isinstance<nb::int_>(bias)) {
        product = k_scale * float_value(bias) - 0.000001;  // an int is converted (OverflowError when huge)
    } else {
        // Other numbers through the host's arithmetic, then as a float.
        product = float_value(nb::float_(k_scale) * bias - nb::float_(0.000001));
    }
    // NaN and infinity are sorted out before the conversion, so each raises the exception type and
    // message that Python's int() gives.
    if (std::isnan(product)) raise_value_error("cannot convert float NaN to integer");
    if (std::isinf(product)) throw std::overflow_error("cannot convert float infinity to integer");
    // nearbyint follows the current rounding mode, by default to the nearest with ties to even. -1
    // V gives -104857.500001 and so -104858.
    return nb::int_(std::nearbyint(product));
}

nb::object checked_bias_code(nb::handle bias) {
    nb::object code = bias_encode(bias);
    // A code too large for a native integer has no value here and is refused like any other
    // outside the range. 5.00001 V gives 524289 and fails.
    const auto v = exact_int_value(code);
    if (!v || *v < core::k_bias_code_min || *v > core::k_bias_code_max) {
        nb::str level = nb::str(bias), text = nb::str(code);
        raise_value_error(std::string("bias ") + level.c_str() + " V gives code " + text.c_str() +
                          ", outside the signed 20-bit range [-524288, 524287] (about -5 V to 5 V)");
    }
    return code;
}

bool channel_in_range(nb::handle editor, nb::handle ch) {
    // The comparisons are Python's own, so a channel that does not compare with an int raises
    // TypeError. The lower bound comes first, and channels_count is read afresh for each channel
    // that passes it.
    if (!(nb::int_(1) <= ch)) return false;
    nb::object count = editor.attr("channels_count");
    return ch <= count;
}

// Logs at info level and raises nothing, so a script that loops over too many channels carries on
// with its remaining calls.
void log_channel_skip(nb::handle editor, nb::handle ch, nb::handle func_name) {
    nb::object count = editor.attr("channels_count");
    nb::object message = nb::str("[{}]: 通道值参数值[{}]超出范围[1,{}]，跳过过本次设置").format(func_name, ch, count);
    editor.attr("logger").attr("info")(message);
}

// The same test as the wrapper's, for code that is not called through it. On false the skip is
// already logged, and the caller only has to return.
bool channel_allowed(nb::handle editor, nb::handle ch, nb::handle func_name) {
    if (channel_in_range(editor, ch)) return true;
    log_channel_skip(editor, ch, func_name);
    return false;
}

void write_mode(nb::handle builder, nb::handle ch, nb::handle mode, nb::tuple args) {
    try {
        call_with(builder.attr("setMode"), args, nb::handle());
    } catch (nb::python_error& refused) {
        // Only a ValueError is reworded; a TypeError or an error from elsewhere in the builder
        // keeps its own text.
        if (!refused.matches(builtin_attr("ValueError"))) throw;
        const std::string text = "setMode: mode " + text_of(nb::repr(mode)) + " of channel " + text_of(ch) +
                                 " is not a mode; the modes are 0 (disabled), 1 (trigger mode) and 2 (continuous mode)";
        // The new error has the type of the old one and keeps it as its cause, so handlers for
        // that type still match. The text goes through "%s" because a mode's repr may contain
        // percent signs.
        nb::raise_from(refused, refused.type(), "%s", text.c_str());
    }
}

nb::object channel_check(nb::handle func) {
    nb::object wrapper = nb::cast(ChannelChecked{nb::borrow(func)});
    nb::object wraps = module_attr("functools", "wraps");
    // wraps writes __name__, __doc__ and __wrapped__ onto the wrapper and returns it, which works
    // because _ChannelChecked is bound with dynamic_attr.
    return wraps(func)(wrapper);
}

void guard_setters(nb::handle cls, std::initializer_list<const char*> names) {
    // Reading from the class gives the unbound method, so the editor arrives as the first
    // argument. Call this once per class: a second call would put a guard around the guard. An
    // inherited setter is guarded on cls only, and the base keeps its own.
    for (const char* name : names) nb::setattr(cls, name, channel_check(nb::getattr(cls, name)));
}

void bind_editor_functions(nb::module_& m) {
    bind_once<ChannelChecked>(m, "_ChannelChecked", [](nb::module_& mod) {
        nb::class_<ChannelChecked>(mod, "_ChannelChecked", nb::dynamic_attr(),
                                   nb::type_slots(src::bind::gc_slots<ChannelChecked>()),
                                   "A function whose channel argument is checked before it runs.")
            .def("__call__", &ChannelChecked::call,
                 "Calls the guarded function when the channel (the second positional argument) lies in 1 to "
                 "the editor's channels_count; otherwise logs the skip and returns None.")
            .def(
                "__get__",
                [](nb::handle self, nb::handle instance, nb::handle) -> nb::object {
                    // Access through the class gives the guard itself, as for a plain function.
                    // Access through an editor binds it, which puts the editor at args[0] and the
                    // channel at args[1].
                    if (instance.is_none()) return nb::borrow(self);
                    return bound_method(self, instance);
                },
                nb::arg("instance").none(), nb::arg("owner").none() = nb::none(),
                "The guard bound to an editor, as a method.")
            .def_prop_ro("func", [](const ChannelChecked& c) { return c.func.get(); }, "The guarded function.")
            .def_prop_ro("__nb_signature__", &ChannelChecked::stub_text);
    });
    bind_once<MemoryPackets>(m, "_MemoryPackets", [](nb::module_& mod) {
        nb::class_<MemoryPackets>(mod, "_MemoryPackets", nb::type_slots(src::bind::gc_slots<MemoryPackets>()),
                                  "Lazy iterator of 769-byte VADE memory packets.")
            .def("__iter__", [](nb::handle self) { return nb::borrow(self); }, "The iterator itself.")
            .def("__next__", &MemoryPackets::next, "The next 769-byte packet; StopIteration after the last.");
    });
    m.attr("wraps") = module_attr("functools", "wraps");
    m.def("channelCheck", &channel_check, nb::arg("func").none(),
          nb::sig("def channelCheck(func: typing.Callable[..., typing.Any]) -> typing.Callable[..., typing.Any]"),
          "Guards a method whose first argument after the editor is a channel number.\n\n"
          "The wrapper carries func's name and documentation (functools.wraps) and binds as a method. "
          "It reads the channel from the positional arguments only: when 1 <= ch <= editor.channels_count "
          "it calls func with all arguments unchanged and returns its result; otherwise it logs "
          "\"[{}]: 通道值参数值[{}]超出范围[1,{}]，跳过过本次设置\" (func's name, ch, channels_count) at info "
          "level on editor.logger and returns None without calling func.\n\n"
          "Args:\n"
          "    func: the method to guard, called as func(editor, ch, ...).\n"
          "Returns:\n"
          "    The guarding wrapper.\n"
          "Raises:\n"
          "    IndexError: (when the wrapper is called) the channel is not given by position.");
    m.def("biasEncode", &bias_encode, nb::arg("bias").none(), nb::sig("def biasEncode(bias: float) -> int"),
          "Signed 20-bit DAC code of a bias level in volts.\n\n"
          "round(bias * 104857.5 - 1e-6), ties to even: 5 V gives 524287, -5 V gives -524288, 1 V gives "
          "104857, -1 V gives -104858. The code is neither checked nor clamped (10 V gives 1048575); the "
          "setters refuse levels outside -5 V to 5 V.\n\n"
          "Args:\n"
          "    bias: level in V, -5 to 5 for a code the board plays.\n"
          "Returns:\n"
          "    The code, an int (-524288 to 524287 for -5 V to 5 V).\n"
          "Raises:\n"
          "    TypeError: bias is not a number.\n"
          "    ValueError: bias is NaN.\n"
          "    OverflowError: bias is infinite.");
}

// ---- EditorState ----

void EditorState::reset() {
    // Read before any list is replaced, so a bad channels_count raises with the old settings
    // intact.
    const std::int64_t n = channel_count();
    nb::object zero = nb::int_(0);
    // New lists are set instead of clearing the old ones; a list that a script still holds keeps
    // its contents. Channel ch lives at index ch - 1 in each of them.
    modes = new_list(n, zero);
    outputs = new_list(n, nb::bool_(true));
    biases = new_list(n, zero);
    // None marks a channel without a timed sequence, and build_time_table passes over it.
    dynamic_biases = new_list(n, nb::none());
    dynamic_time_lens = new_list(n, nb::none());
}

std::int64_t EditorState::channel_count() const {
    const auto n = index_value(channels_count.get());
    // A count of zero is allowed and gives empty lists.
    if (!n || *n < 0) raise_value_error("channels_count out of range");
    return *n;
}

Brassok& EditorState::table_of(nb::handle table) {
    Brassok* t = nullptr;
    // A None can cast successfully to a null pointer, so both the result and the pointer are
    // tested. The returned reference does not keep the table alive; the caller must hold the
    // Python object.
    if (!nb::try_cast<Brassok*>(table, t) || t == nullptr) raise_type_error("opt_table must be a Brassok");
    return *t;
}

infrastructure::Generator& EditorState::registry_of(nb::handle calvent) {
    infrastructure::Generator* g = nullptr;
    // Same contract as table_of: the caller holds calvent for as long as it uses the reference.
    if (!nb::try_cast<infrastructure::Generator*>(calvent, g) || g == nullptr) raise_type_error("calvent must be a Generator");
    return *g;
}

void EditorState::record(nb::handle list, nb::handle ch, nb::handle value) {
    // The channel must have passed the guard. Channel 1 writes index 0, but 0 would become -1,
    // which Python takes as the last entry.
    list[nb::object(ch - nb::int_(1))] = value;
}

nb::list EditorState::prepare_sequence(nb::handle ch, nb::handle biases, nb::handle time_lens) {
    nb::list codes;
    // All levels are converted and checked before the caller gets anything to record, so one bad
    // level leaves the editor's lists untouched.
    for (nb::handle level : biases) codes.append(checked_bias_code(level));
    const std::size_t steps = nb::len(time_lens);
    // Surplus levels are accepted, missing ones are not: three levels with two step lengths pass,
    // two levels with three lengths raise IndexError.
    if (steps > codes.size())
        throw nb::index_error(("timed sequence has " + std::to_string(codes.size()) + " levels for " +
                               std::to_string(steps) + " step lengths")
                                  .c_str());
    core::ChannelSequence sequence;
    // The channel guard let only 1..channels_count through, so the number fits.
    sequence.channel = static_cast<int>(index_value(ch).value_or(0));
    sequence.lengths = to_times(time_lens);
    // The real codes were checked one by one above; zeros, one per length, complete the sequence
    // for check_sequence.
    sequence.codes.assign(sequence.lengths.size(), 0);
    core::check_sequence(sequence);
    return codes;
}

core::TimeTable EditorState::build_time_table() const {
    const std::int64_t n = channel_count();
    std::vector<core::ChannelSequence> sequences;
    for (std::int64_t i = 0; i < n; ++i) {
        // The slot is read again for each channel, because converting the previous channel's
        // lengths may have run a script that replaced the list.
        nb::object lengths = dynamic_time_lens.get()[nb::int_(i)];
        if (lengths.is_none()) continue;
        core::ChannelSequence sequence;
        sequence.channel = static_cast<int>(i + 1);
        sequence.lengths = to_times(lengths);
        nb::object codes = items_of(dynamic_biases.get()[nb::int_(i)], "bias codes must be a list");
        // Codes beyond the number of step lengths are not read, in line with the surplus levels
        // prepare_sequence accepts.
        for_each_item(codes, sequence.lengths.size(),
                      [&](nb::handle code) { sequence.codes.push_back(code_value(code)); });
        sequences.push_back(std::move(sequence));
    }
    cancel::Checkpoint checkpoint = signal_checkpoint();
    // By now all lengths and codes are C++ values in `sequences`, so the build touches no Python
    // object while the GIL is released. The checkpoint lets Ctrl-C interrupt it.
    return without_gil([&] { return core::build_time_table(sequences, checkpoint); });
}

nb::dict EditorState::time_table_dict(const core::TimeTable& table) const {
    // A dict keeps the order in which keys are added, so the slots are visited by their insertion
    // number. Pointers into `table` are sorted, which leaves the table itself in its own order.
    std::vector<const core::TimeSlot*> inserted;
    for (const core::TimeSlot& slot : table.slots) inserted.push_back(&slot);
    std::sort(inserted.begin(), inserted.end(),
              [](const core::TimeSlot* a, const core::TimeSlot* b) { return a->insertion < b->insertion; });
    nb::dict result;
    cancel::Checkpoint checkpoint = signal_checkpoint();
    for (const core::TimeSlot* slot : inserted) {
        checkpoint.step();
        nb::dict entry;
        for (std::size_t k = slot->begin; k < slot->end; ++k) {
            const core::Level& level = table.levels[k];
            // The code is fetched from the recorded list, by channel and step, so the dict holds
            // the very objects stored there. Call this before a reset: afterwards the channel's
            // entry is None and the lookup fails.
            nb::object codes = dynamic_biases.get()[nb::int_(level.channel - 1)];
            entry[nb::int_(level.channel)] = codes[nb::int_(level.step)];
        }
        result[time_object(slot->time)] = entry;
    }
    return result;
}

bool EditorState::compile(bool consume) {
    // Held: a signal handler at a checkpoint of the build, or a step length's __float__, may set
    // another opt_table; this compilation goes on into the table it reset.
    const nb::object table_object = opt_table.get();
    Brassok& t = table_of(table_object);
    // Emptied before the build, so a build that raises leaves an empty table and not the previous
    // program.
    t.reset();
    const core::TimeTable time_table = build_time_table();
    std::vector<core::Instruction> program;
    if (!time_table.empty()) {
        // The clock is read only when there is something to play; with no timed sequence a zero
        // clock raises no error.
        const double clock_ns = t.clock_ns();
        cancel::Checkpoint checkpoint = signal_checkpoint();
        program = without_gil([&] { return core::compile_table(time_table, clock_ns, checkpoint); });
    }
    // The settings are dropped only after the compilation succeeded, so a failure up to here keeps
    // them for another try. time_table and program are C++ copies and do not depend on the lists.
    if (consume) reset();
    // False tells the caller that there are no instructions; the table was reset and nothing has
    // been added by this call.
    if (time_table.empty()) return false;
    t.append_program(std::move(program));
    return true;
}

nb::object make_builder(const char* module, const char* cls, nb::dict options) {
    // The builder gets its own copy of the dict, so whatever it adds or removes does not reach the
    // caller's options.
    return call_with(module_attr(module, cls), nb::tuple(), dict_copy(options));
}

nb::object make_editor_logger(const char* module, nb::dict options) {
    LoggerRule rule;
    rule.factory_module = module;
    rule.name = "Fennix";
    nb::object logger = logger_from_options(options, rule);
    // log_level goes to setLevel as given, so whatever form the logger accepts will do; without
    // the option the level is INFO.
    nb::object level = options.contains("log_level") ? nb::object(options["log_level"]) : nb::object(nb::str("INFO"));
    logger.attr("setLevel")(level);
    return logger;
}

nb::object memory_packets(nb::handle editor, bool zero_start) {
    // Nothing is read from the editor yet. Changes made between this call and the first packet are
    // therefore part of what is sent.
    MemoryPackets packets;
    packets.editor = nb::borrow(editor);
    packets.zero_start = zero_start;
    return nb::cast(std::move(packets));
}

}  // namespace src::bind::vade
