// src.wave.plimsk: Plimsk, a waveform placed at an SRAM address range.
#include "bind/common/toolkit.hpp"
#include "bind/shared/wave/plimsk.hpp"

#include <nanobind/nanobind.h>

namespace src::bind::wave {

namespace {

// Exposes Plimsk, which ties a waveform to a range of SRAM addresses, to Python. The calculations
// sit in the class from the shared header; the code here adds the help texts, the constructor
// defaults and the attribute access. A script constructs a placement, asks it for bytes, sample
// count or description record, and may replace its fields at any time. The end address exists
// twice: as a field fixed at construction and as a method that works it out again.
constexpr const char* k_module_doc = R"doc(Plimsk, a waveform placed at an inclusive range of SRAM addresses.

One SRAM address holds ticksPerClock samples: the sample rate times the fabric clock period,
rounded (8 at 2e9 samples/s and 4 ns; 32 on RFSoC boards).)doc";

// The fields are plain writable slots. Assigning a new waver, cycle or addressStart later leaves
// addressEnd, name and cls as they were; getEndAddress follows the change.
constexpr const char* k_class_doc = R"doc(A waveform placed in the AWG's waveform memory (SRAM).

Attributes:
    addressStart: first SRAM address, in address units.
    waver: the placed waveform (shared with the caller).
    cycle: number of periods stored (int or float).
    name: the waveform's name, copied at construction.
    cls: the waveform's class name, copied at construction.
    ticksPerClock: samples per SRAM address.
    addressEnd: last SRAM address covered, inclusive, fixed at construction.

放置在sram地址区间上的波形)doc";

// The defaults give 2e9 * 4e-9 = 8 samples per address. A product of exactly 0.5 is refused too,
// because it rounds to 0.
constexpr const char* k_init_doc = R"doc(Places `cycle` periods of `waver` from SRAM address `addressStart` on.

Args:
    addressStart: first SRAM address, in address units (of ticksPerClock samples).
    waver: the waveform (a Waver).
    cycle: number of periods, an int or a float.
    samplerate: samples per second.
    clock: the fabric clock period in seconds.
Raises:
    ZeroDivisionError: samplerate * clock of 0.5 or less (no sample per address).
    AttributeError: a waveform whose class never ran the Waver constructor.
    TypeError: a waveform whose getTicks gives no number (the message names the waveform).)doc";

// With start 100, 8 samples per address and 20 samples, ceil(20 / 8) = 3 addresses are used and
// the end is 102. With no samples the result is 99.
constexpr const char* k_end_doc = R"doc(The last SRAM address covered, from the waveform's sample count now.

addressStart + ceil(getTicks() / ticksPerClock) - 1: an empty waveform ends one address
before it starts.

Returns:
    int: the address, in address units.
Raises:
    TypeError: the waveform's getTicks gives no number (the message names the waveform).)doc";

// The length counts bytes, not samples: at two bytes per sample, 20 samples give 40.
constexpr const char* k_content_doc = R"doc(The SRAM bytes of the placed periods and their length.

Returns:
    tuple[bytes, int]: waver.getContent(cycle) (16-bit little-endian DAC codes) and its length
    in bytes.
Raises:
    TypeError: the waveform gives its samples as anything but contiguous bytes (bytes,
        bytearray, memoryview); the message names the waveform.)doc";

constexpr const char* k_ticks_doc = R"doc(The number of samples stored: waver.getTicks(cycle).

Returns:
    int: the sample count.)doc";

// The kinds are told apart by testing in a fixed order, so the keys after "cycle" depend on which
// test matches first.
constexpr const char* k_info_doc = R"doc(The description record of the placement, as the SRAM description file stores it.

Keys "class", "name", "addressStart", "addressEnd", "cycle", then by kind: a Lorrim adds
"datafile"; a Fandrow "freq", "samplerate", "amplitude", "phase", "bias"; a Sevrin
"amplitude", "phase", "offset" and "data" (its values as a list).

Returns:
    dict: the record, a new dict.
Raises:
    NotImplementedError: a waveform of another kind ("无法解析的实例类型,<cls>").)doc";

}  // namespace

// The waveform modules are imported before the class is bound, so the kinds that getInfo tells
// apart are loaded by the time a script can make a placement.
SRC_MODULE(plimsk, m) {
    m.doc() = k_module_doc;
    // The waveform kinds a description record tells apart, in the order they are tested.
    for (const char* module : {"src.wave.waver", "src.wave.fandrow", "src.wave.lorrim", "src.wave.sevrin"})
        nb::module_::import_(module);

    // The fields hold Python objects and dynamic_attr lets scripts add more, so a waveform can end
    // up referring back to its placement. The collector slots are there so that such a cycle can
    // be freed.
    nb::class_<Plimsk>(m, "Plimsk", nb::dynamic_attr(), nb::type_slots(gc_slots<Plimsk>()),
                       k_class_doc)
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(), nb::arg("addressStart").none(),
             nb::arg("waver").none(), nb::arg("cycle").none() = 1, nb::arg("samplerate").none() = 2e9,
             nb::arg("clock").none() = 4e-9,
             nb::sig("def __init__(self, addressStart: int, waver: src.wave.waver.Waver, cycle: float = 1, "
                     "samplerate: float = 2000000000.0, clock: float = 4e-09) -> None"),
             k_init_doc)
        .def("getEndAddress", &Plimsk::getEndAddress, nb::sig("def getEndAddress(self) -> int"), k_end_doc)
        .def("getContent", &Plimsk::getContent, nb::sig("def getContent(self) -> tuple[bytes, int]"), k_content_doc)
        .def("getTicks", &Plimsk::getTicks, nb::sig("def getTicks(self) -> int"), k_ticks_doc)
        .def("getInfo", &Plimsk::getInfo, nb::sig("def getInfo(self) -> dict"), k_info_doc)
        .def_rw("addressStart", &Plimsk::addressStart, any_value(), "First SRAM address, in address units.")
        .def_rw("waver", &Plimsk::waver, any_value(), "The placed waveform (shared, not copied).")
        .def_rw("cycle", &Plimsk::cycle, any_value(), "Number of periods stored (int or float).")
        .def_rw("name", &Plimsk::name, any_value(), "The waveform's name, copied at construction.")
        .def_rw("cls", &Plimsk::cls, any_value(), "The waveform's class name, copied at construction.")
        .def_rw("ticksPerClock", &Plimsk::ticksPerClock, any_value(), "Samples per SRAM address.")
        .def_rw("addressEnd", &Plimsk::addressEnd, any_value(),
                "Last SRAM address covered, inclusive, computed at construction.");
}

}  // namespace src::bind::wave
