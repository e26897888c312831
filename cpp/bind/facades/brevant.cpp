// src.brevant: Brevant, the operation-table facade of one four-channel AWG board.
//
// Scripts number channels from 1; the board from 0. Each channel keeps its own waveform segments,
// SRAM image, trigger delays, run mode and play count. A channel's program is a straight line built
// with Zandor (idle entries for each segment's trigger delay, the segment, a jump back in run mode 5,
// the end) and is downloaded whenever both its image and its delays exist.
//
// The board class, the logger factory and the image, waveform and program builders are looked up on
// this module when they are used, so a script (or a test) may put its own in their place. Calls between
// the facade's own operations go through the instance, so a subclass's overrides are honoured.
// The channel check that guards the facade's channel methods is in brevant_channels.cpp.
#include "bind/common/arrays.hpp"
#include "bind/facades/brevant.hpp"
#include "core/awg/operation_table.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace nb = nanobind;
using namespace nb::literals;
using src::bind::checked;
using src::bind::compare;
using src::bind::ScriptSlot;
using src::bind::text_of;
using src::bind::truth;
using namespace src::bind::brevant;

namespace {

constexpr double k_default_factor = 2.355072463768116e-05;
constexpr long k_full_scale = 32767;


// ---------------------------------------------------------------- host operations

const nb::int_& one() {
    // Shifting between script and board numbering adds or subtracts this Python int, so the sum is
    // an ordinary Python operation on whatever object the script passed as the channel.
    static const nb::int_ value(1);  // kept for the life of the process
    return value;
}

// Names count from 1, so position 1 gives "wave1". write_wave stores segments in the image under
// these names and compile_program refers to them by the same names, so both must keep the same
// numbering.
std::string wave_name(std::size_t position) { return "wave" + std::to_string(position); }

// ---------------------------------------------------------------- the facade

// The options as the keywords of a call (`**kwargs`): the dict itself, or a dict made from it.
nb::object keywords_of(const nb::object& options) {
    // A dict is handed back as the same object, without a copy; another mapping, which a script
    // may have assigned to `kwargs`, is converted by Python's own dict().
    if (nb::isinstance<nb::dict>(options)) return options;
    return src::bind::builtin_attr("dict")(options);
}

// Every attribute is script state: a script may rebind it whenever its code runs (an override, a
// channel's __index__, an operand's reflected operator), so each is read held (ScriptSlot) and used
// through a local.
struct Brevant {
    // waves, srmaers, delays, run_counts and run_modes are parallel lists indexed by channel - 1.
    // A None in srmaers or delays means that part is not there yet, which is what holds back the
    // program download.
    ScriptSlot amp_trans_factor, waves, srmaers, delays, run_counts, run_modes, kwargs, log_level, logger;
    ScriptSlot host, handle;  // absent (null) until connect
    // Whether the facade closed `handle` itself (a failed handshake, disconnect, a replacement).
    bool handle_closed = false;

    template <class F>
    void for_each_object(F&& visit) {
        // The list has to name every ScriptSlot of the struct: a slot added to the fields above
        // and forgotten here would be skipped by every visitor.
        for (ScriptSlot* o : {&amp_trans_factor, &waves, &srmaers, &delays, &run_counts, &run_modes, &kwargs,
                              &log_level, &logger, &host, &handle})
            visit(*o);
    }

    // Finds the Python object that wraps this C++ instance, so that calls go through normal
    // attribute lookup and reach overrides. It works only for the instance living inside its
    // Python object, which is why construct uses the handle it is given instead.
    nb::object self() { return nb::find(this); }
    // Read through the instance each time, so a subclass that sets its own TOTAL_CHANNEL changes
    // the size of the lists and the channel range.
    nb::object total() { return self().attr("TOTAL_CHANNEL"); }

    // Returns a held reference, so the board object stays alive for the call made on it even if
    // script code rebinds `handle` meanwhile. Before connect it raises the same AttributeError
    // that reading a missing Python attribute would.
    nb::object board() {
        nb::object held = handle.get();
        if (!held.is_valid())
            src::bind::raise(PyExc_AttributeError,
                             "'" + src::bind::class_name(self()) + "' object has no attribute 'handle'");
        return held;
    }

    // Built at each use, so options changed by the script after construction, and the logger added
    // by connect, reach the next object that is created.
    nb::object keywords() const { return keywords_of(kwargs.get()); }

    void info(const std::string& text) const { logger.get().attr("info")(text); }
    void warn(const std::string& text) const { logger.get().attr("warning")(text); }

    // Every channel back to its starting values, in new lists.
    void reset_channels(nb::handle count) {
        // With a count of 4 the result is four None entries each for waves, images and delays, [1,
        // 1, 1, 1] for the play counts and [2, 2, 2, 2] for the run modes. The lists are replaced,
        // not edited, so code that still holds an old list keeps its old contents.
        nb::object none = nb::none();
        waves = src::bind::repeated(none, count);
        srmaers = src::bind::repeated(none, count);
        delays = src::bind::repeated(none, count);
        run_counts = src::bind::repeated(nb::int_(1), count);
        run_modes = src::bind::repeated(nb::int_(2), count);
    }

