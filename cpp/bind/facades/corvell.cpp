// src.corvell: Corvell, the script-facing facade of one ADC board (a Prennik kept as `handle`).
//
// This unit binds the handshake, the pass-through acquisitions and the views, which plot results on
// matplotlib figures; the windowed measurements (`IQ`, `startcapture`, `demodulation`) are in
// corvell_windows.cpp.
//
// The board class, the pool class, pyplot and the other names the facade loads are looked up on this
// module at call time, and the facade's own operations on the facade, so a script or a test may
// replace any of them.
#include "bind/facades/corvell.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/adc/demodulation.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <vector>

namespace src::bind::corvell {
namespace {

// Exposes one ADC board to Python as a class whose state sits in script-assignable slots.
// Construction makes the options, then the board, then the worker pool; after that most methods
// fetch the board from `handle` at the time of the call and forward to it. Acquisitions run in one
// call or as a configure step followed by a receive step with the same counts. The views take the
// caller's data or the board's last result, narrow the channels with amend_channels and draw on
// the caller's figure or the family's own.
constexpr std::int64_t k_pool_workers = 4;

// ---- documentation -------------------------------------------------------------------------------

constexpr const char* k_module_doc =
    "The facade of one ADC board: Corvell.\n\n"
    "Handshake, readback and reset; raw, averaged and demodulated acquisitions whole or as configure and\n"
    "receive steps; mixer and feedback tables; the windowed I/Q measurement (IQ, retry, startcapture) and\n"
    "its synchronous form (demodulation); parse, draw, show and save views on matplotlib figures.";

constexpr const char* k_class_doc =
    "One ADC board for scripts (its Prennik board object is `handle`): handshake, acquisitions, windowed\n"
    "I/Q measurements, views.";

// The worker count in this text repeats k_pool_workers, as does the documentation of `executor` in
// bind_state; the three change together.
constexpr const char* k_init_doc =
    R"(Builds the facade, its board object and its pool of 4 workers for the board named `host`.

Args:
    host: the board's name in the configuration.
    **kwargs: board options: `log_level` (default "INFO"), `netif`, `netif_ip` and whatever the board
        class Prennik takes. A `logger` among them is replaced by the facade's logger, named after
        the board.

Raises:
    ValueError: when the logger factory makes no logger for `host` and that logger has no handlers;
        when `host` is not a board of the configuration; for a configuration value that cannot be
        right, named with its key (see Orrund).)";

constexpr const char* k_open_doc = R"(Opens the board and, when asked, checks that it answers a readback.

Args:
    try_readback: whether to perform the readback handshake.
    retry: readback attempts (each waits up to 1 s); with 0 or less none is made and the handshake
        fails.

Raises:
    ConnectionError: "无法连接至设备, 驱动程序关闭" when no attempt got a reply. The facade is closed
        first.)";

constexpr const char* k_readback_doc = R"(Asks the board for its readback.

Returns:
    the dictionary of named readback fields.

Raises:
    TypeError: when the board did not answer.)";

constexpr const char* k_reset_doc = "Sends the board's reset command.";

constexpr const char* k_close_doc = R"(Reads the board back once and closes it (also when that readback fails, whose error then goes on).

Raises:
    OSError: EBADF when the board is closed already: after a close, and after an open that failed
        its handshake, since that open closes the board.)";

// The 6 is documentation only: amend_channels reads `channelnumber` from the board at each call,
// so a board with another value filters by that value.
constexpr const char* k_amend_channels_doc = R"(The channels of a selection that the board has.

Args:
    channels: channel numbers.

Returns:
    those below the board's `channelnumber` (6), in their order.)";

constexpr const char* k_raw_parse_doc = R"(Rows of a raw-mode result.

Args:
    raw_mode_data: a raw-mode result, shape (8, samples); None reads the board's last one.
    channel: an input channel or a list of them; those the board does not have are left out.
    **kwargs: ignored.

Returns:
    the selected rows, shape (channels, samples).)";

constexpr const char* k_raw_draw_doc =
    R"(Plots the rows of a raw-mode result, one line per channel labelled "channel=<c>".

Args:
    raw_mode_data: a raw-mode result, shape (8, samples); None reads the board's last one.
    fig: the figure to draw on; None clears and uses the facade's raw-mode figure (pyplot).
    channel: an input channel or a list of them; those the board does not have are left out.
    legend_parameters: keyword arguments of a legend, or None for no legend.
    show: whether to show the figure.
    **kwargs: ignored.

Returns:
    the figure used.)";

constexpr const char* k_avg_parse_doc = R"(An averaged-mode result, as given.

Args:
    avg_mode_data: an averaged trace; None reads the board's last one.

Returns:
    the data unchanged.)";

constexpr const char* k_avg_draw_doc = R"(Plots an averaged trace.

Args:
    avg_mode_data: an averaged trace; None reads the board's last one.
    fig: the figure to draw on; None clears and uses the facade's averaged-mode figure (pyplot).
    show: whether to show the figure.
    **kwargs: ignored.

Returns:
    the figure used.)";

constexpr const char* k_demo_parse_doc = R"(Selects from a demodulation result.

The selections index the first four axes together, position by position.

Args:
    demo_mode_data: a demodulation result indexed [window, frequency slot, channel, I/Q, trigger];
        None reads the board's last one.
    window: a window index or a list of them.
    freq: a frequency slot or a list of them.
    channel: a channel or a list of them; those the board does not have are left out.
    IQ: the I/Q rows to take (0 I, 1 Q).
    **kwargs: ignored.

Returns:
    the selected trigger rows.)";

constexpr const char* k_demo_draw_doc =
    R"(Scatters I against Q for every combination of the selected windows, slots and channels,
labelled "w=<window>, f=<slot>, c=<channel>".

Args:
    demo_mode_data: a demodulation result indexed [window, frequency slot, channel, I/Q, trigger];
        None reads the board's last one.
    fig: the figure to draw on; None clears and uses the facade's demodulation figure (pyplot).
    window: a window index or a list of them.
    freq: a frequency slot or a list of them.
    channel: a channel or a list of them; those the board does not have are left out.
    legend_parameters: keyword arguments of a legend, or None for no legend.
    show: whether to show the figure.
    **kwargs: ignored.

Returns:
    the figure used.)";

// One text serves the save methods of the three families, which is why it speaks of "this family";
// bind_show_and_save attaches it to each of them.
constexpr const char* k_save_doc = R"(Saves a figure to a file.

Args:
    filename: the file's name.
    fig: the figure; None saves the facade's figure of this family (pyplot).
    **kwargs: passed on to the figure's savefig.

Raises:
    TypeError: when `filename` is not exactly a str.)";

constexpr const char* k_show_doc = R"(Shows a figure.

Args:
    fig: the figure; None shows the facade's figure of this family (pyplot).
    **kwargs: ignored.

Returns:
    the figure shown.)";

constexpr const char* k_raw_mode_doc =
    R"(One raw acquisition of one trigger: configures the board and receives the result.

Args:
    start_delay: time from the trigger to the window's opening, in ns.
    width: the window's length, in ns.
    channel: the input channel 0 to 7, exactly an int (it reaches the board on "v5" boards only; one
        below 0 or above 255 is refused by the configure step on the board's pool, logged there, and no
        register packet goes out).
    **kwargs: ignored.

Returns:
    the samples (ADC codes) of all 8 inputs, a float array of shape (8, samples); an empty array of
    shape (0, samples) when no packet came within 3 s (as after a configure step that failed on the
    pool, when no register packet went out).

