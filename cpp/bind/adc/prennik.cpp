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
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "bind/shared/infrastructure/orrund.hpp"
#include "core/adc/mixer.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace nb = nanobind;
using namespace src::bind;
using src::bind::infrastructure::DropOnFailure;

namespace {

constexpr const char* k_module = "src.adc.prennik";

// Module constants shared by the acquisition modes.
constexpr std::int64_t k_channel = 8;             // shift of the channel in the 2-byte channel prefix
constexpr std::int64_t k_pktnum_length = 2;       // length of that prefix
constexpr std::int64_t k_channel_mixtable = 13;   // channel bits of a "v5" mixer-table packet number
constexpr std::int64_t k_freq_width = 2;          // bytes per sample
constexpr std::int64_t k_avg_mode_pkt_length = 1024;
constexpr std::int64_t k_raw_mode_pkt_length = 1280;
constexpr std::int64_t k_adc_n_channels = 8;

constexpr std::int64_t k_avg_mode_data_len = 1024, k_avg_mode_data_len_v5 = 1026, k_raw_mode_data_len_v5 = 1282;
constexpr std::int64_t k_readback_recv = 70, k_readback_recv_udp = 72;
constexpr std::int64_t k_channel_count = 6;        // channels the facade serves
constexpr std::int64_t k_legacy_windows = 3;       // a window-table size that selects the legacy layout
constexpr std::int64_t k_slot_packets = 24;        // mixer-table packets per frequency slot
constexpr std::int64_t k_slot_chunk = 1024;        // table bytes per mixer-table packet
constexpr std::int64_t k_feedback_records = 20;

nb::object bound(const char* name) { return module_attr(k_module, name); }

bool equals(nb::handle h, const char* text) { return compare(h, nb::str(text), Py_EQ); }
bool equals_int(nb::handle h, std::int64_t value) { return compare(h, nb::int_(value), Py_EQ); }

nb::object ceil_of(nb::handle value) { return module_attr("math", "ceil")(value); }
nb::object true_divide(nb::handle a, nb::handle b) { return checked(PyNumber_TrueDivide(a.ptr(), b.ptr())); }
nb::object multiply(nb::handle a, nb::handle b) { return checked(PyNumber_Multiply(a.ptr(), b.ptr())); }

nb::dict copy_of(nb::handle dict) { return nb::steal<nb::dict>(checked(PyDict_Copy(dict.ptr())).release()); }

[[noreturn]] void raise_bare_assertion() {
    PyErr_SetNone(PyExc_AssertionError);
    throw nb::python_error();
}

// The 2-byte channel prefix [channel, 0] of an exact int, with the errors of int.to_bytes.
nb::bytes channel_prefix(nb::handle channel) {
    const auto number = exact_int_value(channel);
    if (number && *number < 0) raise(PyExc_OverflowError, "can't convert negative int to unsigned");
    if (!number || *number > 0xFF) raise(PyExc_OverflowError, "int too big to convert");
    const char prefix[k_pktnum_length] = {static_cast<char>(*number), 0};
    return nb::bytes(prefix, sizeof prefix);
}

nb::bytes concat(nb::handle head, nb::handle tail) {
    return nb::steal<nb::bytes>(checked(PyNumber_Add(head.ptr(), tail.ptr())).release());
}

// The values of one frequency slot as signed bytes in row-major order; ValueError, before anything
// is sent, for a value outside -128..127 (it would wrap on the wire).
std::string slot_content(nb::handle slot) {
    nb::object numpy = nb::module_::import_("numpy");
    nb::object values = numpy.attr("ascontiguousarray")(slot, nb::arg("dtype") = numpy.attr("float64"));
    auto array = nb::cast<nb::ndarray<const double, nb::c_contig>>(values);
    const std::size_t count = array.size();
    const std::size_t outside = src::adc::first_value_outside_byte(array.data(), count);
    if (outside != static_cast<std::size_t>(-1))
        raise_value_error("mixer table value " + text_of(nb::float_(array.data()[outside])) +
                          " lies outside -128..127");
    return src::adc::slot_bytes(array.data(), count, static_cast<std::size_t>(k_slot_packets * k_slot_chunk));
}

// The board's lock, taken with the interpreter released: a worker that holds it may need the
// interpreter to build its packet, and the thread that holds the interpreter never waits on it.
class BoardLock {
public:
    explicit BoardLock(std::recursive_mutex& mutex) {
        nb::gil_scoped_release unlocked;
        lock_ = std::unique_lock<std::recursive_mutex>(mutex);
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// The arguments as the constructor converts them before anything else happens.
struct Settings {
    nb::object demod_freq, demod_phase, window_len, sampling_rate, period, windowsnumber;
};

Settings converted(nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len, nb::handle sampling_rate,
                   nb::handle period, nb::handle windowsnumber) {
    const auto as_float = [](nb::handle value, const char* name) {
        if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) raise_argument_type(name, "float", value);
        return nb::float_(float_value(value));
    };
    Settings s;
    s.demod_freq = as_float(demod_freq, "demod_freq");
    s.demod_phase = as_float(demod_phase, "demod_phase");
    s.sampling_rate = as_float(sampling_rate, "sampling_rate");
    require_exact_int(window_len, "window_len");
    s.window_len = nb::borrow(window_len);
    s.period = nb::borrow(period);
    s.windowsnumber = nb::borrow(windowsnumber);
    return s;
}

class Prennik : public Orrund {
public:
    Prennik(nb::handle host_in, Settings settings, nb::dict options) : Orrund(host_in, options) {
        // A step that fails from here on closes the transport the base opened before the error leaves.
        TransportGuard guard(*this);
        const auto build = [&](const char* name) {
            return call_with(bound(name), nb::tuple(), copy_of(options));
        };
        marrik = build("Marrik");
        mix_table_generator = build("MixTable");
        readback_generator = build("Nimsow");
        kivel = build("Kivel");
        tiberc = build("FeedBack");
        windowsnumber = settings.windowsnumber;
        channelnumber = nb::int_(k_channel_count);

        if (v9()) start_receiver(options);
        try {
            finish(settings);
        } catch (...) {
            close_receiver();
            throw;
        }
        guard.commit();
    }

