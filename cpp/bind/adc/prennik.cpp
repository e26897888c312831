// src.adc.prennik: Prennik, one ADC board.
//
// Prennik derives from Orrund. It builds the ADC's command packets in its builders (one of each,
// shared by every thread of the board), sends them blind through the board's transport, and
// receives result packets in one batch of the transport (on "v9" boards averaged and demodulated
// results through a second, receive-only capture transport) that one parser call turns into an
// array. The combined acquisitions put their configure steps on the board's worker pool and receive
// on the caller's thread at the same moment; building and sending one packet is one step under the
// board's lock, taken with the interpreter released, so packets of concurrent writes never mix.
//
// Builders, parsers, the receiver class and the pool class are looked up on this module at call
// time, and board attributes are plain, so a script or a test may replace any of them.
#include "bind/adc/prennik.hpp"
#include "bind/adc/prennik_docs.hpp"

#include "bind/common/interpreter_exit.hpp"
#include "bind/shared/adc/demodulation.hpp"
#include "bind/shared/adc/sample_count.hpp"
#include "bind/shared/infrastructure/configuration_checks.hpp"
#include "bind/shared/infrastructure/kavrel.hpp"
#include "core/adc/sample_sink.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nb = nanobind;
using namespace src::bind;
using namespace src::bind::adc::prennik;