Raises:
    TypeError: when `channel` is not exactly an int.
    ValueError: for a "v5" board with no period or a wrong one (boards.<name>.period), before
        anything is sent.)";

constexpr const char* k_raw_reg_doc = R"(Configures a raw acquisition; the result is taken with raw_mode_receive.

Args:
    start_delay: time from the trigger to the window's opening, in ns.
    trig_count: the number of triggers (16 bits).
    width: the window's length, in ns.
    n: acquisitions the board adds into one trace (1: none; one byte).
    channel: the input channel 0 to 7, exactly an int ("v5" boards send 0 to 255 as they are, other
        generations none).
    **kwargs: ignored.

Raises:
    TypeError: when `channel` is not exactly an int.
    OverflowError: for a channel below 0 or above 255. Nothing is sent.
    ValueError: for a trigger count, start delay or width its 16-bit field cannot hold; for a "v5"
        board with no period or a wrong one (boards.<name>.period), before anything is sent.
    AssertionError: for `n` outside 0 to 255.)";

constexpr const char* k_raw_receive_doc =
    R"(Receives the result of a configured raw acquisition (waiting up to 3 s per packet).

Args:
    trig_count: the number of triggers, as configured.
    width: the window's length in ns, as configured.
    n: acquisitions added into one trace, as configured.
    **kwargs: ignored.

Returns:
    the samples (ADC codes), a float array of shape (8, samples).)";

constexpr const char* k_avg_mode_doc = R"(One averaged acquisition: every trigger is added into one trace.

Args:
    start_delay: time from the trigger to the window's opening, in ns.
    trig_count: the number of triggers (16 bits).
    width: the window's length, in ns.
    channel: the input channel 0 to 7, exactly an int (it reaches the board on "v5" boards only; one
        below 0 or above 255 is refused by the configure step on the board's pool, logged there, and no
        register packet goes out).
    **kwargs: ignored.

Returns:
    the trace (sums of ADC codes), a one-dimensional float array; fewer samples when fewer came, and
    an empty array of shape (0,) when no packet came within 3 s (as after a configure step that failed
    on the pool, when no register packet went out).

Raises:
    TypeError: when `channel` is not exactly an int.
    ValueError: for a "v5" board with no period or a wrong one (boards.<name>.period), before
        anything is sent.)";

constexpr const char* k_avg_reg_doc = R"(Configures an averaged acquisition; the result is taken with avg_mode_receive.

Args:
    start_delay: time from the trigger to the window's opening, in ns.
    trig_count: the number of triggers (16 bits).
    width: the window's length, in ns.
    n: acquisitions the board adds into one trace (one byte).
    channel: the input channel 0 to 7, exactly an int ("v5" boards send 0 to 255 as they are, other
        generations none).
    **kwargs: ignored.

Raises:
    TypeError: when `channel` is not exactly an int.
    OverflowError: for a channel below 0 or above 255. Nothing is sent.
    ValueError: for a trigger count, start delay or width its 16-bit field cannot hold; for a "v5"
        board with no period or a wrong one (boards.<name>.period), before anything is sent.
    AssertionError: for `n` outside 0 to 255.)";

constexpr const char* k_avg_receive_doc =
    R"(Receives the result of a configured averaged acquisition (waiting up to 3 s per packet).

Args:
    trig_count: the number of triggers, as configured.
    width: the window's length in ns, as configured.
    n: acquisitions added into one trace, as configured.
    **kwargs: ignored.

Returns:
    the trace, a one-dimensional float array.)";

// The raw string needs its own delimiter `doc`, because the quoted message below holds a closing
// parenthesis followed by a quote, which would end a plain raw string there.
constexpr const char* k_write_mixtable_doc = R"doc(Downloads a channel's mixer tables.

Args:
    mix_table: the tables in the board's slot layout, as generat_mix_table_list makes them.
    channel: the channel, exactly an int, 0 or more (it reaches the packets on "v5" boards only,
        which take 0 to 7).
    **kwargs: ignored.

Raises:
    TypeError: when `channel` is not exactly an int.
    ValueError: for a negative channel; a channel of 8 or more on "v5" boards ("值超出范围(0~65535)");
        a table value outside -128 to 127. Nothing is sent.)doc";

constexpr const char* k_write_feedback_doc = R"(Downloads the feedback (state discrimination) table of a channel.

Args:
    center_i, center_q: the states' centres, I and Q.
    cos, sin: the discrimination directions.
    dis_value: the discrimination thresholds.
    channel: the channel, 0 to 7 on every generation.
    **kwargs: ignored.

Raises:
    TypeError: when one of the five tables is not exactly a list.
    AssertionError: for a channel outside 0 to 7. Nothing is sent.
    ValueError: for a table of more than 20 entries. Nothing is sent.)";

constexpr const char* k_iq_doc = R"(Starts a windowed I/Q measurement; startcapture takes its result.

Each channel's readout windows are laid on a 1-ns grid after the channel's start delay and merged
into hardware windows (overlapping or touching windows share one), padded with 20-ns dummy windows
to `win_count`; every window gets a mixer table with its phase referred to the trigger. Channels 0
to 5 are programmed and the receive runs on the facade's pool. Sets `ans`, `seat2seat`,
`last_iqparams` and `f`.

Args:
    coefficient: channel -> {"start": offset in s (default 0), "wList": window records}; a record
        holds "Delta" (frequency, Hz), "phase" (rad, default 0), "t0" (start after the channel's
        start delay, s) and "weight" (an object with `begin` and `end` in s; windows longer than
        4 us are cut). Exactly a dict.
    trigger_delays: channel -> trigger delay in s; rewritten in place to the start delays in ns.
    shots: the number of triggers, exactly an int.
    win_count: the hardware windows per channel, 1 to 255, exactly an int; windows with a higher
        index are ignored.
    channel_cnt: accepted and not used.
    raw_data: accepted and not used.

Raises:
    TypeError: when `coefficient` is not exactly a dict or `shots` or `win_count` not exactly an int.
    AssertionError: "频率未设置" for a window without "Delta"; for `win_count` above 255.
    ValueError: for a window that ends on or after tick 599999; when no channel has a window; for a
        "v5" board with no period or a wrong one (boards.<name>.period), before anything is
        sent.)";

constexpr const char* k_retry_doc =
    "Programs the board again with the last measurement (last_iqparams) and starts a new receive on the\n"
    "pool; startcapture takes its result.";

constexpr const char* k_startcapture_doc =
    R"(Waits for the pending measurement's result and cuts one channel's windows out of it.

Args:
    channel: the channel key as IQ used it.

Returns:
    the channel's complex points, an array of shape (shots, windows) (column i: logical window i),
    or None for a channel without windows.

Raises:
    AttributeError: when no measurement is pending (call IQ or retry first).
    ValueError: when the board's result packets do not have the 16-slot, 8-channel layout.)";

constexpr const char* k_demodulation_doc = R"(A windowed demodulation in one blocking call.

The windows are planned as IQ plans them, with start ticks counted from the trigger
(trigger delay + "t0") and widths in samples of the board's rate; channels 0 to 5 are programmed
on the board's pool and the results received here.

Args:
    coefficient: channel -> {"wList": window records}, as IQ takes it (no "start"). Exactly a dict.
    trigger_delays: channel -> trigger delay in s; rewritten in place to ns.
    shots: the number of triggers, exactly an int.
    win_count: the hardware windows per channel, 1 to 255, exactly an int.
    raw_data: return the board's result array instead of the cut.