    // The settings that follow the receiver.
    void finish(const Settings& settings) {
        if (v5()) {
            nb::object rate = true_divide(bound("QueryHostSamplerate")(host), nb::float_(1e9));
            sampling_rate = equals_int(rate, 0) ? settings.sampling_rate : rate;
            period = bound("QueryHostPeriod")(host);
        } else {
            sampling_rate = settings.sampling_rate;
            period = settings.period;
        }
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
        executor = call_with(bound("ThreadPoolExecutor"), nb::tuple(), pool_options);
    }

    nb::object marrik, mix_table_generator, readback_generator, kivel, tiberc, windowsnumber, channelnumber;
    nb::object haldrun;  // "v9" boards only
    nb::object sampling_rate, period, avg_mode_data, demo_mode_data, raw_mode_data, demod_freq, demod_phase,
        window_len, executor;

    template <class F>
    void for_each_object(F&& visit) {
        Orrund::for_each_object(visit);
        for (nb::object* member : {&marrik, &mix_table_generator, &readback_generator, &kivel, &tiberc, &windowsnumber,
                                   &channelnumber, &haldrun, &sampling_rate, &period, &avg_mode_data, &demo_mode_data,
                                   &raw_mode_data, &demod_freq, &demod_phase, &window_len, &executor})
            visit(*member);
    }

    bool v5() const { return equals(version, "v5"); }
    bool v9() const { return equals(version, "v9"); }
    void info(const std::string& text) const { log("info", text); }

    // ---- readback, reset ---------------------------------------------------------------------------