namespace src::bind::adc::prennik {

// Turns the constructor's Python arguments into a Settings value. It runs before the Prennik
// constructor, so an argument refused here fails before any transport is opened.
Settings converted(nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len, nb::handle sampling_rate,
                   nb::handle period, nb::handle windowsnumber) {
    const auto as_float = [](nb::handle value, const char* name) {
        // Text is refused before float_value sees it, so "6.5" is reported as a wrong type under
        // the argument's own name and is not a candidate for conversion.
        if (nb::isinstance<nb::str>(value) || nb::isinstance<nb::bytes>(value)) raise_argument_type(name, "float", value);
        return nb::float_(float_value(value));
    };
    Settings s;
    s.demod_freq = as_float(demod_freq, "demod_freq");
    s.demod_phase = as_float(demod_phase, "demod_phase");
    s.sampling_rate = as_float(sampling_rate, "sampling_rate");
    // window_len is checked but not converted: the caller's own int object is kept, whereas the
    // three values above become new floats.
    require_exact_int(window_len, "window_len");
    s.window_len = nb::borrow(window_len);
    // period and windowsnumber are held as given, with no check at this point. A period is first
    // tested when clock_period() needs it, and windowsnumber is compared with the legacy value at
    // each demodulation call.
    s.period = nb::borrow(period);
    s.windowsnumber = nb::borrow(windowsnumber);
    return s;
}

// Builds the board in an order that can be undone: the base opens the transport, then come the
// builders, the receiver on "v9" boards, and last the settings and the worker pool. The options
// reach the base, the builders and the receiver alike.
Prennik::Prennik(nb::handle host_in, Settings settings, nb::dict options) : Orrund(host_in, options) {
    // A step that fails from here on closes the transport the base opened before the error leaves.
    TransportGuard guard(*this);
    // The class is looked up by name on the module for each build, so a replacement set there is
    // used. Each builder gets its own copy of the options, so one that alters its keywords cannot
    // affect the next.
    const auto build = [&](const char* name) {
        return call_with(module_attr(k_module, name), nb::tuple(), dict_copy(options));
    };
    marrik = build("Marrik");
    mix_table_generator = build("MixTable");
    readback_generator = build("Nimsow");
    kivel = build("Kivel");
    tiberc = build("FeedBack");
    windowsnumber = settings.windowsnumber;
    channelnumber = nb::int_(k_channel_count);

    // This comes before finish(), so from here on a failure has two things to close. If
    // start_receiver itself fails, it closes the receiver and the guard closes the transport.
    if (v9()) start_receiver(options);
    try {
        finish(settings);
    } catch (...) {
        // The guard covers only the transport, so the receiver is closed by hand here before the
        // error goes on. On boards without a receiver the call does nothing.
        close_receiver();
        throw;
    }
    // This must stay the last step: once committed, the guard leaves the transport open, and a
    // later failure would no longer close it.
    guard.commit();
}

// Sets the timing values, the per-channel lists and the worker pool. On "v5" boards the rate and
// the period come from the configuration, on the others from the constructor's arguments.
void Prennik::finish(const Settings& settings) {
    if (v5()) {
        const nb::object name = host.get();
        nb::object configured = module_attr(k_module, "QueryHostSamplerate")(name);
        if (configured.is_none())
            raise_value_error("board " + text_of(name) + " has no sample rate: a \"v5\" ADC board takes it from the "
                              "configuration key " + configuration::board_key(name, "samplerate") +
                              " (samples per second; 0 keeps the sampling_rate argument), which is not set");
        configuration::check_sample_rate(configured, name);
        // The configured rate is in samples per second and the attribute in samples per ns, so
        // 2560000000 becomes 2.56. The None test above has to come first, since None cannot be
        // divided.
        nb::object rate = configured / nb::float_(1e9);
        // A configured 0 stands for "use the argument", so with the default sampling_rate the
        // board then runs with 2.56. Any other configured rate overrides the argument.
        sampling_rate = rate.equal(nb::int_(0)) ? settings.sampling_rate : rate;
        // A period that cannot be right is refused here; a missing one at the first call that needs it.
        nb::object configured_period = module_attr(k_module, "QueryHostPeriod")(name);
        // The check runs before the attribute is set. What it lets through, a missing period
        // included, is stored as it is, and the period argument is not used as a fallback on these
        // boards.
        configuration::check_clock_period(configured_period, name);
        period = configured_period;
    } else {
        sampling_rate = settings.sampling_rate;
        period = settings.period;
    }
    // Each call makes a new list of k_channel_count None entries. The three attributes below must
    // not share one list, or a result stored for one mode would show up in the others.
    const auto data_list = [] {
        nb::list entries;
        for (std::int64_t i = 0; i < k_channel_count; ++i) entries.append(nb::none());
        return entries;
    };
    avg_mode_data = data_list();
    demo_mode_data = data_list();
    raw_mode_data = data_list();
    demod_freq = settings.demod_freq;
    demod_phase = settings.demod_phase;
    window_len = settings.window_len;
    nb::dict pool_options;
    pool_options["max_workers"] = n_channels;
    // The pool is created as the last step of finish(), so an error in the configuration above
    // leaves no pool behind. Its size follows n_channels, not the number of channels the facade
    // serves.
    executor = call_with(module_attr(k_module, "ThreadPoolExecutor"), nb::tuple(), pool_options);
}

// Sends one request under the board's lock and then waits for the reply outside it. A slow or
// absent reply therefore does not keep other threads from writing to the board.
nb::object Prennik::readback(nb::handle timeout, nb::handle readdata) {
    // The configured socket type decides, not the transport in use.
    const bool udp = text_equals(socket_type.get(), "kavrel");
    // The reply is recognised by its length, which differs between the transports: 72 bytes for
    // "kavrel", 70 otherwise. A wrong choice here would make recv wait for a packet that does not
    // come.
    const nb::int_ reply_type(udp ? k_readback_recv_udp : k_readback_recv);
    {
        BoardLock lock(mutex_);
        // The comparison is by value, so 0, 0.0 and False all ask for a readback. Anything else,
        // None included, asks for readdata.
        const char* command = readdata.equal(nb::int_(0)) ? "readback" : "readdata";
        nb::object request = readback_generator.get().attr(command)();
        // On "v5" boards two zero bytes go in front, which makes the 56-byte request 58 bytes
        // long.
        if (v5()) request = nb::bytes("\0\0", 2) + request;
        // The expected reply is announced before the request leaves, because the board may answer
        // at once. Both steps are under the lock, so another thread's request cannot come between
        // them.
        expect_reply(reply_type, nb::int_(1));
        blindsend(request);
    }
    info("Send readback option to " + host_text());
    return recv(reply_type, timeout);
}

void Prennik::reset() {
    {
        // The reset builder is the one readback() uses, so filling it and sending the packet need
        // the lock. Nothing is announced with expect_reply, as no answer is awaited.
        BoardLock lock(mutex_);
        blindsend(readback_generator.get().attr("reset")());
    }
    info("Send reset option to " + host_text());
}

// Shared by raw_mode_reg and avg_mode_reg, which differ in the builder method called and the batch
// expected. The times are converted first, then one register packet is built, the results are
// announced and the packet is sent, all under one lock.
void Prennik::acquisition_reg(SampleMode mode, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                              nb::handle n, nb::handle channel) {
    require_exact_int(channel, "channel");
    const bool raw = mode == SampleMode::raw;
    // The period is read once and held, so width and start delay are converted with the same clock
    // even if a script changes the attribute meanwhile.
    const nb::object clock = clock_period();
    // Nanoseconds become whole clock cycles, rounded up so that the window is never shorter than
    // asked. With a 4 ns clock, 1000 ns gives 250 cycles and 1001 ns gives 250.25, hence 251.
    nb::object width_time = ceil_of(nb::borrow(width) / clock);
    nb::object start_delay_time = ceil_of(nb::borrow(start_delay) / clock);
    // The lock is taken only after the arithmetic, which can run the arguments' own Python code.
    // From here on the shared builder is in use, and it must not be filled by two threads at once.
    BoardLock lock(mutex_);
    const char* fill = raw ? "raw_mode" : "average_mode";
    nb::object payload = take(marrik.get(), [&](const nb::object& builder) {
        builder.attr(fill)(start_delay_time, trig_count, width_time, n);
    });
    nb::bytes prefix = channel_prefix(channel);
    // The batch is worked out from width in ns, not from the cycle count, so that the later
    // receive call, given the same width, expects the same packets. It has to precede the send,
    // since results may follow the register packet immediately.
    expect_results(raw ? raw_batch(width) : avg_batch(width));
    // Only "v5" boards get the channel prefix in front of the register packet; the others are sent
    // the bare payload.
    blindsend(v5() ? prefix + payload : payload);
}

// Gives the length and number of the raw packets for a width. The registering and the receiving
// side both call it, so a width or a sampling rate that changes between the two would make them
// expect different batches.
Prennik::Batch Prennik::raw_batch(nb::handle width) {
    require_real_number(width, "width");  // a text would repeat into a string of that length
    const nb::object rate = sampling_rate.get();
    require_real_number(rate, "sampling_rate");
    // Packets of 80 points of all eight inputs that hold width × rate points.
    nb::object bytes = nb::int_(k_adc_n_channels) * width * rate * nb::int_(k_freq_width);
    // A partly filled last packet counts as a whole one. At 2.56 samples per ns, 1000 ns is 2560
    // points, or 32 packets of 80; 1001 ns is 2562.56 points and needs 33.
    nb::object total = ceil_of(bytes / nb::int_(k_raw_mode_pkt_length));
    // The board version changes only the packet length to match, not the count: the division above
    // uses the same data length on every board.
    return Batch{nb::int_(v5() ? k_raw_mode_data_len_v5 : k_raw_mode_pkt_length), total};
}

// The averaged counterpart of raw_batch. The channel count does not enter the product here, so the
// number of packets follows from width and rate alone.
Prennik::Batch Prennik::avg_batch(nb::handle width) {
    require_real_number(width, "width");
    const nb::object rate = sampling_rate.get();
    require_real_number(rate, "sampling_rate");
    nb::object bytes = nb::borrow(width) * rate * nb::int_(k_freq_width);
    nb::object total = ceil_of(bytes / nb::int_(k_avg_mode_pkt_length));
    // The third field sends the batch through the capture receiver, which only "v9" boards have.
    // Elsewhere it keeps its default and the board's own transport is used.
    if (v9()) return Batch{nb::int_(k_avg_mode_data_len), total, true};
    return Batch{nb::int_(v5() ? k_avg_mode_data_len_v5 : k_avg_mode_data_len), total};
}

// Here the window count sets the packet length and m the number of packets, one per repetition.
// For 3 windows a "v9" packet has 3 × 80 + 8 = 248 bytes, a "v5" packet with 16 frequencies 3 × 8
// × 16 × 4 + 66 = 1602, and any other 3 × 80 + 4 = 244.
Prennik::Batch Prennik::demod_batch(nb::handle m, nb::handle wid, nb::handle freq_cnt) {
    require_real_number(wid, "wid");  // a text would repeat into a string of the packet length
    require_real_number(freq_cnt, "freq_cnt");
    nb::object windows = nb::borrow(wid);
    // freq_cnt is checked on every board but enters the length only on "v5"; the other two layouts
    // have a fixed 80 bytes per window.
    if (v9()) return Batch{windows * nb::int_(80) + nb::int_(8), nb::borrow(m), true};
    // The multiplier 8 is the board's channel count in the packet, whatever channel_cnt says.
    if (v5()) return Batch{windows * nb::int_(8) * nb::borrow(freq_cnt) * nb::int_(4) + nb::int_(64 + 2), nb::borrow(m)};
    return Batch{windows * nb::int_(80) + nb::int_(4), nb::borrow(m)};
}

void Prennik::expect_results(const Batch& batch) {
    // An empty object in the last argument means the board's own transport. The receiver is read
    // at this moment, so one set by a script is the one that gets prepared.
    expect_reply(batch.type, batch.total, batch.via_receiver ? haldrun.get() : nb::object());
}

// Collects the packets that an earlier raw_mode_reg asked for. The batch is computed again from
// width, so width has to be the value that was registered.
nb::object Prennik::raw_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout) {
    const Batch batch = raw_batch(width);
    // The empty receiver selects the board's own transport. Raw results take this path on "v9"
    // boards too, as only averaged and demodulated ones come through the receiver.
    nb::object payloads = receive(nb::object(), batch.type, batch.total, timeout);
    return parse_samples("RawData", payloads, trig_count, width, n);
}