    void close_board() {
        // The flag is set before the call, so a close() that raises still counts as done and
        // connect does not close the same board a second time.
        handle_closed = true;
        board().attr("close")();
    }
};

// ---------------------------------------------------------------- construction and connection

void construct(nb::pointer_and_handle<Brevant> self, nb::handle amp_trans_factor, nb::args, nb::kwargs kwargs) {
    // An exact float is kept as the same object. Anything else, such as an int or a float
    // subclass, is converted to a plain float, and a value that has none fails here before any
    // state is made.
    nb::object factor = src::bind::is_exact_float(amp_trans_factor)
                            ? nb::borrow(amp_trans_factor)
                            : nb::object(nb::float_(src::bind::float_value(amp_trans_factor)));
    // The state is built in a local and moved into the Python object's storage at the very end, so
    // an exception on the way leaves that storage unconstructed.
    Brevant made;
    made.amp_trans_factor = factor;
    // Taken from the handle because `made` has no Python object of its own yet, so its total()
    // could not be used.
    made.reset_channels(self.h.attr("TOTAL_CHANNEL"));
    made.kwargs = kwargs;
    // The option is only read, not removed: it stays in kwargs and is passed on to the board, the
    // images and the programs.
    const nb::object log_level =
        kwargs.contains("log_level") ? nb::object(kwargs["log_level"]) : nb::object(nb::str("INFO"));
    made.log_level = log_level;
    nb::dict request;
    request["name"] = "temp";
    request["log_level"] = log_level;
    // Only the logger of the returned pair is used here; the check of the pair that connect makes
    // with check_created is not made for this first logger.
    made.logger = src::bind::call_logger_factory(src::bind::module_logger_factory(k_module), request).logger;
    // Placement new into the memory that nanobind reserved for the instance; nothing that can fail
    // may follow it.
    new (self.p) Brevant(std::move(made));
}

void connect(Brevant& b, nb::handle host, nb::handle try_readback, nb::handle retry, nb::args) {
    // Any str is accepted, subclasses included. None also gets as far as this check, because the
    // binding allows it, and is refused here with the facade's own message.
    if (!nb::isinstance<nb::str>(host)) src::bind::raise_argument_type("host", "str", host);
    // Recorded before the steps that can fail, so after a failed connect `host` names the board
    // that was tried last.
    b.host = nb::borrow(host);
    nb::dict request;
    request["name"] = host;
    // The level comes from the attribute, not from kwargs, so a script that rebinds `log_level`
    // between construction and connect changes the level asked for.
    request["log_level"] = b.log_level.get();
    src::bind::LoggerPair pair = src::bind::call_logger_factory(src::bind::module_logger_factory(k_module), request);
    const nb::object logger = pair.logger;
    b.logger = logger;
    // Checked before the old board is touched: a refusal here leaves the previous board held and
    // open, although the new host and logger are already stored.
    src::bind::check_created(pair, text_of(host));
    // Written into the stored options themselves, so the board built below and each later image
    // and program receive it as the keyword `logger`.
    b.kwargs.get()["logger"] = logger;

    // The board being replaced would keep its local port or capture thread and could take the new
    // board's replies.
    if (b.handle.is_valid() && !b.handle_closed) b.close_board();
    // Built only after the old board is closed. If this constructor raises, `handle` still holds
    // the old board with handle_closed true, and the next connect goes ahead without closing it
    // again.
    nb::object board = src::bind::module_attr(k_module, "Tessik")(host, **b.keywords());
    // Stored, with the flag cleared, before open() is called: a board whose open() fails is then
    // still known to the facade and gets closed by the next connect.
    b.handle = board;
    b.handle_closed = false;
    board.attr("open")();
    // Without the handshake the board stays open and connect returns with no check that anything
    // answers.
    if (!truth(try_readback)) return;

    nb::object attempts;
    try {
        // The attempts are a Python range, so a `retry` that is not an integer raises Python's own
        // TypeError. The board is already open at this point, hence the close before the error is
        // passed on.
        attempts = src::bind::builtin_attr("range")(retry);
    } catch (nb::python_error&) {
        b.close_board();
        throw;
    }
    // A reply ends connect with the board left open.
    if (src::bind::readback_answers(board, attempts, logger)) return;
    // The closed board object stays in `handle`; handle_closed is what tells the next connect that
    // it needs no further close.
    b.close_board();
    src::bind::raise_unreachable();
}

nb::object script_channels(Brevant& b) {
    // Gives [1, 2, 3, 4] for a TOTAL_CHANNEL of 4. It has to be a real list, not the range itself,
    // because stop accepts exactly a list.
    return nb::list(src::bind::builtin_attr("range")(1, b.total() + one()));
}

void disconnect(Brevant& b, nb::args) {
    // Stopping comes first because the stop commands travel through the board that is closed next.
    // The call goes through the instance, so the channel check and any override of stop apply.
    b.self().attr("stop")(script_channels(b));
    b.close_board();
}

void init_dac(Brevant& b) {
    nb::object count = b.total();
    // The stored state is cleared before the board is used, so a facade that is not connected yet
    // is reset as well.
    b.reset_channels(count);
    // Noted before the loop, because on an unconnected facade board() raises for the first channel
    // and that failure has to stay silent.
    const bool connected = b.handle.is_valid();
    nb::object self = b.self();
    nb::object channels = src::bind::builtin_attr("range")(count);
    // The loop counts as the board does, from 0. reset takes that number directly, while
    // write_offset is a script-facing method and needs channel + 1.
    for (nb::handle channel : channels) {
        try {
            b.board().attr("reset")(channel);
            self.attr("write_offset")(0, channel + one());
        } catch (nb::python_error& failure) {
            // Only ordinary exceptions are turned into a warning. KeyboardInterrupt and SystemExit
            // do not derive from Exception and pass through, so a user can still break off.
            if (!failure.matches(PyExc_Exception)) throw;
            // The remaining channels are left as they are; without a board there is nothing to report.
            if (connected)
                b.warn("[initDAC]:通道" + text_of(channel + one()) + "初始化失败，跳过其余通道: " +
                       text_of(src::bind::error_value(failure)));
            return;
        }
    }
}

// ---------------------------------------------------------------- waveforms and offsets

void write_offset(Brevant& b, nb::handle offset, nb::handle channel) {
    // The channel check in front of this method also lets bool and numpy's int32 and uint32 pass;
    // this line narrows that to an exact int.
    src::bind::require_exact_int(channel, "channel");
    // Multiplied as Python objects. With the default factor an offset of 10000 gives t of about
    // 0.2355, and 50000 gives about 1.1775, which the next line limits to 1.
    nb::object t = offset * b.amp_trans_factor.get();
    if (t > nb::int_(1)) t = nb::int_(1);
    if (t < nb::int_(-1)) t = nb::int_(-1);
    // For t = 0.2355 the product is about 7716.87 and 7716 is sent. A limited t is the int 1 or
    // -1, so the product is already the int 32767 or -32767 and needs no conversion; -32768 is
    // never reached.
    nb::object value = t * nb::int_(k_full_scale);
    if (!nb::isinstance<nb::int_>(value)) value = nb::int_(value);  // truncation toward zero
    // The key is looked up on the module's `parameter` at each call, so a replacement put there by
    // a script is used.
    nb::object key = src::bind::module_attr(k_module, "parameter").attr("OFFSET");
    b.board().attr("updateParameter")(key, value, channel - one());
}

using ConstSamples = nb::ndarray<const double, nb::c_contig, nb::device::cpu>;

nb::object trans_waver(Brevant& b, nb::handle wave) {
    nb::object numpy = nb::borrow(g_numpy.numpy);
    // asarray keeps a lone number 0-dimensional, which the waveform then refuses as having no length.
    nb::object values = numpy.attr("asarray")(wave, "dtype"_a = numpy.attr("float64"), "order"_a = "C");
    // The result needs an array of its own: asarray returns the caller's array itself when that is
    // already a C-ordered float64 array, and scaling in place would then change the script's
    // samples.
    nb::object scaled = numpy.attr("empty_like")(values);
    // Read while the interpreter is still locked, since amp_trans_factor may have been rebound to
    // any object and converting it can run script code.
    const double factor = src::bind::float_value(b.amp_trans_factor.get());
    // Both arrays are held by these views while the interpreter is unlocked.
    const auto in = nb::cast<ConstSamples>(values);
    double* out = src::bind::values_to_fill<double>(scaled, in.size());
    {
        // Other Python threads may run during this block, so it must touch nothing but the raw
        // pointers, the size and the plain factor; no Python object may be used until it ends.
        src::bind::ScriptWait unlocked;
        src::awg::normalise_samples(in.data(), out, in.size(), factor);
    }
    return scaled;
}

void flush_sram(Brevant& b, nb::handle ch) {
    // `ch` counts from 0 here and in the other underscore-named methods; the script-facing methods
    // subtract 1 before they call them.
    nb::object content = b.srmaers.get()[ch].attr("getSramContent")();
    b.board().attr("flushSramContent")(content, ch);
}

void program_channel(Brevant& b, nb::handle ch) {
    nb::object self = b.self();
    // Both steps are called by their mangled Python names, so a subclass can override either one.
    // An error while compiling means nothing is sent, as the download only starts with a finished
    // table.
    nb::object table = self.attr("_Brevant__compile")(ch);
    self.attr("_Brevant__flushOptTable")(ch, table);
}

void write_wave(Brevant& b, nb::handle waves, nb::handle channel) {
    src::bind::require_exact_int(channel, "channel");
    // Tested before anything is built or stored, so an empty list leaves the previous segments,
    // image and program of the channel in place.
    if (nb::len(waves) == 0) {
        b.warn("[write_wave]:传入的波形数据为空，跳过设置");
        return;
    }
    nb::object ch = channel - one();
    nb::object self = b.self();
    // A new image for each call: segments are never added to the image of an earlier write.
    nb::object sram = src::bind::module_attr(k_module, "Sram")(**b.keywords());
    nb::object sevrin = src::bind::module_attr(k_module, "Sevrin");
    // Fetched once through the instance, so an override of the scaling method is used for each
    // segment of this call.
    nb::object scale = self.attr("_Brevant__trans_waver");
    std::size_t position = 0;
    for (nb::handle segment : nb::iter(waves)) {
        // Position is raised before it is used, so the first segment becomes "wave1", matching the
        // i + 1 in compile_program.
        nb::object wave = sevrin(scale(segment), wave_name(++position));
        sram.attr("addWave")(wave, 1);
    }
    // Segments and image are kept together, only once every segment is in the image.
    b.waves.get()[ch] = waves;
    b.srmaers.get()[ch] = sram;
    // Must follow the store above, because _Brevant__flushSram reads the image back from srmaers.
    // The image is also downloaded before the program that refers to its segments.
    self.attr("_Brevant__flushSram")(ch);
    // With no delays yet only the image is sent; set_trigger_delays then does the programming.
    // Whichever of the two calls comes second completes the channel, so scripts may use either
    // order.
    if (!nb::object(b.delays.get()[ch]).is_none()) program_channel(b, ch);
}

// ---------------------------------------------------------------- the program

// One delay as stored: int(value), which must fit the platform's integer and not be negative.
std::int64_t stored_delay(nb::handle value) {
    // Python's int() drops the fraction toward zero: 7.9 becomes 7, and -0.5 becomes 0 and so
    // passes the test for negative values below.
    const nb::int_ whole(value);
    std::int64_t ns = 0;
    // Without this test a Python int of any size could not be placed in the int64 array; the
    // refusal names the value instead.
    if (!src::bind::exact_int64(whole, ns)) src::bind::raise(PyExc_OverflowError, "触发延时" + text_of(value) + "超出范围");
    if (ns < 0) src::bind::raise_value_error("[setTriggerDelays]:触发延时不能为负数: " + text_of(value));
    return ns;
}

nb::object delay_array(nb::handle delays) {
    nb::list values;
    // All values are converted before the array exists, so one bad delay raises here and the
    // channel keeps the delays it had.
    for (nb::handle value : nb::iter(delays)) values.append(nb::int_(stored_delay(value)));
    nb::object numpy = nb::borrow(g_numpy.numpy);
    return numpy.attr("array")(values, "dtype"_a = numpy.attr("int64"));
}

void set_trigger_delays(Brevant& b, nb::handle delays, nb::handle channel) {
    src::bind::require_exact_int(channel, "channel");
    // As in write_wave, an empty list is a warning and not a way to clear the delays; initDAC does
    // that.
    if (nb::len(delays) == 0) {
        b.warn("[setTriggerDelays]:传入的波形数据为空，跳过设置");
        return;
    }
    nb::object ch = channel - one();
    // Stored before the image is looked for, so delays set first are kept until write_wave finds
    // them.
    b.delays.get()[ch] = delay_array(delays);
    if (nb::object(b.srmaers.get()[ch]).is_none()) return;
    program_channel(b, ch);
}

using ConstDelays = nb::ndarray<const std::int64_t, nb::c_contig, nb::device::cpu>;

// Entries a channel's jump-table memory holds: one more than the largest jump-table index of the
// set-up's boards (255 or 2047), and never more than the download's entry addresses reach.
std::int64_t program_capacity() {
    // Asked anew for each compile and taken from the configuration module itself, not from a name
    // bound on this module.
    nb::object largest = src::bind::module_attr("src.infrastructure.config", "QueryOrvaneMaxJTIndex")();
    std::int64_t index = 0;
    // A largest index of 255 gives 256 entries and 2047 gives 2048. Anything that is not an exact
    // int, is negative or lies beyond the download's addresses falls back to k_program_entries.
    if (src::bind::is_exact_int(largest) && src::bind::exact_int64(largest, index) && index >= 0 &&
        index < src::awg::k_program_entries)
        return index + 1;
    return src::awg::k_program_entries;
}

// The facade's lists and options as one compile reads them, held for the whole compile: its script
// code (a stored value's __len__ or __index__, numpy's conversions, the program builder) may rebind the
// facade's attributes meanwhile.
struct CompileState {
    // Holding the lists fixes which list is used, not what is in it: an element changed during the
    // compile is still seen, and a write to `delays` below still lands in the facade's list unless
    // that has been rebound.
    nb::object srmaers, waves, delays, run_modes, kwargs;
    nb::object keywords() const { return keywords_of(kwargs); }
};

nb::object compile_program(Brevant& facade, nb::handle ch) {
    const CompileState b{facade.srmaers.get(), facade.waves.get(), facade.delays.get(), facade.run_modes.get(),
                         facade.kwargs.get()};
    nb::object numpy = nb::borrow(g_numpy.numpy);
    nb::object image = b.srmaers[ch];
    // The number of segments comes from the stored waves and decides how many delays are read and
    // how many waves are played.
    const std::size_t segments = nb::len(nb::object(b.waves[ch]));
    nb::object stored = b.delays[ch];
    const std::size_t given = nb::len(stored);
    // Three segments with delays [100] become [100, 0, 0]. The other way round nothing is cut:
    // extra delays stay stored and the loop below reads only the first `segments` of them.
    if (segments > given) {
        // Missing delays count as 0, and the zeros stay stored.
        nb::object zeros = numpy.attr("zeros")(segments - given, "dtype"_a = numpy.attr("int64"));
        stored = numpy.attr("concatenate")(nb::make_tuple(stored, zeros));
        b.delays[ch] = stored;
    }
    // Compared by Python equality, since a script may have put its own object in run_modes. The
    // mode is read at compile time, so changing to or from mode 5 afterwards affects the jump
    // entry only at the next download.
    const bool loops = nb::object(b.run_modes[ch]).equal(nb::int_(5));

    // The whole program is sized before the first entry, so a delay the board cannot hold builds nothing.
    std::vector<src::awg::IdleChunks> waits;
    // Starts with the closing entries: OP_END, plus OP_JUMP in run mode 5.
    std::int64_t entries = (loops ? 2 : 1);
    const std::int64_t capacity = program_capacity();
    {
        // Converted again although delay_array already stores int64, because `delays` is open to
        // scripts and may hold a plain list or another type.
        nb::object converted = numpy.attr("ascontiguousarray")(stored, "dtype"_a = numpy.attr("int64"));
        // Held across the script code of the refusals' texts: it lets go only with the GIL.
        const src::bind::HeldView<ConstDelays> ns = nb::cast<ConstDelays>(converted);
        // The delays are counted in the array read, not by len() of what is stored, which may say
        // otherwise (the text "99999" is 5 long and one delay; an array of shape (5, 0) holds none).
        if (ns->ndim() != 1 || ns->shape(0) < segments)
            src::bind::raise_value_error("the trigger delays of channel " + text_of(ch + one()) +
                                         " convert to an array of shape " + text_of(converted.attr("shape")) +
                                         ", not one delay for each of its " + std::to_string(segments) +
                                         " waveform segments");
        for (std::size_t i = 0; i < segments; ++i) {
            const std::int64_t delay = ns->data()[i];
            // stored_delay refuses negatives too, but a value put straight into the `delays` list
            // has not passed through it.
            if (delay < 0)
                src::bind::raise_value_error("[setTriggerDelays]:触发延时不能为负数: " + std::to_string(delay));
            // The wait is split into `full` entries of k_idle_chunk ticks and one entry for the
            // remaining ticks, because one idle entry is given at most k_idle_chunk.
            waits.push_back(src::awg::idle_chunks(src::awg::idle_ticks(delay)));
            entries += waits.back().entries();
            // Tested after each segment, so the sum stops at the first excess and a huge delay is
            // refused by arithmetic alone, without creating its idle entries.
            if (entries > capacity)
                src::bind::raise_value_error("通道" + text_of(ch + one()) + "的触发延时需要超过" +
                                             std::to_string(capacity) + "条跳转表指令，板卡无法容纳");
        }
    }

    // Opcodes and program builder are looked up only now, after all refusals, so a program that
    // does not fit never reaches the builder.
    nb::object opcodes = src::bind::module_attr(k_module, "OptCommon");
    nb::object program = src::bind::module_attr(k_module, "Zandor")(image, **b.keywords());
    nb::object add_opt = program.attr("addOpt");
    nb::object add_wave = program.attr("addWave");
    nb::object idle = opcodes.attr("OP_IDLE");
    nb::object full_chunk = nb::int_(src::awg::k_idle_chunk);
    for (std::size_t i = 0; i < segments; ++i) {
        const src::awg::IdleChunks& wait = waits[i];
        for (std::int64_t k = 0; k < wait.full; ++k) add_opt(idle, full_chunk);
        // A rest of 0 is left out, so a delay of 0 adds no idle entry at all and its segment
        // follows the previous one directly.
        if (wait.rest != 0) add_opt(idle, nb::int_(wait.rest));
        // The segment is named, not passed: the program was given the image and finds the wave
        // under the name write_wave used.
        add_wave(wave_name(i + 1));
    }
    // OP_END is added in both cases, after the jump in mode 5. That makes the two entries counted
    // at the start; other modes count one.
    if (loops) add_opt(opcodes.attr("OP_JUMP"), image.attr("BaseAddress"));
    add_opt(opcodes.attr("OP_END"));
    return program.attr("compile")();
}

void flush_opt_table(Brevant& b, nb::handle ch, nb::handle opt_table) {
    // The table is turned into its download content first, so a failure there sends nothing to the
    // board.
    nb::object stream = opt_table.attr("getSkerraContent")();
    b.board().attr("flushSkerraContent")("content"_a = stream, "channel"_a = ch);
}

// ---------------------------------------------------------------- run modes, counts, start, stop

void record_setting(Brevant& b, ScriptSlot Brevant::*list, const char* name, nb::handle value, nb::handle channel) {
    // Channel 0 is handled before the check, which would refuse it as outside 1 to TOTAL_CHANNEL.
    // The whole list is replaced by a new one holding the same value for each channel.
    if (channel.equal(nb::int_(0))) {
        b.*list = src::bind::repeated(value, b.total());
        return;
    }
    // setRunMode and setCount are not wrapped by channel_check_wrapper like the other methods,
    // since they accept 0, so the check is made here. `name` serves the message that is logged on
    // refusal.
    const Verdict verdict = check_channel(nb::str(name), b.total(), channel);
    if (!verdict.valid) {
        b.info(verdict.message);
        return;
    }
    (b.*list).get()[channel - one()] = value;
}

void set_run_mode(Brevant& b, nb::handle mode, nb::handle channel) {
    // Only exact ints pass, so True is refused although Python counts it as 1.
    src::bind::require_exact_int(mode, "mode");
    // The log line does not end the call: mode 7, for example, is recorded, and send_run later
    // finds no row for it and sends nothing.
    if (mode > nb::int_(5) || mode < nb::int_(0)) b.info("[setRunMode]-未知模式码: " + text_of(mode));
    record_setting(b, &Brevant::run_modes, "setRunMode", mode, channel);
}

void set_count(Brevant& b, nb::handle n, nb::handle channel) {
    src::bind::require_exact_int(n, "n");
    // As with the mode, a count outside the range is reported and still recorded, and would be
    // passed on by start in run modes 1 and 2.
    if (n < nb::int_(1) || n > nb::int_(65535)) b.info("[setCount]-运行次数" + text_of(n) + "设置异常");
    record_setting(b, &Brevant::run_counts, "setCount", n, channel);
}

// The board's run command for each run mode: board mode and loop count (0 without end, -1 not passed).
struct RunCommand {
    long mode, numcycles;
};
// Negative markers, so that they cannot be mistaken for a real loop count, where 0 already means
// without end.
constexpr long k_play_count = -2;  // the channel's play count
constexpr long k_board_default = -1;
// The row number is the run mode, so the order must not change. Mode 2 with a play count of 10
// sends mode 3 and numcycles 10. Mode 5 asks for a single cycle because its repetition comes from
// the jump that compile_program adds.
constexpr RunCommand k_run_commands[] = {
    {0, k_board_default},  // 0 不输出
    {1, k_play_count},     // 1 连续模式
    {3, k_play_count},     // 2 触发模式(默认模式)
    {1, 0},                // 3 无限循环模式
    {3, 0},                // 4 无限触发模式
    {3, 1},                // 5 波形无限循环测试模式
};

void send_run(Brevant& b, nb::handle ch) {
    nb::object count = b.run_counts.get()[ch];
    nb::object mode = b.run_modes.get()[ch];
    // The row is found by Python equality instead of by converting the mode to an index, so an odd
    // object placed in run_modes cannot index outside the table; without a match no command is
    // sent.
    for (long m = 0; m < static_cast<long>(std::size(k_run_commands)); ++m) {
        if (!mode.equal(nb::int_(m))) continue;
        const RunCommand& command = k_run_commands[m];
        nb::object reg = b.board().attr("reg");
        // Run mode 0 leaves numcycles out of the call, so the board method's own default applies.
        if (command.numcycles == k_board_default)
            reg("mode"_a = command.mode, "channel"_a = ch);
        else
            reg("mode"_a = command.mode,
                "numcycles"_a = command.numcycles == k_play_count ? count : nb::object(nb::int_(command.numcycles)),
                "channel"_a = ch);
        return;
    }
}

void start(Brevant& b, nb::handle channels) {
    nb::object self = b.self();
    // Channels are started one after the other in the order listed. An error at one of them ends
    // the loop, with the earlier ones already started.
    for (nb::handle channel : nb::iter(channels)) self.attr("_Brevant__reg")(channel - one());
}

void stop(Brevant& b, nb::handle channels) {
    // The channel check in front lets numpy arrays through for start and stop alike; stop then
    // refuses them here with a TypeError.
    src::bind::require_exact_list(channels, "channels");
    // Goes straight to the board and leaves run_modes as it is, so a later start uses the mode
    // recorded before the stop.
    for (nb::handle channel : nb::iter(channels)) b.board().attr("reg")("mode"_a = 0, "channel"_a = channel - one());
}

constexpr const char* k_module_doc =
    "The operation-table facade of one four-channel AWG board: Brevant.\n\n"
    "Each channel (1 to 4) keeps its own waveform segments, SRAM image, trigger delays, run mode and play\n"
    "count; a channel's program (idle entries of 4 ns ticks before each segment) is downloaded once its\n"
    "image and its delays are both there. channel_check and channel_check_wrapper guard the channel\n"
    "arguments of the facade's methods.";

constexpr const char* k_class_doc =
    "The operation-table facade of a four-channel AWG board; channels are numbered 1 to 4.\n\n"
    "Methods that take a channel log a channel outside 1 to TOTAL_CHANNEL, or one that is neither an int\n"
    "(a numpy int32 or uint32 too) nor, where several are taken, a list or numpy array, at info level and do\n"
    "nothing.\n\n"
    "四通道AWG板卡的操作表驱动, 通道号1-4";

constexpr const char* k_init_doc = R"(Makes the facade, not yet connected to a board.

Args:
    amp_trans_factor: the factor that turns the script's amplitudes (samples and offsets) into the
        normalised range -1 to 1; converted to float.
    *args: accepted and ignored.
    **kwargs: options kept as `kwargs` and given to the board, the SRAM images and the programs
        (for example `log_level`, default "INFO", `netif`, `netif_ip`, `samplerate`, `clock`).

Raises:
    TypeError: when `amp_trans_factor` has no float value.)";

