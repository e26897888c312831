// src.awg.dds: the DDS table command builder (962 bytes, up to 120 entries).
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"
#include "core/awg/dds_table.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::awg {

namespace {

namespace nb = nanobind;
namespace dt = src::awg::dds_table;
using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// Turns a channel number and parallel lists of frequencies, phases and jump-table entries into one
// fixed-length little-endian command. set_channel and set_params write different parts of the
// payload held by the Generator base, so either may be called first. For each record set_params
// checks the entry and phase, gets the frequency as an integer from frequency_word, and then
// stores all three fields. The sample rate is the only state added to the base; it is read afresh
// for each scaled record, so replacing it affects later conversions but not words already stored.
class Dds : public Generator {
public:
    // The sample rate is neither checked nor converted here, so an unsuitable value such as 0
    // shows up only when a scaled frequency is divided by it. Borrowing takes a new reference,
    // which keeps the object alive independently of the caller.
    Dds(nb::handle srate_in, nb::handle options)
        : Generator(nb::int_(dt::k_command_length), options), srate(nb::borrow(srate_in)) {}

    // A plain attribute a script may replace whenever its code runs (a frequency's __truediv__).
    ScriptSlot srate;

    // The cyclic collector sees the sample rate as well as the base builder's objects.
    template <class F>
    void for_each_object(F&& visit) {
        // A template can't be virtual, so this one hides the base version and has to call it
        // explicitly. Without the second visit, a reference cycle running through the sample rate
        // would be invisible to the collector.
        Generator::for_each_object(visit);
        visit(srate);
    }

    // No range test is made here; put applies the two-byte limits and its default byte order is
    // little-endian.
    void set_channel(nb::handle channel) { put(dt::k_channel, Width::double_bytes, channel); }

    // Records beyond the new count are not cleared: a short list written over a longer one leaves
    // the old tail in place until the payload is cleared.
    void set_params(nb::handle entry_list, nb::handle dds_list, nb::handle dds_phases, nb::handle rfsoc) {
        // An entry refused part-way leaves the table as it was before the call.
        PayloadGuard guard(*this);
        const std::int64_t count = static_cast<std::int64_t>(nb::len(dds_list));
        // The truth test runs once, so all records of a call use the same unit. With an empty
        // dds_list it is skipped, and an rfsoc object whose truth value raises does no harm.
        const bool scaled = count > 0 && truth(rfsoc);
        for (std::int64_t i = 0; i < count; ++i) {
            const nb::int_ index(i);
            // Held as an owned reference, because converting the frequency can run script code
            // that changes entry_list before the entry is stored.
            nb::object entry = entry_list[index];
            assert_exact_int(entry, "entry序号仅限使用整型");
            // The result is a Python int of any size; whether it fits 32 bits is decided later by
            // put. As this runs before the phase lookup, a bad frequency is reported ahead of a
            // bad phase in the same record.
            nb::object word = frequency_word(dds_list[index], scaled);
            nb::object phase = dds_phases[index];
            assert_exact_int(phase, "phase仅限使用整型");
            const auto degrees = exact_int_value(phase);
            // The empty case is tested first, so the value is dereferenced only when present, and
            // it gets the same range error as -1 or 361.
            if (!degrees || *degrees < 0 || *degrees > dt::k_max_phase_degrees)
                raise_value_error(dt::k_phase_range_message);

            // With the layout in the class doc, record 2 adds 16: its phase is at bytes 18-20, its
            // frequency at 21-24 and its entry at 25. Record 119 adds 952 and ends at byte 961,
            // the last of the command.
            const std::int64_t base = dt::k_entry_stride * i;
            put(dt::k_dds + base, Width::word, word);
            // A phase of 90 degrees is a quarter turn, 0.25 * 2^24 = 4194304 or 0x400000, stored
            // as 00 00 40.
            put(dt::k_phase + base, Width::three_bytes, dt::phase_word(*degrees));
            // The entry's 0-255 range is tested only by this put, after the record's other two
            // fields have been written, so undoing a refused entry depends on the guard.
            put(dt::k_entry + base, Width::field, entry);
        }
        // Must stay after the loop: committing earlier would make a partly filled table permanent
        // when a later record is refused.
        guard.commit();
    }

private:
    // RFSoC boards take the frequency as a fraction of the sample rate in units of 2^-24; the
    // others take it in its own unit. Either way truncated to an integer by the host's int().
    nb::object frequency_word(nb::handle frequency, bool scaled) const {
        // Truncation is towards zero, so 2.7 becomes 2 and -2.7 becomes -2.
        if (!scaled) return nb::int_(frequency);
        // For 1.52e9 at a sample rate of 6.08e9 the quotient is 0.25 and the word 4194304. With
        // Python floats only the division rounds, since scaling by a power of two is exact here.
        return nb::int_(frequency / srate.get() * nb::int_(1 << 24));
    }
};

constexpr const char* k_module_doc = R"doc(The AWG's DDS table command: the frequency and start phase of a channel's DDS for each of up
to 120 jump-table entries.

The byte offsets of the command's fields are module constants: CHANNEL, PHASE, DDS and ENTRY
(table record i at the offset plus 8 * i).)doc";