    nb::object readback(nb::handle timeout, nb::handle readdata) {
        {
            BoardLock lock(mutex_);
            nb::object request = readback_generator.attr(equals_int(readdata, 0) ? "readback" : "readdata")();
            if (v5()) request = concat(nb::bytes("\0\0", 2), request);
            blindsend(request);
        }
        info("Send readback option to " + host_text());
        // The configured socket type decides, not the transport in use.
        const bool udp = equals(socket_type, "kavrel");
        return recv(nb::int_(udp ? k_readback_recv_udp : k_readback_recv), timeout);
    }

    void reset() {
        {
            BoardLock lock(mutex_);
            blindsend(readback_generator.attr("reset")());
        }
        info("Send reset option to " + host_text());
    }

    // ---- raw and averaged acquisition --------------------------------------------------------------

    void acquisition_reg(const char* fill, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                         nb::handle n, nb::handle channel) {
        require_exact_int(channel, "channel");
        nb::object width_time = ceil_of(true_divide(width, period));
        nb::object start_delay_time = ceil_of(true_divide(start_delay, period));
        BoardLock lock(mutex_);
        nb::object payload =
            take(marrik, [&] { marrik.attr(fill)(start_delay_time, trig_count, width_time, n); });
        nb::bytes prefix = channel_prefix(channel);
        blindsend(v5() ? concat(prefix, payload) : payload);
    }

    nb::object raw_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout) {
        // Packets of 80 points of all eight inputs that hold width × rate points.
        nb::object bytes = multiply(multiply(multiply(nb::int_(k_adc_n_channels), width), sampling_rate),
                                    nb::int_(k_freq_width));
        nb::object total = ceil_of(true_divide(bytes, nb::int_(k_raw_mode_pkt_length)));
        const std::int64_t type = v5() ? k_raw_mode_data_len_v5 : k_raw_mode_pkt_length;
        nb::object payloads = receive(nb::handle(), type, total, timeout);
        return parse_samples("RawData", payloads, trig_count, width, n);
    }

    nb::object avg_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout) {
        nb::object bytes = multiply(multiply(width, sampling_rate), nb::int_(k_freq_width));
        nb::object total = ceil_of(true_divide(bytes, nb::int_(k_avg_mode_pkt_length)));
        nb::object payloads;
        if (v9())
            payloads = receive(haldrun, k_avg_mode_data_len, total, timeout);
        else
            payloads = receive(nb::handle(), v5() ? k_avg_mode_data_len_v5 : k_avg_mode_data_len, total, timeout);
        return parse_samples("AvgData", payloads, trig_count, width, n);
    }

    // ---- demodulation ------------------------------------------------------------------------------

    static std::int64_t wid_count(nb::handle dmo_settings) {
        std::int64_t valid = 0;
        nb::object windows = checked(PyObject_GetIter(dmo_settings.ptr()));
        while (PyObject* raw = PyIter_Next(windows.ptr())) {
            nb::object window = nb::steal(raw);
            // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
            const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
            if (compare(pair[1], 0, Py_NE)) ++valid;
        }
        throw_if_error_set();
        return valid;
    }

    void demodulation_mode_reg(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                               nb::handle channel, nb::handle feedback_id, nb::handle test_feedback,
                               nb::handle test_cnt, nb::handle readout_delay) {
        require_exact_int(channel, "channel");
        const nb::int_ windows(wid_count(dmo_settings));
        nb::object start_delay_time = ceil_of(true_divide(start_delay, period));
        // The window table and its register packet leave together: no other write comes between.
        BoardLock lock(mutex_);
        nb::object payload;
        if (equals_int(windowsnumber, k_legacy_windows)) {
            payload = take(marrik, [&] {
                marrik.attr("demodulation_mode_old")(start_delay_time, m, dmo_settings, feedback, feedback_id);
            });
        } else {
            nb::object table = take(kivel, [&] { kivel.attr("set_dmo_settings")(dmo_settings, period, windowsnumber); });
            if (v5()) {
                if (compare(channel, 0, Py_LT) || compare(channel, 8, Py_GE)) raise_bare_assertion();
                table = concat(channel_prefix(channel), table);
            }
            blindsend(table);
            payload = take(marrik, [&] {
                marrik.attr("demodulation_mode")(start_delay_time, m, windows, feedback, feedback_id, test_feedback,
                                                 test_cnt, nb::arg("readout_delay") = readout_delay);
            });
        }
        if (v5()) payload = concat(channel_prefix(channel), payload);
        blindsend(payload);
    }