constexpr const char* k_connect_doc =
    R"(Builds the board object for `host`, opens it and, when asked, checks that it answers a readback.

A board the facade held before is closed first.

Args:
    host: the board's name in the configuration.
    try_readback: whether to perform the readback handshake.
    retry: readback attempts (each waits up to 1 s).
    *args: accepted and ignored.

Raises:
    TypeError: when `host` is not a str.
    ValueError: when the logger factory makes no logger for `host` and that logger has no handlers.
    ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The board is closed.)";

constexpr const char* k_disconnect_doc = R"(Stops channels 1 to TOTAL_CHANNEL and closes the board.

Args:
    *args: accepted and ignored.

Raises:
    AttributeError: when the facade was never connected.)";

constexpr const char* k_init_dac_doc =
    R"(Puts every channel back to its starting state: the stored waveforms, images and delays cleared,
play count 1, run mode 2; then resets each board channel and sets its offset to 0.

At the first channel that fails the remaining channels are left as they are; a connected facade
logs the failure as a warning, one not yet connected stays silent.)";

constexpr const char* k_run_mode_doc =
    "Records the run mode of one channel, or of every channel for channel 0; start sends it.\n\n"
    "Args:\n"
    "    mode: 0 no output, 1 continuous (plays the play count without trigger), 2 triggered (the\n"
    "        default: plays the play count per trigger), 3 endless loop, 4 endless triggered, 5 endless\n"
    "        waveform loop for tests. Another mode is logged and recorded.\n"
    "    channel: the channel number 1 to 4, or 0 for every channel.\n\n"
    "Raises:\n"
    "    TypeError: when `mode` is not exactly an int.\n\n"
    "设置通道的运行模式(channel为0时设置全部通道)\n"
    ":param mode: int\n"
    "    0: 不输出\n"
    "    1: 连续模式\n"
    "    2: 触发模式(默认模式)\n"
    "    3: 无限循环模式\n"
    "    4: 无限触发模式\n"
    "    5: 波形无限循环测试模式\n"
    ":param channel: int, 1-4, 0为全部通道";

