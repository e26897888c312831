// src.adc.kivel: the demodulation window table, 8-byte records of (delay, length) in clock cycles.
#include "bind/common/toolkit.hpp"
#include "bind/shared/infrastructure/builder.hpp"

#include <nanobind/nanobind.h>

#include <vector>

namespace src::bind::adc {

namespace {

using infrastructure::Generator;
using infrastructure::PayloadGuard;
using infrastructure::Width;

// The delay's word fills bytes 0-3 of a record and the length's two bytes fill 4-5, so bytes 6-7
// are not written here. The stride also sets how many records fit: 800 / 8 = 100, the default of
// max_windows.
constexpr std::int64_t k_dmo_window_setting_len = 8, k_dmo_rlength_base = 4, k_dmo_rdelay_base = 0;

// ceil(ns / period) with the host's arithmetic: a window is never shortened or moved earlier.
nb::object cycles(nb::handle ceil, nb::handle ns, nb::handle period) { return ceil(ns / period); }

// Adds no state of its own: the payload belongs to the Generator base, and this class works out
// offsets and converts times. Each call starts again at record 0, so a later call with fewer
// windows writes nothing over the remaining records.
class Kivel : public Generator {
public:
    Kivel(nb::handle pkt_len, nb::handle options) : Generator(pkt_len, options) {}

    // With period 4, the pair (101, 1000) as record 0 gives ceil(25.25) = 26 and ceil(250.0) =
    // 250, stored as 00 00 00 1A in bytes 0-3 and 00 FA in bytes 4-5.
    void set_dmo_settings(nb::handle settings, nb::handle period, nb::handle max_windows) {
        PayloadGuard guard(*this);
        nb::object ceil = module_attr("math", "ceil");
        nb::iterator windows = nb::iter(settings);
        // The limit is compared as a Python object, so a max_windows of zero or less ends the loop
        // before the first record.
        for (std::int64_t k = 0;; ++k) {
            // Settings past the limit are neither read nor checked.
            if (nb::int_(k) >= max_windows) break;
            // Fetched after the limit test, so a generator passed as settings is not advanced
            // beyond the last record written. When it runs out early, the later records are left
            // untouched.
            nb::object window = next_item(windows);
            if (!window.is_valid()) break;
            // A window setting is a (delay, length) pair or it is malformed: ValueError either way.
            const std::vector<nb::object> pair = unpack(window, 2, PyExc_ValueError);
            // Record 3 starts at byte 24: delay in 24-27, length in 28-29.
            const std::int64_t record = k * k_dmo_window_setting_len;
            // The delay is stored before the length is even divided, so a length that fails leaves
            // this record with its delay written.
            put(record + k_dmo_rdelay_base, Width::word, cycles(ceil, pair[0], period), false);
            put(record + k_dmo_rlength_base, Width::double_bytes, cycles(ceil, pair[1], period), false);
        }
        // Reached only when every window was converted and stored; an exception on the way leaves
        // the method without the commit.
        guard.commit();
    }
};

}  // namespace

constexpr const char* k_module_doc = R"doc(The ADC board's demodulation window table.

Kivel builds the 800-byte table that tells the board where its readout windows lie: one 8-byte
record per window, record k at byte 8k (DMO_WINDOW_SETTING_LEN 8): the delay count, 32-bit
big-endian, at +0 (DMO_RDELAY_BASE), the length count, 16-bit big-endian, at +4
(DMO_RLENGTH_BASE), 2 reserved zero bytes. Counts are clock cycles of the board. The table
holds no window count; the register packet carries it.)doc";

SRC_MODULE(kivel, m) {
    m.doc() = k_module_doc;
    // Scripts get the very constants the offsets above are computed from, so both change together.
    add_constants(m, {{"DMO_WINDOW_SETTING_LEN", k_dmo_window_setting_len},
                      {"DMO_RLENGTH_BASE", k_dmo_rlength_base},
                      {"DMO_RDELAY_BASE", k_dmo_rdelay_base}});
    infrastructure::builder_class<Kivel>(m, "Kivel", R"doc(Builder of the demodulation window table.

set_dmo_settings writes the records into the zero payload; the caller takes the table with
getPayload(), which clears the payload again.)doc")
        .def(
            "__init__",
            [](nb::pointer_and_handle<Kivel> self, nb::handle pkt_len, nb::kwargs options) {
                infrastructure::construct_builder(self, pkt_len, options);
            },
            nb::arg("pkt_len").none() = nb::int_(800), nb::arg("kwargs"),
            nb::sig("def __init__(self, pkt_len: int = 800, **kwargs) -> None"),
            R"doc(A table of pkt_len zero bytes.

Args:
    pkt_len: table length, bytes (800 holds 100 records).
    **kwargs: builder options, handed to Generator; `logger` becomes the builder's logger.)doc")
        .def("set_dmo_settings", &Kivel::set_dmo_settings, nb::arg("dmo_settings").none(),
             nb::arg("period").none() = nb::int_(4), nb::arg("max_windows").none() = nb::int_(100),
             nb::sig("def set_dmo_settings(self, dmo_settings: collections.abc.Iterable[tuple[float, float]], "
                     "period: float = 4, max_windows: int = 100) -> None"),
             R"doc(Writes one record per window, in the order given.

Record k holds ceil(delay / period) at byte 8k and ceil(length / period) at byte 8k + 4, so a
window is never shortened or moved earlier. Settings from number max_windows on are neither read
nor checked. Records written before a failure stay until the next getPayload().

Args:
    dmo_settings: (delay, length) pairs, ns.
    period: the board's clock period, ns, not 0.
    max_windows: most records written.
Raises:
    ValueError: a setting that is not a pair; a delay count outside -2147483648 to 4294967295
        ("值超出范围") or a length count outside -32768 to 65535 ("值超出范围(0~65535)").
    TypeError: a delay or length that does not divide by period.
    ZeroDivisionError: period is 0.
    AssertionError: a record past the end of the table: "字段超出范围".)doc");
}

}  // namespace src::bind::adc
