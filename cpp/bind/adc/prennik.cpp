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

#include "bind/shared/adc/sample_count.hpp"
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

Settings converted(nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len, nb::handle sampling_rate,
                   nb::handle period, nb::handle windowsnumber) {
    const auto as_float = [](nb::handle value, const char* name) {
        if (nb::isinstance<nb::str>(value) || nb::isinstance<nb::bytes>(value)) raise_argument_type(name, "float", value);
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

Prennik::Prennik(nb::handle host_in, Settings settings, nb::dict options) : Orrund(host_in, options) {
    // A step that fails from here on closes the transport the base opened before the error leaves.
    TransportGuard guard(*this);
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

    if (v9()) start_receiver(options);
    try {
        finish(settings);
    } catch (...) {
        close_receiver();
        throw;
    }
    guard.commit();
}

void Prennik::finish(const Settings& settings) {
    if (v5()) {
        nb::object rate = module_attr(k_module, "QueryHostSamplerate")(host) / nb::float_(1e9);
        sampling_rate = rate.equal(nb::int_(0)) ? settings.sampling_rate : rate;
        period = module_attr(k_module, "QueryHostPeriod")(host);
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
    executor = call_with(module_attr(k_module, "ThreadPoolExecutor"), nb::tuple(), pool_options);
}

nb::object Prennik::readback(nb::handle timeout, nb::handle readdata) {
    // The configured socket type decides, not the transport in use.
    const bool udp = text_equals(socket_type, "kavrel");
    const nb::int_ reply_type(udp ? k_readback_recv_udp : k_readback_recv);
    {
        BoardLock lock(mutex_);
        nb::object request = readback_generator.attr(readdata.equal(nb::int_(0)) ? "readback" : "readdata")();
        if (v5()) request = nb::bytes("\0\0", 2) + request;
        expect_reply(reply_type, nb::int_(1));
        blindsend(request);
    }
    info("Send readback option to " + host_text());
    return recv(reply_type, timeout);
}

void Prennik::reset() {
    {
        BoardLock lock(mutex_);
        blindsend(readback_generator.attr("reset")());
    }
    info("Send reset option to " + host_text());
}

void Prennik::acquisition_reg(const char* fill, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                              nb::handle n, nb::handle channel) {
    require_exact_int(channel, "channel");
    nb::object width_time = ceil_of(nb::borrow(width) / period);
    nb::object start_delay_time = ceil_of(nb::borrow(start_delay) / period);
    BoardLock lock(mutex_);
    nb::object payload =
        take(marrik, [&] { marrik.attr(fill)(start_delay_time, trig_count, width_time, n); });
    nb::bytes prefix = channel_prefix(channel);
    expect_results(std::string(fill) == "raw_mode" ? raw_batch(width) : avg_batch(width));
    blindsend(v5() ? prefix + payload : payload);
}

Prennik::Batch Prennik::raw_batch(nb::handle width) {
    require_real_number(width, "width");  // a text would repeat into a string of that length
    require_real_number(sampling_rate, "sampling_rate");
    // Packets of 80 points of all eight inputs that hold width × rate points.
    nb::object bytes = nb::int_(k_adc_n_channels) * width * sampling_rate * nb::int_(k_freq_width);
    nb::object total = ceil_of(bytes / nb::int_(k_raw_mode_pkt_length));
    return Batch{nb::int_(v5() ? k_raw_mode_data_len_v5 : k_raw_mode_pkt_length), total};
}

Prennik::Batch Prennik::avg_batch(nb::handle width) {
    require_real_number(width, "width");
    require_real_number(sampling_rate, "sampling_rate");
    nb::object bytes = nb::borrow(width) * sampling_rate * nb::int_(k_freq_width);
    nb::object total = ceil_of(bytes / nb::int_(k_avg_mode_pkt_length));
    if (v9()) return Batch{nb::int_(k_avg_mode_data_len), total, true};
    return Batch{nb::int_(v5() ? k_avg_mode_data_len_v5 : k_avg_mode_data_len), total};
}

Prennik::Batch Prennik::demod_batch(nb::handle m, nb::handle wid, nb::handle freq_cnt) {
    require_real_number(wid, "wid");  // a text would repeat into a string of the packet length
    require_real_number(freq_cnt, "freq_cnt");
    nb::object windows = nb::borrow(wid);
    if (v9()) return Batch{windows * nb::int_(80) + nb::int_(8), nb::borrow(m), true};
    // The multiplier 8 is the board's channel count in the packet, whatever channel_cnt says.
    if (v5()) return Batch{windows * nb::int_(8) * nb::borrow(freq_cnt) * nb::int_(4) + nb::int_(64 + 2), nb::borrow(m)};
    return Batch{windows * nb::int_(80) + nb::int_(4), nb::borrow(m)};
}

void Prennik::expect_results(const Batch& batch) {
    expect_reply(batch.type, batch.total, batch.via_receiver ? nb::handle(haldrun) : nb::handle());
}

nb::object Prennik::raw_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout) {
    const Batch batch = raw_batch(width);
    nb::object payloads = receive(nb::handle(), batch.type, batch.total, timeout);
    return parse_samples("RawData", payloads, trig_count, width, n);
}

namespace {

// At most this many result packets are parsed as they come (the result is allocated for all of them
// before the first arrives); a longer acquisition takes the batch of payloads.
constexpr std::int64_t k_in_place_packets = std::int64_t{1} << 20;

// The averaged-data parser and its get_list as this module bound them, held for the life of the
// process (the module keeps them anyway).
struct OwnParser {
    nb::handle type;
    nb::handle get_list;
};

OwnParser& own_parser() {
    static OwnParser parser;
    return parser;
}

}  // namespace

void remember_own_parser(nb::handle avg_data) {
    OwnParser& parser = own_parser();
    parser.get_list = nb::object(avg_data.attr("get_list")).release();
    parser.type = nb::borrow(avg_data).release();
}

// The board's own UDP transport, held, when averaged results can be parsed as they are received:
// the transport is exactly the package's own and the module's AvgData is the package's parser, as
// bound; an empty object otherwise.
nb::object Prennik::in_place_transport(const Batch& batch) {
    const OwnParser& parser = own_parser();
    if (batch.via_receiver || v5() || !parser.type.is_valid()) return nb::object();
    nb::object parser_class = module_attr(k_module, "AvgData");
    if (!parser_class.is(parser.type) || !nb::getattr(parser_class, "get_list", nb::none()).is(parser.get_list))
        return nb::object();
    const auto packets = index_value(batch.total);
    if (!packets || *packets < 1 || *packets > k_in_place_packets) return nb::object();
    nb::object link = transport();
    if (Kavrel::own(link, "recv_batch_by_type") == nullptr) return nb::object();
    return link;
}

nb::object Prennik::avg_mode_in_place(nb::handle link, const Batch& batch, nb::handle trig_count, nb::handle width,
                                      nb::handle n, nb::handle timeout) {
    constexpr std::size_t k_values = k_avg_mode_data_len / k_freq_width;
    const auto packets = static_cast<std::size_t>(*index_value(batch.total));
    nb::object result = nb::module_::import_("numpy").attr("empty")(packets * k_values);
    double* values = nb::cast<nb::ndarray<double, nb::c_contig>>(result).data();
    src::adc::SampleSink sink(k_avg_mode_data_len, packets, values);
    const std::size_t kept =
        nb::inst_ptr<Kavrel>(link)->recv_batch_into(batch.type, batch.total, timeout, sink);
    // The parser's checks and cut, as AvgData.get_list makes them, after the packets came.
    adc::check_sample_arguments(trig_count, width, n);
    const std::size_t total =
        std::min(adc::requested_samples(sampling_rate, trig_count, width, n, false), kept * k_values);
    if (total < packets * k_values) result.attr("resize")(nb::make_tuple(total), nb::arg("refcheck") = false);
    return result;
}

nb::object Prennik::avg_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout) {
    const Batch batch = avg_batch(width);
    if (nb::object link = in_place_transport(batch); link.is_valid())
        return avg_mode_in_place(link, batch, trig_count, width, n, timeout);
    nb::object payloads = receive(batch.via_receiver ? nb::handle(haldrun) : nb::handle(), batch.type, batch.total, timeout);
    return parse_samples("AvgData", payloads, trig_count, width, n);
}

std::int64_t Prennik::wid_count(nb::handle dmo_settings) {
    std::int64_t valid = 0;
    for (nb::handle window : dmo_settings) {
        // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
        const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
        if (pair[1].not_equal(nb::int_(0))) ++valid;
    }
    return valid;
}

void Prennik::demodulation_mode_reg(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                                    nb::handle channel, nb::handle feedback_id, nb::handle test_feedback,
                                    nb::handle test_cnt, nb::handle readout_delay) {
    require_exact_int(channel, "channel");
    const nb::int_ windows(wid_count(dmo_settings));
    nb::object start_delay_time = ceil_of(nb::borrow(start_delay) / period);
    // The window table and its register packet leave together: no other write comes between.
    BoardLock lock(mutex_);
    nb::object payload;
    if (windowsnumber.equal(nb::int_(k_legacy_windows))) {
        payload = take(marrik, [&] {
            marrik.attr("demodulation_mode_old")(start_delay_time, m, dmo_settings, feedback, feedback_id);
        });
    } else {
        nb::object table = take(kivel, [&] { kivel.attr("set_dmo_settings")(dmo_settings, period, windowsnumber); });
        if (v5()) {
            require_prefix_channel(channel, host_text());
            table = channel_prefix(channel) + table;
        }
        blindsend(table);
        payload = take(marrik, [&] {
            marrik.attr("demodulation_mode")(start_delay_time, m, windows, feedback, feedback_id, test_feedback,
                                             test_cnt, nb::arg("readout_delay") = readout_delay);
        });
    }
    if (v5()) payload = channel_prefix(channel) + payload;
    // The board's result packets carry 16 frequency slots on "v5" boards.
    expect_results(demod_batch(m, windows, nb::int_(16)));
    blindsend(payload);
}

nb::object Prennik::demodulation_mode_receive(nb::handle m, nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt,
                                              nb::handle timeout) {
    require_exact_int(freq_cnt, "freq_cnt");
    require_exact_int(channel_cnt, "channel_cnt");
    const Batch batch = demod_batch(m, wid, freq_cnt);
    nb::object payloads = receive(batch.via_receiver ? nb::handle(haldrun) : nb::handle(), batch.type, m, timeout);
    const std::int64_t offset = v5() ? 2 : 0;
    nb::object parser = module_attr(k_module, "DemodulationData")(nb::none());
    parser.attr("set_data")(payloads);
    if (windowsnumber.equal(nb::int_(k_legacy_windows))) return parser.attr("get_list_old")(m, wid);
    return parser.attr("get_list")(m, wid, nb::arg("freq_cnt") = freq_cnt, nb::arg("channel_cnt") = channel_cnt,
                                   nb::arg("offset") = offset);
}

void Prennik::submit(nb::handle self, const char* method, nb::tuple args, nb::dict kwargs) {
    nb::object board = nb::borrow(self);
    std::string name = method;
    nb::object task = nb::cpp_function([board, name, args, kwargs]() {
        try {
            call_with(board.attr(name.c_str()), args, kwargs);
        } catch (nb::python_error& failure) {
            if (!failure.matches(PyExc_Exception)) throw;
            const Prennik& b = nb::cast<const Prennik&>(board);
            b.log("error", name + " on the worker pool of board-" + b.host_text() + " failed, because of " +
                               text_of(src::bind::error_value(failure)));
        }
    });
    executor.attr("submit")(task);
}

void Prennik::close_receiver() noexcept {
    if (!haldrun.is_valid()) return;
    try {
        haldrun.attr("close")();
    } catch (...) {
    }
}

void Prennik::start_receiver(const nb::dict& options) {
    // The receiver's destination, interface and board MAC come from the board: options of the same
    // names would be given twice.
    nb::dict receiver_options = dict_copy(options);
    for (const char* taken : {"dst", "netif", "host_mac"})
        if (receiver_options.contains(taken)) nb::del(receiver_options[taken]);
    receiver_options["host_mac"] = host_mac;
    haldrun = call_with(module_attr(k_module, "Haldrun"), nb::make_tuple(src_mac_v9, netif), receiver_options);
    try {
        haldrun.attr("run")();
    } catch (...) {
        close_receiver();
        throw;
    }
}

nb::object Prennik::receive(nb::handle receiver, nb::handle type, nb::handle total, nb::handle timeout) {
    if (!(total > nb::int_(0))) return nb::list();
    nb::object batch = receiver.is_valid()
                           ? receiver.attr("recv_batch_by_type")(type, total, nb::arg("timeout") = timeout)
                           : nb::object(recv_batch(type, total, timeout));
    return unpack(batch, 2)[0];
}


nb::object Prennik::parse_samples(const char* kind, nb::handle payloads, nb::handle trig_count, nb::handle width,
                                  nb::handle n) {
    nb::object parser = module_attr(k_module, kind)(nb::none());
    parser.attr("set_samplerate")(sampling_rate);
    if (v5()) {
        parser.attr("set_period")(period);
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

constexpr const char* k_module_doc = R"doc(One ADC board: raw, averaged and demodulation acquisition, mixer and feedback tables.

Prennik derives from Orrund. It builds the board's command packets in its builders (Marrik,
MixTable, Nimsow, Kivel, FeedBack: one of each, shared by every thread of the board), sends them
blind through the board's transport and receives result packets in one batch, which the parsers
of src.adc.muskel (imported here) turn into float64 numpy arrays. On "v9" boards averaged and
demodulated results come through a second, receive-only capture transport (Haldrun). Builders,
parsers, the receiver class and the pool class are looked up on this module at call time, so a
script may replace them.

Constants: CHANNEL 8 and PKTNUM_LENGTH 2 (the channel prefix [channel, 0] is channel << 8 in 2
big-endian bytes), CHANNEL_MIXTABLE 13 (bit of the channel in a "v5" mixer-table packet number),
FREQ_WIDTH 2 (bytes per sample), AVG_MODE_PKT_LENGTH 1024 and RAW_MODE_PKT_LENGTH 1280 (sample
bytes per averaged and raw packet), ADC_N_CHANNELS 8 (inputs in a raw packet).)doc";

// What the board needs at load; a missing one makes the import fail.
void bind_imports(nb::module_& m) {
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
    remember_own_parser(muskel.attr("AvgData"));
    for (nb::handle name : builtin_attr("dir")(muskel)) {
        const char* text = nb::borrow<nb::str>(name).c_str();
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
}

void bind_construction(Board& cls) {
    cls.def(
           "__init__",
           [](Prennik* self, nb::handle host, nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len,
              nb::handle sampling_rate, nb::handle period, nb::handle windowsnumber, nb::kwargs options) {
               Settings settings = converted(demod_freq, demod_phase, window_len, sampling_rate, period, windowsnumber);
               new (self) Prennik(host, std::move(settings), options);
           },
           "host"_a.none(), "demod_freq"_a.none() = 6.5, "demod_phase"_a.none() = 0.0, "window_len"_a.none() = 1000,
           "sampling_rate"_a.none() = 2.56, "period"_a.none() = 4.0, "windowsnumber"_a.none() = 50, "kwargs"_a,
           nb::sig("def __init__(self, host: str, demod_freq: float = 6.5, demod_phase: float = 0.0, "
                   "window_len: int = 1000, sampling_rate: float = 2.56, period: float = 4.0, "
                   "windowsnumber: int = 50, **kwargs) -> None"),
           R"doc(Opens the board's transport and builds its builders, settings and worker pool.

On "v5" boards the configured sample rate (QueryHostSamplerate / 1e9, unless it is 0) and period
(QueryHostPeriod) replace sampling_rate and period; "v9" boards start their capture receiver
`haldrun`.

Args:
    host: the board's name in the configuration.
    demod_freq: default demodulation frequency of mixer_table, GHz; converted to float.
    demod_phase: default demodulation phase of mixer_table, rad; converted to float.
    window_len: default window length of mixer_table, ns; exactly an int.
    sampling_rate: ADC sample rate, GS/s (samples per ns); converted to float.
    period: ADC clock period, ns.
    windowsnumber: most windows written into the demodulation window table; 3 selects the
        legacy register layout.
    **kwargs: board options, handed whole to Orrund, to each builder and to the "v9" receiver
        (logger, log_level, netif, netif_ip ...).
Raises:
    TypeError: demod_freq, demod_phase or sampling_rate that does not convert to float (a text
        included); window_len not exactly an int.
    ValueError: a board name the configuration does not know: "无法识别的设备名：" and the name.)doc")
        .def_rw("marrik", &Prennik::marrik, any_value(), nb::for_getter(nb::sig("def marrik(self, /) -> src.adc.marrik.Marrik")),
                "The register-packet builder (69 bytes); also parses the readback reply.")
        .def_rw("mix_table_generator", &Prennik::mix_table_generator, any_value(),
                nb::for_getter(nb::sig("def mix_table_generator(self, /) -> src.adc.velmar.MixTable")),
                "The mixer-table packet builder (1026 bytes).")
        .def_rw("readback_generator", &Prennik::readback_generator, any_value(),
                nb::for_getter(nb::sig("def readback_generator(self, /) -> src.adc.nimsow.Nimsow")),
                "The builder of the readback, readdata and reset commands (56 bytes).")
        .def_rw("kivel", &Prennik::kivel, any_value(), nb::for_getter(nb::sig("def kivel(self, /) -> src.adc.kivel.Kivel")),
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
                const nb::object& receiver = board_of(self).haldrun;
                if (!receiver.is_valid())
                    raise(PyExc_AttributeError, "'" + class_name(self) + "' object has no attribute 'haldrun'");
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
            R"doc(Asks the board for its readback reply and waits for it.

Sends the status request (readdata equal to 0) or the data request (any other value), with two
zero bytes in front on "v5" boards, and waits for one reply of 72 bytes when the configured
socket type is "kavrel", of 70 bytes otherwise.

Args:
    timeout: seconds to wait for the reply.
    readdata: 0 (0, 0.0, False) for the status request, anything else for the data request.
Returns:
    bytes | None: the reply payload (Marrik.parseReadBack decodes it), or None when no reply
    came within timeout.)doc")
        .def("reset", &Prennik::reset, nb::sig("def reset(self) -> None"),
             "Sends the reset command (56 bytes, byte 0 = 1, no prefix on any board); no reply is awaited.");
}

void bind_raw_and_averaged(Board& cls) {
    cls.def(
           "raw_mode",
           [](nb::handle self, nb::handle start_delay, nb::handle width, nb::handle channel, nb::handle timeout,
              nb::kwargs) {
               Prennik& b = board_of(self);
               require_exact_int(channel, "channel");
               // Stale packets go before the step that starts the acquisition can run.
               b.expect_results(b.raw_batch(width));
               b.submit(self, "raw_mode_reg", nb::make_tuple(start_delay, 1, width, 1, channel), nb::dict());
               return b.raw_mode_receive(nb::int_(1), width, nb::int_(1), timeout);
           },
           "start_delay"_a.none(), "width"_a.none(), "channel"_a.none() = 0, "timeout"_a.none() = three(), "kwargs"_a,
           nb::sig("def raw_mode(self, start_delay: float, width: float, channel: int = 0, timeout: float = 3, "
                   "**kwargs) -> numpy.ndarray"),
           R"doc(A raw acquisition: configured on the board's pool, received on this thread.

raw_mode_reg(start_delay, 1, width, 1, channel) runs on the worker pool (a failure there is
logged at error level on the board's logger, not raised); the result is what
raw_mode_receive(1, width, 1, timeout) returns.

Args:
    start_delay: trigger to window opening, ns.
    width: acquisition window, ns.
    channel: input channel, exactly an int (sent only by "v5" boards).
    timeout: seconds to wait for each packet.
    **kwargs: ignored.
Returns:
    numpy.ndarray: float64, shape (8, points): row c the samples of input c in time order, the
    16-bit sample codes unscaled.
Raises:
    TypeError: channel not exactly an int; width not a real number.
    ValueError: fewer samples arrived than the window needs.)doc")
        .def(
            "raw_mode_reg",
            [](Prennik& b, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel) {
                b.acquisition_reg("raw_mode", start_delay, trig_count, width, n, channel);
                b.info("Send raw_mode adc registry option to " + b.host_text());
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            nb::sig("def raw_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, "
                    "channel: int = 0) -> None"),
            R"doc(Sends the raw-mode register packet; no reply is awaited.

Times become clock cycles, ceil(ns / period). On "v5" boards the packet goes with the channel
prefix [channel, 0]. Stale raw result packets are dropped before the send.

Args:
    start_delay: trigger to window opening, ns.
    trig_count: number of triggers, 0 to 65535.
    width: acquisition window, ns.
    n: acquisitions accumulated per record, 0 to 255.
    channel: input channel, exactly an int.
Raises:
    TypeError: channel not exactly an int.
    OverflowError: channel outside 0 to 255.
    ZeroDivisionError: the board's period is 0.
    ValueError: a 2-byte field out of range: "值超出范围(0~65535)".
    AssertionError: n out of range: "值超出范围(0~255)".)doc")
        .def("raw_mode_receive", &Prennik::raw_mode_receive, "trig_count"_a.none(), "width"_a.none(), "n"_a.none(),
             "timeout"_a.none() = three(),
             nb::sig("def raw_mode_receive(self, trig_count: int, width: float, n: int, timeout: float = 3) "
                     "-> numpy.ndarray"),
             R"doc(Collects a raw acquisition through the board's transport and parses it.

Waits for ceil(8 * width * sampling_rate * 2 / 1280) packets of 1282 bytes on "v5" boards (put in
the order of their sequence numbers) or of 1280 bytes, and parses them with RawData at the
board's sampling_rate.

Args:
    trig_count: number of triggers, 0 or more.
    width: acquisition window, ns.
    n: acquisitions accumulated per record, more than 0.
    timeout: seconds to wait for each packet.
Returns:
    numpy.ndarray: float64, shape (8, points), points = ceil(ceil(trig_count / n) * width *
    sampling_rate): row c the samples of input c, unscaled.
Raises:
    TypeError: width or sampling_rate not a real number.
    ValueError: fewer samples arrived than the points need; points is 0.
    ZeroDivisionError: n is 0.)doc")
        .def(
            "avg_mode_reg",
            [](Prennik& b, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel) {
                b.acquisition_reg("average_mode", start_delay, trig_count, width, n, channel);
                b.info("Send average_mode adc registry option to " + b.host_text());
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            nb::sig("def avg_mode_reg(self, start_delay: float, trig_count: int, width: float, n: int, "
                    "channel: int = 0) -> None"),
            R"doc(Sends the averaged-mode register packet; no reply is awaited.

The same as raw_mode_reg, with the averaged mode byte.

Args:
    start_delay: trigger to window opening, ns.
    trig_count: number of triggers, 0 to 65535.
    width: acquisition window, ns.
    n: acquisitions the board accumulates per record, 0 to 255.
    channel: input channel, exactly an int.
Raises:
    TypeError: channel not exactly an int.
    OverflowError: channel outside 0 to 255.
    ZeroDivisionError: the board's period is 0.
    ValueError: a 2-byte field out of range: "值超出范围(0~65535)".
    AssertionError: n out of range: "值超出范围(0~255)".)doc")
        .def("avg_mode_receive", &Prennik::avg_mode_receive, "trig_count"_a.none(), "width"_a.none(), "n"_a.none(),
             "timeout"_a.none() = three(),
             nb::sig("def avg_mode_receive(self, trig_count: int, width: float, n: int, timeout: float = 3) "
                     "-> numpy.ndarray"),
             R"doc(Collects an averaged acquisition and parses it.

Waits for ceil(width * sampling_rate * 2 / 1024) packets: 1026 bytes on "v5" boards (put in the
order of their sequence numbers), 1024 bytes otherwise, on "v9" boards through the capture
receiver `haldrun`; they are parsed with AvgData at the board's sampling_rate.

Args:
    trig_count: number of triggers, 0 or more.
    width: acquisition window, ns.
    n: acquisitions accumulated per record, more than 0.
    timeout: seconds to wait for each packet.
Returns:
    numpy.ndarray: float64, shape (total,), total = int(ceil(trig_count / n) * width *
    sampling_rate), or fewer when fewer samples arrived: the sample codes, unscaled.
Raises:
    TypeError: width or sampling_rate not a real number.
    ValueError: a negative argument.
    ZeroDivisionError: n is 0.)doc")
        .def(
            "avg_mode",
            [](nb::handle self, nb::handle start_delay, nb::handle trig_count, nb::handle width, nb::handle n,
               nb::handle channel, nb::handle timeout) {
                Prennik& b = board_of(self);
                require_exact_int(channel, "channel");
                b.expect_results(b.avg_batch(width));
                b.submit(self, "avg_mode_reg", nb::make_tuple(start_delay, trig_count, width, n, channel), nb::dict());
                return b.avg_mode_receive(trig_count, width, n, timeout);
            },
            "start_delay"_a.none(), "trig_count"_a.none(), "width"_a.none(), "n"_a.none(), "channel"_a.none() = 0,
            "timeout"_a.none() = three(),
            nb::sig("def avg_mode(self, start_delay: float, trig_count: int, width: float, n: int, channel: int = 0, "
                    "timeout: float = 3) -> numpy.ndarray"),
            R"doc(An averaged acquisition: configured on the board's pool, received on this thread.

avg_mode_reg(start_delay, trig_count, width, n, channel) runs on the worker pool (a failure there
is logged at error level on the board's logger, not raised); the result is what
avg_mode_receive(trig_count, width, n, timeout) returns.

Args:
    start_delay: trigger to window opening, ns.
    trig_count: number of triggers, 0 to 65535.
    width: acquisition window, ns.
    n: acquisitions the board accumulates per record, 1 to 255.
    channel: input channel, exactly an int (sent only by "v5" boards).
    timeout: seconds to wait for each packet.
Returns:
    numpy.ndarray: float64, shape (total,): the accumulated sample codes, unscaled.
Raises:
    TypeError: channel not exactly an int; width not a real number.
    ZeroDivisionError: n is 0.)doc");
}

void bind_table_writes(Board& cls) {
    cls.def("write_mixtable", &Prennik::write_mixtable, "mix_table"_a.none(), "channel"_a.none() = 0,
            nb::sig("def write_mixtable(self, mix_table: collections.abc.Iterable[object], channel: int = 0) "
                    "-> list[bytes]"),
            R"doc(Downloads the mixer tables of one channel: 24 packets of 1026 bytes per frequency slot.

Slot i, its values as signed bytes in row-major order (I0, Q0, I1, Q1, ...), goes out in the
packets numbered (channel << 13 on "v5" boards) + (i << 5) + j, j = 0 to 23, packet j carrying
table bytes 1024j to 1024j + 1023 (zero past the end of the slot; bytes past 24576 are not
sent). Every slot is converted and checked before the first packet leaves.

Args:
    mix_table: the frequency slots in slot order, each array-like of (I, Q) pairs with values
        -128 to 127 (the form _generate_mixtable makes of mixer_table results).
    channel: ADC channel, 0 to 7, exactly an int.
Returns:
    list[bytes]: the packets sent, in sending order.
Raises:
    TypeError: channel not exactly an int.
    ValueError: a negative channel; a value outside -128 to 127; a packet number above 65535
        (a channel of 8 or more on "v5"): "值超出范围(0~65535)".)doc")
        .def("write_feedback", &Prennik::write_feedback, "center_i"_a.none(), "center_q"_a.none(), "cos"_a.none(),
             "sin"_a.none(), "dis_value"_a.none(), "channel"_a.none() = 0,
             nb::sig("def write_feedback(self, center_i: collections.abc.Sequence[int], "
                     "center_q: collections.abc.Sequence[int], cos: collections.abc.Sequence[int], "
                     "sin: collections.abc.Sequence[int], dis_value: collections.abc.Sequence[int], "
                     "channel: int = 0) -> None"),
             R"doc(Sends the feedback discrimination table of one channel; no reply is awaited.

The packet is the prefix [channel, 0] and the 320-byte table (322 bytes on every board); record i
holds entry i of the five lists (see src.adc.tiberc).

Args:
    center_i: rotation centres, I coordinate, 32-bit; at most 20 entries.
    center_q: rotation centres, Q coordinate, 32-bit; at least as many entries as center_i.
    cos: cosines of the rotation angles, 16-bit.
    sin: sines of the rotation angles, 16-bit.
    dis_value: discrimination values, 32-bit.
    channel: ADC channel, 0 to 7.
Raises:
    ValueError: a list of more than 20 entries ("center_i 数量需要<=20" ..., nothing sent); a value
        out of its field's range.
    IndexError: a list shorter than center_i.
    AssertionError: channel outside 0 to 7.
    TypeError: a value that is not an int, a byte string or hex text of the field's width.)doc");
}

void bind_demodulation(Board& cls) {
    cls.def("demodulation_mode_reg", &Prennik::demodulation_mode_reg, "start_delay"_a.none(), "M"_a.none(),
            "dmo_settings"_a.none(), "feedback"_a.none() = zero(), "channel"_a.none() = 0,
            "feedback_id"_a.none() = zero(), "test_feedback"_a.none() = zero(), "test_cnt"_a.none() = zero(),
            "readout_delay"_a.none() = zero(),
            nb::sig("def demodulation_mode_reg(self, start_delay: float, M: int, "
                    "dmo_settings: collections.abc.Iterable[tuple[float, float]], feedback: int = 0, "
                    "channel: int = 0, feedback_id: int = 0, test_feedback: int = 0, test_cnt: int = 0, "
                    "readout_delay: int = 0) -> None"),
            R"doc(Configures demodulation on one channel: the window table, then the register packet.

The window table holds ceil(delay / period) and ceil(length / period) of each window (at most
windowsnumber); the register packet counts the windows of non-zero length. With windowsnumber 3
only the legacy register packet, which carries the first three windows itself, is sent. On "v5"
boards both packets go with the prefix [channel, 0]. No reply is awaited.

Args:
    start_delay: trigger to window opening, ns.
    M: number of triggers, 0 to 4294967295.
    dmo_settings: (delay, length) pairs of the readout windows, ns.
    feedback: feedback setting, 0 to 255.
    channel: ADC channel, exactly an int; 0 to 7 on "v5" boards.
    feedback_id: feedback identifier, 0 to 255.
    test_feedback: test feedback value, 0 to 65535.
    test_cnt: test count, 0 to 65535; not 0 selects the test mode.
    readout_delay: 0 to 255.
Raises:
    TypeError: channel not exactly an int; a start delay or window that does not divide by
        the period.
    ValueError: a window setting that is not a pair; a value out of its field's range.
    AssertionError: on "v5" boards, a channel outside 0 to 7.)doc")
        .def("demodulation_mode_receive", &Prennik::demodulation_mode_receive, "M"_a.none(), "wid_count"_a.none(),
             "freq_cnt"_a.none() = 16, "channel_cnt"_a.none() = 8, "timeout"_a.none() = three(),
             nb::sig("def demodulation_mode_receive(self, M: int, wid_count: int, freq_cnt: int = 16, "
                     "channel_cnt: int = 8, timeout: float = 3) -> numpy.ndarray"),
             R"doc(Collects the M result packets of a demodulation run and parses them.

The packets, one per trigger: on "v5" boards wid_count * 8 * freq_cnt * 4 + 66 bytes through the
board's transport, read from byte 2; on "v9" boards wid_count * 80 + 8 bytes through the capture
receiver `haldrun`; on other boards wid_count * 80 + 4 bytes; these two read from byte 0 and
parse only with freq_cnt 20 and channel_cnt 1.

Args:
    M: number of triggers (packets).
    wid_count: windows per packet.
    freq_cnt: frequency slots per window, exactly an int.
    channel_cnt: channels per slot, exactly an int (8 on "v5" boards).
    timeout: seconds to wait for each packet.
Returns:
    numpy.ndarray: float64, shape (wid_count, freq_cnt, channel_cnt, 2, M), component 0 I and
    1 Q, unscaled; shape (wid_count, 20, 2, M) when windowsnumber is 3.
Raises:
    TypeError: freq_cnt or channel_cnt not exactly an int.
    ValueError: fewer than M packets arrived; packets that do not hold freq_cnt * channel_cnt
        pairs per window.)doc")
        .def(
            "demodulation_mode",
            [](nb::handle self, nb::handle mix_table, nb::handle start_delays, nb::handle m, nb::handle dmo_settings,
               nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt, nb::handle feedback,
               nb::handle feedback_id, nb::handle test_feedback, nb::handle test_cnt, nb::handle readout_delay,
               nb::handle timeout) {
                Prennik& b = board_of(self);
                require_exact_dict(start_delays, "start_delays");
                require_exact_dict(dmo_settings, "dmo_settings");
                b.expect_results(b.demod_batch(m, wid, freq_cnt));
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
            "readout_delay"_a.none() = zero(), "timeout"_a.none() = three(),
            nb::sig("def demodulation_mode(self, mix_table: dict[int, collections.abc.Iterable[object]], "
                    "start_delays: dict[int, float], M: int, "
                    "dmo_settings: dict[int, collections.abc.Iterable[tuple[float, float]]], wid_count: int, "
                    "freq_cnt: int = 16, channel_cnt: int = 6, feedback: int = 0, feedback_id: int = 0, "
                    "test_feedback: int = 0, test_cnt: int = 0, readout_delay: int = 0, timeout: float = 3) "
                    "-> numpy.ndarray"),
            R"doc(Synchronous demodulation: programs channels on the board's pool, receives on this thread.

For channel 0 to channel_cnt - 1 it submits write_mixtable and demodulation_mode_reg with the
channel's entries of mix_table, start_delays and dmo_settings (a missing channel takes the
mapping's first value); a failure on the pool is logged at error level, not raised. The result
is what demodulation_mode_receive(M, wid_count, freq_cnt, timeout=timeout) returns.

Args:
    mix_table: channel -> that channel's frequency slots (as write_mixtable takes them).
    start_delays: channel -> start delay, ns; exactly a dict.
    M: number of triggers.
    dmo_settings: channel -> (delay, length) pairs, ns; exactly a dict.
    wid_count: windows per result packet.
    freq_cnt: frequency slots per window.
    channel_cnt: number of channels to program.
    feedback: feedback setting, 0 to 255.
    feedback_id: feedback identifier, 0 to 255.
    test_feedback: test feedback value, 0 to 65535.
    test_cnt: test count, 0 to 65535.
    readout_delay: 0 to 255.
    timeout: seconds to wait for each packet.
Returns:
    numpy.ndarray: float64, shape (wid_count, freq_cnt, 8, 2, M) (see demodulation_mode_receive).
Raises:
    TypeError: start_delays or dmo_settings not exactly a dict.
    IndexError: an empty mapping.
    ValueError: fewer than M packets arrived.)doc")
        .def("_total_pkts_count_to_receive",
             [](Prennik&, nb::handle m, nb::handle dmo_settings) {
                 return nb::borrow(m) * nb::int_(Prennik::wid_count(dmo_settings));
             },
             "M"_a.none(), "dmo_settings"_a.none(), "M times the number of windows of non-zero length.")
        .def("_wid_count", [](Prennik&, nb::handle dmo_settings) { return Prennik::wid_count(dmo_settings); },
             "dmo_settings"_a.none(), "The number of windows of non-zero length among (delay, length) pairs.");
}

void bind_mixer_tables(Board& cls) {
    cls.def_static("_generate_mixtable", &generate_mixtable, "_mt_list"_a.none(),
                   "For each (I, Q) table of a list, a list holding one slot: the list of the pairs [I[k], Q[k]].")
        .def("mixer_table", &mixer_table, "demod_freq"_a.none() = nb::none(), "demod_phase"_a.none() = nb::none(),
             "window_len"_a.none() = nb::none(), "sampling_rate"_a.none() = nb::none(),
             nb::sig("def mixer_table(self, demod_freq: float | None = None, demod_phase: float | None = None, "
                     "window_len: float | None = None, sampling_rate: float | None = None) "
                     "-> tuple[numpy.ndarray, numpy.ndarray]"),
             R"doc(Computes the mixer table of one readout window.

Point k, for k below floor(window_len * sampling_rate), is
exp(-j * (2 * pi * demod_freq * k / sampling_rate + demod_phase)), normalised to magnitude 1,
scaled by 127 and truncated toward zero: I follows the cosine, Q minus the sine.

Args:
    demod_freq: demodulation frequency, GHz; None takes the board's demod_freq.
    demod_phase: phase, rad; None takes the board's demod_phase.
    window_len: window length, ns; None takes the board's window_len.
    sampling_rate: sample rate, GS/s; None takes the board's sampling_rate.
Returns:
    tuple[numpy.ndarray, numpy.ndarray]: (I, Q), two int64 arrays of one value per point, -127
    to 127.
Raises:
    ZeroDivisionError: sampling_rate is 0.
    ValueError: a window of no point; a frequency or phase that is not finite.
    MemoryError: a table of more than 10^9 points.
    TypeError: a value that does not convert to float.)doc");
}

}  // namespace

SRC_MODULE(prennik, m) {
    m.doc() = k_module_doc;
    bind_imports(m);
    Board cls(m, "Prennik", board_slots<Prennik>(), nb::dynamic_attr(),
              R"doc(One ADC board: raw, averaged and demodulation acquisition, mixer and feedback tables.

The combined acquisitions (raw_mode, avg_mode, demodulation_mode) put their configure steps on
the board's worker pool and receive on the caller's thread at the same moment; building and
sending one packet is one step under the board's lock, so packets of concurrent writes never
mix. Board attributes are plain and writable.)doc");
    bind_construction(cls);
    bind_commands(cls);
    bind_raw_and_averaged(cls);
    bind_table_writes(cls);
    bind_demodulation(cls);
    bind_mixer_tables(cls);
}
