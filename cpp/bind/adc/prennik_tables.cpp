// src.adc.prennik: the mixer and feedback tables the board writes, and the mixer-table computation
// (core/adc/mixer, run with the interpreter unlocked).
#include "bind/adc/prennik.hpp"
#include "bind/shared/adc/sample_count.hpp"
#include "core/adc/mixer.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace src::bind::adc::prennik {
namespace {

// The values of one frequency slot as signed bytes in row-major order; ValueError, before anything
// is sent, for a value outside -128..127 (it would wrap on the wire).
std::string slot_content(nb::handle slot) {
    nb::object numpy = nb::module_::import_("numpy");
    // Any array-like slot is accepted, and the contiguous float64 form lets the checks below walk
    // it through one plain pointer. A slot of [I, Q] pairs flattens to I0, Q0, I1, Q1 and so on.
    nb::object values = numpy.attr("ascontiguousarray")(slot, nb::arg("dtype") = numpy.attr("float64"));
    auto array = nb::cast<nb::ndarray<const double, nb::c_contig>>(values);
    const std::size_t count = array.size();
    const std::size_t outside = src::adc::first_value_outside_byte(array.data(), count);
    // The largest size_t is the "none found" result, so any other value is the index of the first
    // offending entry.
    if (outside != static_cast<std::size_t>(-1))
        raise_value_error("mixer table value " + text_of(nb::float_(array.data()[outside])) +
                          " lies outside -128..127");
    return src::adc::slot_bytes(array.data(), count, static_cast<std::size_t>(k_slot_packets * k_slot_chunk));
}

// Creates and fills a numpy array, so the caller must hold the interpreter.
nb::object int_array(const std::vector<std::int64_t>& values) {
    nb::object numpy = nb::module_::import_("numpy");
    nb::object array = numpy.attr("empty")(values.size(), nb::arg("dtype") = numpy.attr("int64"));
    std::copy(values.begin(), values.end(), values_to_fill<std::int64_t>(array, values.size()));
    return array;
}

}  // namespace

// Sends 24 numbered packets per slot and returns them in sending order. An empty table sends
// nothing and returns an empty list.
nb::list Prennik::write_mixtable(nb::handle mix_table, nb::handle channel) {
    require_exact_int(channel, "channel");
    // A negative channel would land in the channel bits of another channel.
    if (channel < nb::int_(0)) raise_value_error("channel must not be negative, got " + text_of(channel));
    // Every slot is converted (and its values checked) before the first packet leaves.
    std::vector<std::string> contents;
    for (nb::handle slot : mix_table) contents.push_back(slot_content(slot));

    // Only "v5" packet numbers carry the channel: channel 2 contributes 2 << 13 = 16384. On other
    // versions the channel is checked but does not change the number.
    nb::object channel_term = v5() ? nb::borrow(channel) << nb::int_(k_channel_mixtable) : nb::int_(0);
    nb::object packet_number_at = module_attr(k_module, "PKT_NUM");
    nb::list sent;
    for (std::size_t slot = 0; slot < contents.size(); ++slot) {
        const std::string& content = contents[slot];
        for (std::int64_t j = 0; j < k_slot_packets; ++j) {
            // Each slot owns a block of 32 numbers and uses the first 24. Slot 1, packet 3 is 32 +
            // 3 = 35, or 16384 + 35 = 16419 for channel 2 on "v5".
            nb::object number = channel_term + nb::int_(static_cast<std::int64_t>(slot << 5) + j);
            // Both bounds are clamped to the content, so a short one gives short or empty chunks
            // instead of reading past its end: 1500 bytes would split into 1024, 476 and then
            // empty chunks.
            const std::size_t begin = std::min(content.size(), static_cast<std::size_t>(j * k_slot_chunk));
            const std::size_t end = std::min(content.size(), begin + static_cast<std::size_t>(k_slot_chunk));
            nb::bytes chunk(content.data() + begin, end - begin);
            // Held from filling the shared builder to sending, so no other holder of the lock can
            // mix its fields in. It is released after each packet, so other board traffic may come
            // between two packets.
            BoardLock lock(mutex_);
            nb::object packet = take(mix_table_generator.get(), [&](const nb::object& builder) {
                builder.attr("setDoubleBytes")(packet_number_at, number, "big");
                builder.attr("set_payload")(chunk);
            });
            blindsend(packet);
            sent.append(packet);
        }
    }
    return sent;
}