namespace {

// At most this many result packets are parsed as they come (the result is allocated for all of them
// before the first arrives); a longer acquisition takes the batch of payloads.
constexpr std::int64_t k_in_place_packets = std::int64_t{1} << 20;

// The averaged-data parser and its get_list as this module bound them, held for the life of the
// process (the module keeps them anyway).
struct OwnParser {
    // Both members are plain handles, so destroying the static at process exit drops no Python
    // reference, which could otherwise happen after the interpreter has gone.
    nb::handle type;
    nb::handle get_list;
};

OwnParser& own_parser() {
    // Both handles start out empty. Until remember_own_parser has run, in_place_transport finds no
    // valid type and parsing in place stays off.
    static OwnParser parser;
    return parser;
}

}  // namespace

// Called once while the module loads, before scripts have a chance to replace AvgData, so what is
// recorded is the package's own parser.
void remember_own_parser(nb::handle avg_data) {
    OwnParser& parser = own_parser();
    // release() gives the reference to the handle without dropping it, which keeps the object
    // alive. get_list is fetched before type is set, so if the lookup fails, type stays empty and
    // the in-place path remains disabled.
    parser.get_list = nb::object(avg_data.attr("get_list")).release();
    parser.type = nb::borrow(avg_data).release();
}

// The board's own UDP transport, held, when averaged results can be parsed as they are received:
// the transport is exactly the package's own and the module's AvgData is the package's parser, as
// bound; an empty object otherwise.
nb::object Prennik::in_place_transport(const Batch& batch) {
    const OwnParser& parser = own_parser();
    // A "v9" batch arrives through the receiver and a "v5" batch needs the parser's reordering
    // step, so neither can be written straight into the result array.
    if (batch.via_receiver || v5() || !parser.type.is_valid()) return nb::object();
    nb::object parser_class = module_attr(k_module, "AvgData");
    // Two replacements are looked for: another class under the name AvgData, and the same class
    // with a changed get_list. Either one has to be given the payloads, so the shortcut is
    // refused. The None default turns a deleted get_list into a mismatch instead of an error.
    if (!parser_class.is(parser.type) || !nb::getattr(parser_class, "get_list", nb::none()).is(parser.get_list))
        return nb::object();
    // The count arrives as a Python number and must fit an integer. A total of 0 or less goes to
    // the ordinary path, where receive() answers it with an empty list and does not wait.
    const auto packets = index_value(batch.total);
    if (!packets || *packets < 1 || *packets > k_in_place_packets) return nb::object();
    nb::object link = transport();
    // Anything but the package's own transport with its own batch method gives nullptr, so that a
    // replaced or overridden recv_batch_by_type is still called by the ordinary path.
    if (Kavrel::own(link, "recv_batch_by_type") == nullptr) return nb::object();
    return link;
}

// Receives averaged packets directly into a numpy array, with no list of payloads in between. It
// may be called only with a link and batch that in_place_transport has accepted, as the cast and
// the dereference below are not checked again.
nb::object Prennik::avg_mode_in_place(nb::handle link, const Batch& batch, nb::handle trig_count, nb::handle width,
                                      nb::handle n, nb::handle timeout) {
    constexpr std::size_t k_values = k_avg_mode_data_len / k_freq_width;
    const auto packets = static_cast<std::size_t>(*index_value(batch.total));
    // numpy.empty leaves the memory unset, so values that no packet has filled are meaningless.
    // The cut at the end is what keeps them from the caller.
    nb::object result = nb::module_::import_("numpy").attr("empty")(packets * k_values);
    // This is a bare pointer into the array's memory. result has to stay alive and keep its size
    // for as long as the sink writes through it.
    double* values = values_to_fill<double>(result, packets * k_values);
    src::adc::SampleSink sink(k_avg_mode_data_len, packets, values);
    // kept counts packets, not values, and may be below the number asked for. It is therefore
    // multiplied by k_values before it is compared with a sample count.
    const std::size_t kept =
        nb::inst_ptr<Kavrel>(link)->recv_batch_into(batch.type, batch.total, timeout, sink);
    // The parser's checks and cut, as AvgData.get_list makes them, after the packets came.
    adc::check_sample_arguments(trig_count, width, n);
    // The smaller of two limits wins: the samples the arguments ask for and those that arrived. If
    // 4 packets were expected and 3 were kept, at most 3 × k_values remain, however many were
    // requested.
    const std::size_t total =
        std::min(adc::requested_samples(sampling_rate.get(), trig_count, width, n, false), kept * k_values);
    // The array shrinks in place, without a copy. numpy's reference check is turned off because it
    // can refuse an array that is referred to elsewhere; the pointer taken above is not used after
    // this step.
    if (total < packets * k_values) result.attr("resize")(nb::make_tuple(total), nb::arg("refcheck") = false);
    return result;
}