Returns:
    channel -> list of complex arrays of shape (shots, 1), one per logical window; with
    `raw_data`, the board's result indexed [window, slot, channel, I/Q, trigger].

Raises:
    TypeError: when `coefficient` is not exactly a dict or `shots` or `win_count` not exactly an int.
    AssertionError: "频率未设置" for a window without "Delta"; for `win_count` above 255.
    ValueError: for a window that ends on or after tick 1999999; when no channel has a window; for a
        "v5" board with no period or a wrong one (boards.<name>.period), before anything is
        sent.)";

constexpr const char* k_to_complex_doc = R"(I and Q rows as complex points.

Args:
    data: an array of two rows (I, Q) and N columns.

Returns:
    an N x 1 complex128 array: row i is data[0][i] + 1j * data[1][i].)";

constexpr const char* k_demodulation_mode_doc =
    R"(A demodulation acquisition through the board: mixer tables and configuration of channels 0 to
channel_cnt - 1 on the board's pool, then the result.

Args:
    mix_table_parameters: channel -> list of [frequency GHz, phase rad, width ns, rate] entries.
    start_delays: channel -> start delay in ns (a list: by position).
    M: the number of triggers.
    dmo_settings: channel -> list of hardware windows (start ns, width ns) (a list: by position).
    wid_count: the number of windows.
    freq_cnt: frequency slots per window in the result.
    channel_cnt: the channels to program.
    feedback, feedback_id, test_feedback, test_cnt: register fields.

Returns:
    the result indexed [window, slot, channel, I/Q, trigger].)";

constexpr const char* k_demodulation_mode_reg_doc =
    R"(Configures one channel's demodulation: its window table and register packet.

Args:
    start_delay: the channel's start delay in ns.
    M: the number of triggers.
    dmo_settings: the channel's hardware windows, (start ns, width ns) each.
    feedback, feedback_id, test_feedback, test_cnt: register fields.
    channel: the channel, exactly an int: 0 to 7 on "v5" boards; other generations send no channel.
    **kwargs: ignored.

Raises:
    TypeError: when `channel` is not exactly an int.
    AssertionError: on "v5" boards, for a channel outside 0 to 7. Nothing is sent.
    ValueError: for a "v5" board with no period or a wrong one (boards.<name>.period), before
        anything is sent.)";

constexpr const char* k_demodulation_mode_receive_doc =
    R"(Receives the results of a configured demodulation (8 channels, waiting up to 3 s per packet).

Args:
    M: the number of triggers.
    wid_count: the number of windows.
    freq_cnt: frequency slots per window, exactly an int.
    **kwargs: ignored.

Returns:
    the result indexed [window, slot, channel, I/Q, trigger].

Raises:
    TypeError: when `freq_cnt` is not exactly an int.
    ValueError: when the result packets do not have this layout.)";

constexpr const char* k_generat_mix_table_list_doc =
    R"(The mixer tables of each channel in the board's slot layout; sends nothing.

Args:
    mix_table: channel -> list of [frequency GHz, phase rad, width ns, rate] entries (the rate is
        carried, not used: the board's own counts). Exactly a dict.
    **kwargs: ignored.

Returns:
    channel -> the slot layout, one slot per entry.

Raises:
    TypeError: when `mix_table` is not exactly a dict.
    ValueError: when an entry has not four items.)";


// A bare int becomes the list holding it; anything else stays as it is.
nb::object as_selection(nb::handle value) {
    // A bool counts as an int here and is wrapped too, while a numpy integer is not an int and
    // goes through unwrapped. The wrapping lets the drawing loops iterate over a single index: 2
    // becomes [2].
    if (!nb::isinstance<nb::int_>(value)) return nb::borrow(value);
    nb::list one;
    one.append(value);
    // Moved, because the list has to become the plain object type of the return value, and the
    // move hands over its reference.
    return std::move(one);
}


// nanobind passes raw storage for `self`, and the object exists only once the placement new below
// has run. The steps that call script code (options, board, pool) come before it, so when one of
// them raises there is no half-built facade to destroy.
void construct(Corvell* self, nb::handle host, nb::kwargs kwargs) {
    // The board, its builders and its receiver log on the facade's logger, whatever logger the script passed.
    nb::dict options = facade_options(k_module, host, kwargs, nb::str("INFO"));
    // Read back from the same dictionary that goes to the board as keywords, so that facade and
    // board hold one logger object.
    nb::object logger = options["logger"];
    // The host goes by position and the remaining options by name, so an option that the board
    // class does not accept fails here, before the pool exists.
    nb::object handle = call_with(module_attr(k_module, "Prennik"), nb::make_tuple(host), options);
    // The pyplot module itself stands in as the figure of the three families. Its `clf`, `plot`
    // and `show` act on pyplot's current figure, so the families share that one until a script
    // assigns a figure to `_raw_fig`, `_avg_fig` or `_demo_fig`.
    nb::object figures = module_attr(k_module, "pyplot");
    nb::dict pool;
    pool["max_workers"] = k_pool_workers;
    nb::object executor = call_with(module_attr(k_module, "ThreadPoolExecutor"), nb::tuple(), pool);
    // The values go in by position and have to follow the order of the members. An empty
    // nb::object() is a slot without a value, which measured() reports as a missing attribute;
    // nb::none() is a value, and reading it gives None.
    new (self) Corvell{nb::borrow(host), logger, handle, figures, figures, figures, nb::dict(), nb::none(),
                       nb::dict(), executor, nb::object(), nb::object(), nb::dict()};
}

// ---- lifecycle ----------------------------------------------------------------------------------

void close_facade(Corvell& c) {
    // The board is closed even when the last readback fails: its transport must not outlive the facade's use.
    // The board read back is the one closed, whatever its readback does to the facade's attributes.
    const nb::object board = c.handle.get();
    // The board's own readback is called, not the facade's, so a reply of None raises nothing here
    // and the close goes on as usual.
    try {
        board.attr("readback")();
    } catch (...) {
        // The board is closed first, and then the bare `throw` sends on the readback's error, so
        // the caller learns why the last exchange failed.
        without_unwind([&] { board.attr("close")(); });  // script code while the error is alive
        throw;
    }
    // Reached only when the readback succeeded, since the handler above leaves by throwing; the
    // board is asked to close once on either path.
    board.attr("close")();
}

// Takes the Python object rather than the C++ one, because a failed handshake calls `close`
// through it and so reaches a replacement made by a script or a subclass.
void open_facade(nb::handle self, nb::handle try_readback, nb::handle retry) {
    Corvell& c = facade_of(self);
    c.handle.get().attr("open")();
    // Without the readback the board stays open unchecked, and a board that is not answering shows
    // up at the first operation that needs a reply.
    if (!truth(try_readback)) return;
    // Python's range turns the count into attempts: 3 gives three, while 0 or a negative number
    // gives an empty range, so nothing is tried and the handshake counts as failed. A `retry` that
    // is not an integer raises here, with the board already open.
    const nb::object attempts = builtin_attr("range")(retry);
    if (readback_answers(c.handle.get(), attempts, c.logger.get())) return;
    // The standard close reads the board back once more before closing it, so a failed handshake
    // costs one readback beyond the `retry` attempts. If close itself raises, that error reaches
    // the caller in place of the connection error below.
    self.attr("close")();
    raise_unreachable();
}

