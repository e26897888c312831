#include "bind/shared/wave/sevrin.hpp"
#include "bind/common/toolkit.hpp"


#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <limits>
#include <memory>

namespace src::bind::wave {

namespace {

nb::object numpy() { return nb::module_::import_("numpy"); }

// The bytes of a bytes object this code has just made and not yet handed out.
std::uint8_t* writable(nb::bytes& fresh) { return reinterpret_cast<std::uint8_t*>(const_cast<char*>(fresh.c_str())); }

std::int64_t int64_of(nb::handle h) {
    const auto v = index_value(h);
    if (!v) raise(PyExc_OverflowError, "sample count too large");
    return *v;
}

// The wave as contiguous float64 values: the array itself when it already is one, else one copy.
// The wave comes held: its length and its conversion run the script's code, which may rebind it.
void load_values(nb::object wave, SampleJob& job) {
    SampleValues& view = *job.wave_view;
    if (!nb::try_cast(wave, view, false)) {
        (void)nb::len(wave);  // a single number, None: TypeError
        nb::object converted = numpy().attr("ascontiguousarray")(wave, nb::arg("dtype") = numpy().attr("float64"));
        if (nb::cast<int>(converted.attr("ndim")) != 1) raise_value_error("Sevrin的波形数组必须是一维数组");
        view = nb::cast<SampleValues>(converted, false);
    }
    job.wave = view.data();
    job.len = view.shape(0);
}

bool integer_marker(const MarkerValues& a) {
    const auto code = static_cast<nb::dlpack::dtype_code>(a.dtype().code);
    const int bytes = a.dtype().bits / 8;
    const bool kind = code == nb::dlpack::dtype_code::Int || code == nb::dlpack::dtype_code::UInt ||
                      code == nb::dlpack::dtype_code::Bool;
    return kind && (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) && a.dtype().lanes == 1;
}

// The marker as a contiguous integer array; TypeError for anything without a length or with
// values that are not integers or booleans. Held as the wave is.
void load_marker(nb::object marker, SampleJob& job) {
    (void)nb::len(marker);  // TypeError for a marker without a length
    MarkerValues& view = *job.marker_view;
    if (!nb::try_cast(marker, view, false) || !integer_marker(view)) {
        nb::object converted = numpy().attr("ascontiguousarray")(marker);
        if (nb::cast<int>(converted.attr("ndim")) != 1) raise_value_error("marker必须是一维数组");
        nb::object dtype = converted.attr("dtype");
        // Integers in either byte order are integers: a copy in the machine's order is read.
        if (contains(nb::str("biu"), dtype.attr("kind")))
            converted = converted.attr("astype")(dtype.attr("newbyteorder")("="), nb::arg("copy") = false);
        if (!nb::try_cast(converted, view, false) || !integer_marker(view))
            raise_type_error(("marker的值必须是整数或布尔值, 而不是" + nb::cast<std::string>(nb::str(dtype))).c_str());
    }
    job.marker.data = view.data();
    job.marker.length = view.shape(0);
    job.marker.width = static_cast<int>(view.dtype().bits / 8);
}

// The sample count a getTicks override gave, clamped to int64 as a slice bound is; TypeError naming
// the waveform for anything that is no integer.
std::int64_t ticks_of(nb::handle ticks, const Sevrin& waver) {
    if (!is_index(ticks))
        raise_type_error("getTicks() of " + waveform_label(nb::find(&waver)) + " must return an int, not " +
                         class_name(ticks));
    return saturated_index(ticks);
}

// Number of copies of the wave for `cycle` periods: the whole part plus one for a fraction.
std::int64_t copies_of(nb::handle cycle) {
    const nb::int_ one(1);
    nb::object whole = cycle.floor_div(one);
    nb::object fraction = cycle % one;
    std::int64_t copies = int64_of(nb::int_(whole));
    return copies + (truth(fraction) ? 1 : 0);
}

}  // namespace

void Waver::init_waver(nb::handle self, nb::handle name_value) {
    cls = type_of(self).attr("__name__");
    name = nb::borrow(name_value);
}

bool overrides_method(nb::handle self, nb::handle base_type, const char* method) {
    if (!self.is_valid() || !base_type.is_valid()) return false;
    nb::handle type = type_of(self);
    if (type.is(base_type)) return false;
    return !nb::getattr(type, method).is(nb::getattr(base_type, method));
}

std::string waveform_label(nb::handle waver) {
    if (!waver.is_valid()) return "a waveform";
    nb::object cls = nb::getattr(waver, "cls", nb::none());
    const std::string kind = nb::isinstance<nb::str>(cls) ? text_of(cls) : class_name(waver);
    return "waveform '" + text_of(nb::getattr(waver, "name", nb::none())) + "' (" + kind + ")";
}

nb::handle waver_type() { return nb::type<Waver>(); }
nb::handle sevrin_type() { return nb::type<Sevrin>(); }

void SampleJob::render(std::uint8_t* out) const {
    src::bind::ScriptWait unlocked;
    src::wave::render_samples(wave, len, count, params, marker, out);
}

void Sevrin::assign(nb::handle self, nb::handle wave_value, nb::handle name_value, nb::handle amplitude_value,
                    nb::handle offset_value, nb::handle phase_value, nb::handle marker_value,
                    nb::handle rfsoc_value) {
    init_waver(self, name_value);
    wave = nb::borrow(wave_value);
    amplitude = nb::borrow(amplitude_value);
    offset = nb::borrow(offset_value);
    phase = nb::borrow(phase_value);
    // The length of the value given (the caller holds it): its __len__ may rebind `wave`.
    len = nb::int_(nb::len(wave_value));
    rfsoc_flag = nb::borrow(rfsoc_value);
    cnt = nb::int_(1);
    marker = nb::borrow(marker_value);
}

void Sevrin::setWave(nb::handle wave_value) {
    wave = nb::borrow(wave_value);
    len = nb::int_(nb::len(wave_value));
}

nb::object Sevrin::getTicks(nb::handle cycle) {
    return nb::int_(cycle * len.get());
}

SampleJob Sevrin::plan(nb::handle cycle, bool with_marker) {
    SampleJob job;
    load_values(wave.get(), job);
    if (cycle.equal(nb::int_(1))) {
        job.count = job.len;
    } else {
        const std::int64_t copies = copies_of(cycle);
        if (copies < 0 && job.len > 0) raise_value_error("negative dimensions are not allowed");
        std::size_t available = 0;
        if (copies > 0 && job.len > 0) {
            if (static_cast<std::uint64_t>(copies) > std::numeric_limits<std::size_t>::max() / 2 / job.len)
                raise(PyExc_MemoryError, "too many periods");
            available = static_cast<std::size_t>(copies) * job.len;
        }
        const std::int64_t ticks = ticks_of(getTicks(cycle), *this);
        // The first `ticks` of the copies, with slice semantics for a negative count.
        if (ticks >= 0)
            job.count = std::min<std::size_t>(available, static_cast<std::uint64_t>(ticks));
        else
            job.count = static_cast<std::int64_t>(available) + ticks > 0 ? available + ticks : 0;
    }
    // Each member read held: its own __float__ or __eq__ may rebind the members.
    job.params.amplitude = float_value(amplitude.get());
    job.params.offset = float_value(offset.get());
    job.params.rfsoc = !rfsoc_flag.get().equal(nb::int_(0));
    if (with_marker) {
        const nb::object mark = marker.get();
        if (!mark.is_none()) load_marker(mark, job);
    }
    if (job.len == 0) job.count = 0;
    return job;
}

nb::object Sevrin::getArray(nb::handle cycle) {
    const SampleJob job = plan(cycle, false);
    auto storage = std::make_unique<std::int16_t[]>(job.count ? job.count : 1);
    {
        src::bind::ScriptWait unlocked;
        src::wave::render_samples_native(job.wave, job.len, job.count, job.params, job.marker, storage.get());
    }
    std::int16_t* data = storage.get();
    nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<std::int16_t*>(p); });
    storage.release();
    const std::size_t shape[1] = {job.count};
    return nb::ndarray<nb::numpy, std::int16_t, nb::ndim<1>>(data, 1, shape, owner).cast();
}

nb::object Sevrin::getContent(nb::handle cycle) {
    if (!overridden("getArray")) {
        const SampleJob job = plan(cycle, true);
        // A new bytes object that nothing else holds yet may be filled in place.
        nb::bytes out(nullptr, 2 * job.count);
        job.render(writable(out));
        return std::move(out);
    }
    // A subclass makes its own samples: take them as 16-bit values and merge the marker.
    nb::object samples = getArray(cycle);
    nb::object as16 = numpy().attr("ascontiguousarray")(samples, nb::arg("dtype") = "<i2");
    nb::object out = as16.attr("tobytes")();
    const nb::object mark = marker.get();
    if (mark.is_none()) return out;
    SampleJob job;
    load_marker(mark, job);
    const auto samples_bytes = nb::borrow<nb::bytes>(out);
    nb::bytes merged(samples_bytes.c_str(), samples_bytes.size());
    src::wave::apply_marker(writable(merged), merged.size() / 2, job.marker);
    return std::move(merged);
}

}  // namespace src::bind::wave