    nb::object demodulation_mode_receive(nb::handle m, nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt,
                                         nb::handle timeout) {
        require_exact_int(freq_cnt, "freq_cnt");
        require_exact_int(channel_cnt, "channel_cnt");
        nb::object windows = nb::borrow(wid);
        nb::object payloads;
        std::int64_t offset = 0;
        if (v9()) {
            payloads = receive(haldrun, windows * nb::int_(80) + nb::int_(8), m, timeout);
        } else if (v5()) {
            // The multiplier 8 is the board's channel count in the packet, whatever channel_cnt says.
            nb::object type = windows * nb::int_(8) * nb::borrow(freq_cnt) * nb::int_(4) + nb::int_(64 + 2);
            payloads = receive(nb::handle(), type, m, timeout);
            offset = 2;
        } else {
            payloads = receive(nb::handle(), windows * nb::int_(80) + nb::int_(4), m, timeout);
        }
        nb::object parser = bound("DemodulationData")(nb::none());
        parser.attr("set_data")(payloads);
        if (equals_int(windowsnumber, k_legacy_windows)) return parser.attr("get_list_old")(m, wid);
        return parser.attr("get_list")(m, wid, nb::arg("freq_cnt") = freq_cnt, nb::arg("channel_cnt") = channel_cnt,
                                       nb::arg("offset") = offset);
    }

    // ---- mixer tables, feedback table --------------------------------------------------------------

    nb::list write_mixtable(nb::handle mix_table, nb::handle channel) {
        require_exact_int(channel, "channel");
        // A negative channel would land in the channel bits of another channel.
        if (compare(channel, 0, Py_LT)) raise_value_error("channel must not be negative, got " + text_of(channel));
        // Every slot is converted (and its values checked) before the first packet leaves.
        std::vector<std::string> contents;
        nb::object slots = checked(PyObject_GetIter(mix_table.ptr()));
        while (PyObject* raw = PyIter_Next(slots.ptr())) contents.push_back(slot_content(nb::steal(raw)));
        throw_if_error_set();

        nb::object channel_term = v5() ? nb::borrow(channel) << nb::int_(k_channel_mixtable) : nb::int_(0);
        nb::object packet_number_at = bound("PKT_NUM");
        nb::list sent;
        for (std::size_t slot = 0; slot < contents.size(); ++slot) {
            const std::string& content = contents[slot];
            for (std::int64_t j = 0; j < k_slot_packets; ++j) {
                nb::object number = channel_term + nb::int_(static_cast<std::int64_t>(slot << 5) + j);
                const std::size_t begin = std::min(content.size(), static_cast<std::size_t>(j * k_slot_chunk));
                const std::size_t end = std::min(content.size(), begin + static_cast<std::size_t>(k_slot_chunk));
                nb::bytes chunk(content.data() + begin, end - begin);
                BoardLock lock(mutex_);
                nb::object packet = take(mix_table_generator, [&] {
                    mix_table_generator.attr("setDoubleBytes")(packet_number_at, number, "big");
                    mix_table_generator.attr("set_payload")(chunk);
                });
                blindsend(packet);
                sent.append(packet);
            }
        }
        return sent;
    }

    void write_feedback(nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
                        nb::handle dis_value, nb::handle channel) {
        const std::pair<const char*, nb::handle> tables[] = {
            {"center_i", center_i}, {"center_q", center_q}, {"cos", cos}, {"sin", sin}, {"dis_value", dis_value}};
        for (const auto& [name, table] : tables)
            if (nb::len(table) > static_cast<std::size_t>(k_feedback_records))
                raise_value_error(std::string(name) + " 数量需要<=20");
        {
            BoardLock lock(mutex_);
            nb::object table =
                take(tiberc, [&] { tiberc.attr("set_feedback")(center_i, center_q, cos, sin, dis_value); });
            if (compare(channel, 0, Py_LT) || compare(channel, 8, Py_GE)) raise_bare_assertion();
            nb::object shifted = checked(PyNumber_Lshift(channel.ptr(), nb::int_(k_channel).ptr()));
            nb::object prefix = shifted.attr("to_bytes")(k_pktnum_length, "big");
            blindsend(concat(prefix, table));
        }
        info("Send feedback option to " + host_text());
    }

