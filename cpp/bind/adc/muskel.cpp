// src.adc.muskel: the ADC data packet parsers. A batch of payloads becomes one float64 array:
// the result buffer is allocated once and each payload is converted from its bytes straight into
// its slot, with the interpreter unlocked (core/adc/samples).
#include "bind/common/toolkit.hpp"
#include "bind/shared/adc/sample_count.hpp"
#include "core/adc/samples.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace src::bind::adc {

namespace {

using src::adc::PayloadView;

constexpr std::int64_t k_avg_mode_data_len = 1024, k_avg_mode_data_len_v5 = 1026, k_raw_mode_data_len_v5 = 1282,
                       k_demodulation_mode_data_len = 88;
constexpr std::size_t k_sequence_bytes = 2;
constexpr std::size_t k_raw_channels = 8;
constexpr std::size_t k_raw_values = (k_raw_mode_data_len_v5 - k_sequence_bytes) / (k_raw_channels * 2) * k_raw_channels;
constexpr std::size_t k_avg_values = k_avg_mode_data_len / 2;
constexpr std::size_t k_legacy_values = 40;  // one window of 20 (I, Q) pairs

// The payloads of one batch, pinned for as long as the conversion runs: a strong reference keeps
// every payload alive whatever happens to the list meanwhile, and a buffer export keeps a mutable
// one from being resized. References and views are taken in one pass over the payloads.
class Batch {
public:
    explicit Batch(nb::handle data) {
        if (data.is_none())
            raise_type_error("the parser holds no payloads (data is None): load a batch with set_data");
        nb::object sequence = checked(PySequence_Fast(data.ptr(), "the parser's data must be a sequence of payloads"));
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
        held_.reserve(count);
        views_.reserve(count);
        // The size is read again each turn: a buffer export is foreign code that may change the list.
        for (Py_ssize_t i = 0; i < std::min(count, PySequence_Fast_GET_SIZE(sequence.ptr())); ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(sequence.ptr(), i);
            if (PyBytes_CheckExact(item)) {
                held_.push_back(nb::borrow(item));
                views_.push_back({reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(item)),
                                  static_cast<std::size_t>(PyBytes_GET_SIZE(item))});
                continue;
            }
            if (!exports_.acquire(item))
                raise_type_error("payload " + std::to_string(i) + " is not bytes-like but " +
                                            class_name(item));
            views_.push_back({exports_.back().data(), exports_.back().size()});
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::size_t size() const { return views_.size(); }
    const PayloadView* views() const { return views_.data(); }

    // Every payload holds exactly `bytes` bytes (or at least that many).
    void require_length(std::size_t bytes, bool exact, const char* kind) const {
        for (std::size_t i = 0; i < views_.size(); ++i) {
            const std::size_t have = views_[i].size;
            if (exact ? have != bytes : have < bytes)
                raise_value_error("payload " + std::to_string(i) + " holds " + std::to_string(have) + " bytes; " +
                                  kind + (exact ? " exactly " : " at least ") + std::to_string(bytes));
        }
    }

private:
    std::vector<nb::object> held_;
    std::vector<PayloadView> views_;
    BufferExports exports_;  // held until the conversion is done
};

// numpy.empty(shape) and the address of its first element.
struct ResultBuffer {
    nb::object array;
    double* values;
};

ResultBuffer new_result(nb::handle shape) {
    nb::object array = nb::module_::import_("numpy").attr("empty")(shape);
    auto typed = nb::cast<nb::ndarray<double, nb::c_contig>>(array);
    return {array, typed.data()};
}

// Converts the batch into `out`, payload i at out[i * values_per_payload], unlocked.
void convert(const Batch& batch, std::size_t byte_offset, std::size_t values_per_payload, std::size_t total,
             double* out) {
    nb::gil_scoped_release unlocked;
    src::adc::convert_batch(batch.views(), batch.size(), byte_offset, values_per_payload, total, out);
}

std::int64_t count_argument(nb::handle value, const char* name) {
    const auto v = index_value(value);
    if (!v) raise_value_error(std::string(name) + " is too large");
    if (*v < 0) raise_value_error(std::string(name) + " must not be negative");
    return *v;
}

std::int64_t exact_count_argument(nb::handle value, const char* name) {
    if (!is_exact_int(value))
        raise_type_error(std::string(name) + " must be an int, not " + class_name(value));
    return count_argument(value, name);
}

nb::object slice(nb::handle data, nb::handle begin, nb::handle end) {
    nb::object range = checked(PySlice_New(begin.ptr(), end.ptr(), nullptr));
    return checked(PyObject_GetItem(data.ptr(), range.ptr()));
}

class BaseData {
public:
    BaseData(nb::object start_, nb::object end_, nb::object data_)
        : start(std::move(start_)), end(std::move(end_)), data(std::move(data_)) {}
    virtual ~BaseData() = default;