constexpr const char* k_write_offset_doc = R"(Sends a channel's offset.

The code sent is int(32767 * t), where t = offset * amp_trans_factor limited to -1 ... 1.

Args:
    offset: the offset in the script's amplitude unit.
    channel: the channel number 1 to 4, an int, given by position (a channel of another type is logged
        and skipped).

Raises:
    TypeError: when `channel` passes the channel check without being exactly an int (a bool, a
        numpy int32 or uint32).
    AttributeError: when the facade is not connected.)";

constexpr const char* k_write_wave_doc =
    R"(Scales a channel's waveform segments into a new SRAM image and downloads it; programs the
channel when its trigger delays are set.

Each sample becomes s = sample * amp_trans_factor, limited to -1 ... 1 (DAC code int(32767 * s)).
An empty segment list logs a warning and changes nothing.

Args:
    waves: the segments, each a one-dimensional array or list of samples (a 2-D array: one per row).
    channel: the channel number 1 to 4, an int, given by position (a channel of another type is logged
        and skipped).

Raises:
    TypeError: when `channel` passes the channel check without being exactly an int (a bool, a
        numpy int32 or uint32).
    ValueError: when the program would not fit the board's jump-table memory.
    AttributeError: when the facade is not connected.)";

constexpr const char* k_set_trigger_delays_doc =
    R"(Records a channel's trigger delays; programs the channel when its SRAM image exists.