// Chooses between two ways to the same result: parsing as the packets arrive when nothing has been
// replaced, or else receiving all payloads and giving them to the module's AvgData.
nb::object Prennik::avg_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout) {
    const Batch batch = avg_batch(width);
    if (nb::object link = in_place_transport(batch); link.is_valid())
        return avg_mode_in_place(link, batch, trig_count, width, n, timeout);
    // This path also serves "v9" boards, whose payloads are taken from the capture receiver.
    nb::object payloads = receive(batch.via_receiver ? haldrun.get() : nb::object(), batch.type, batch.total, timeout);
    return parse_samples("AvgData", payloads, trig_count, width, n);
}

// Counts the windows that produce data. For (0, 100), (50, 0), (200, 100) the result is 2, since
// the middle one has length zero.
std::int64_t Prennik::wid_count(nb::handle dmo_settings) {
    std::int64_t valid = 0;
    for (nb::handle window : dmo_settings) {
        // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
        const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
        // Only the length is looked at, and the comparison is by value, so 0.0 is skipped as well.
        // A zero delay does not matter.
        if (pair[1].not_equal(nb::int_(0))) ++valid;
    }
    return valid;
}

// Configures one channel for demodulation. With the legacy window number, a single register packet
// carries the windows; otherwise a window table is sent first and the register packet that refers
// to it second.
void Prennik::demodulation_mode_reg(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                                    nb::handle channel, nb::handle feedback_id, nb::handle test_feedback,
                                    nb::handle test_cnt, nb::handle readout_delay) {
    require_exact_int(channel, "channel");
    // Windows are counted before the lock is taken. A malformed pair therefore raises here, before
    // anything has been sent.
    const nb::int_ windows(wid_count(dmo_settings));
    const nb::object clock = clock_period();
    nb::object start_delay_time = ceil_of(nb::borrow(start_delay) / clock);
    // The window table and its register packet leave together: no other write comes between.
    BoardLock lock(mutex_);
    nb::object payload;
    if (windowsnumber.get().equal(nb::int_(k_legacy_windows))) {
        // In the legacy layout the window settings go into the register packet itself, so no table
        // is built. test_feedback, test_cnt and readout_delay are not passed on in this branch.
        payload = take(marrik.get(), [&](const nb::object& builder) {
            builder.attr("demodulation_mode_old")(start_delay_time, m, dmo_settings, feedback, feedback_id);
        });
    } else {
        // The board's values as they are now, held: the builder walks the script's windows, whose
        // code may rebind them meanwhile.
        const nb::object most_windows = windowsnumber.get();
        // The table is taken from its builder under the lock, like every packet of a shared
        // builder. It gets the windows as the caller gave them, and the clock for the conversion
        // from ns.
        nb::object table = take(kivel.get(), [&](const nb::object& builder) {
            builder.attr("set_dmo_settings")(dmo_settings, clock, most_windows);
        });
        if (v5()) {
            // The channel is checked before the table goes out, so that a channel without a valid
            // prefix does not leave the board with half of its configuration.
            require_prefix_channel(channel, host_text());
            table = channel_prefix(channel) + table;
        }
        // The table leaves before the register packet is even built. If the second build fails,
        // the board has received the new windows but not the command that uses them.
        blindsend(table);
        payload = take(marrik.get(), [&](const nb::object& builder) {
            // windows is the number of windows with a non-zero length, not the length of
            // dmo_settings. The same count sets the packet length expected below.
            builder.attr("demodulation_mode")(start_delay_time, m, windows, feedback, feedback_id, test_feedback,
                                              test_cnt, nb::arg("readout_delay") = readout_delay);
        });
    }
    // Applies to both branches: the legacy packet and the newer one get the same channel prefix on
    // "v5" boards.
    if (v5()) payload = channel_prefix(channel) + payload;
    // The board's result packets carry 16 frequency slots on "v5" boards.
    expect_results(demod_batch(m, windows, nb::int_(16)));
    blindsend(payload);
}

// Receives m packets and has them parsed into an array. wid must be the number of non-zero windows
// that was registered, because the packet length to match is derived from it.
nb::object Prennik::demodulation_mode_receive(nb::handle m, nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt,
                                              nb::handle timeout) {
    require_exact_int(freq_cnt, "freq_cnt");
    require_exact_int(channel_cnt, "channel_cnt");
    const Batch batch = demod_batch(m, wid, freq_cnt);
    nb::object payloads = receive(batch.via_receiver ? haldrun.get() : nb::object(), batch.type, m, timeout);
    // "v5" packets are two bytes longer in front of the data, the same 2 that appears in the
    // length in demod_batch, and the parser has to skip them.
    const std::int64_t offset = v5() ? 2 : 0;
    nb::object parser = module_attr(k_module, "DemodulationData")(nb::none());
    parser.attr("set_data")(payloads);
    // This test mirrors the one in demodulation_mode_reg. windowsnumber must not change between
    // registering and receiving, or the packets of one layout would be read by the parser of the
    // other.
    if (windowsnumber.get().equal(nb::int_(k_legacy_windows))) return parser.attr("get_list_old")(m, wid);
    return parser.attr("get_list")(m, wid, nb::arg("freq_cnt") = freq_cnt, nb::arg("channel_cnt") = channel_cnt,
                                   nb::arg("offset") = offset);
}