nb::object readback(Corvell& c) {
    // Held for the whole method, so the reply is parsed by the same board that gave it, even when
    // the readback rebinds `handle`.
    const nb::object board = c.handle.get();
    nb::object reply = board.attr("readback")();
    // Checked before the parser sees the reply, so a silent board gives an error with the board's
    // name in it rather than whatever the parser makes of None.
    if (reply.is_none())
        raise_type_error("no readback reply came from board " + text_of(c.host.get()) + " within 1 s");
    return board.attr("marrik").attr("parseReadBack")(reply);
}

// Filters with a numpy mask: for [0, 7, 3, 5] and a `channelnumber` of 6 the mask is [true, false,
// true, true] and the result [0, 3, 5]. Order and duplicates are kept, and an empty selection
// gives an empty list. There is no lower bound, so a negative number passes and later indexes from
// the end, as Python does.
nb::list amend_channels(Corvell& c, nb::handle channels) {
    nb::object numbers = module_attr(k_module, "np").attr("array")(channels);
    // numbers < channelnumber, element by element
    nb::object below = module_attr("operator", "lt")(numbers, c.handle.get().attr("channelnumber"));
    // Indexing with the boolean array copies the chosen elements into a new array, so the caller's
    // channels are not modified.
    const nb::object selected = numbers[below];
    // A new list of our own, list(selected): the views walk it in place while the script's figure draws.
    return nb::list(nb::handle(selected));
}

// ---- views --------------------------------------------------------------------------------------

// What tells the three families of views apart.
struct Family {
    const char* board_data;       // the board's result slot read when no data is given
    ScriptSlot Corvell::*figure;  // the figure used when none is given
};
// These three constants live as long as the loaded module. The bound show and save methods keep
// pointers to them, so they must not become locals of a binding function.
const Family k_raw{"_raw_mode_data", &Corvell::raw_fig};
const Family k_avg{"_avg_mode_data", &Corvell::avg_fig};
const Family k_demo{"_demo_mode_data", &Corvell::demo_fig};

// Reads the board's slot at the time of the call, so None means the latest result, not the one
// present when the facade was built. The data is handed on without a copy. The first arm is
// converted explicitly because an attribute lookup yields an accessor, and both arms need one
// type.
nb::object data_or_board(Corvell& c, nb::handle data, const Family& family) {
    return data.is_none() ? nb::object(c.handle.get().attr(family.board_data)) : nb::borrow(data);
}

// The figure to draw on: the caller's as it is, else the family's, cleared first.
nb::object drawing_figure(Corvell& c, nb::handle fig, const Family& family) {
    // A figure given by the caller is not cleared, so several draws can be laid over each other on
    // it.
    if (!fig.is_none()) return nb::borrow(fig);
    // The family is told apart by a pointer to member, so a figure that a script assigned to the
    // slot since the last draw is the one used.
    nb::object figure = (c.*family.figure).get();
    // Clears in place and keeps the figure object, so references that a script holds to it stay
    // good. Without this, a repeated draw would add its lines to those of the previous one.
    figure.attr("clf")();
    return figure;
}

// Makes the same choice as drawing_figure but leaves out the clearing: showing or saving must find
// what the last draw put there.
nb::object shown_figure(Corvell& c, nb::handle fig, const Family& family) {
    return fig.is_none() ? (c.*family.figure).get() : nb::borrow(fig);
}

// Runs after the plotting calls, since matplotlib builds a legend from the labelled lines that
// exist when `legend` is called. Showing comes last, because it may block until the window is
// closed and should present the finished figure.
void finish_drawing(nb::handle figure, nb::handle legend_parameters, nb::handle show) {
    // An empty dictionary is not None, so it produces a legend with matplotlib's defaults; None is
    // what leaves the legend out.
    if (!legend_parameters.is_none()) call_with(figure.attr("legend"), nb::tuple(), plain_dict(legend_parameters));
    if (truth(show)) figure.attr("show")();
}

void save_figure(Corvell& c, nb::handle filename, nb::handle fig, nb::handle options, const Family& family) {
    // Comes before the figure is looked up, so a wrong filename, such as a pathlib.Path, is
    // refused without touching pyplot.
    require_exact_str(filename, "filename");
    // The remaining keywords, such as `dpi`, reach savefig as given; this layer checks none of
    // them.
    call_with(shown_figure(c, fig, family).attr("savefig"), nb::make_tuple(filename), options);
}

// savefigure and showplot of one family.
template <class Class>
void bind_show_and_save(Class& cls, const char* save_name, const char* show_name, const Family& family) {
    using namespace nb::literals;
    // The lambdas below outlive this function, so they copy a pointer to the family; capturing the
    // reference parameter would tie them to this call's frame.
    const Family* f = &family;
    // The signature is put together in a temporary string that lives until this whole `def` call
    // has finished, so its c_str() is good for as long as nanobind reads it here.
    cls.def(
        save_name,
        [f](Corvell& c, nb::handle filename, nb::handle fig, nb::kwargs options) {
            save_figure(c, filename, fig, options, *f);
        },
        "filename"_a.none(), "fig"_a.none() = nb::none(), "kwargs"_a,
        nb::sig((std::string("def ") + save_name +
                 "(self, filename: str, fig: typing.Any | None = None, **kwargs) -> None")
                    .c_str()),
        k_save_doc);
    cls.def(
        show_name,
        [f](Corvell& c, nb::handle fig, nb::kwargs) {
            // Returned after showing, so a script can go on with the figure it did not have to
            // name.
            nb::object figure = shown_figure(c, fig, *f);
            figure.attr("show")();
            return figure;
        },
        "fig"_a.none() = nb::none(), "kwargs"_a,
        nb::sig((std::string("def ") + show_name + "(self, fig: typing.Any | None = None, **kwargs) -> typing.Any")
                    .c_str()),
        k_show_doc);
}

// Indexes with a list even for a single channel, so the result keeps two dimensions: channel 0
// gives shape (1, samples), not (samples,). With a `channelnumber` of 6, [1, 7] becomes [1] and
// yields one row.
nb::object raw_mode_parse(Corvell& c, nb::handle data, nb::handle channel) {
    nb::object rows = data_or_board(c, data, k_raw);
    return rows[amend_channels(c, as_selection(channel))];
}

nb::object demodulation_mode_parse(Corvell& c, nb::handle data, nb::handle window, nb::handle freq,
                                   nb::handle channel, nb::handle iq) {
    // The data is resolved before the selections, so a board without a result fails first.
    nb::object result = data_or_board(c, data, k_demo);
    nb::object windows = as_selection(window), slots = as_selection(freq);
    // Filtering may shorten this list, and the lengths still have to broadcast together: channels
    // [0, 7] beside two windows become [0], which broadcasts, while three windows beside two
    // remaining channels make numpy raise an IndexError.
    nb::list channels = amend_channels(c, as_selection(channel));
    // One combined index over the first four axes: the selections pair up position by position.
    return result[nb::make_tuple(windows, slots, channels, iq)];
}

nb::object raw_mode_draw(Corvell& c, nb::handle data, nb::handle fig, nb::handle channel,
                         nb::handle legend_parameters, nb::handle show) {
    // Fetched before drawing_figure clears anything, so a missing result leaves the previous
    // drawing in place.
    nb::object rows = data_or_board(c, data, k_raw);
    nb::object figure = drawing_figure(c, fig, k_raw);
    // The list returned by amend_channels is kept alive by the range-for for the whole loop, and
    // as a fresh list it cannot be changed by what plotting runs.
    for (nb::handle k : amend_channels(c, as_selection(channel))) {
        nb::dict label;
        // The channel is a numpy integer here, and its str() form is the bare number, so channel 3
        // is labelled "channel=3".
        label["label"] = nb::str(("channel=" + text_of(k)).c_str());
        // One call per channel, since each line carries its own label. Only the samples are
        // passed, so matplotlib numbers the x axis by sample index and not in ns.
        call_with(figure.attr("plot"), nb::make_tuple(rows[k]), label);
    }
    finish_drawing(figure, legend_parameters, show);
    return figure;
}

