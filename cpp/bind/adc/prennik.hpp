// Prennik, one ADC board, as its two translation units share it: prennik.cpp binds the class, its
// acquisitions and its pool; prennik_tables.cpp writes the mixer and feedback tables and computes
// mixer tables.
#pragma once

#include "bind/common/arrays.hpp"
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "bind/shared/infrastructure/orrund.hpp"

#include <nanobind/nanobind.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace src::bind::adc::prennik {

using src::bind::infrastructure::DropOnFailure;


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

// math.ceil(value): a whole number of clock cycles or packets, never rounded down.
inline nb::object ceil_of(nb::handle value) { return module_attr("math", "ceil")(value); }

// The channel prefix holds channels 0 to 7: AssertionError naming the channel and the board.
inline void require_prefix_channel(nb::handle channel, const std::string& board) {
    if (channel < nb::int_(0) || channel >= nb::int_(8))
        raise_assertion("channel " + text_of(channel) + " is not a channel of board " + board + " (channels 0 to 7)");
}

// The 2-byte channel prefix [channel, 0] of an exact int, with the errors of int.to_bytes.
inline nb::bytes channel_prefix(nb::handle channel) {
    const auto number = exact_int_value(channel);
    if (number && *number < 0) raise(PyExc_OverflowError, "can't convert negative int to unsigned");
    if (!number || *number > 0xFF) raise(PyExc_OverflowError, "int too big to convert");
    const char prefix[k_pktnum_length] = {static_cast<char>(*number), 0};
    return nb::bytes(prefix, sizeof prefix);
}

// The board's lock, taken with the interpreter released: a worker that holds it may need the
// interpreter to build its packet, and the thread that holds the interpreter never waits on it. A
// thread that Python is closed to when it has the lock lets it go before it parks, so the exit's
// own closing of the board still finds the lock free.
class BoardLock {
public:
    explicit BoardLock(std::recursive_mutex& mutex) {
        ScriptWait unlocked;
        std::unique_lock<std::recursive_mutex> taken(mutex);
        if (python_closed_to_this_thread()) return;  // `taken` goes first, then the wait parks
        lock_ = std::move(taken);
    }

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// The arguments as the constructor converts them before anything else happens.
struct Settings {
    nb::object demod_freq, demod_phase, window_len, sampling_rate, period, windowsnumber;
};

Settings converted(nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len, nb::handle sampling_rate,
                   nb::handle period, nb::handle windowsnumber);

class Prennik : public Orrund {
public:
    Prennik(nb::handle host_in, Settings settings, nb::dict options);

    // The settings that follow the receiver.
    void finish(const Settings& settings);

    // Plain attributes a script may replace whenever its code runs: read into an owned local (.get())
    // before a call that can run script code.
    ScriptSlot marrik, mix_table_generator, readback_generator, kivel, tiberc, windowsnumber, channelnumber;
    ScriptSlot haldrun;  // "v9" boards only
    ScriptSlot sampling_rate, period, avg_mode_data, demo_mode_data, raw_mode_data, demod_freq, demod_phase,
        window_len, executor;

    template <class F>
    void for_each_object(F&& visit) {
        Orrund::for_each_object(visit);
        for (ScriptSlot* member : {&marrik, &mix_table_generator, &readback_generator, &kivel, &tiberc, &windowsnumber,
                                   &channelnumber, &haldrun, &sampling_rate, &period, &avg_mode_data, &demo_mode_data,
                                   &raw_mode_data, &demod_freq, &demod_phase, &window_len, &executor})
            visit(*member);
    }

    bool v5() const { return text_equals(version.get(), "v5"); }
    bool v9() const { return text_equals(version.get(), "v9"); }
    void info(const std::string& text) const { log("info", text); }

    // ---- readback, reset ---------------------------------------------------------------------------

    nb::object readback(nb::handle timeout, nb::handle readdata);
    void reset();

    // ---- raw and averaged acquisition --------------------------------------------------------------

    // The two sample modes: the Marrik fill of the register packet and the result batch.
    enum class SampleMode { raw, averaged };
    void acquisition_reg(SampleMode mode, nb::handle start_delay, nb::handle trig_count, nb::handle width,
                         nb::handle n, nb::handle channel);
    nb::object raw_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout);
    nb::object avg_mode_receive(nb::handle trig_count, nb::handle width, nb::handle n, nb::handle timeout);