// Queues one configure step on the worker pool. The returned future is dropped, so nobody would
// see an exception stored in it; failures are logged instead, and the caller notices them by the
// results that do not come.
void Prennik::submit(nb::handle self, const char* method, nb::tuple args, nb::dict kwargs) {
    nb::object board = nb::borrow(self);
    std::string name = method;
    // Everything is captured by value: the task may run after this function has returned. The
    // reference to the board also keeps it alive until the task is done.
    nb::object task = nb::cpp_function([board, name, args, kwargs]() {
        try {
            // The method is looked up on the Python object when the task runs, so an override in a
            // subclass or a replaced attribute is called, not necessarily the C++ function.
            call_with(board.attr(name.c_str()), args, kwargs);
        } catch (nb::python_error& failure) {
            // Only ordinary errors end in the log. KeyboardInterrupt and SystemExit do not derive
            // from Exception and are thrown on, out of the task.
            if (!failure.matches(PyExc_Exception)) throw;
            const Prennik& b = nb::cast<const Prennik&>(board);
            b.log("error", name + " on the worker pool of board-" + b.host_text() + " failed, because of " +
                               text_of(src::bind::error_value(failure)));
        }
    });
    executor.get().attr("submit")(task);
}

// Runs while another error is on its way, so it must not throw: a failing close is swallowed and
// the first error is the one the caller gets. An empty attribute, as on boards without a receiver,
// ends it early.
void Prennik::close_receiver() noexcept {
    const nb::object receiver = haldrun.get();
    if (!receiver.is_valid()) return;
    try {
        without_unwind([&] { receiver.attr("close")(); });
    } catch (...) {
    }
}

// Creates and starts the second transport of a "v9" board. The work is done on a copy of the
// options, so the caller's dict keeps the keys removed here.
void Prennik::start_receiver(const nb::dict& options) {
    // The receiver's destination, interface and board MAC come from the board: options of the same
    // names would be given twice.
    nb::dict receiver_options = dict_copy(options);
    for (const char* taken : {"dst", "netif", "host_mac"})
        if (receiver_options.contains(taken)) nb::del(receiver_options[taken]);
    // Set after the loop, which would otherwise delete it again. The board's own MAC thus replaces
    // any host_mac the options contained.
    receiver_options["host_mac"] = host_mac;
    const nb::object receiver =
        call_with(module_attr(k_module, "Haldrun"), nb::make_tuple(src_mac_v9, netif), receiver_options);
    // Stored before run(), so that close_receiver() can find the object if starting it fails.
    haldrun = receiver;
    try {
        receiver.attr("run")();
    } catch (...) {
        close_receiver();
        throw;
    }
}

// The one place where payloads are fetched, either from the given receiver or, if that is empty,
// from the board's transport. Both give a pair, of which only the first item, the payloads, is
// passed on.
nb::object Prennik::receive(nb::object receiver, nb::handle type, nb::handle total, nb::handle timeout) {
    // With nothing to wait for, the transport is not asked at all, so a total of 0 or less returns
    // at once and does not run into the timeout. Written as a negation, the test also catches a
    // NaN total.
    if (!(total > nb::int_(0))) return nb::list();
    nb::object batch = receiver.is_valid()
                           ? receiver.attr("recv_batch_by_type")(type, total, nb::arg("timeout") = timeout)
                           : nb::object(recv_batch(type, total, timeout));
    return unpack(batch, 2)[0];
}


// Runs the module's parser class named by kind in a fixed order: sample rate first, then the data,
// and get_list last, because it works on what was set before.
nb::object Prennik::parse_samples(const char* kind, nb::handle payloads, nb::handle trig_count, nb::handle width,
                                  nb::handle n) {
    nb::object parser = module_attr(k_module, kind)(nb::none());
    parser.attr("set_samplerate")(sampling_rate.get());
    if (v5()) {
        parser.attr("set_period")(period.get());
        // On "v5" boards the payloads pass through parse_unordered_data before they become the
        // parser's data; the other boards' payloads are used in the order received.
        parser.attr("set_data")(parser.attr("parse_unordered_data")(payloads));
    } else {
        parser.attr("set_data")(payloads);
    }
    return parser.attr("get_list")(trig_count, width, n);
}

}  // namespace src::bind::adc::prennik