    // ---- the pool ----------------------------------------------------------------------------------

    // Submits self.<method>(*args, **kwargs) to the board's pool; the future is dropped. A failure
    // of the step is logged at error level on the board's logger, so it does not pass unseen.
    void submit(nb::handle self, const char* method, nb::tuple args, nb::dict kwargs) {
        nb::object board = nb::borrow(self);
        std::string name = method;
        nb::object task = nb::cpp_function([board, name, args, kwargs]() {
            try {
                call_with(board.attr(name.c_str()), args, kwargs);
            } catch (nb::python_error& failure) {
                if (!failure.matches(PyExc_Exception)) throw;
                const Prennik& b = nb::cast<const Prennik&>(board);
                b.log("error", name + " on the worker pool of board-" + b.host_text() + " failed, because of " +
                                   text_of(failure.value()));
            }
        });
        executor.attr("submit")(task);
    }

private:
    std::recursive_mutex mutex_;

    // Closes the "v9" receiver again when a later step of the constructor fails; the construction's
    // own error is the one the caller needs to see.
    void close_receiver() noexcept {
        if (!haldrun.is_valid()) return;
        try {
            haldrun.attr("close")();
        } catch (...) {
        }
    }

    void start_receiver(const nb::dict& options) {
        // The receiver's destination, interface and board MAC come from the board: options of the same
        // names would be given twice.
        nb::dict receiver_options = copy_of(options);
        for (const char* taken : {"dst", "netif", "host_mac"})
            if (receiver_options.contains(taken)) checked_status(PyDict_DelItemString(receiver_options.ptr(), taken));
        receiver_options["host_mac"] = host_mac;
        haldrun = call_with(bound("Haldrun"), nb::make_tuple(src_mac_v9, netif), receiver_options);
        try {
            haldrun.attr("run")();
        } catch (...) {
            close_receiver();
            throw;
        }
    }

    // The packet a fill built, taken out of its builder; a fill that fails part-way clears the
    // builder, so its fields never reach a later packet.
    template <class Fill>
    static nb::object take(nb::handle builder, Fill&& fill) {
        DropOnFailure drop(builder);
        fill();
        nb::object payload = builder.attr("getPayload")();
        drop.commit();
        return payload;
    }

    // One batch of `total` packets of `type` from `receiver` (the board transport when empty);
    // nothing is asked for when no packet is expected.
    nb::object receive(nb::handle receiver, nb::handle type, nb::handle total, nb::handle timeout) {
        if (!compare(total, 0, Py_GT)) return nb::list();
        nb::object batch = receiver.is_valid()
                               ? receiver.attr("recv_batch_by_type")(type, total, nb::arg("timeout") = timeout)
                               : nb::object(recv_batch(type, total, timeout));
        return unpack(batch, 2)[0];
    }
    nb::object receive(nb::handle receiver, std::int64_t type, nb::handle total, nb::handle timeout) {
        return receive(receiver, nb::int_(type), total, timeout);
    }

    // The raw or averaged parser over a batch: the board's sample rate cuts the result (its
    // default of 4 samples per ns would not match the packets counted at the board's rate), and
    // "v5" batches are put in the order of their sequence numbers first.
    nb::object parse_samples(const char* kind, nb::handle payloads, nb::handle trig_count, nb::handle width,
                             nb::handle n) {
        nb::object parser = bound(kind)(nb::none());
        parser.attr("set_samplerate")(sampling_rate);
        if (v5()) {
            parser.attr("set_period")(period);
            parser.attr("set_data")(parser.attr("parse_unordered_data")(payloads));
        } else {
            parser.attr("set_data")(payloads);
        }
        return parser.attr("get_list")(trig_count, width, n);
    }
};