    nb::object start;
    nb::object end;
    nb::object data;

    void set_data(nb::object d) { data = std::move(d); }
    nb::object get_content() const { return slice(data, start, end); }
    // Unsigned big-endian value of the `width` bytes at start + index, of those that are there.
    nb::object field(nb::handle index, int width) const {
        nb::object first = start + index;
        nb::object bytes = slice(data, first, first + nb::int_(width));
        return nb::borrow(&PyLong_Type).attr("from_bytes")(bytes, "big");
    }
};

// The sample rate multiplies the requested length: anything but a real number (a text would be
// repeated into a string of that length) is refused where it is set.
nb::object real_samplerate(nb::object samplerate) {
    require_real_number(samplerate, "samplerate");
    return samplerate;
}

// Averaged and raw data: the sample parsers with a sequence-number ordering for v5 batches.
class SampleData : public BaseData {
public:
    SampleData(nb::object data_, nb::object period, nb::object samplerate)
        : BaseData(nb::int_(0), nb::int_(k_avg_mode_data_len), std::move(data_)),
          _period(std::move(period)), _samplerate(real_samplerate(std::move(samplerate))) {}

    nb::object _period;
    nb::object _samplerate;
};

nb::object avg_get_list(const SampleData& self, nb::handle trig_count, nb::handle width, nb::handle n) {
    check_sample_arguments(trig_count, width, n);
    const Batch batch(self.data);
    batch.require_length(k_avg_values * 2, true, "an averaged payload holds");
    const std::size_t total =
        std::min(requested_samples(self._samplerate, trig_count, width, n, false), batch.size() * k_avg_values);
    ResultBuffer out = new_result(nb::make_tuple(total));
    convert(batch, 0, k_avg_values, total, out.values);
    return out.array;
}

nb::object raw_get_list(const SampleData& self, nb::handle trig_count, nb::handle width, nb::handle n) {
    check_sample_arguments(trig_count, width, n);
    const Batch batch(self.data);
    batch.require_length(k_raw_values * 2, true, "a raw payload holds");
    const std::size_t points = requested_samples(self._samplerate, trig_count, width, n, true);
    if (points == 0) raise_value_error("the requested length is 0 points");
    if (batch.size() == 0) return new_result(nb::make_tuple(0, points)).array;
    const std::size_t present = batch.size() * k_raw_values;
    if (points > present / k_raw_channels)
        raise_value_error("raw data holds " + std::to_string(present) + " samples, fewer than the " +
                          std::to_string(k_raw_channels) + " x " + std::to_string(points) + " requested");
    // Filled point by point (channels fastest), handed out channel by channel.
    ResultBuffer out = new_result(nb::make_tuple(points, k_raw_channels));
    convert(batch, 0, k_raw_values, points * k_raw_channels, out.values);
    return out.array.attr("T");
}

void warn_about_sequence(const src::adc::SequenceReport& report, std::size_t payloads) {
    std::string message;
    const auto add = [&message](const std::string& part) { message += (message.empty() ? "" : "; ") + part; };
    if (report.duplicates)
        add(std::to_string(report.duplicates) + " payload(s) repeat a sequence number (the later one is kept)");
    if (report.missing)
        add(std::to_string(report.missing) + " sequence number(s) missing between the lowest and the highest "
                                             "(lost packets, or numbers that wrapped within the batch)");
    if (report.too_many)
        add(std::to_string(payloads) + " payloads are more than 16-bit sequence numbers can tell apart");
    if (!message.empty()) default_logger().attr("warning")(nb::str(("parse_unordered_data: " + message).c_str()));
}

nb::list parse_unordered_data(nb::handle datalist) {
    if (!PyList_Check(datalist.ptr()))
        raise_type_error(std::string("datalist must be a list, not ") + class_name(datalist));
    const Batch batch(datalist);
    batch.require_length(k_sequence_bytes, false, "a payload with its sequence number holds");
    src::adc::SequenceReport report;
    std::vector<std::size_t> order;
    {
        nb::gil_scoped_release unlocked;
        order = src::adc::order_by_sequence(batch.views(), batch.size(), report);
    }
    nb::list out;
    std::vector<std::uint8_t*> destinations(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto length = static_cast<Py_ssize_t>(batch.views()[order[k]].size - k_sequence_bytes);
        nb::object tail = checked(PyBytes_FromStringAndSize(nullptr, length));
        destinations[k] = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(tail.ptr()));
        out.append(tail);
    }
    {
        nb::gil_scoped_release unlocked;
        src::adc::copy_tails(batch.views(), order, k_sequence_bytes, destinations.data());
    }
    warn_about_sequence(report, batch.size());
    return out;
}

// Values per packet of the demodulation layout, with overflow refused.
std::size_t demodulation_values(std::int64_t windows, std::int64_t slots, std::int64_t channels) {
    std::int64_t pairs = 0;
    if (__builtin_mul_overflow(windows, slots, &pairs) || __builtin_mul_overflow(pairs, channels, &pairs) ||
        pairs > (INT64_MAX / 4))
        raise_value_error("wid_count x freq_cnt x channel_cnt is too large");
    return static_cast<std::size_t>(pairs) * 2;
}

void require_triggers(const Batch& batch, std::size_t expected, const std::string& what) {
    if (batch.size() != expected)
        raise_value_error("the batch holds " + std::to_string(batch.size()) + " payloads, not the " +
                          std::to_string(expected) + " " + what);
}

nb::object demodulation_get_list(const BaseData& self, nb::handle m, nb::handle wid_count, nb::handle freq_cnt,
                                 nb::handle channel_cnt, nb::handle offset) {
    const std::int64_t slots = exact_count_argument(freq_cnt, "freq_cnt");
    const std::int64_t channels = exact_count_argument(channel_cnt, "channel_cnt");
    const std::int64_t skip = exact_count_argument(offset, "offset");
    const std::int64_t triggers = count_argument(m, "M");
    const std::int64_t windows = count_argument(wid_count, "wid_count");
    const std::size_t values = demodulation_values(windows, slots, channels);

    const Batch batch(self.data);
    if (static_cast<std::size_t>(skip) > SIZE_MAX / 2 - values * 2) raise_value_error("offset is too large");
    batch.require_length(static_cast<std::size_t>(skip) + values * 2, false, "this layout needs");
    require_triggers(batch, static_cast<std::size_t>(triggers), "triggers of M");

    ResultBuffer out = new_result(nb::make_tuple(triggers, windows, slots, channels, 2));
    convert(batch, static_cast<std::size_t>(skip), values, values * batch.size(), out.values);
    // In memory trigger by trigger; seen as (window, slot, channel, component, trigger).
    return out.array.attr("transpose")(1, 2, 3, 4, 0);
}

nb::object demodulation_get_list_old(const BaseData& self, nb::handle m, nb::handle wid_count) {
    const std::int64_t triggers = count_argument(m, "M");
    const std::int64_t windows = count_argument(wid_count, "wid_count");
    const Batch batch(self.data);
    batch.require_length(k_legacy_values * 2, false, "a one-window packet holds");
    std::int64_t expected = 0;
    if (__builtin_mul_overflow(triggers, windows, &expected)) raise_value_error("M x wid_count is too large");
    require_triggers(batch, static_cast<std::size_t>(expected), "one-window packets of M x wid_count");

    ResultBuffer out = new_result(nb::make_tuple(triggers, windows, 20, 2));
    convert(batch, 0, k_legacy_values, k_legacy_values * batch.size(), out.values);
    return out.array.attr("transpose")(1, 2, 3, 0);
}

// Parser is the bound class itself, so that the object built in place is of the class Python allocated.
template <class Parser, class Cls>
void bind_sample_parser(Cls& cls, nb::object (*get_list)(const SampleData&, nb::handle, nb::handle, nb::handle)) {
    add_constants(cls, {{"START", 0}, {"END", k_avg_mode_data_len}});
    cls.def(
           "__init__",
           [](Parser* self, nb::object data, nb::object period, nb::object samplerate) {
               new (self) Parser(std::move(data), std::move(period), std::move(samplerate));
           },
           nb::arg("data").none(), nb::arg("period").none() = nb::int_(4), nb::arg("samplerate").none() = nb::int_(4))
        .def_rw("_period", &SampleData::_period, any_value())
        .def_prop_rw(
            "_samplerate", [](const SampleData& self) { return self._samplerate; },
            [](SampleData& self, nb::object s) { self._samplerate = real_samplerate(std::move(s)); },
            nb::arg("samplerate").none())
        .def("parse_unordered_data", [](const SampleData&, nb::handle list) { return parse_unordered_data(list); },
             nb::arg("datalist").none())
        .def("set_period", [](SampleData& self, nb::object p) { self._period = std::move(p); }, nb::arg("period").none())
        .def("set_samplerate", [](SampleData& self, nb::object s) { self._samplerate = real_samplerate(std::move(s)); },
             nb::arg("samplerate").none())
        .def("get_list", get_list, nb::arg("trig_count").none(), nb::arg("width").none(), nb::arg("n").none());
}

// Distinct C++ types so that each parser is its own Python class.
struct AvgData : SampleData {
    using SampleData::SampleData;
};
struct RawData : SampleData {
    using SampleData::SampleData;
};
struct DemodulationData : BaseData {
    using BaseData::BaseData;
};

}  // namespace