Delay k is the wait in ns after a trigger before segment k plays (idle entries of 4 ns ticks);
fractions are dropped, missing delays count as 0 and extra ones are not used. An empty list logs a
warning and changes nothing.

Args:
    delays: the delays in ns, one per segment, 0 or more.
    channel: the channel number 1 to 4, an int, given by position (a channel of another type is logged
        and skipped).

Raises:
    TypeError: when `channel` passes the channel check without being exactly an int (a bool, a
        numpy int32 or uint32).
    ValueError: for a negative delay; when the program would need more entries than the board's
        jump-table memory holds (the configured largest jump-table index plus one).
    OverflowError: for a delay past the platform's integer.)";

constexpr const char* k_set_count_doc = R"(Records the play count of one channel, or of every channel for channel 0.

Args:
    n: the play count of run modes 1 and 2, 1 to 65535 (another count is logged and recorded).
    channel: the channel number 1 to 4, or 0 for every channel.

Raises:
    TypeError: when `n` is not exactly an int.)";

constexpr const char* k_start_doc = R"(Sends each listed channel the run command its run mode and play count map to.

Args:
    channels: the channel numbers 1 to 4, a list or numpy array, given by position.

Raises:
    AttributeError: when the facade is not connected.)";

constexpr const char* k_stop_doc = R"(Sends each listed channel the stop command (run command mode 0).