constexpr const char* k_class_doc =
    "DDS table command builder (962 bytes).\n\n"
    "Layout, little-endian: bytes 0-1 the channel; then 120 records of 8 bytes: a 3-byte phase word\n"
    "(fraction of a turn in units of 2**-24), a 4-byte frequency word, a 1-byte jump-table entry\n"
    "index. Records not filled stay zero. Fill with set_channel and set_params, then take the\n"
    "command with getPayload (which clears the builder). The board holds one as `Tessik.dds`.";

constexpr const char* k_init_doc =
    "Makes an empty DDS table.\n\n"
    "Args:\n"
    "    srate: the board's sample rate in samples per second (e.g. 6.08e9), kept as given; only\n"
    "        the RFSoC frequency words use it.\n"
    "    **kwargs: the builder's options: `logger` to use the board's logger, else the options of\n"
    "        the logger factory.";

constexpr const char* k_set_channel_doc =
    "Writes the channel field (bytes 0-1, little-endian).\n\n"
    "Args:\n"
    "    channel: DAC channel number from 0 (the field holds 0-65535; -32768 to -1 are written as\n"
    "        two's complement), or 2 bytes, or hex text of 2 bytes.\n"
    "Raises:\n"
    "    ValueError: the value does not fit 2 bytes.\n"
    "    TypeError: a value of another kind.";

constexpr const char* k_set_params_doc =
    "Fills table records 0 to len(dds_list) - 1, one per DDS setting.\n\n"
    "Record i takes entry_list[i], dds_list[i] and dds_phases[i]; surplus items of entry_list and\n"
    "dds_phases are ignored. A record that is refused leaves the table as it was before the call.\n\n"
    "Args:\n"
    "    entry_list: jump-table entry indexes, exact ints 0-255.\n"
    "    dds_list: DDS frequencies in Hz. With rfsoc true the word is int(f / srate * 2**24) (the\n"
    "        frequency as a fraction of the sample rate in units of 2**-24); otherwise int(f).\n"
    "        The word must fit 32 bits (negative words as two's complement).\n"
    "    dds_phases: start phases in whole degrees, exact ints 0-360 (written as\n"
    "        int(phase / 360 * 2**24) in 24 bits: 360, a full turn, is written as 0).\n"
    "    rfsoc: true for RFSoC (\"v5\") boards, taken by truth value.\n"
    "Raises:\n"
    "    AssertionError: an entry index or phase that is not an exact int (carrying a TypeError\n"
    "        \"entry序号仅限使用整型\" / \"phase仅限使用整型\"); an entry index outside 0-255; a 121st\n"
    "        record (\"字段超出范围\").\n"
    "    ValueError: a phase outside 0-360 (\"相位设置错误，值需为0-360的整型\"), a word that does not\n"
    "        fit its field, a frequency that is no number.\n"
    "    IndexError: entry_list or dds_phases shorter than dds_list.\n"
    "    ZeroDivisionError: srate 0 with rfsoc true.";

}  // namespace

SRC_MODULE(dds, m) {
    m.doc() = k_module_doc;
    // PHASE, DDS and ENTRY are the offsets for record 0.
    add_constants(m, {{"CHANNEL", dt::k_channel}, {"PHASE", dt::k_phase}, {"DDS", dt::k_dds}, {"ENTRY", dt::k_entry}});
    // The class is bound with its own __init__ because the constructor takes a sample rate besides
    // the options.
    infrastructure::builder_class<Dds>(m, "Dds", k_class_doc)
        .def(
            "__init__",
            [](nb::pointer_and_handle<Dds> self, nb::handle srate, nb::kwargs options) {
                // At this point self is allocated storage without a constructed Dds in it, so the
                // object has to be built in place before any other method can use it.
                infrastructure::construct_builder(self, srate, options);
            },
            nb::arg("srate").none(), nb::arg("kwargs"), nb::sig("def __init__(self, srate: float, **kwargs) -> None"),
            k_init_doc)
        .def_rw("srate", &Dds::srate, any_value(), "The sample rate in samples per second, as the constructor got it.")
        .def("set_channel", &Dds::set_channel, nb::arg("channel").none(),
             nb::sig("def set_channel(self, channel: int | bytes | str) -> None"), k_set_channel_doc)
        .def("set_params", &Dds::set_params, nb::arg("entry_list").none(), nb::arg("dds_list").none(),
             nb::arg("dds_phases").none(), nb::arg("rfsoc").none(),
             nb::sig("def set_params(self, entry_list: collections.abc.Sequence[int], "
                     "dds_list: collections.abc.Sequence[float], dds_phases: collections.abc.Sequence[int], "
                     "rfsoc: bool) -> None"),
             k_set_params_doc);
}

}  // namespace src::bind::awg