SRC_MODULE(muskel, m) {
    add_constants(m, {{"AVG_MODE_DATA_LEN", k_avg_mode_data_len},
                                 {"AVG_MODE_DATA_LEN_V5", k_avg_mode_data_len_v5},
                                 {"RAW_MODE_DATA_LEN_V5", k_raw_mode_data_len_v5},
                                 {"Demodulation_MODE_DATA_LEN", k_demodulation_mode_data_len}});

    nb::class_<BaseData>(m, "BaseData", nb::dynamic_attr(), "One received packet (or a batch) and its field readers.")
        .def(nb::init<nb::object, nb::object, nb::object>(), nb::arg("start").none(), nb::arg("end").none(),
             nb::arg("data").none())
        .def_rw("start", &BaseData::start, any_value())
        .def_rw("end", &BaseData::end, any_value())
        .def_rw("data", &BaseData::data, any_value())
        .def("set_data", &BaseData::set_data, nb::arg("data").none())
        .def("get_content", &BaseData::get_content)
        .def("get_filed", [](const BaseData& self, nb::handle index) { return self.field(index, 1); },
             nb::arg("index").none())
        .def("get_double", [](const BaseData& self, nb::handle index) { return self.field(index, 2); },
             nb::arg("index").none());

    nb::class_<SampleData, BaseData> sample(m, "_SampleData", nb::dynamic_attr());
    nb::class_<AvgData, SampleData> avg(m, "AvgData", nb::dynamic_attr(), "Parser of averaged-mode data packets.");
    bind_sample_parser<AvgData>(avg, &avg_get_list);
    nb::class_<RawData, SampleData> raw(m, "RawData", nb::dynamic_attr(), "Parser of raw-mode data packets.");
    bind_sample_parser<RawData>(raw, &raw_get_list);

    nb::class_<DemodulationData, BaseData> demod(m, "DemodulationData", nb::dynamic_attr(),
                                                 "Parser of demodulation result packets.");
    add_constants(demod, {{"START", 0}, {"END", 80}, {"WINDOW", 81}, {"COUNTER", 82}});
    demod
        .def(
            "__init__",
            [](DemodulationData* self, nb::object data) {
                new (self) DemodulationData(nb::int_(0), nb::int_(80), std::move(data));
            },
            nb::arg("data").none())
        .def("get_list", &demodulation_get_list, nb::arg("M").none(), nb::arg("wid_count").none(),
             nb::arg("freq_cnt").none() = nb::int_(16), nb::arg("channel_cnt").none() = nb::int_(8),
             nb::arg("offset").none() = nb::int_(0))
        .def("get_list_old", &demodulation_get_list_old, nb::arg("M").none(), nb::arg("wid_count").none())
        .def("get_window_index", [](const BaseData& self) { return self.field(nb::int_(81), 1); })
        .def("get_count_index", [](const BaseData& self) { return self.field(nb::int_(82), 2); });
}

}  // namespace src::bind::adc