Prennik& board_of(nb::handle self) { return nb::cast<Prennik&>(self); }

// ---- the mixer-table computation -----------------------------------------------------------------

nb::object int_array(const std::vector<std::int64_t>& values) {
    nb::object numpy = nb::module_::import_("numpy");
    nb::object array = numpy.attr("empty")(values.size(), nb::arg("dtype") = numpy.attr("int64"));
    auto typed = nb::cast<nb::ndarray<std::int64_t, nb::c_contig>>(array);
    std::copy(values.begin(), values.end(), typed.data());
    return array;
}

nb::tuple mixer_table(Prennik& board, nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len,
                      nb::handle sampling_rate) {
    const auto or_board = [](nb::handle given, const nb::object& own) { return given.is_none() ? own : nb::borrow(given); };
    const double frequency = float_value(or_board(demod_freq, board.demod_freq));
    const double phase = float_value(or_board(demod_phase, board.demod_phase));
    const double length = float_value(or_board(window_len, board.window_len));
    const double rate = float_value(or_board(sampling_rate, board.sampling_rate));
    if (rate == 0.0) raise(PyExc_ZeroDivisionError, "float division by zero");
    const double points = src::adc::mixer_points(length, rate);
    if (!(points >= 1.0))
        raise_value_error("a mixer table of " + text_of(nb::float_(length)) + " ns at " + text_of(nb::float_(rate)) +
                          " GS/s holds no point");
    if (points > 1e9) raise(PyExc_MemoryError, "a mixer table of " + text_of(nb::float_(points)) + " points");
    if (!src::adc::mixer_angles_finite(frequency, phase, rate, static_cast<std::size_t>(points)))
        raise_value_error("a mixer table needs a finite frequency and phase, got " + text_of(nb::float_(frequency)) +
                          " GHz and " + text_of(nb::float_(phase)) + " rad");
    src::adc::MixerTable table;
    {
        nb::gil_scoped_release unlocked;
        table = src::adc::mixer_table(frequency, phase, rate, static_cast<std::size_t>(points));
    }
    return nb::make_tuple(int_array(table.i), int_array(table.q));
}

// For each (I, Q) table a list holding one slot: the list of the pairs [I[k], Q[k]].
nb::list generate_mixtable(nb::handle tables) {
    if (!PyList_CheckExact(tables.ptr())) raise_argument_type("_mt_list", "list", tables);
    nb::list out;
    for (nb::handle table : nb::borrow<nb::list>(tables)) {
        const std::vector<nb::object> pair = unpack(table, 2);
        nb::object in_phase = checked(PySequence_Fast(pair[0].ptr(), "the I table must be a sequence"));
        const Py_ssize_t points = PySequence_Fast_GET_SIZE(in_phase.ptr());
        nb::object quadrature = checked(PySequence_Fast(pair[1].ptr(), "the Q table must be a sequence"));
        if (PySequence_Fast_GET_SIZE(quadrature.ptr()) < points)
            raise(PyExc_IndexError, "the Q table holds " + std::to_string(PySequence_Fast_GET_SIZE(quadrature.ptr())) +
                                        " points, fewer than the " + std::to_string(points) + " of the I table");
        nb::list slot;
        for (Py_ssize_t k = 0; k < points; ++k) {
            nb::list point;
            point.append(nb::borrow(PySequence_Fast_GET_ITEM(in_phase.ptr(), k)));
            point.append(nb::borrow(PySequence_Fast_GET_ITEM(quadrature.ptr(), k)));
            slot.append(point);
        }
        nb::list element;
        element.append(slot);
        out.append(element);
    }
    return out;
}

}  // namespace