namespace {

using Board = nb::class_<Prennik, Orrund>;
using namespace nb::literals;

nb::object zero() { return nb::int_(0); }
nb::object three() { return nb::int_(3); }

// What the board needs at load; a missing one makes the import fail.
void bind_imports(nb::module_& m) {
    // Each attribute set in this function is one that module_attr(k_module, ...) can find later.
    // Changing a name here breaks the matching lookup only when the board is built or used, not at
    // import.
    m.attr("Orrund") = nb::module_::import_("src.infrastructure.orrund").attr("Orrund");
    m.attr("Haldrun") = nb::module_::import_("src.infrastructure.haldrun").attr("Haldrun");
    m.attr("Marrik") = nb::module_::import_("src.adc.marrik").attr("Marrik");
    m.attr("Kivel") = nb::module_::import_("src.adc.kivel").attr("Kivel");
    m.attr("FeedBack") = nb::module_::import_("src.adc.tiberc").attr("FeedBack");
    nb::module_ nimsow = nb::module_::import_("src.adc.nimsow");
    m.attr("Nimsow") = nimsow.attr("Nimsow");
    m.attr("READBACK_RECV") = nimsow.attr("READBACK_RECV");
    m.attr("READBACK_RECV_UDP") = nimsow.attr("READBACK_RECV_UDP");
    nb::module_ velmar = nb::module_::import_("src.adc.velmar");
    m.attr("MixTable") = velmar.attr("MixTable");
    m.attr("PKT_NUM") = velmar.attr("PKT_NUM");
    nb::module_ muskel = nb::module_::import_("src.adc.muskel");
    // Recorded from the source module itself, before the names are copied, so that the later
    // identity test compares with the original class.
    remember_own_parser(muskel.attr("AvgData"));
    // Copies every public name of the parser module, so AvgData can be replaced on this module
    // without touching the other one. Names set further down win over equal ones copied here.
    for (nb::handle name : builtin_attr("dir")(muskel)) {
        const nb::str text = nb::borrow<nb::str>(name);
        if (text.c_str()[0] != '_') m.attr(name) = muskel.attr(name);
    }
    nb::module_ config = nb::module_::import_("src.infrastructure.config");
    m.attr("QueryHostSamplerate") = config.attr("QueryHostSamplerate");
    m.attr("QueryHostPeriod") = config.attr("QueryHostPeriod");
    m.attr("ThreadPoolExecutor") = nb::module_::import_("concurrent.futures").attr("ThreadPoolExecutor");
    m.attr("np") = nb::module_::import_("numpy");
    add_constants(m, {{"CHANNEL", k_channel}, {"PKTNUM_LENGTH", k_pktnum_length},
                      {"CHANNEL_MIXTABLE", k_channel_mixtable}, {"FREQ_WIDTH", k_freq_width},
                      {"AVG_MODE_PKT_LENGTH", k_avg_mode_pkt_length}, {"RAW_MODE_PKT_LENGTH", k_raw_mode_pkt_length},
                      {"ADC_N_CHANNELS", k_adc_n_channels}});
}

void bind_construction(Board& cls) {
    cls.def(
           "__init__",
           [](Prennik* self, nb::handle host, nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len,
              nb::handle sampling_rate, nb::handle period, nb::handle windowsnumber, nb::kwargs options) {
               // The conversion comes before the object is constructed in place. A wrong argument
               // therefore raises while there is still no transport, receiver or pool to clean up.
               Settings settings = converted(demod_freq, demod_phase, window_len, sampling_rate, period, windowsnumber);
               new (self) Prennik(host, std::move(settings), options);
           },
           "host"_a.none(), "demod_freq"_a.none() = 6.5, "demod_phase"_a.none() = 0.0, "window_len"_a.none() = 1000,
           "sampling_rate"_a.none() = 2.56, "period"_a.none() = 4.0, "windowsnumber"_a.none() = 50, "kwargs"_a,
           nb::sig("def __init__(self, host: str, demod_freq: float = 6.5, demod_phase: float = 0.0, "
                   "window_len: int = 1000, sampling_rate: float = 2.56, period: float = 4.0, "
                   "windowsnumber: int = 50, **kwargs) -> None"),
           k_init_doc)
        .def_rw("marrik", &Prennik::marrik, any_value(),
                nb::for_getter(nb::sig("def marrik(self, /) -> src.adc.marrik.Marrik")),
                "The register-packet builder (69 bytes); also parses the readback reply.")
        .def_rw("mix_table_generator", &Prennik::mix_table_generator, any_value(),
                nb::for_getter(nb::sig("def mix_table_generator(self, /) -> src.adc.velmar.MixTable")),
                "The mixer-table packet builder (1026 bytes).")
        .def_rw("readback_generator", &Prennik::readback_generator, any_value(),
                nb::for_getter(nb::sig("def readback_generator(self, /) -> src.adc.nimsow.Nimsow")),
                "The builder of the readback, readdata and reset commands (56 bytes).")
        .def_rw("kivel", &Prennik::kivel, any_value(),
                nb::for_getter(nb::sig("def kivel(self, /) -> src.adc.kivel.Kivel")),
                "The demodulation window-table builder (800 bytes).")
        .def_rw("tiberc", &Prennik::tiberc, any_value(),
                nb::for_getter(nb::sig("def tiberc(self, /) -> src.adc.tiberc.FeedBack")),
                "The feedback-table builder (320 bytes).")
        .def_rw("windowsnumber", &Prennik::windowsnumber, any_value(),
                nb::for_getter(nb::sig("def windowsnumber(self, /) -> int")),
                "Most windows written into the window table (50 by default); 3 selects the legacy layout.")
        .def_rw("channelnumber", &Prennik::channelnumber, any_value(),
                nb::for_getter(nb::sig("def channelnumber(self, /) -> int")),
                "Channels the facade serves: 6, whatever the board's channel count.")
        .def_prop_rw(
            "haldrun",
            [](nb::handle self) {
                nb::object receiver = board_of(self).haldrun.get();
                // Raising AttributeError makes hasattr(board, "haldrun") false on boards without a
                // receiver, where returning None would make it true.
                if (!receiver.is_valid())
                    throw nb::attribute_error(("'" + class_name(self) + "' object has no attribute 'haldrun'").c_str());
                return receiver;
            },
            [](Prennik& self, nb::handle value) { self.haldrun = nb::borrow(value); }, any_value(),
            nb::for_getter(nb::sig("def haldrun(self, /) -> src.infrastructure.haldrun.Haldrun")),
            "\"v9\" boards only: the running capture receiver of averaged and demodulated results "
            "(AttributeError on other boards).")
        .def_rw("sampling_rate", &Prennik::sampling_rate, any_value(),
                nb::for_getter(nb::sig("def sampling_rate(self, /) -> float")),
                "ADC sample rate, GS/s (samples per ns).")
        .def_rw("period", &Prennik::period, any_value(), nb::for_getter(nb::sig("def period(self, /) -> float")),
                "ADC clock period, ns.")
        .def_rw("_avg_mode_data", &Prennik::avg_mode_data, any_value())
        .def_rw("_demo_mode_data", &Prennik::demo_mode_data, any_value())
        .def_rw("_raw_mode_data", &Prennik::raw_mode_data, any_value())
        .def_rw("demod_freq", &Prennik::demod_freq, any_value(),
                nb::for_getter(nb::sig("def demod_freq(self, /) -> float")),
                "Default demodulation frequency of mixer_table, GHz.")
        .def_rw("demod_phase", &Prennik::demod_phase, any_value(),
                nb::for_getter(nb::sig("def demod_phase(self, /) -> float")),
                "Default demodulation phase of mixer_table, rad.")
        .def_rw("window_len", &Prennik::window_len, any_value(),
                nb::for_getter(nb::sig("def window_len(self, /) -> int")), "Default window length of mixer_table, ns.")
        .def_rw("executor", &Prennik::executor, any_value(),
                nb::for_getter(nb::sig("def executor(self, /) -> concurrent.futures.ThreadPoolExecutor")),
                "The board's worker pool (n_channels workers) for the configure steps of the combined acquisitions.");
}

void bind_commands(Board& cls) {
    cls.def("readback", &Prennik::readback, "timeout"_a.none() = 1, "readdata"_a.none() = 0,
            nb::sig("def readback(self, timeout: float = 1, readdata: object = 0) -> bytes | None"),
            k_readback_doc)
        .def("reset", &Prennik::reset, nb::sig("def reset(self) -> None"),
             "Sends the reset command (56 bytes, byte 0 = 1, no prefix on any board); no reply is awaited.");
}

void bind_raw_and_averaged(Board& cls) {
    // Registers on the pool and receives on the calling thread, so that the receiver is already
    // being read while the board is being configured. The function takes self as a Python object
    // because submit looks up the configure step on it by name.
    cls.def(
           "raw_mode",
           [](nb::handle self, nb::handle start_delay, nb::handle width, nb::handle channel, nb::handle timeout,
              nb::kwargs) {
               Prennik& b = board_of(self);
               // Repeated here although raw_mode_reg checks it too: on the pool the error would
               // only be logged, and the caller would see a timeout in place of the real cause.
               require_exact_int(channel, "channel");
               b.clock_period();  // here, not only on the pool, where a failure is only logged
               // Stale packets go before the step that starts the acquisition can run.
               b.expect_results(b.raw_batch(width));
               // raw_mode takes a single shot, so trig_count and n are both 1, and the receive
               // call below has to use the same two values.
               b.submit(self, "raw_mode_reg", nb::make_tuple(start_delay, 1, width, 1, channel), nb::dict());
               return b.raw_mode_receive(nb::int_(1), width, nb::int_(1), timeout);
           },
           "start_delay"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "timeout"_a.none() = three(), "kwargs"_a,
           nb::sig("def raw_mode(self, start_delay: float, width: float, channel: int = 0, timeout: float = 3, "
                   "**kwargs) -> numpy.ndarray"),
           k_raw_mode_doc)
        .def(
            "raw_mode_reg",
            [](Prennik& b, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel) {
                // The message is written after acquisition_reg has returned, and so has released
                // the lock; a slow logger does not hold up other writers.
                b.acquisition_reg(Prennik::SampleMode::raw, start_delay, trig_count, width, n, channel);
                b.info("Send raw_mode adc registry option to " + b.host_text());
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            nb::sig("def raw_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, "
                    "channel: int = 0) -> None"),
            k_raw_mode_reg_doc)
        .def("raw_mode_receive", &Prennik::raw_mode_receive, "trig_count"_a.none(), "width"_a.none(), "n"_a.none(),
             "timeout"_a.none() = three(),
             nb::sig("def raw_mode_receive(self, trig_count: int, width: float, n: int, timeout: float = 3) "
                     "-> numpy.ndarray"),
             k_raw_mode_receive_doc)
        .def(
            "avg_mode_reg",
            [](Prennik& b, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel) {
                b.acquisition_reg(Prennik::SampleMode::averaged, start_delay, trig_count, width, n, channel);
                b.info("Send average_mode adc registry option to " + b.host_text());
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            nb::sig("def avg_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, "
                    "channel: int = 0) -> None"),
            k_avg_mode_reg_doc)
        .def("avg_mode_receive", &Prennik::avg_mode_receive, "trig_count"_a.none(), "width"_a.none(), "n"_a.none(),
             "timeout"_a.none() = three(),
             nb::sig("def avg_mode_receive(self, trig_count: int, width: float, n: int, timeout: float = 3) "
                     "-> numpy.ndarray"),
             k_avg_mode_receive_doc)
        .def(
            "avg_mode",
            [](nb::handle self, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::handle timeout) {
                Prennik& b = board_of(self);
                require_exact_int(channel, "channel");
                b.clock_period();  // here, not only on the pool, where a failure is only logged
                // The batch is announced on this thread before the task is queued, and
                // avg_mode_reg announces it again just before its send. The first call also makes
                // a bad width fail here and not on the pool.
                b.expect_results(b.avg_batch(width));
                b.submit(self, "avg_mode_reg", nb::make_tuple(start_delay, trig_count, width, n, channel), nb::dict());
                // The receive step is called directly on the C++ object, while the configure step
                // above goes through Python's attribute lookup. Replacing avg_mode_receive on a
                // board thus has no effect on avg_mode.
                return b.avg_mode_receive(trig_count, width, n, timeout);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "timeout"_a.none() = three(),
            nb::sig("def avg_mode(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0, "
                    "timeout: float = 3) -> numpy.ndarray"),
            k_avg_mode_doc);
}

void bind_table_writes(Board& cls) {
    // demodulation_mode queues write_mixtable by this very name. If the name changed here alone,
    // that task would fail on the pool and leave only a log entry.
    cls.def("write_mixtable", &Prennik::write_mixtable, "mix_table"_a.none(), "channel"_a.none() = 0,
            nb::sig("def write_mixtable(self, mix_table: collections.abc.Iterable[object], channel: int = 0) "
                    "-> list[bytes]"),
            k_write_mixtable_doc)
        .def("write_feedback", &Prennik::write_feedback, "center_i"_a.none(), "center_q"_a.none(), "cos"_a.none(),
             "sin"_a.none(), "dis_value"_a.none(), "channel"_a.none() = 0,
             nb::sig("def write_feedback(self, center_i: collections.abc.Sequence[int], "
                     "center_q: collections.abc.Sequence[int], cos: collections.abc.Sequence[int], "
                     "sin: collections.abc.Sequence[int], dis_value: collections.abc.Sequence[int], "
                     "channel: int = 0) -> None"),
             k_write_feedback_doc);
}

void bind_demodulation(Board& cls) {
    // The argument names are part of the contract with demodulation_mode, which passes them by
    // keyword from a DemodulationStep. A name changed on one side only makes each queued
    // registration fail.
    cls.def("demodulation_mode_reg", &Prennik::demodulation_mode_reg, "start_delay"_a.none(), "M"_a.none(),
            "dmo_settings"_a.none(), "feedback"_a.none() = zero(), "channel"_a.none() = 0,
            "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
            "readout_delay"_a.none() = zero(),
            nb::sig("def demodulation_mode_reg(self, start_delay: float, M: int, "
                    "dmo_settings: collections.abc.Iterable[tuple[float, float]], feedback: int = 0, "
                    "channel: int = 0, feedback_id: int = 0, test_feedback: int = 0, test_cnt: int = 0, "
                    "readout_delay: int = 0) -> None"),
            k_demodulation_mode_reg_doc)
        .def("demodulation_mode_receive", &Prennik::demodulation_mode_receive, "M"_a.none(), "wid_count"_a.none(),
             "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 8, "timeout"_a.none() = three(),
             nb::sig("def demodulation_mode_receive(self, M: int, wid_count: int, freq_cnt: int = 16, "
                     "channel_cnt: int = 8, timeout: float = 3) -> numpy.ndarray"),
             k_demodulation_mode_receive_doc)
        .def(
            "demodulation_mode",
            [](nb::handle self, nb::handle mix_table, nb::handle start_delays, nb::handle m, nb::handle dmo_settings,
               nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt, nb::handle feedback,
               nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::handle readout_delay,
               nb::handle timeout) {
                Prennik& b = board_of(self);
                // Start delays and windows are looked up by channel, so they must be real dicts;
                // this is settled before any task is queued.
                require_exact_dict(start_delays, "start_delays");
                require_exact_dict(dmo_settings, "dmo_settings");
                b.clock_period();  // here, not only on the pool, where a failure is only logged
                // Announced once for the whole call, before the first channel is configured, since
                // the first registration to run may already start the results.
                b.expect_results(b.demod_batch(m, wid, freq_cnt));
                // Queues two tasks for each channel, so the default of 6 channels gives 12.
                // Python's range does the counting: a count of 0 queues nothing and a float raises
                // TypeError.
                for (nb::handle channel : builtin_attr("range")(channel_cnt)) {
                    nb::object table = entry_or_first(mix_table, channel);
                    b.submit(self, "write_mixtable", nb::make_tuple(table, channel), nb::dict());
                    // The entries are looked up here and not inside the task, so a failed lookup
                    // reaches the caller. The tasks of earlier channels are then already queued.
                    nb::object delay = entry_or_first(start_delays, channel);
                    nb::object windows = entry_or_first(dmo_settings, channel);
                    const adc::DemodulationStep step{delay, m, windows, feedback, channel, feedback_id, test_feedback,
                                                test_cnt, readout_delay};
                    b.submit(self, "demodulation_mode_reg", nb::tuple(), step.keywords());
                }
                // The parser is told 8 channels whatever channel_cnt was given: channel_cnt says
                // how many channels to configure, while a result packet has room for all eight.
                return b.demodulation_mode_receive(m, wid, freq_cnt, nb::int_(8), timeout);
            },
            "mix_table"_a.none(), "start_delays"_a.none(), "M"_a.none(), "dmo_settings"_a.none(), "wid_count"_a.none(),
            "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 6, "feedback"_a.none() = zero(),
            "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
            "readout_delay"_a.none() = zero(), "timeout"_a.none() = three(),
            nb::sig("def demodulation_mode(self, mix_table: dict[int, collections.abc.Iterable[object]], "
                    "start_delays: dict[int, float], M: int, "
                    "dmo_settings: dict[int, collections.abc.Iterable[tuple[float, float]]], wid_count: int, "
                    "freq_cnt: int = 16, channel_cnt: int = 6, feedback: int = 0, feedback_id: int = 0, "
                    "test_feedback: int = 0, test_cnt: int = 0, readout_delay: int = 0, timeout: float = 3) "
                    "-> numpy.ndarray"),
            k_demodulation_mode_doc)
        .def("_total_pkts_count_to_receive",
             [](Prennik&, nb::handle m, nb::handle dmo_settings) {
                 // With M = 100 and 3 windows of non-zero length this gives 300. demod_batch does
                 // not use this product: it expects M packets, each holding all the windows.
                 return nb::borrow(m) * nb::int_(Prennik::wid_count(dmo_settings));
             },
             "M"_a.none(), "dmo_settings"_a.none(), "M times the number of windows of non-zero length.")
        .def("_wid_count", [](Prennik&, nb::handle dmo_settings) { return Prennik::wid_count(dmo_settings); },
             "dmo_settings"_a.none(), "The number of windows of non-zero length among (delay, length) pairs.");
}

void bind_mixer_tables(Board& cls) {
    // Bound as a static method, so it is called without a board. mixer_table below marks an
    // omitted argument with None, which leaves 0 usable as a real frequency or phase.
    cls.def_static("_generate_mixtable", &generate_mixtable, "_mt_list"_a.none(),
                   "For each (I, Q) table of a list, a list holding one slot: the list of the pairs [I[k], Q[k]].")
        .def("mixer_table", &mixer_table, "demod_freq"_a.none() = nb::none(), "demod_phase"_a.none() = nb::none(),
             "window_len"_a.none() = nb::none(), "sampling_rate"_a.none() = nb::none(),
             nb::sig("def mixer_table(self, demod_freq: float | None = None, demod_phase: float | None = None, "
                     "window_len: float | None = None, sampling_rate: float | None = None) "
                     "-> tuple[numpy.ndarray, numpy.ndarray]"),
             k_mixer_table_doc);
}

}  // namespace

SRC_MODULE(prennik, m) {
    m.doc() = k_module_doc;
    // Must run before the class is created: nanobind needs the base class Orrund registered first,
    // and importing its module sees to that.
    bind_imports(m);
    // The dynamic attributes let scripts set further attributes, or replace methods, on a single
    // board; submit then picks up such a replacement through its lookup by name.
    auto cls = src::bind::with_inherited_names_hidden(
        Board(m, "Prennik", board_slots<Prennik>(), nb::dynamic_attr(), k_prennik_class_doc));
    bind_construction(cls);
    bind_commands(cls);
    bind_raw_and_averaged(cls);
    bind_table_writes(cls);
    bind_demodulation(cls);
    bind_mixer_tables(cls);
}