Args:
    channels: the channel numbers 1 to 4, a list, given by position (neither a list nor a numpy array:
        logged and skipped).

Raises:
    TypeError: when `channels` is a numpy array: stop takes exactly a list.
    AttributeError: when the facade is not connected.)";

// Optional state reads as a missing attribute until connect sets it.
template <ScriptSlot Brevant::*Field>
void def_optional(nb::class_<Brevant>& cls, const char* name, const char* doc) {
    cls.def_prop_rw(
        name,
        [name](Brevant& b) {
            // Raising AttributeError instead of returning None makes hasattr(facade, "handle")
            // False until connect has run.
            nb::object value = (b.*Field).get();
            if (!value.is_valid())
                src::bind::raise(PyExc_AttributeError,
                                 "'" + src::bind::class_name(b.self()) + "' object has no attribute '" + name + "'");
            return value;
        },
        [](Brevant& b, nb::handle value) {
            // A script may put its own board in `handle`. The flag is then cleared, so the facade
            // treats it as open and closes it on the next connect.
            b.*Field = nb::borrow(value);
            if constexpr (Field == &Brevant::handle) b.handle_closed = false;
        },
        src::bind::any_value(), doc);
}

// Names this module binds from the package's other modules (the whole module where no attribute is
// named). The configuration query is bound only to be there.
void bind_imports(nb::module_& m) {
    // The first column is the name later passed to module_attr, so renaming an entry means
    // changing the lookups in the functions above as well.
    const struct {
        const char *name, *module, *attribute;
    } imports[] = {
        {"np", "numpy", nullptr},
        {"Sevrin", "src.wave", "Sevrin"},
        {"Sram", "src.sram", "Sram"},
        {"Zandor", "src.skerra", "Zandor"},
        {"OptCommon", "src.skerra.common", nullptr},
        {"Tessik", "src.awg.tessik", "Tessik"},
        {"parameter", "src.awg.parameter", nullptr},
        {"QueryHostDelay", "src.infrastructure.config", "QueryHostDelay"},
    };
    for (const auto& i : imports) {
        // The imports run when this module is loaded, so a dependency that cannot be imported
        // fails at import time and not at first use.
        nb::object module = nb::module_::import_(i.module);
        m.attr(i.name) = i.attribute != nullptr ? nb::object(module.attr(i.attribute)) : module;
    }
    src::bind::bind_logger_factory(m);
    m.attr("LOGGER") = src::bind::default_logger();

    // Needs the loop above to have bound `np`.
    nb::object numpy = m.attr("np");
    // Kept for the life of the process (references deliberately not released at exit).
    const auto keep = [](nb::object o) { return o.release(); };
    // trans_waver, delay_array and compile_program use this stored numpy, so rebinding `np` on the
    // module does not affect them, unlike Sram, Sevrin, Zandor or Tessik.
    g_numpy = {keep(numpy), keep(numpy.attr("ndarray")), keep(numpy.attr("int32")), keep(numpy.attr("uint32"))};
}