    // ---- demodulation ------------------------------------------------------------------------------

    static std::int64_t wid_count(nb::handle dmo_settings);
    void demodulation_mode_reg(nb::handle start_delay, nb::handle m, nb::handle dmo_settings, nb::handle feedback,
                               nb::handle channel, nb::handle feedback_id, nb::handle test_feedback,
                               nb::handle test_cnt, nb::handle readout_delay);
    nb::object demodulation_mode_receive(nb::handle m, nb::handle wid, nb::handle freq_cnt, nb::handle channel_cnt,
                                         nb::handle timeout);

    // ---- mixer tables, feedback table --------------------------------------------------------------

    nb::list write_mixtable(nb::handle mix_table, nb::handle channel);
    void write_feedback(nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
                        nb::handle dis_value, nb::handle channel);

    // ---- the pool ----------------------------------------------------------------------------------

    // Submits self.<method>(*args, **kwargs) to the board's pool; the future is dropped. A failure
    // of the step is logged at error level on the board's logger, so it does not pass unseen.
    void submit(nb::handle self, const char* method, nb::tuple args, nb::dict kwargs);

    // The result batches of the acquisitions, as (packet type, packet count); the receive and the
    // reservation before the request ask for the same. `via_receiver`: "v9" averaged and
    // demodulated results come through the capturing receiver, not the board's transport.
    struct Batch {
        nb::object type, total;
        bool via_receiver = false;
    };
    Batch raw_batch(nb::handle width);
    Batch avg_batch(nb::handle width);
    Batch demod_batch(nb::handle m, nb::handle wid, nb::handle freq_cnt);
    // Before the request that starts an acquisition: stale result packets of its type are dropped.
    void expect_results(const Batch& batch);
    // The board's transport, held, when averaged results can be parsed as they are received (the
    // package's own UDP transport and parser, neither replaced); an empty object otherwise.
    nb::object in_place_transport(const Batch& batch);
    // avg_mode_receive through that transport: each result packet converted into the result as it
    // comes, with the parser's checks and cut.
    nb::object avg_mode_in_place(nb::handle link, const Batch& batch, nb::handle trig_count, nb::handle width,
                                 nb::handle n, nb::handle timeout);

private:
    std::recursive_mutex mutex_;

    // Closes the "v9" receiver again when a later step of the constructor fails; the construction's
    // own error is the one the caller needs to see.
    void close_receiver() noexcept;
    void start_receiver(const nb::dict& options);

    // The packet a fill built, taken out of its builder; a fill that fails part-way clears the
    // builder, so its fields never reach a later packet. The fill gets the builder held: the board's
    // attribute may be rebound by the script code the fill runs.
    template <class Fill>
    static nb::object take(const nb::object& builder, Fill&& fill) {
        DropOnFailure drop(builder);
        fill(builder);
        nb::object payload = builder.attr("getPayload")();
        drop.commit();
        return payload;
    }

    // One batch of `total` packets of `type` from `receiver` (the board transport when empty);
    // nothing is asked for when no packet is expected. The receiver comes held: it is the board's
    // attribute, and the look at `total` may run script code that rebinds it.
    nb::object receive(nb::object receiver, nb::handle type, nb::handle total, nb::handle timeout);

    // The raw or averaged parser over a batch: the board's sample rate cuts the result (its
    // default of 4 samples per ns would not match the packets counted at the board's rate), and
    // "v5" batches are put in the order of their sequence numbers first.
    nb::object parse_samples(const char* kind, nb::handle payloads, nb::handle trig_count, nb::handle width,
                             nb::handle n);
};

inline Prennik& board_of(nb::handle self) { return nb::cast<Prennik&>(self); }

// ---- the mixer-table computation (prennik_tables.cpp) -------------------------------------------

// The board's (I, Q) mixer table as two int64 arrays; a None argument takes the board's own value.
nb::tuple mixer_table(Prennik& board, nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len,
                      nb::handle sampling_rate);
// For each (I, Q) table a list holding one slot: the list of the pairs [I[k], Q[k]].
nb::list generate_mixtable(nb::handle tables);

// Remembers the module's own averaged-data parser (the class and its get_list, as bound), so that
// an acquisition can tell whether a script replaced it.
void remember_own_parser(nb::handle avg_data);

}  // namespace src::bind::adc::prennik