SRC_MODULE(prennik, m) {
    // What the board needs at load; a missing one makes the import fail.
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
    for (nb::handle name : builtin_attr("dir")(muskel)) {
        const char* text = PyUnicode_AsUTF8(name.ptr());
        if (text == nullptr) throw nb::python_error();
        if (text[0] != '_') m.attr(name) = muskel.attr(name);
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

    using namespace nb::literals;
    auto zero = [] { return nb::int_(0); };
    auto three = [] { return nb::int_(3); };
    nb::class_<Prennik, Orrund> cls(m, "Prennik", board_slots<Prennik>(), nb::dynamic_attr(),
                                    "One ADC board: raw, averaged and demodulation acquisition, mixer and feedback tables.");
    cls.def(
           "__init__",
           [](Prennik* self, nb::handle host, nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len,
              nb::handle sampling_rate, nb::handle period, nb::handle windowsnumber, nb::kwargs options) {
               Settings settings = converted(demod_freq, demod_phase, window_len, sampling_rate, period, windowsnumber);
               new (self) Prennik(host, std::move(settings), options);
           },
           "host"_a.none(), "demod_freq"_a.none() = 6.5, "demod_phase"_a.none() = 0.0, "window_len"_a.none() = 1000,
           "sampling_rate"_a.none() = 2.56, "period"_a.none() = 4.0, "windowsnumber"_a.none() = 50, "kwargs"_a)
        .def_rw("marrik", &Prennik::marrik, any_value())
        .def_rw("mix_table_generator", &Prennik::mix_table_generator, any_value())
        .def_rw("readback_generator", &Prennik::readback_generator, any_value())
        .def_rw("kivel", &Prennik::kivel, any_value())
        .def_rw("tiberc", &Prennik::tiberc, any_value())
        .def_rw("windowsnumber", &Prennik::windowsnumber, any_value())
        .def_rw("channelnumber", &Prennik::channelnumber, any_value())
        .def_prop_rw(
            "haldrun",
            [](nb::handle self) {
                const nb::object& receiver = board_of(self).haldrun;
                if (!receiver.is_valid())
                    raise(PyExc_AttributeError, "'" + class_name(self) + "' object has no attribute 'haldrun'");
                return receiver;
            },
            [](Prennik& self, nb::handle value) { self.haldrun = nb::borrow(value); }, any_value())
        .def_rw("sampling_rate", &Prennik::sampling_rate, any_value())
        .def_rw("period", &Prennik::period, any_value())
        .def_rw("_avg_mode_data", &Prennik::avg_mode_data, any_value())
        .def_rw("_demo_mode_data", &Prennik::demo_mode_data, any_value())
        .def_rw("_raw_mode_data", &Prennik::raw_mode_data, any_value())
        .def_rw("demod_freq", &Prennik::demod_freq, any_value())
        .def_rw("demod_phase", &Prennik::demod_phase, any_value())
        .def_rw("window_len", &Prennik::window_len, any_value())
        .def_rw("executor", &Prennik::executor, any_value())
        .def("readback", &Prennik::readback, "timeout"_a.none() = 1, "readdata"_a.none() = 0)
        .def("reset", &Prennik::reset)
        // Raw and averaged acquisition.
        .def(
            "raw_mode",
            [](nb::handle self, nb::handle start_delay, nb::handle width, nb::handle channel, nb::handle timeout,
               nb::kwargs) {
                Prennik& b = board_of(self);
                require_exact_int(channel, "channel");
                b.submit(self, "raw_mode_reg", nb::make_tuple(start_delay, 1, width, 1, channel), nb::dict());
                return b.raw_mode_receive(nb::int_(1), width, nb::int_(1), timeout);
            },
            "start_delay"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "timeout"_a.none() = three(), "kwargs"_a)
        .def(
            "raw_mode_reg",
            [](Prennik& b, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel) {
                b.acquisition_reg("raw_mode", start_delay, trig_count, width, n, channel);
                b.info("Send raw_mode adc registry option to " + b.host_text());
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0)
        .def("raw_mode_receive", &Prennik::raw_mode_receive, "trig_count"_a.none(), "width"_a.none(), "n"_a.none(),
             "timeout"_a.none() = three())
        .def(
            "avg_mode_reg",
            [](Prennik& b, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel) {
                b.acquisition_reg("average_mode", start_delay, trig_count, width, n, channel);
                b.info("Send average_mode adc registry option to " + b.host_text());
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0)
        .def("avg_mode_receive", &Prennik::avg_mode_receive, "trig_count"_a.none(), "width"_a.none(), "n"_a.none(),
             "timeout"_a.none() = three())
        .def(
            "avg_mode",
            [](nb::handle self, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::handle timeout) {
                Prennik& b = board_of(self);
                require_exact_int(channel, "channel");
                b.submit(self, "avg_mode_reg", nb::make_tuple(start_delay, trig_count, width, n, channel), nb::dict());
                return b.avg_mode_receive(trig_count, width, n, timeout);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "timeout"_a.none() = three())
        // Tables.
        .def("write_mixtable", &Prennik::write_mixtable, "mix_table"_a.none(), "channel"_a.none() = 0)
        .def("write_feedback", &Prennik::write_feedback, "center_i"_a.none(), "center_q"_a.none(), "cos"_a.none(),
             "sin"_a.none(), "dis_value"_a.none(), "channel"_a.none() = 0)
        // Demodulation.
        .def("demodulation_mode_reg", &Prennik::demodulation_mode_reg, "start_delay"_a.none(), "M"_a.none(),
             "dmo_settings"_a.none(), "feedback"_a.none() = zero(), "channel"_a.none() = 0,
             "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
             "readout_delay"_a.none() = zero())
        .def("demodulation_mode_receive", &Prennik::demodulation_mode_receive, "M"_a.none(), "wid_count"_a.none(),
             "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 8, "timeout"_a.none() = three())
        .def(
            "demodulation_mode",
            [](nb::handle self, nb::handle mix_table, nb::handle start_delays, nb::handle m, nb::handle dmo_settings,
               nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt, nb::handle feedback,
               nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::handle readout_delay,
               nb::handle timeout) {
                Prennik& b = board_of(self);
                require_exact_dict(start_delays, "start_delays");
                require_exact_dict(dmo_settings, "dmo_settings");
                for (nb::handle channel : builtin_attr("range")(channel_cnt)) {
                    nb::object table = entry_or_first(mix_table, channel);
                    b.submit(self, "write_mixtable", nb::make_tuple(table, channel), nb::dict());
                    nb::dict step;
                    step["start_delay"] = entry_or_first(start_delays, channel);
                    step["M"] = m;
                    step["dmo_settings"] = entry_or_first(dmo_settings, channel);
                    step["feedback"] = feedback;
                    step["channel"] = channel;
                    step["feedback_id"] = feedback_id;
                    step["test_feedback"] = test_feedback;
                    step["test_cnt"] = test_cnt;
                    step["readout_delay"] = readout_delay;
                    b.submit(self, "demodulation_mode_reg", nb::tuple(), step);
                }
                return b.demodulation_mode_receive(m, wid, freq_cnt, nb::int_(8), timeout);
            },
            "mix_table"_a.none(), "start_delays"_a.none(), "M"_a.none(), "dmo_settings"_a.none(), "wid_count"_a.none(),
            "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 6, "feedback"_a.none() = zero(),
            "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
            "readout_delay"_a.none() = zero(), "timeout"_a.none() = three())
        .def("_total_pkts_count_to_receive",
             [](Prennik&, nb::handle m, nb::handle dmo_settings) {
                 return nb::borrow(m) * nb::int_(Prennik::wid_count(dmo_settings));
             },
             "M"_a.none(), "dmo_settings"_a.none())
        .def("_wid_count", [](Prennik&, nb::handle dmo_settings) { return Prennik::wid_count(dmo_settings); },
             "dmo_settings"_a.none())
        .def_static("_generate_mixtable", &generate_mixtable, "_mt_list"_a.none())
        .def("mixer_table", &mixer_table, "demod_freq"_a.none() = nb::none(), "demod_phase"_a.none() = nb::none(),
             "window_len"_a.none() = nb::none(), "sampling_rate"_a.none() = nb::none());
}