void bind_connection(nb::class_<Brevant>& cls) {
    // .none() lets None through nanobind's argument handling, so that the functions' own checks
    // decide and raise their own errors; the same is done for the other bindings.
    cls.def("__init__", &construct, "amp_trans_factor"_a.none() = k_default_factor, "args"_a, "kwargs"_a,
            nb::sig("def __init__(self, amp_trans_factor: float = 2.355072463768116e-05, *args, **kwargs) -> None"),
            k_init_doc)
        .def("connect", &connect, "host"_a.none(), "try_readback"_a.none() = true, "retry"_a.none() = 3, "args"_a,
             nb::sig("def connect(self, host: str, try_readback: bool = True, retry: int = 3, *args) -> None"),
             k_connect_doc)
        .def("disconnect", &disconnect, "args"_a, nb::sig("def disconnect(self, *args) -> None"), k_disconnect_doc)
        .def("initDAC", &init_dac, k_init_dac_doc);
}

void bind_channel_operations(nb::class_<Brevant>& cls) {
    // Called without arguments, setRunMode records mode 3 for all channels. In the wrapping at the
    // end of this function positions count self as 0, so `channel` in write_offset(self, offset,
    // channel) stands at 2 and `channels` in start(self, channels) at 1.
    cls.def("setRunMode", &set_run_mode, "mode"_a.none() = 3, "channel"_a.none() = 0,
            nb::sig("def setRunMode(self, mode: int = 3, channel: int = 0) -> None"), k_run_mode_doc)
        .def("write_offset", &write_offset, "offset"_a.none(), "channel"_a.none(),
             nb::sig("def write_offset(self, offset: float, channel: int) -> None"), k_write_offset_doc)
        .def("write_wave", &write_wave, "waves"_a.none(), "channel"_a.none(),
             nb::sig("def write_wave(self, waves: list[numpy.ndarray] | numpy.ndarray, channel: int) -> None"),
             k_write_wave_doc)
        .def("setTriggerDelays", &set_trigger_delays, "delays"_a.none(), "channel"_a.none(),
             nb::sig("def setTriggerDelays(self, delays: list[float] | numpy.ndarray, channel: int) -> None"),
             k_set_trigger_delays_doc)
        .def("setCount", &set_count, "n"_a.none(), "channel"_a.none() = 0,
             nb::sig("def setCount(self, n: int, channel: int = 0) -> None"), k_set_count_doc)
        .def("start", &start, "channels"_a.none(),
             nb::sig("def start(self, channels: list[int] | numpy.ndarray) -> None"), k_start_doc)
        .def("stop", &stop, "channels"_a.none(), nb::sig("def stop(self, channels: list[int]) -> None"), k_stop_doc)
        .def("_Brevant__trans_waver", &trans_waver, "wave"_a.none())
        .def("_Brevant__compile", &compile_program, "ch"_a.none())
        .def("_Brevant__flushSram", &flush_sram, "ch"_a.none())
        .def("_Brevant__flushOptTable", &flush_opt_table, "ch"_a.none(), "optTable"_a.none())
        .def("_Brevant__reg", &send_run, "ch"_a.none());

    // The channel check in front of the methods whose channel argument stands at that position.
    for (const auto& [name, position] : {std::pair{"write_offset", 2}, std::pair{"write_wave", 2},
                                         std::pair{"setTriggerDelays", 2}, std::pair{"start", 1},
                                         std::pair{"stop", 1}})
        nb::setattr(cls, name, channel_check_wrapper(nb::int_(position))(cls.attr(name)));
}

