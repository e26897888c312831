// src.balmor: the facade's waveform roads. A single waveform per channel (set_waver, flash_wave), a
// waveform cut at its long zero runs (set_waver_compressed: the scan runs in core/awg/zero_runs with the
// interpreter unlocked), the general run over a jump-table description, and the generated waveforms
// that end in a run.
#include "bind/common/interpreter_exit.hpp"
#include "bind/facades/balmor.hpp"
#include "core/awg/zero_runs.hpp"

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

namespace src::bind::balmor {

// ---------------------------------------------------------------- single-waveform road

void play_with_mode(Balmor& b, nb::handle ch, long mode, nb::handle trig_adr, nb::handle start_delay, nb::handle cycles,
                    nb::handle cycle_delay, nb::handle keep_mode) {
    b.handle.get().attr("reg")("mode"_a = mode, "numcycles"_a = cycles, "numdelay"_a = cycle_delay,
                               "sramAdrTrig"_a = trig_adr, "startdelay"_a = start_delay, "channel"_a = ch - nb::int_(1),
                               "keep_mode"_a = keep_mode);
}

void flash_wave(Balmor& b, nb::handle channel, nb::handle mode) {
    nb::object c_index = channel - nb::int_(1);
    refuse_negative_channel(b, c_index);
    nb::object wave = channel_item(b, b.waves.get(), c_index, 1);
    if (wave.is_none()) {
        b.warn("[" + text_of(b.host.get()) + "]-通道[" + text_of(channel) + "]：尚未设置波形，无法烧写");
        return;
    }
    nb::object sram = b.new_sram();
    sram.attr("addWave")(wave, 1);
    nb::object content = wave.attr("getContent")();
    // Compiled before the first page goes out, so a failing compile leaves the channel as it was.
    nb::object compiler = g_imports.compiler(sram);
    nb::dict description;
    description["wave1"] = record({{"type", nb::str("wave")}, {"waveType", nb::object(wave.attr("name"))}});
    nb::object table = compiler.attr("compile")(description);
    nb::object stream = table.attr("getSkerraContent")();

    flush_sram(b, content, c_index, nb::none());
    b.handle.get().attr("set_firstwave")(table.attr("_firstwave_index"));
    flush_table(b, stream, c_index, nb::none());

    nb::object self = b.self();
    if (mode.equal(nb::int_(1)))
        self.attr("play")(channel, "cycles"_a = 1, "keep_mode"_a = channel_item(b, b.keep_mode.get(), c_index, 1));
    else if (mode.equal(nb::int_(2)))
        self.attr("play")(channel, "cycles"_a = 0, "keep_mode"_a = channel_item(b, b.keep_mode.get(), c_index, 1));
    else
        b.warn("无法识别的波形发送模式，跳过设置reg指令过程");
}

void set_waver(Balmor& b, nb::handle wave, nb::handle c_index) {
    src::bind::require_exact_int(c_index, "c_index");
    refuse_negative_channel(b, c_index);
    // The list the channel was checked on is the one its new waveform goes into.
    const nb::object waves = b.waves.get();
    nb::object stored = channel_item(b, waves, c_index);
    if (stored.is_none())
        waves[c_index] = g_imports.sevrin(wave, "rfsoc_flag"_a = b.rfsoc_flag());
    else
        stored.attr("setWave")(wave);
    b.self().attr("flash_wave")(c_index + nb::int_(1));
}

void flash_all(Balmor& b, nb::handle mode) {
    nb::object self = b.self();
    for (nb::handle c_index : channel_list(b, nb::none())) self.attr("flash_wave")(c_index + nb::int_(1), mode);
}

// ---------------------------------------------------------------- zero-run compression

// The samples of `wave` as a contiguous array the scanner reads, and how it reads them. Arrays of the
// plain numeric kinds are read in place; any other array (complex, object, half-precision, byte-swapped,
// several dimensions) is first reduced to one "non-zero" flag per entry of its first dimension.
struct ScanInput {
    nb::object array;
    src::awg::SampleKind kind;
    std::size_t item_size;  // bytes of one sample of `kind`
};

ScanInput scan_input(nb::handle wave) {
    nb::object np = nb::borrow(g_imports.numpy);
    nb::object array = np.attr("asarray")(wave);
    const long ndim = nb::cast<long>(array.attr("ndim"));
    if (ndim == 0) src::bind::raise_type_error("len() of unsized object");
    nb::object dtype = array.attr("dtype");
    const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
    const long size = nb::cast<long>(dtype.attr("itemsize"));
    const bool native = truth(dtype.attr("isnative"));
    using K = src::awg::SampleKind;
    K sample_kind = K::uint8;
    bool readable = ndim == 1 && native;
    if (readable && kind == "f" && size == 8) sample_kind = K::float64;
    else if (readable && kind == "f" && size == 4) sample_kind = K::float32;
    else if (readable && (kind == "i" || kind == "u" || kind == "b")) {
        const bool s = kind == "i";
        switch (size) {
            case 1: sample_kind = s ? K::int8 : K::uint8; break;
            case 2: sample_kind = s ? K::int16 : K::uint16; break;
            case 4: sample_kind = s ? K::int32 : K::uint32; break;
            case 8: sample_kind = s ? K::int64 : K::uint64; break;
            default: readable = false;
        }
    } else {
        readable = false;
    }
    if (!readable) {
        // array != 0, element by element
        nb::object flags = module_attr("operator", "ne")(array, 0);
        if (ndim > 1) flags = flags.attr("any")("axis"_a = nb::tuple(builtin_attr("range")(1, ndim)));
        array = np.attr("asarray")(flags, "dtype"_a = np.attr("uint8"));
        sample_kind = K::uint8;
    }
    return {np.attr("ascontiguousarray")(array), sample_kind, readable ? static_cast<std::size_t>(size) : 1};
}

// The samples as the held export of the array shows them: counted in its bytes, not by len() of the
// array, which need not agree with them.
src::awg::SampleView sample_view(const ScanInput& input, const src::bind::BufferExport& samples) {
    return {samples.data(), samples.size() / input.item_size, input.kind};
}

nb::object split(Balmor& b, nb::handle wave) {
    const auto window = src::bind::index_value(b.continuous_zeros_pts.get());
    if (!window || *window < 1) raise_value_error("continuous_zeros_pts must be a whole number of samples, at least 1");
    ScanInput input = scan_input(wave);
    src::bind::BufferExport samples;  // held while the scan reads the array without the interpreter
    if (!samples.acquire(input.array)) src::bind::raise_type_error("the waveform's samples cannot be read");
    const src::awg::SampleView view = sample_view(input, samples);
    std::vector<src::awg::WaveSegment> segments;
    {
        src::bind::ScriptWait unlocked;
        segments = src::awg::split_zero_runs(view, static_cast<std::size_t>(*window));
    }
    nb::list result;
    for (const auto& s : segments)
        result.append(nb::make_tuple(s.kept ? 1 : 0, nb::make_tuple(s.start, s.end)));
    return std::move(result);
}

// True when the wave holds only zeros (its largest and smallest samples both equal 0).
bool holds_only_zeros(nb::handle wave) {
    ScanInput input = scan_input(wave);
    src::bind::BufferExport samples;
    if (!samples.acquire(input.array)) src::bind::raise_type_error("the waveform's samples cannot be read");
    const src::awg::SampleView view = sample_view(input, samples);
    if (view.count == 0) raise_value_error("zero-size array to reduction operation maximum which has no identity");
    src::bind::ScriptWait unlocked;
    return src::awg::all_zero(view);
}

void set_waver_compressed(Balmor& b, nb::handle wave, nb::handle channel, nb::handle run_mode, nb::handle startdelay,
                          nb::handle jt_cycles) {
    src::bind::require_exact_int(channel, "channel");
    src::bind::require_exact_int(run_mode, "run_mode");
    src::bind::require_exact_int(startdelay, "startdelay");
    src::bind::require_exact_int(jt_cycles, "jt_cycles");
    require_run_counts(jt_cycles, startdelay);
    refuse_negative_channel(b, channel);

    nb::object self = b.self();
    if (holds_only_zeros(wave)) {
        nb::object zeros = nb::borrow(g_imports.numpy).attr("zeros")(320);
        self.attr("set_waver")(zeros, channel);
        return;
    }
    const nb::list segments(self.attr("split")(wave));
    const std::size_t count = segments.size();
    nb::object rfsoc = b.rfsoc_flag();
    nb::object sram = b.new_sram();
    nb::dict description;
    for (std::size_t k = 1; k <= count; ++k) {
        const nb::object segment = segments[k - 1];
        std::vector<nb::object> pair = src::bind::unpack(segment, 2);
        std::vector<nb::object> bounds = src::bind::unpack(pair[1], 2);
        const nb::object& start = bounds[0];
        const nb::object& end = bounds[1];
        if (pair[0].equal(nb::int_(1))) {
            nb::str key(("wave" + std::to_string(k)).c_str());
            nb::object samples = wave[nb::slice(start, end, nb::none())];
            nb::object part = g_imports.sevrin(samples, "name"_a = key, "rfsoc_flag"_a = rfsoc);
            sram.attr("addWave")(part, 1);
            description[key] = record({{"type", nb::str("wave")}, {"waveType", key}, {"count", nb::int_(1)}});
        } else if (k < count) {
            // The idle count divides by 32 on every generation, as the sequencer's idle unit is counted.
            nb::object idle = (end - start - nb::int_(1)).floor_div(nb::int_(32));
            description[nb::str(("blank" + std::to_string(k)).c_str())] =
                record({{"type", nb::str("idle")}, {"count", idle}});
        }
    }
    nb::object compiler = g_imports.compiler(sram);
    nb::object table = compiler.attr("compile")(description);
    nb::object stream = table.attr("getSkerraContent")();
    b.handle.get().attr("set_firstwave")(table.attr("_firstwave_index"));
    nb::object content = sram.attr("getSramContent")();
    print_tables(b, sram, table);
    flush_sram(b, content, channel, nb::none());
    flush_table(b, stream, channel, nb::none());
    b.handle.get().attr("reg")("mode"_a = run_mode, "channel"_a = channel,
                               "keep_mode"_a = channel_item(b, b.keep_mode.get(), channel), "startdelay"_a = startdelay,
                               "numcycles"_a = jt_cycles);
}

// ---------------------------------------------------------------- run and re-sequencing

RunRequest read_run_request(Balmor& b, const RunArguments& given) {
    // Types first, in this order, then the ranges: nothing happens for a request refused here.
    src::bind::require_exact_int(given.jt_cycles, "jt_cycles");
    src::bind::require_exact_int(given.run_mode, "run_mode");
    src::bind::require_exact_int(given.wave_cycles, "wave_cycles");
    if (!given.ping_pong.is_none()) src::bind::require_exact_int(given.ping_pong, "ping_pong");
    src::bind::require_exact_int(given.keep_mode, "keep_mode");
    src::bind::require_exact_int(given.startdelay, "startdelay");
    assert_that(given.run_mode >= nb::int_(0) && given.run_mode <= nb::int_(3));
    assert_that(given.keep_mode >= nb::int_(0) && given.keep_mode <= nb::int_(2));
    require_run_counts(given.jt_cycles, given.startdelay);

    RunRequest request;
    request.jt_cycles = nb::borrow<nb::int_>(given.jt_cycles);
    request.run_mode = nb::borrow<nb::int_>(given.run_mode);
    request.keep_mode = nb::borrow<nb::int_>(given.keep_mode);
    request.startdelay = nb::borrow<nb::int_>(given.startdelay);
    request.ping_pong = given.ping_pong.is_none() ? nb::int_(0) : nb::borrow<nb::int_>(given.ping_pong);
    // The run's own description: the caller's top-level mapping is never changed.
    if (given.jt_settings.is_none())
        request.description["wave1"] = record(
            {{"type", nb::str("wave")}, {"waveType", nb::str("wave1")}, {"count", nb::borrow(given.wave_cycles)}});
    else
        request.description = nb::borrow<nb::dict>(builtin_attr("dict")(given.jt_settings));
    request.transparent = truth(given.transparent);
    request.readback = truth(given.readback);
    request.execute = truth(given.execute);
    request.wave = given.wave.is_none() ? g_imports.numpy.attr("zeros")(32) : nb::borrow(given.wave);
    request.channel = nb::borrow(given.channel);
    request.amplitude = given.amplitude.is_none() ? nb::int_(1) : nb::borrow(given.amplitude);
    request.offset = given.offset.is_none() ? nb::int_(0) : nb::borrow(given.offset);
    request.rfsoc_flag = given.rfsoc_flag.is_none() ? b.rfsoc_flag() : nb::borrow(given.rfsoc_flag);
    return request;
}

namespace {

// Places the run's waveforms in the image, in order, under the names the default description and the
// caller's descriptions play.
void place_waves(nb::handle sram, nb::handle wave, nb::handle rfsoc) {
    if (nb::isinstance<nb::list>(wave)) {
        const nb::list items(wave);
        std::size_t position = 0;
        for (nb::handle entry : items) {
            ++position;
            const std::string kind = type_text(entry);
            if (kind.find("Sevrin") != std::string::npos) {
                sram.attr("addWave")(entry, 1);
            } else if (kind.find("ndarray") != std::string::npos) {
                nb::str name(("wave" + std::to_string(position)).c_str());
                sram.attr("addWave")(g_imports.sevrin(entry, "name"_a = name, "rfsoc_flag"_a = rfsoc), 1);
            } else {
                print_line("Balmor.run: 不支持的波形类型" + kind);
            }
        }
        return;
    }
    nb::object waveform = nb::borrow(wave);
    if (!is_instance(wave, g_imports.sevrin))
        waveform = g_imports.sevrin(wave, "name"_a = "wave1", "rfsoc_flag"_a = rfsoc);
    sram.attr("addWave")(waveform, 1);
}

// The readback short-cut: the readback dictionary, or None when the board did not answer.
nb::object readback_only(Balmor& b) {
    const nb::object board = b.handle.get();
    nb::object reply = board.attr("readback")();
    if (!reply.is_none()) reply = board.attr("registry").attr("parseReadBack")(reply);
    return reply;
}

// The channels the run serves, each one the board has, before anything is built, stored or sent.
nb::list served_channels(Balmor& b, const RunRequest& request) {
    nb::list channels = channel_list(b, request.channel);
    for (nb::handle channel : channels) refuse_negative_channel(b, channel);
    for (nb::handle channel : channels) channel_item(b, b.keep_mode.get(), channel);
    return channels;
}

// The SRAM image and the jump table of a run, built once for every channel it serves.
struct RunImage {
    nb::object compiler, content, stream;
};

RunImage build_image(Balmor& b, const RunRequest& request) {
    // A true "counters" entry is left out of the compile (the caller's mapping keeps it).
    if (request.description.contains("counters") && truth(request.description["counters"]))
        nb::del(request.description["counters"]);
    nb::object sram = b.new_sram();
    place_waves(sram, request.wave, request.rfsoc_flag);
    RunImage image;
    image.compiler = g_imports.compiler(sram);
    nb::object table = image.compiler.attr("compile")(request.description);
    b.compiler = image.compiler;  // kept only once its compile succeeded
    image.stream = table.attr("getSkerraContent")();
    b.handle.get().attr("set_firstwave")(table.attr("_firstwave_index"));
    image.content = sram.attr("getSramContent")();
    print_tables(b, sram, table);
    return image;
}

void serve_channel(Balmor& b, const RunRequest& request, const RunImage& image, nb::handle channel) {
    set_channel_item(b, b.keep_mode.get(), channel, request.keep_mode);
    nb::object self = b.self();
    self.attr("set_amplitude")(request.amplitude, channel);
    self.attr("set_offset")(request.offset, channel);
    if (!request.execute) return;
    flush_sram(b, image.content, channel, request.ping_pong);
    flush_table(b, image.stream, channel, request.ping_pong);
    const nb::object board = b.handle.get();
    image.compiler.attr("set_dds")(board.attr("dds_load"), "channel"_a = channel);
    board.attr("reg")("mode"_a = request.run_mode, "channel"_a = channel, "numcycles"_a = request.jt_cycles,
                      "keep_mode"_a = channel_item(b, b.keep_mode.get(), channel), "startdelay"_a = request.startdelay);
}

nb::object run_body(Balmor& b, const RunRequest& request) {
    if (request.readback) return readback_only(b);
    const nb::list channels = served_channels(b, request);
    const RunImage image = build_image(b, request);
    for (nb::handle channel : channels) serve_channel(b, request, image, channel);
    return nb::none();
}

}  // namespace

nb::object run(Balmor& b, const RunRequest& request) {
    nb::object relay = module_attr("src.infrastructure.transparent", "Transparent")(b.handle.get());
    if (!request.transparent) return run_body(b, request);

    relay.attr("enable")();
    nb::object result;
    try {
        result = run_body(b, request);
    } catch (nb::python_error& failure) {
        // Relay mode the run switched on does not outlive a failed run.
        // Script code while the run's error is alive (see without_unwind).
        try {
            without_unwind([&] { relay.attr("disable")(); });
        } catch (nb::python_error& switch_off_failure) {
            nb::setattr(error_value(switch_off_failure), "__context__", error_value(failure));
            throw;
        }
        throw;
    } catch (...) {
        without_unwind([&] { relay.attr("disable")(); });
        throw;
    }
    relay.attr("disable")();
    return result;
}

void set_skerra(Balmor& b, nb::handle jt_settings, nb::handle channel, nb::handle ping_pong) {
    src::bind::require_exact_dict(jt_settings, "jt_settings");
    nb::object half = ping_pong.is_none() ? nb::object(nb::int_(0)) : nb::borrow(ping_pong);
    for (nb::handle c : channel_list(b, channel)) {
        nb::object table = b.compiler.get().attr("compile")(jt_settings);
        flush_table(b, table.attr("getSkerraContent")(), c, half);
    }
}

// ---------------------------------------------------------------- generated waveforms

// self.run(*args, wave=samples, **kwargs)
void run_with(Balmor& b, nb::handle samples, nb::args args, nb::kwargs kwargs) {
    if (kwargs.contains("wave")) src::bind::raise_type_error("run() got multiple values for keyword argument 'wave'");
    nb::dict keywords;
    keywords["wave"] = samples;
    keywords.update(kwargs);
    call_with(b.self().attr("run"), args, keywords);
}

void set_envelope(Balmor& b, nb::handle envelope, nb::handle duration, nb::handle phase, nb::handle freq, nb::args args,
                  nb::kwargs kwargs) {
    nb::object np = nb::borrow(g_imports.numpy);
    nb::object n = nb::int_(b.srate.get() * duration);
    if (n < nb::int_(0)) raise_value_error("Number of samples, " + text_of(n) + ", must be non-negative.");
    // t_k = k * duration / n
    nb::object t = np.attr("arange")(n) * duration / n;
    nb::object omega = nb::int_(2) * np.attr("pi") * freq;
    nb::object samples = envelope * np.attr("sin")(omega * t + phase);
    run_with(b, samples, args, kwargs);
}

// Runs the caller's script text in this module's namespace (the operation's purpose) and plays what it
// leaves under `key`.
void waveform(Balmor& b, nb::handle text, nb::handle key, nb::args args, nb::kwargs kwargs) {
    src::bind::require_exact_str(text, "waveform");
    src::bind::require_exact_str(key, "key");
    nb::dict ns = nb::borrow<nb::dict>(nb::module_::import_(k_module).attr("__dict__"));
    builtin_attr("exec")(text, ns, ns);
    // Held: the run may rebind the name in the namespace while it plays the value.
    nb::object samples = ns.contains(key) ? nb::object(ns[key]) : nb::none();
    run_with(b, samples, args, kwargs);
}

}  // namespace src::bind::balmor