// Sends the five tables as one packet behind the channel prefix. The length limits are checked
// before the lock is taken or the builder touched.
void Prennik::write_feedback(nb::handle center_i, nb::handle center_q, nb::handle cos, nb::handle sin,
                             nb::handle dis_value, nb::handle channel) {
    const std::pair<const char*, nb::handle> tables[] = {
        {"center_i", center_i}, {"center_q", center_q}, {"cos", cos}, {"sin", sin}, {"dis_value", dis_value}};
    for (const auto& [name, table] : tables)
        if (nb::len(table) > static_cast<std::size_t>(k_feedback_records))
            raise_value_error(std::string(name) + " 数量需要<=20");
    {
        BoardLock lock(mutex_);
        nb::object table = take(tiberc.get(), [&](const nb::object& builder) {
            builder.attr("set_feedback")(center_i, center_q, cos, sin, dis_value);
        });
        // The range check precedes the send, so a bad channel raises with nothing sent. Channel 3
        // becomes 3 << 8 = 0x0300, the bytes 03 00.
        require_prefix_channel(channel, host_text());
        nb::object shifted = nb::borrow(channel) << nb::int_(k_channel);
        nb::object prefix = shifted.attr("to_bytes")(k_pktnum_length, "big");
        blindsend(prefix + table);
    }
    // Logged after the lock's scope has ended, so a slow log handler does not hold up the board.
    info("Send feedback option to " + host_text());
}

// ---- the mixer-table computation -----------------------------------------------------------------


nb::tuple mixer_table(Prennik& board, nb::handle demod_freq, nb::handle demod_phase, nb::handle window_len,
                      nb::handle sampling_rate) {
    // The board's value is read when it is needed, held: the conversion before it may rebind it.
    const auto or_board = [](nb::handle given, const ScriptSlot& own) {
        return given.is_none() ? own.get() : nb::borrow(given);
    };
    // All four settings become plain doubles here, while script code may still run; the unlocked
    // computation then needs no Python object.
    const double frequency = float_value(or_board(demod_freq, board.demod_freq));
    const double phase = float_value(or_board(demod_phase, board.demod_phase));
    const double length = float_value(or_board(window_len, board.window_len));
    const double rate = float_value(or_board(sampling_rate, board.sampling_rate));
    if (rate == 0.0) raise(PyExc_ZeroDivisionError, "float division by zero");
    const double points = src::adc::mixer_points(length, rate);
    // Written as a negation so that NaN is refused too, along with zero and negative counts.
    if (!(points >= 1.0))
        raise_value_error("a mixer table of " + text_of(nb::float_(length)) + " ns at " + text_of(nb::float_(rate)) +
                          " GS/s holds no point");
    // Must precede the casts to size_t, which are undefined for an infinite or oversized double.
    // At the limit, the two int64 arrays would already take 16 GB.
    if (points > 1e9) raise(PyExc_MemoryError, "a mixer table of " + text_of(nb::float_(points)) + " points");
    if (!src::adc::mixer_angles_finite(frequency, phase, rate, static_cast<std::size_t>(points)))
        raise_value_error("a mixer table needs a finite frequency and phase, got " + text_of(nb::float_(frequency)) +
                          " GHz and " + text_of(nb::float_(phase)) + " rad");
    src::adc::MixerTable table;
    {
        // The inner scope takes the interpreter back before int_array creates Python objects; the
        // table is declared outside it to survive.
        src::bind::ScriptWait unlocked;
        table = src::adc::mixer_table(frequency, phase, rate, static_cast<std::size_t>(points));
    }
    return nb::make_tuple(int_array(table.i), int_array(table.q));
}

// The tables [[[1, 2], [3, 4]]] give [[[[1, 3], [2, 4]]]]. Each element of the result is a
// one-slot table of the shape write_mixtable iterates over.
nb::list generate_mixtable(nb::handle tables) {
    if (!type_of(tables).is(builtin_attr("list"))) raise_argument_type("_mt_list", "list", tables);
    nb::list out;
    for (nb::handle table : list_snapshot(tables)) {
        const std::vector<nb::object> pair = unpack(table, 2);
        const FastSequence in_phase(pair[0], "the I table must be a sequence");
        const std::size_t points = in_phase.size();
        const FastSequence quadrature(pair[1], "the Q table must be a sequence");
        if (quadrature.size() < points)
            throw nb::index_error(("the Q table holds " + std::to_string(quadrature.size()) + " points, fewer than the " +
                                   std::to_string(points) + " of the I table")
                                      .c_str());
        nb::list slot;
        for (std::size_t k = 0; k < points; ++k) {
            nb::list point;
            point.append(in_phase[k]);
            point.append(quadrature[k]);
            slot.append(point);
        }
        nb::list element;
        element.append(slot);
        out.append(element);
    }
    return out;
}

}  // namespace src::bind::adc::prennik