void bind_state(nb::class_<Brevant>& cls) {
    const auto any = src::bind::any_value();
    // All of these can be assigned by scripts with any value. That is why the operations above
    // convert or test what they read from them instead of relying on what the facade itself
    // stored.
    const struct {
        const char* name;
        ScriptSlot Brevant::*member;
        const char* doc;
    } fields[] = {
        {"amp_trans_factor", &Brevant::amp_trans_factor,
         "The factor from the script's amplitudes to the normalised range -1 to 1 (float)."},
        {"waves", &Brevant::waves, "Per channel (index = channel - 1): the waveform segments last written, or None."},
        {"srmaers", &Brevant::srmaers, "Per channel: the SRAM image (Sram) last built, or None."},
        {"delays", &Brevant::delays, "Per channel: the trigger delays in ns (int64 array), or None."},
        {"run_counts", &Brevant::run_counts, "Per channel: the play count (int, 1 to start with)."},
        {"run_modes", &Brevant::run_modes, "Per channel: the run mode 0-5 (2, triggered, to start with)."},
        {"kwargs", &Brevant::kwargs, "The options given to the board, the SRAM images and the programs (dict)."},
        {"log_level", &Brevant::log_level, "The level of the facade's logger (option log_level, default \"INFO\")."},
        {"logger", &Brevant::logger, "The facade's logger: \"temp\" until connect, then named after the board."},
    };
    for (const auto& field : fields) cls.def_rw(field.name, field.member, any, field.doc);
    def_optional<&Brevant::host>(cls, "host", "The board's name in the configuration (str); set by connect.");
    def_optional<&Brevant::handle>(cls, "handle", "The board object (Tessik); set by connect.");
    // A class attribute, not a constant in the C++ code, so that subclasses can override it;
    // total() and construct read it through the instance.
    cls.attr("TOTAL_CHANNEL") = 4;
    cls.attr("MAX_AMP") = 690;
    cls.attr("SRATE") = 2e9;
}

}  // namespace

SRC_MODULE(brevant, m) {
    m.doc() = k_module_doc;
    // Comes first because it fills g_numpy and binds the module names that the facade's operations
    // look up.
    bind_imports(m);
    bind_channel_check(m);
    // dynamic_attr gives instances a __dict__, so scripts can add attributes or replace a method
    // on one facade. The garbage collector slots matter because the facade holds script objects
    // that may refer back to it, a cycle that reference counting alone would never free.
    nb::class_<Brevant> cls(m, "Brevant", nb::dynamic_attr(), nb::type_slots(src::bind::gc_slots<Brevant>()),
                            k_class_doc);
    bind_connection(cls);
    bind_channel_operations(cls);
    bind_state(cls);
}