nb::object avg_mode_draw(Corvell& c, nb::handle data, nb::handle fig, nb::handle show) {
    nb::object trace = data_or_board(c, data, k_avg);
    nb::object figure = drawing_figure(c, fig, k_avg);
    // The whole trace goes to a single plot call without a label, which is why no legend is asked
    // for below.
    figure.attr("plot")(trace);
    finish_drawing(figure, nb::none(), show);
    return figure;
}

nb::object demodulation_mode_draw(Corvell& c, nb::handle data, nb::handle fig, nb::handle window, nb::handle freq,
                                  nb::handle channel, nb::handle legend_parameters, nb::handle show) {
    nb::object result = data_or_board(c, data, k_demo);
    nb::object figure = drawing_figure(c, fig, k_demo);
    // These two are iterated as they are, without a filter: an index beyond the data raises from
    // the indexing in the loop, after the figure may have been cleared and partly drawn. The
    // channels below are filtered instead.
    nb::object windows = as_selection(window), slots = as_selection(freq);
    nb::list channels = amend_channels(c, as_selection(channel));
    // Every combination of the three selections, one level of the data at a time.
    for (nb::handle i : windows)
        for (nb::handle j : slots)
            for (nb::handle k : channels) {
                const std::vector<nb::object> iq = unpack(result[i][j][k], 2, PyExc_TypeError);
                nb::dict label;
                label["label"] = nb::str(("w=" + text_of(i) + ", f=" + text_of(j) + ", c=" + text_of(k)).c_str());
                call_with(figure.attr("scatter"), nb::make_tuple(iq[0], iq[1]), label);
            }
    finish_drawing(figure, legend_parameters, show);
    return figure;
}

// ---- acquisition operations ---------------------------------------------------------------------

// A list of per-channel values becomes the dictionary position -> value; anything else stays.
nb::object by_channel(nb::handle values) {
    // Only a list is converted. A tuple, like a dictionary, is passed on as it stands.
    if (!nb::isinstance<nb::list>(values)) return nb::borrow(values);
    nb::dict mapping;
    std::int64_t position = 0;
    // Positions count from 0, so [100, 200] becomes {0: 100, 1: 200}: the first value belongs to
    // channel 0.
    for (nb::handle value : values) mapping[nb::int_(position++)] = value;
    return std::move(mapping);
}

// Converts channel by channel: each entry becomes one mixer table, and the channel's tables then
// go together to `_generate_mixtable`, in the order of the entries. An entry [0.05, 0, 1000, 1.0]
// calls mixer_table(0.05, 0, 1000, board.sampling_rate), and the 1.0 is not read. The keys are
// kept as given, so channel numbers are not checked here.
nb::dict generat_mix_table_list(Corvell& c, nb::handle mix_table) {
    // A subclass such as defaultdict is refused as well, before the board is asked for anything.
    require_exact_dict(mix_table, "mix_table");
    // One board for the whole list: reading its rate may run the script's code, which may rebind
    // the facade's board.
    const nb::object board = c.handle.get();
    nb::dict tables_by_channel;
    for (nb::handle pair : item_pairs(mix_table)) {
        // Borrowed without a type check, which relies on item_pairs yielding (key, value) tuples.
        const nb::tuple channel_and_entries = nb::borrow<nb::tuple>(pair);
        const nb::object channel = channel_and_entries[0];
        const nb::object entries = channel_and_entries[1];
        nb::list tables;
        for (nb::handle entry : entries) {
            // The fourth item is carried, not used: the board's rate at the time of the call counts.
            const std::vector<nb::object> mix = unpack(entry, 4, PyExc_TypeError);
            // The rate is read again for each entry, so a board whose rate changes during the loop
            // counts with its value at that entry.
            tables.append(board.attr("mixer_table")(mix[0], mix[1], mix[2], board.attr("sampling_rate")));
        }
        // A channel with an empty entry list still gets a layout, made from an empty list of
        // tables, so its key is not lost from the result.
        tables_by_channel[channel] = board.attr("_generate_mixtable")(tables);
    }
    return tables_by_channel;
}

// Prepares the arguments and leaves the programming and the receive to the board's method of the
// same name. The facade is taken as a Python object because the mixer tables are made through its
// `generat_mix_table_list`, which a script may have replaced.
nb::object demodulation_mode(nb::handle self, nb::handle mix_table_parameters, nb::handle start_delays, nb::handle m,
                             nb::handle dmo_settings, nb::handle wid_count, nb::handle freq_cnt,
                             nb::handle channel_cnt, nb::handle feedback, nb::handle feedback_id,
                             nb::handle test_feedback, nb::handle test_cnt) {
    // Delays and windows may come as lists by position; the mixer table parameters are not
    // converted, and generat_mix_table_list insists on a dictionary for them.
    nb::object delays = by_channel(start_delays);
    nb::object windows = by_channel(dmo_settings);
    // Made before the board's method is called, so a malformed entry raises while nothing has been
    // configured.
    nb::object tables = self.attr("generat_mix_table_list")(mix_table_parameters);
    // The converted delays, windows and tables stay owned by the locals above until the board's
    // call has returned.
    adc::DemodulationRequest run;
    run.mix_table = tables;
    run.start_delays = delays;
    run.m = m;
    run.dmo_settings = windows;
    run.wid_count = wid_count;
    run.freq_cnt = freq_cnt;
    run.channel_cnt = channel_cnt;
    run.feedback = feedback;
    run.feedback_id = feedback_id;
    run.test_feedback = test_feedback;
    run.test_cnt = test_cnt;
    // The board is fetched here and not at the top, since making the tables runs script code that
    // may have rebound `handle`. The fields go by keyword, so their order in the request does not
    // matter to the board.
    return call_with(facade_of(self).handle.get().attr("demodulation_mode"), nb::tuple(), run.keywords());
}


using namespace nb::literals;

// Made on the first call, while the methods are being bound, and returned by reference, so the
// register-field defaults share one int object.
const nb::object& zero() {
    static const nb::object value = nb::int_(0);  // kept for the life of the process
    return value;
}

// The names the facade loads, bound on the module where the facade looks them up at call time.
void bind_imports(nb::module_& m) {
    // An import that fails here stops the loading of this module, so a missing package shows up at
    // `import` rather than at the first use. construct looks the class up under this name.
    m.attr("Prennik") = nb::module_::import_("src.adc.prennik").attr("Prennik");
    bind_logger_factory(m);
    m.attr("defaultdict") = nb::module_::import_("collections").attr("defaultdict");
    // construct copies this module into the three figure slots. Replacing the attribute later
    // therefore affects new facades, while existing ones keep what they were built with.
    m.attr("pyplot") = nb::module_::import_("matplotlib.pyplot");
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("math") = nb::module_::import_("math");
    m.attr("ThreadPoolExecutor") = nb::module_::import_("concurrent.futures").attr("ThreadPoolExecutor");
}

