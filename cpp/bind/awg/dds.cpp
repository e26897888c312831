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

// An integer check that fails like `assert isinstance(v, int), TypeError(message)`.
void require_int_entry(nb::handle value, const char* message) {
    if (!is_exact_int(value)) raise_type_assertion(message);
}

class Dds : public Generator {
public:
    Dds(nb::handle srate_in, nb::handle options)
        : Generator(nb::int_(dt::k_command_length), options), srate(nb::borrow(srate_in)) {}

    nb::object srate;

    // The cyclic collector sees the sample rate as well as the base builder's objects.
    template <class F>
    void for_each_object(F&& visit) {
        Generator::for_each_object(visit);
        visit(srate);
    }

    void set_channel(nb::handle channel) { put(dt::k_channel, Width::double_bytes, channel); }

    void set_params(nb::handle entry_list, nb::handle dds_list, nb::handle dds_phases, nb::handle rfsoc) {
        // An entry refused part-way leaves the table as it was before the call.
        PayloadGuard guard(*this);
        const std::int64_t count = static_cast<std::int64_t>(nb::len(dds_list));
        const bool scaled = count > 0 && truth(rfsoc);
        for (std::int64_t i = 0; i < count; ++i) {
            const nb::int_ index(i);
            nb::object entry = entry_list[index];
            require_int_entry(entry, "entry序号仅限使用整型");
            nb::object word = frequency_word(dds_list[index], scaled);
            nb::object phase = dds_phases[index];
            require_int_entry(phase, "phase仅限使用整型");
            const auto degrees = exact_int_value(phase);
            if (!degrees || *degrees < 0 || *degrees > dt::k_max_phase_degrees)
                raise_value_error(dt::k_phase_range_message);

            const std::int64_t base = dt::k_entry_stride * i;
            put(dt::k_dds + base, Width::word, word);
            put(dt::k_phase + base, Width::three_bytes, dt::phase_word(*degrees));
            put(dt::k_entry + base, Width::field, entry);
        }
        guard.commit();
    }

private:
    // RFSoC boards take the frequency as a fraction of the sample rate in units of 2^-24; the
    // others take it in its own unit. Either way truncated to an integer by the host's int().
    nb::object frequency_word(nb::handle frequency, bool scaled) const {
        if (!scaled) return checked(PyNumber_Long(frequency.ptr()));
        nb::object units = frequency / srate * nb::int_(1 << 24);
        return checked(PyNumber_Long(units.ptr()));
    }
};

}  // namespace

SRC_MODULE(dds, m) {
    add_constants(m, {{"CHANNEL", dt::k_channel}, {"PHASE", dt::k_phase}, {"DDS", dt::k_dds}, {"ENTRY", dt::k_entry}});
    infrastructure::builder_class<Dds>(m, "Dds", "DDS table command (962 bytes): channel, then 120 phase/frequency/entry slots.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<Dds> self, nb::handle srate, nb::kwargs options) {
                infrastructure::construct_builder(self, srate, options);
            },
            nb::arg("srate").none(), nb::arg("kwargs"))
        .def_rw("srate", &Dds::srate, any_value())
        .def("set_channel", &Dds::set_channel, nb::arg("channel").none())
        .def("set_params", &Dds::set_params, nb::arg("entry_list").none(), nb::arg("dds_list").none(),
             nb::arg("dds_phases").none(), nb::arg("rfsoc").none());
}

}  // namespace src::bind::awg