// Binds the slots from two tables, because they differ in what an unset slot means: those in the
// first have a value from construction on, while those in the second are missing attributes until
// something is stored in them.
void bind_state(nb::class_<Corvell>& cls) {
    const struct {
        const char* name;
        // A pointer to member lets one loop bind slots of the same type without a lambda for each.
        ScriptSlot Corvell::*member;
        const char* doc;
    } fields[] = {
        {"host", &Corvell::host, "The board's name in the configuration (str)."},
        {"logger", &Corvell::logger, "The facade's logger, shared with the board."},
        {"handle", &Corvell::handle, "The board object (Prennik) the facade drives."},
        {"_avg_fig", &Corvell::avg_fig, nullptr},
        {"_demo_fig", &Corvell::demo_fig, nullptr},
        {"_raw_fig", &Corvell::raw_fig, nullptr},
        {"IQ_data", &Corvell::iq_data, "A dictionary for the script's own results (the facade leaves it as it is)."},
        {"f", &Corvell::f, "The pending result of IQ or retry (a future of the pool), or None."},
        {"last_iqparams", &Corvell::last_iqparams, "The last measurement's parameters, which retry sends again."},
        {"executor", &Corvell::executor, "The facade's pool of 4 workers that runs the measurement's receive."},
    };
    for (const auto& field : fields) {
        // A row without text is bound without a doc argument, since a null pointer is not a
        // docstring.
        if (field.doc != nullptr)
            cls.def_rw(field.name, field.member, any_value(), field.doc);
        else
            cls.def_rw(field.name, field.member, any_value());
    }
    // Set by every IQ; no attribute before the first one.
    const struct {
        const char* name;
        ScriptSlot Corvell::*member;
        const char* doc;
    } set_by_iq[] = {
        {"ans", &Corvell::ans, "Channel -> [(logical window index, frequency GHz), ...] of the last IQ."},
        {"seat2seat", &Corvell::seat2seat,
         "Logical window index -> hardware window index of the last IQ (the last channel's entries win)."},
    };
    // The lambdas copy the member pointer and the name, because the table and the loop variable
    // are gone once binding ends; the name points to a string literal, which stays. The setter
    // stores whatever a script assigns, None included, and from then on the getter finds a value.
    for (const auto& field : set_by_iq)
        cls.def_prop_rw(
            field.name,
            [member = field.member, name = field.name](nb::handle self) {
                // Takes the Python object so that the error can name its actual class, which may
                // be a subclass.
                return measured(self, facade_of(self).*member, name);
            },
            [member = field.member](Corvell& c, nb::handle value) { c.*member = nb::borrow(value); }, any_value(),
            field.doc);
}

// `open` is bound with the Python object and the others with the C++ one, since open_facade is the
// one here that calls back into the facade. The defaults make a plain open() perform the handshake
// with up to 3 attempts.
void bind_lifecycle(nb::class_<Corvell>& cls) {
    cls.def("__init__", &construct, "host"_a.none(), "kwargs"_a,
            nb::sig("def __init__(self, host: str, **kwargs) -> None"), k_init_doc)
        .def("open", &open_facade, "try_readback"_a.none() = true, "retry"_a.none() = 3,
             nb::sig("def open(self, try_readback: bool = True, retry: int = 3) -> None"), k_open_doc)
        .def("readback", &readback, nb::sig("def readback(self) -> dict[str, typing.Any]"), k_readback_doc)
        .def("reset", [](Corvell& c) { c.handle.get().attr("reset")(); }, k_reset_doc)
        .def("close", &close_facade, k_close_doc)
        .def("_amendchannels", &amend_channels, "channels"_a.none(), k_amend_channels_doc);
}

// The draw methods and the raw and demodulation parse methods take extra keywords and drop them,
// so one set of options can be passed to several views and a misspelt name goes unnoticed.
// avg_mode_parse takes no extra keywords, and an unknown one raises a TypeError there.
void bind_views(nb::class_<Corvell>& cls) {
    // The three calls differ in the method names and in the family, which decides the default
    // figure; the behaviour is written once in bind_show_and_save.
    bind_show_and_save(cls, "raw_mode_savefigure", "raw_mode_showplot", k_raw);
    bind_show_and_save(cls, "avg_mode_savefigure", "avg_mode_showplot", k_avg);
    bind_show_and_save(cls, "demodulation_mode_savefigure", "demodulation_mode_showplot", k_demo);
    cls.def(
           "raw_mode_parse",
           [](Corvell& c, nb::handle data, nb::handle channel, nb::kwargs) { return raw_mode_parse(c, data, channel); },
           "raw_mode_data"_a.none() = nb::none(), "channel"_a.none() = 0, "kwargs"_a,
           nb::sig("def raw_mode_parse(self, raw_mode_data: numpy.ndarray | None = None, "
                   "channel: int | list[int] = 0, **kwargs) -> numpy.ndarray"),
           k_raw_parse_doc)
        .def(
            "raw_mode_draw",
            [](Corvell& c, nb::handle data, nb::handle fig, nb::handle channel, nb::handle legend, nb::handle show,
               nb::kwargs) { return raw_mode_draw(c, data, fig, channel, legend, show); },
            "raw_mode_data"_a.none() = nb::none(), "fig"_a.none() = nb::none(), "channel"_a.none() = 0,
            "legend_parameters"_a.none() = nb::none(), "show"_a.none() = false, "kwargs"_a,
            nb::sig("def raw_mode_draw(self, raw_mode_data: numpy.ndarray | None = None, "
                    "fig: typing.Any | None = None, channel: int | list[int] = 0, legend_parameters: dict[str, typing.Any] | None = None, "
                    "show: bool = False, **kwargs) -> typing.Any"),
            k_raw_draw_doc)
        .def("avg_mode_parse", [](Corvell& c, nb::handle data) { return data_or_board(c, data, k_avg); },
             "avg_mode_data"_a.none() = nb::none(),
             nb::sig("def avg_mode_parse(self, avg_mode_data: numpy.ndarray | None = None) -> numpy.ndarray"),
             k_avg_parse_doc)
        .def(
            "avg_mode_draw",
            [](Corvell& c, nb::handle data, nb::handle fig, nb::handle show, nb::kwargs) {
                // There is no channel or legend here: an averaged result is one trace, and a
                // `legend_parameters` passed by a script disappears in the ignored keywords.
                return avg_mode_draw(c, data, fig, show);
            },
            "avg_mode_data"_a.none() = nb::none(), "fig"_a.none() = nb::none(), "show"_a.none() = false, "kwargs"_a,
            nb::sig("def avg_mode_draw(self, avg_mode_data: numpy.ndarray | None = None, "
                    "fig: typing.Any | None = None, show: bool = False, **kwargs) -> typing.Any"),
            k_avg_draw_doc)
        .def(
            "demodulation_mode_parse",
            [](Corvell& c, nb::handle data, nb::handle window, nb::handle freq, nb::handle channel, nb::handle iq,
               nb::kwargs) { return demodulation_mode_parse(c, data, window, freq, channel, iq); },
            "demo_mode_data"_a.none() = nb::none(), "window"_a.none() = 0, "freq"_a.none() = 0,
            "channel"_a.none() = 0, "IQ"_a.none() = nb::make_tuple(0, 1), "kwargs"_a,
            nb::sig("def demodulation_mode_parse(self, demo_mode_data: numpy.ndarray | None = None, "
                    "window: int | list[int] = 0, freq: int | list[int] = 0, channel: int | list[int] = 0, "
                    "IQ: typing.Any = (0, 1), **kwargs) -> numpy.ndarray"),
            k_demo_parse_doc)
        .def(
            "demodulation_mode_draw",
            [](Corvell& c, nb::handle data, nb::handle fig, nb::handle window, nb::handle freq, nb::handle channel,
               nb::handle legend, nb::handle show,
               nb::kwargs) { return demodulation_mode_draw(c, data, fig, window, freq, channel, legend, show); },
            "demo_mode_data"_a.none() = nb::none(), "fig"_a.none() = nb::none(), "window"_a.none() = 0,
            "freq"_a.none() = 0, "channel"_a.none() = 0, "legend_parameters"_a.none() = nb::none(),
            "show"_a.none() = false, "kwargs"_a,
            nb::sig("def demodulation_mode_draw(self, demo_mode_data: numpy.ndarray | None = None, "
                    "fig: typing.Any | None = None, window: int | list[int] = 0, freq: int | list[int] = 0, "
                    "channel: int | list[int] = 0, legend_parameters: dict[str, typing.Any] | None = None, "
                    "show: bool = False, **kwargs) -> typing.Any"),
            k_demo_draw_doc);
}

// Each mode has three entry points: a whole acquisition, a configure step and a receive step. The
// steps share no state in this layer, so the script has to give the receive the trigger count,
// width and `n` that it configured.
void bind_raw_and_averaged(nb::class_<Corvell>& cls) {
    cls.def(
           "raw_mode",
           [](Corvell& c, nb::handle start_delay, nb::handle width, nb::handle channel, nb::kwargs) {
               // Checked ahead of the board call, so a wrong type raises in the caller's thread
               // and nothing is started. The test is for exactly int, so True and numpy integers
               // are refused too.
               require_exact_int(channel, "channel");
               // Passed by name, so the call depends on the board's parameter names and not on
               // their order.
               nb::dict call_options;
               call_options["start_delay"] = start_delay;
               call_options["width"] = width;
               call_options["channel"] = channel;
               return call_with(c.handle.get().attr("raw_mode"), nb::tuple(), call_options);
           },
           "start_delay"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "kwargs"_a,
           nb::sig("def raw_mode(self, start_delay: float, width: float, channel: int = 0, **kwargs) -> numpy.ndarray"),
           k_raw_mode_doc)
        .def(
            "raw_mode_reg",
            [](Corvell& c, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::kwargs) {
                require_exact_int(channel, "channel");
                // Passed by position, so this order has to match the board's method. Nothing is
                // returned, as the samples are fetched by raw_mode_receive.
                c.handle.get().attr("raw_mode_reg")(start_delay, trig_count, width, n, channel);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "kwargs"_a,
            nb::sig("def raw_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, "
                    "channel: int = 0, **kwargs) -> None"),
            k_raw_reg_doc)
        .def(
            "raw_mode_receive",
            [](Corvell& c, nb::handle trig_count, nb::handle width, nb::handle n, nb::kwargs) {
                // The channel is not asked for, since the result holds the rows of the 8 inputs
                // whichever channel was configured.
                return c.handle.get().attr("raw_mode_receive")(trig_count, width, n);
            },
            "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "kwargs"_a,
            nb::sig("def raw_mode_receive(self, trig_count: int, width: float, n: int, **kwargs) -> numpy.ndarray"),
            k_raw_receive_doc)
        .def(
            "avg_mode",
            [](Corvell& c, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle channel,
               nb::kwargs) {
                // The same early check as in raw_mode. The trigger count and the times are passed
                // on unchecked and are left to the board.
                require_exact_int(channel, "channel");
                nb::dict call_options;
                call_options["start_delay"] = start_delay;
                call_options["trig_count"] = trig_count;
                call_options["width"] = width;
                call_options["n"] = trig_count;  // every trigger is added into the one trace
                call_options["channel"] = channel;
                return call_with(c.handle.get().attr("avg_mode"), nb::tuple(), call_options);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "kwargs"_a,
            nb::sig("def avg_mode(self, start_delay: float, trig_count: int, width: float, channel: int = 0, "
                    "**kwargs) -> numpy.ndarray"),
            k_avg_mode_doc)
        .def(
            "avg_mode_reg",
            [](Corvell& c, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::kwargs) {
                require_exact_int(channel, "channel");
                // Here `n` is the caller's own value, while avg_mode sets it to the trigger count;
                // a script that wants the same trace from the separate steps passes the trigger
                // count as `n`.
                c.handle.get().attr("avg_mode_reg")(start_delay, trig_count, width, n, channel);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "kwargs"_a,
            nb::sig("def avg_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, "
                    "channel: int = 0, **kwargs) -> None"),
            k_avg_reg_doc)
        .def(
            "avg_mode_receive",
            [](Corvell& c, nb::handle trig_count, nb::handle width, nb::handle n, nb::kwargs) {
                // Takes the same three counts as the raw receive, but the board returns one trace
                // instead of a row per input.
                return c.handle.get().attr("avg_mode_receive")(trig_count, width, n);
            },
            "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "kwargs"_a,
            nb::sig("def avg_mode_receive(self, trig_count: int, width: float, n: int, **kwargs) -> numpy.ndarray"),
            k_avg_receive_doc);
}

void bind_tables(nb::class_<Corvell>& cls) {
    cls.def(
           "write_mixtable",
           [](Corvell& c, nb::handle mix_table, nb::handle channel, nb::kwargs) {
               // Only the type is checked here. The range of the channel and the table values are
               // judged by the board's write_mixtable, whose errors pass through unchanged.
               require_exact_int(channel, "channel");
               c.handle.get().attr("write_mixtable")(mix_table, channel);
           },
           "mix_table"_a.none(), "channel"_a.none() = 0, "kwargs"_a,
           nb::sig("def write_mixtable(self, mix_table: typing.Any, channel: int = 0, **kwargs) -> None"),
           k_write_mixtable_doc)
        .def(
            "write_feedback",
            [](Corvell& c, nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
               nb::handle dis_value, nb::handle channel, nb::kwargs) {
                // Pairs each table with its parameter name so that the error can say which one is
                // wrong. The order is that of the signature: when `cos` and `dis_value` are both
                // tuples, `cos` is the one reported.
                const std::pair<const char*, nb::handle> tables[] = {{"center_i", center_i}, {"center_q", center_q},
                                                                     {"cos", cos},           {"sin", sin},
                                                                     {"dis_value", dis_value}};
                // The five tables are checked before the board is called, so a wrong last table
                // cannot leave a partly written one behind. A tuple or a numpy array is refused,
                // because exactly a list is required.
                for (const auto& [name, table] : tables) require_exact_list(table, name);
                // The channel goes on without a check in this layer, unlike in write_mixtable; the
                // board judges its type and range.
                c.handle.get().attr("write_feedback")(center_i, center_q, cos, sin, dis_value, channel);
            },
            "center_i"_a.none(), "center_q"_a.none(), "cos"_a.none(), "sin"_a.none(), "dis_value"_a.none(),
            "channel"_a.none() = 0, "kwargs"_a,
            nb::sig("def write_feedback(self, center_i: list[float], center_q: list[float], cos: list[float], "
                    "sin: list[float], dis_value: list[float], channel: int = 0, **kwargs) -> None"),
            k_write_feedback_doc)
        .def(
            "generat_mix_table_list",
            [](Corvell& c, nb::handle mix_table, nb::kwargs) { return generat_mix_table_list(c, mix_table); },
            "mix_table"_a.none(), "kwargs"_a,
            nb::sig("def generat_mix_table_list(self, mix_table: dict[int, list[list[float]]], **kwargs) "
                    "-> dict[int, typing.Any]"),
            k_generat_mix_table_list_doc);
}

// IQ and retry start a measurement and return None, and startcapture then collects it, once for
// each channel of interest. demodulation does the whole in one call and returns its result
// directly, so no startcapture follows it.
void bind_windowed_measurements(nb::class_<Corvell>& cls) {
    cls.def(
           "IQ",
           [](nb::handle self, nb::handle coefficient, nb::handle trigger_delays, nb::handle shots,
              nb::handle win_count, nb::handle /* channel_cnt */, nb::handle /* raw_data */) {
               // The last two arguments stop here: a script may pass `channel_cnt` or `raw_data`,
               // but neither changes the measurement. In demodulation, by contrast, `raw_data` is
               // passed on.
               iq(self, coefficient, trigger_delays, shots, win_count);
           },
           "coefficient"_a.none(), "trigger_delays"_a.none(), "shots"_a.none(), "win_count"_a.none(),
           "channel_cnt"_a.none() = 4, "raw_data"_a.none() = false,
           nb::sig("def IQ(self, coefficient: dict[int, dict[str, typing.Any]], trigger_delays: dict[int, float], "
                   "shots: int, win_count: int, channel_cnt: int = 4, raw_data: bool = False) -> None"),
           k_iq_doc)
        .def("retry", &retry_measurement, nb::sig("def retry(self) -> None"), k_retry_doc)
        .def("startcapture", &startcapture, "channel"_a.none() = 0,
             nb::sig("def startcapture(self, channel: int = 0) -> numpy.ndarray | None"), k_startcapture_doc)
        .def("demodulation", &demodulation, "coefficient"_a.none(), "trigger_delays"_a.none(), "shots"_a.none(),
             "win_count"_a.none(), "raw_data"_a.none() = false,
             nb::sig("def demodulation(self, coefficient: dict[int, dict[str, typing.Any]], "
                     "trigger_delays: dict[int, float], shots: int, win_count: int, raw_data: bool = False) "
                     "-> dict[int, list[numpy.ndarray]] | numpy.ndarray"),
             k_demodulation_doc)
        .def("toComplex", [](Corvell&, nb::handle data) { return to_complex(data); }, "data"_a.none(),
             nb::sig("def toComplex(self, data: numpy.ndarray) -> numpy.ndarray"), k_to_complex_doc);
}

// The whole acquisition goes through demodulation_mode above, which converts lists and makes the
// mixer tables. The two single steps go straight to the board, so a script that uses them writes
// its mixer tables itself, with write_mixtable.
void bind_demodulation_steps(nb::class_<Corvell>& cls) {
    cls.def(
           "demodulation_mode",
           [](nb::handle self, nb::handle mix_table_parameters, nb::handle start_delays, nb::handle m,
              nb::handle dmo_settings, nb::handle wid_count, nb::handle freq_cnt, nb::handle channel_cnt,
              nb::handle feedback, nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::kwargs) {
               return demodulation_mode(self, mix_table_parameters, start_delays, m, dmo_settings, wid_count, freq_cnt,
                                        channel_cnt, feedback, feedback_id, test_feedback, test_cnt);
           },
           "mix_table_parameters"_a.none(), "start_delays"_a.none(), "M"_a.none(), "dmo_settings"_a.none(),
           "wid_count"_a.none(), "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 6, "feedback"_a.none() = zero(),
           "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
           "kwargs"_a,
           nb::sig("def demodulation_mode(self, mix_table_parameters: dict[int, list[list[float]]], "
                   "start_delays: dict[int, float] | list[float], M: int, "
                   "dmo_settings: dict[int, list[tuple[int, int]]] | list[list[tuple[int, int]]], wid_count: int, "
                   "freq_cnt: int = 16, channel_cnt: int = 6, feedback: int = 0, feedback_id: int = 0, "
                   "test_feedback: int = 0, test_cnt: int = 0, **kwargs) -> numpy.ndarray"),
           k_demodulation_mode_doc)
        .def(
            "demodulation_mode_reg",
            [](Corvell& c, nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
               nb::handle channel, nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::kwargs) {
                // Ahead of the board call, like the channel checks of the raw and averaged modes;
                // the remaining register fields are passed on without a check here.
                require_exact_int(channel, "channel");
                // By position, with `channel` between `feedback` and `feedback_id`. Moving it to
                // the end, where the other configure steps have it, would shift the register
                // fields without an error, since they are ints as well.
                c.handle.get().attr("demodulation_mode_reg")(start_delay, m, dmo_settings, feedback, channel, feedback_id,
                                                       test_feedback, test_cnt);
            },
            "start_delay"_a.none(), "M"_a.none(), "dmo_settings"_a.none(), "feedback"_a.none() = zero(),
            "channel"_a.none() = 0, "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(),
            "test_cnt"_a.none() = zero(), "kwargs"_a,
            nb::sig("def demodulation_mode_reg(self, start_delay: float, M: int, "
                    "dmo_settings: list[tuple[int, int]], feedback: int = 0, channel: int = 0, feedback_id: int = 0, "
                    "test_feedback: int = 0, test_cnt: int = 0, **kwargs) -> None"),
            k_demodulation_mode_reg_doc)
        .def(
            "demodulation_mode_receive",
            [](Corvell& c, nb::handle m, nb::handle wid_count, nb::handle freq_cnt, nb::kwargs) {
                // The slot count is part of the layout by which the packets are read, so it has to
                // fit what was configured; the default of 16 is also the one demodulation_mode
                // uses.
                require_exact_int(freq_cnt, "freq_cnt");
                return c.handle.get().attr("demodulation_mode_receive")(m, wid_count, freq_cnt);
            },
            "M"_a.none(), "wid_count"_a.none(), "freq_cnt"_a.none() = 16, "kwargs"_a,
            nb::sig("def demodulation_mode_receive(self, M: int, wid_count: int, freq_cnt: int = 16, **kwargs) "
                    "-> numpy.ndarray"),
            k_demodulation_mode_receive_doc);
}

}  // namespace

// Turns an empty slot into Python's usual missing-attribute error, so `hasattr(facade, "ans")` is
// False before the first IQ and getattr with a default works. A slot holding None is not empty and
// is returned as None. It stands outside the unnamed namespace, so other translation units can
// link to it.
nb::object measured(nb::handle self, const ScriptSlot& member, const char* name) {
    nb::object value = member.get();
    // An empty nb::object must not be returned as a value: it is a null pointer, not None. For an
    // untouched `ans` the message reads "'Corvell' object has no attribute 'ans'".
    if (!value.is_valid())
        raise(PyExc_AttributeError, "'" + class_name(self) + "' object has no attribute '" + name + "'");
    return value;
}

}  // namespace src::bind::corvell

using namespace src::bind;
using namespace src::bind::corvell;

SRC_MODULE(corvell, m) {
    m.doc() = k_module_doc;
    // Comes first, so that a failed import ends the loading before the class is registered.
    bind_imports(m);
    // dynamic_attr lets a script put its own attributes on an instance, including replacements for
    // methods that the facade calls through `self`. The GC slots let Python's collector see the
    // objects in the slots, which can refer back to the facade and would otherwise keep such a
    // cycle alive.
    nb::class_<Corvell> cls(m, "Corvell", nb::dynamic_attr(), nb::type_slots(gc_slots<Corvell>()), k_class_doc);
    bind_state(cls);
    bind_lifecycle(cls);
    bind_views(cls);
    bind_raw_and_averaged(cls);
    bind_tables(cls);
    bind_windowed_measurements(cls);
    bind_demodulation_steps(cls);
}
