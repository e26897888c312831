// src.adc.muskel: the ADC data packet parsers. A batch of payloads becomes one float64 array:
// the result buffer is allocated once and each payload is converted from its bytes straight into
// its slot, with the interpreter unlocked (core/adc/samples).
#include "bind/common/arrays.hpp"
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

// The two v5 lengths include the sequence bytes that parse_unordered_data strips, so the get_list
// functions compare with the shorter content: 1026 - 2 = 1024 and 1282 - 2 = 1280. The
// demodulation length is only published to Python below; no parse checks it.
constexpr std::int64_t k_avg_mode_data_len = 1024, k_avg_mode_data_len_v5 = 1026, k_raw_mode_data_len_v5 = 1282,
                       k_demodulation_mode_data_len = 88;
constexpr std::size_t k_sequence_bytes = 2;
constexpr std::size_t k_raw_channels = 8;
// Divides before multiplying so that the result is a whole number of 8-channel points: (1282 - 2)
// / 16 = 80 points, times 8 = 640 values, or 1280 bytes. raw_get_list relies on this being a
// multiple of 8.
constexpr std::size_t k_raw_values = (k_raw_mode_data_len_v5 - k_sequence_bytes) / (k_raw_channels * 2) * k_raw_channels;
constexpr std::size_t k_avg_values = k_avg_mode_data_len / 2;
constexpr std::size_t k_legacy_values = 40;  // one window of 20 (I, Q) pairs

// The payloads of one batch, pinned for as long as the conversion runs: a strong reference keeps
// every payload alive whatever happens to the list meanwhile, and a buffer export keeps a mutable
// one from being resized. References and views are taken in one pass over the payloads.
class Batch {
public:
    explicit Batch(nb::handle data) {
        // Caught ahead of the sequence check so that a parser built without data gets a message
        // saying how to load a batch, not one about the wrong type.
        if (data.is_none())
            raise_type_error("the parser holds no payloads (data is None): load a batch with set_data");
        const FastSequence sequence(data, "the parser's data must be a sequence of payloads");
        // An upper bound, not the final size. Payloads appended to the list during the pass are
        // ignored, and if the list shrinks the loop ends early and views_ holds fewer, so later
        // code must size everything by size().
        const std::size_t count = sequence.size();
        held_.reserve(count);
        views_.reserve(count);
        // The size is read again each turn: a buffer export is foreign code that may change the list.
        for (std::size_t i = 0; i < std::min(count, sequence.size()); ++i) {
            // Held: the list may drop it while a buffer export of it runs foreign code.
            const nb::object item = sequence[i];
            // A plain bytes object is immutable, so a strong reference is enough to keep its
            // address and length valid and no buffer export is needed. Everything else has to go
            // through exports_.
            if (is_exact_bytes(item)) {
                const nb::bytes& payload = held_.emplace_back(nb::borrow<nb::bytes>(item));
                views_.push_back({static_cast<const std::uint8_t*>(payload.data()), payload.size()});
                continue;
            }
            // A throw here leaves the constructor, so the members already built are destroyed and
            // the references gathered so far are dropped.
            if (!exports_.acquire(item))
                raise_type_error("payload " + std::to_string(i) + " is not bytes-like but " +
                                            class_name(item));
            // Each turn that does not throw adds exactly one view, on either path, so index i in
            // views_ is position i in the list. The error messages and the sequence ordering
            // depend on that.
            views_.push_back({exports_.back().data(), exports_.back().size()});
        }
    }
    // The raw pointers in views_ are only as good as the pins beside them, so a batch stays where
    // it was built: a local of the parse function, outliving the conversion that reads it.
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::size_t size() const { return views_.size(); }
    // Borrowed pointers: they are valid only while this Batch lives, which is why they can be read
    // with the interpreter unlocked.
    const PayloadView* views() const { return views_.data(); }

    // Every payload holds exactly `bytes` bytes (or at least that many).
    void require_length(std::size_t bytes, bool exact, const char* kind) const {
        // This check keeps the conversion inside each payload, because convert is given no smaller
        // limit. A 1026-byte payload given to the averaged parser fails with "payload 0 holds 1026
        // bytes; an averaged payload holds exactly 1024". An empty batch passes, so callers must
        // cope with zero payloads.
        for (std::size_t i = 0; i < views_.size(); ++i) {
            const std::size_t have = views_[i].size;
            if (exact ? have != bytes : have < bytes)
                raise_value_error("payload " + std::to_string(i) + " holds " + std::to_string(have) + " bytes; " +
                                  kind + (exact ? " exactly " : " at least ") + std::to_string(bytes));
        }
    }

private:
    // Holds only the plain bytes payloads, so its indexes do not match those of views_ once a
    // batch mixes bytes with other buffers. Nothing should look a payload up here.
    std::vector<nb::bytes> held_;
    std::vector<PayloadView> views_;
    BufferExports exports_;  // held until the conversion is done
};

// numpy.empty(shape) and the address of its first element, checked to hold the `count` values
// the conversion writes.
struct ResultBuffer {
    nb::object array;
    // Points into the memory of array and does not own it. It stays valid only while array, or a
    // view made from it, is alive.
    double* values;
};

// numpy.empty does not clear its memory, so a caller must have all count values written before
// handing the array out. The product of shape and count are worked out separately by each caller
// and have to agree.
ResultBuffer new_result(nb::handle shape, std::size_t count) {
    nb::object array = nb::module_::import_("numpy").attr("empty")(shape);
    return {array, values_to_fill<double>(array, count)};
}

// Converts the batch into `out`, payload i at out[i * values_per_payload], unlocked.
void convert(const Batch& batch, std::size_t byte_offset, std::size_t values_per_payload, std::size_t total,
             double* out) {
    // The guard covers only the call below, which works on plain pointers and sizes. The
    // interpreter is locked again when this function returns, before the caller's Batch drops its
    // Python references and before the result array is touched.
    src::bind::ScriptWait unlocked;
    // total limits what is written and may be less than size() * values_per_payload, since out has
    // room for exactly total values. With 3 averaged payloads (1536 values) and total 1000, the
    // output ends inside payload 1.
    src::adc::convert_batch(batch.views(), batch.size(), byte_offset, values_per_payload, total, out);
}

// An empty result from index_value is reported as too large. What is returned lies between 0 and
// INT64_MAX, so the later casts to std::size_t cannot turn a negative count into a huge one.
std::int64_t count_argument(nb::handle value, const char* name) {
    const auto v = index_value(value);
    if (!v) raise_value_error(std::string(name) + " is too large");
    if (*v < 0) raise_value_error(std::string(name) + " must not be negative");
    return *v;
}

// The type check comes first, so a value of the wrong type is refused before it is converted. The
// layout arguments freq_cnt, channel_cnt and offset use this stricter form, while M and wid_count
// go through count_argument directly.
std::int64_t exact_count_argument(nb::handle value, const char* name) {
    require_exact_int(value, name);
    return count_argument(value, name);
}

// Builds data[begin:end] with Python's own slicing, so a range past the end of a bytes object is
// shortened and raises nothing. It may run a script's __getitem__, so the handles passed in must
// be kept alive by the caller.
nb::object slice(nb::handle data, nb::handle begin, nb::handle end) {
    return data[nb::slice(begin, end, nb::none())];
}

// Nothing is checked when start, end or data is assigned. What data holds is examined only when a
// parse builds its Batch or a reader slices it. The get_list functions read data alone; start
// matters to the field readers, and start and end to get_content.
class BaseData {
public:
    BaseData(nb::object start_, nb::object end_, nb::object data_)
        : start(std::move(start_)), end(std::move(end_)), data(std::move(data_)) {}
    virtual ~BaseData() = default;

    // Plain attributes a script may replace whenever its code runs (an index's __add__, the data's
    // __getitem__): each is read into an owned local before such a call.
    ScriptSlot start;
    ScriptSlot end;
    ScriptSlot data;

    // A parse that has already built its Batch is not affected by a replacement, because the Batch
    // keeps its own hold on the old payloads.
    void set_data(nb::object d) { data = std::move(d); }
    nb::object get_content() const { return slice(data.get(), start.get(), end.get()); }
    // Unsigned big-endian value of the `width` bytes at start + index, of those that are there.
    nb::object field(nb::handle index, int width) const {
        // The sum is computed once and kept, so both ends of the slice derive from the same
        // position even if start is an object with its own __add__ or is replaced meanwhile.
        nb::object first = start.get() + index;
        nb::object bytes = slice(data.get(), first, first + nb::int_(width));
        // int.from_bytes takes whatever the slice found: bytes 01 02 give 258, a lone 01 at the
        // end of the data gives 1 and not 256, and an empty slice gives 0. Reading past the end
        // therefore looks the same as reading a zero.
        return builtin_attr("int").attr("from_bytes")(bytes, "big");
    }
};

// The sample rate multiplies the requested length: anything but a real number (a text would be
// repeated into a string of that length) is refused where it is set.
nb::object real_samplerate(nb::object samplerate) {
    // The setters call this before they assign, so a refused value throws and the previous sample
    // rate stays in place.
    require_real_number(samplerate, "samplerate");
    return samplerate;
}

// Averaged and raw data: the sample parsers with a sequence-number ordering for v5 batches.
class SampleData : public BaseData {
public:
    // Averaged and raw parsers share this constructor and so start with the same start and end.
    // Their get_list functions use fixed payload lengths instead, so changing these two values
    // does not alter a parse. A refused samplerate throws from here and no parser comes into
    // being.
    SampleData(nb::object data_, nb::object period, nb::object samplerate)
        : BaseData(nb::int_(0), nb::int_(k_avg_mode_data_len), std::move(data_)),
          _period(std::move(period)), _samplerate(real_samplerate(std::move(samplerate))) {}

    ScriptSlot _period;
    ScriptSlot _samplerate;
};

nb::object avg_get_list(const SampleData& self, nb::handle trig_count, nb::handle width, nb::handle n) {
    // Bad arguments are reported before any payload is looked at, so they raise the same error
    // whether or not a batch is loaded.
    check_sample_arguments(trig_count, width, n);
    const Batch batch(self.data.get());
    batch.require_length(k_avg_values * 2, true, "an averaged payload holds");
    // The request is cut to what the batch holds. With trig_count 1000, n 100, width 40 and
    // samplerate 4 the request is 10 * 40 * 4 = 1600 samples: 3 payloads hold only 1536, so 1536
    // are returned, while 4 payloads hold 2048 and the output stops 64 samples into the last one.
    // An empty batch gives an empty array.
    const std::size_t total =
        std::min(requested_samples(self._samplerate.get(), trig_count, width, n, false), batch.size() * k_avg_values);
    ResultBuffer out = new_result(nb::make_tuple(total), total);
    convert(batch, 0, k_avg_values, total, out.values);
    return out.array;
}

nb::object raw_get_list(const SampleData& self, nb::handle trig_count, nb::handle width, nb::handle n) {
    check_sample_arguments(trig_count, width, n);
    const Batch batch(self.data.get());
    batch.require_length(k_raw_values * 2, true, "a raw payload holds");
    // The last argument asks for a fractional length to be rounded up, where avg_get_list has it
    // truncated. Here the result counts points per channel, not single values.
    const std::size_t points = requested_samples(self._samplerate.get(), trig_count, width, n, true);
    // Tested before the empty batch below, so a request for 0 points raises even when there are no
    // payloads.
    if (points == 0) raise_value_error("the requested length is 0 points");
    // An empty batch is answered here, ahead of the shortage check that it would otherwise fail.
    // Its shape has 0 rows, not 8, and there is nothing to convert.
    if (batch.size() == 0) return new_result(nb::make_tuple(0, points), 0).array;
    const std::size_t present = batch.size() * k_raw_values;
    // Comparing by division avoids computing points * 8 before it is known to be small enough. Two
    // payloads hold 1280 values, or 160 points, so 160 passes and 161 raises. Past this line
    // points * 8 is at most present.
    if (points > present / k_raw_channels)
        raise_value_error("raw data holds " + std::to_string(present) + " samples, fewer than the " +
                          std::to_string(k_raw_channels) + " x " + std::to_string(points) + " requested");
    // Filled point by point (channels fastest), handed out channel by channel.
    ResultBuffer out = new_result(nb::make_tuple(points, k_raw_channels), points * k_raw_channels);
    // Surplus points are dropped by the total: 100 points from two payloads means 800 values, 640
    // from the first payload and 160 from the second.
    convert(batch, 0, k_raw_values, points * k_raw_channels, out.values);
    // The transpose copies nothing. Channel c at point p is element [c, p] of the view and lies at
    // position 8p + c in the buffer, so one channel's samples are 8 values apart in memory.
    return out.array.attr("T");
}

// Stays silent when the report is all zeros; otherwise the findings are joined with "; " into a
// single warning. It calls into Python logging, so it must run with the interpreter locked, and an
// exception raised there ends the parse without a result.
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
    if (!nb::isinstance<nb::list>(datalist))
        raise_type_error(std::string("datalist must be a list, not ") + class_name(datalist));
    const Batch batch(datalist);
    // Besides guarding the read of the number itself, this keeps the size minus 2 below from
    // wrapping round. A payload of exactly 2 bytes is accepted and yields an empty byte string.
    batch.require_length(k_sequence_bytes, false, "a payload with its sequence number holds");
    src::adc::SequenceReport report;
    std::vector<std::size_t> order;
    {
        src::bind::ScriptWait unlocked;
        // order lists payload indexes by ascending sequence number with repeats dropped, so it can
        // be shorter than the batch. Numbers 7, 5, 7 give the order 1, 2: the 5 first, then the
        // later 7.
        order = src::adc::order_by_sequence(batch.views(), batch.size(), report);
    }
    nb::list out;
    // Runs parallel to order: destinations[k] receives the tail of payload order[k]. All byte
    // strings are created in the loop below while the interpreter is locked, so that the copying
    // itself can run unlocked.
    std::vector<std::uint8_t*> destinations(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // A new byte string, filled below before anyone else sees it.
        nb::bytes tail(nullptr, batch.views()[order[k]].size - k_sequence_bytes);
        // Writing through the const_cast is tolerable only because the string is new and still
        // unfilled. The address stays valid after tail goes out of scope, since the list holds its
        // own reference.
        destinations[k] = reinterpret_cast<std::uint8_t*>(const_cast<char*>(tail.c_str()));
        out.append(tail);
    }
    {
        src::bind::ScriptWait unlocked;
        src::adc::copy_tails(batch.views(), order, k_sequence_bytes, destinations.data());
    }
    // Comes after the copy because logging can run arbitrary Python code, which must not meet byte
    // strings that are still unfilled.
    warn_about_sequence(report, batch.size());
    return out;
}

// Values per packet of the demodulation layout, with overflow refused.
std::size_t demodulation_values(std::int64_t windows, std::int64_t slots, std::int64_t channels) {
    std::int64_t pairs = 0;
    // The limit of INT64_MAX / 4 leaves room for the 4 bytes of each pair, so callers can double
    // the returned value count without overflow. For 3 windows, 16 slots and 8 channels there are
    // 384 pairs, 768 values and 1536 bytes. A zero count gives 0, but windows * slots overflowing
    // is refused even when channels is 0.
    if (__builtin_mul_overflow(windows, slots, &pairs) || __builtin_mul_overflow(pairs, channels, &pairs) ||
        pairs > (INT64_MAX / 4))
        raise_value_error("wid_count x freq_cnt x channel_cnt is too large");
    return static_cast<std::size_t>(pairs) * 2;
}

// Equality is required, not just enough payloads, because the callers build the array's shape from
// the arguments but its value count from the batch. Only when both agree does the shape describe
// the buffer.
void require_triggers(const Batch& batch, std::size_t expected, const std::string& what) {
    if (batch.size() != expected)
        raise_value_error("the batch holds " + std::to_string(batch.size()) + " payloads, not the " +
                          std::to_string(expected) + " " + what);
}

nb::object demodulation_get_list(const BaseData& self, nb::handle m, nb::handle wid_count, nb::handle freq_cnt,
                                 nb::handle channel_cnt, nb::handle offset) {
    // The three exact arguments are checked before M and wid_count, and all of them before the
    // batch is read, so a bad argument is reported ahead of a bad payload.
    const std::int64_t slots = exact_count_argument(freq_cnt, "freq_cnt");
    const std::int64_t channels = exact_count_argument(channel_cnt, "channel_cnt");
    const std::int64_t skip = exact_count_argument(offset, "offset");
    const std::int64_t triggers = count_argument(m, "M");
    const std::int64_t windows = count_argument(wid_count, "wid_count");
    const std::size_t values = demodulation_values(windows, slots, channels);

    const Batch batch(self.data.get());
    // Rearranged so that the sum of skip and the data size is never formed before it is known to
    // fit. demodulation_values has already bounded values * 2, so with a 64-bit size_t the
    // subtraction cannot go below zero.
    if (static_cast<std::size_t>(skip) > SIZE_MAX / 2 - values * 2) raise_value_error("offset is too large");
    // With offset 2, 3 windows, 16 slots and 8 channels each payload needs 2 + 1536 = 1538 bytes.
    // Longer payloads are accepted, as the conversion stops after values entries.
    batch.require_length(static_cast<std::size_t>(skip) + values * 2, false, "this layout needs");
    require_triggers(batch, static_cast<std::size_t>(triggers), "triggers of M");

    ResultBuffer out = new_result(nb::make_tuple(triggers, windows, slots, channels, 2), values * batch.size());
    convert(batch, static_cast<std::size_t>(skip), values, values * batch.size(), out.values);
    // In memory trigger by trigger; seen as (window, slot, channel, component, trigger).
    return out.array.attr("transpose")(1, 2, 3, 4, 0);
}

nb::object demodulation_get_list_old(const BaseData& self, nb::handle m, nb::handle wid_count) {
    const std::int64_t triggers = count_argument(m, "M");
    const std::int64_t windows = count_argument(wid_count, "wid_count");
    const Batch batch(self.data.get());
    batch.require_length(k_legacy_values * 2, false, "a one-window packet holds");
    std::int64_t expected = 0;
    // Both factors are already known not to be negative, so a product that fits can be cast to
    // std::size_t without changing its value.
    if (__builtin_mul_overflow(triggers, windows, &expected)) raise_value_error("M x wid_count is too large");
    require_triggers(batch, static_cast<std::size_t>(expected), "one-window packets of M x wid_count");

    // The shape alone assigns payloads to triggers and windows: payload m * windows + w becomes
    // [m][w]. With M = 2 and 3 windows, payload 4 is window 1 of trigger 1, so the list must
    // arrive in that order; nothing here reads a window index from the packet.
    ResultBuffer out = new_result(nb::make_tuple(triggers, windows, 20, 2), k_legacy_values * batch.size());
    convert(batch, 0, k_legacy_values, k_legacy_values * batch.size(), out.values);
    return out.array.attr("transpose")(1, 2, 3, 0);
}

// What differs between the two sample parsers' documentation.
struct SampleParserDocs {
    const char* init;
    const char* get_list;
};

constexpr const char* k_parse_unordered_doc = R"doc(Puts a "v5" batch in the order of its sequence numbers and strips them.

Each payload leads with a 2-byte unsigned big-endian sequence number. Of two payloads with the
same number the later one in the list is kept; the order is plainly numeric (numbers that wrap
from 65535 to 0 within a batch are not unwrapped). Duplicates and gaps are logged as a warning.
The parser itself is not changed.

Args:
    datalist: the received payloads (bytes-like), exactly a list.
Returns:
    list[bytes]: new byte strings, each payload without its first 2 bytes, in ascending order of
    sequence number.
Raises:
    TypeError: datalist is not a list, or holds a payload that is not bytes-like.
    ValueError: a payload shorter than 2 bytes.)doc";

using GetList = nb::object (*)(const SampleData&, nb::handle, nb::handle, nb::handle);

// Parser is the bound class itself, so that the object built in place is of the class Python allocated.
// Its methods take it as Parser: the C++ base SampleData has no Python class of its own, so that each
// parser derives from BaseData directly.
template <class Parser, GetList get_list, class Cls>
void bind_sample_parser(Cls& cls, const SampleParserDocs& docs) {
    // The same START and END go to both parser classes, matching the start and end that
    // SampleData's constructor sets.
    add_constants(cls, {{"START", 0}, {"END", k_avg_mode_data_len}});
    // The .none() marks let None through to the functions, so a missing samplerate is refused by
    // real_samplerate with its own message instead of a general signature mismatch, and None stays
    // a valid way to say that no batch is loaded yet.
    cls.def(
           "__init__",
           [](Parser* self, nb::object data, nb::object period, nb::object samplerate) {
               // nanobind passes raw storage for the object, so it has to be constructed in place.
               // Assigning to *self would work on members that do not exist yet.
               new (self) Parser(std::move(data), std::move(period), std::move(samplerate));
           },
           nb::arg("data").none(), nb::arg("period").none() = nb::int_(4), nb::arg("samplerate").none() = nb::int_(4),
           nb::sig("def __init__(self, data: list[bytes] | None, period: float = 4, samplerate: float = 4) -> None"),
           docs.init)
        .def_prop_rw(
            "_period", [](const Parser& self) { return self._period.get(); },
            [](Parser& self, nb::object p) { self._period = std::move(p); }, any_value())
        .def_prop_rw(
            "_samplerate", [](const Parser& self) { return self._samplerate.get(); },
            [](Parser& self, nb::object s) { self._samplerate = real_samplerate(std::move(s)); },
            nb::arg("samplerate").none())
        .def("parse_unordered_data", [](const Parser&, nb::handle list) { return parse_unordered_data(list); },
             nb::arg("datalist").none(), nb::sig("def parse_unordered_data(self, datalist: list[bytes]) -> list[bytes]"),
             k_parse_unordered_doc)
        .def("set_period", [](Parser& self, nb::object p) { self._period = std::move(p); }, nb::arg("period").none(),
             nb::sig("def set_period(self, period: float) -> None"),
             "Stores the board's clock period, ns, as `_period` (kept for the caller; no parse reads it).")
        .def("set_samplerate", [](Parser& self, nb::object s) { self._samplerate = real_samplerate(std::move(s)); },
             nb::arg("samplerate").none(), nb::sig("def set_samplerate(self, samplerate: float) -> None"),
             R"doc(Stores the sample rate that cuts the result of get_list.

Args:
    samplerate: samples per ns (GS/s), a real number.
Raises:
    TypeError: samplerate is not a real number.)doc")
        .def("get_list",
             [](const Parser& self, nb::handle trig_count, nb::handle width, nb::handle n) {
                 return get_list(self, trig_count, width, n);
             },
             nb::arg("trig_count").none(), nb::arg("width").none(), nb::arg("n").none(),
             nb::sig("def get_list(self, trig_count: int, width: float, n: int) -> numpy.ndarray"), docs.get_list);
}

constexpr SampleParserDocs k_avg_docs = {
    R"doc(A parser of averaged-mode packets.

Args:
    data: the payloads of one batch (bytes-like, 1024 bytes each, without sequence number), or
        None to load them later with set_data.
    period: the board's clock period, ns (stored as `_period`, not read by the parse).
    samplerate: samples per ns (GS/s), a real number; cuts the result of get_list.
Raises:
    TypeError: samplerate is not a real number.)doc",
    R"doc(Lays the averaged batch out as one series of samples.

Every payload holds 512 samples, signed 16-bit big-endian, in time order (1024 bytes). The
payloads are read in list order and the first int(ceil(trig_count / n) * width * samplerate)
samples are returned (the product truncated toward zero); when the batch holds fewer, all of
them, without error. The parser is not changed.

Args:
    trig_count: number of triggers, 0 or more.
    width: acquisition window, ns, 0 or more.
    n: averaging count (acquisitions accumulated per record), more than 0.
Returns:
    numpy.ndarray: float64, shape (total,): the sample codes, unscaled (-32768.0 to 32767.0).
Raises:
    TypeError: no batch loaded (data is None) or a payload that is not bytes-like.
    ValueError: a payload that is not 1024 bytes long; a negative argument.
    ZeroDivisionError: n is 0.)doc",
};

constexpr SampleParserDocs k_raw_docs = {
    R"doc(A parser of raw-mode packets.

Args:
    data: the payloads of one batch (bytes-like, 1280 bytes each, without sequence number), or
        None to load them later with set_data.
    period: the board's clock period, ns (stored as `_period`, not read by the parse).
    samplerate: samples per ns (GS/s), a real number; sets the points per channel of get_list.
Raises:
    TypeError: samplerate is not a real number.)doc",
    R"doc(Lays the raw batch out as one trace per channel.

Every payload holds 80 points of 8 channels (1280 bytes): the sample of channel j at point p
is the signed 16-bit big-endian value at byte 16p + 2j. Payload i holds points 80i to 80i + 79.
points = ceil(ceil(trig_count / n) * width * samplerate); surplus points are dropped. The
parser is not changed.

Args:
    trig_count: number of triggers, 0 or more.
    width: acquisition window, ns, 0 or more.
    n: averaging count, more than 0.
Returns:
    numpy.ndarray: float64, shape (8, points), row c the samples of channel c in time order
    (a transposed view); shape (0, points) for an empty batch. Values are the sample codes,
    unscaled.
Raises:
    TypeError: no batch loaded (data is None) or a payload that is not bytes-like.
    ValueError: a payload that is not 1280 bytes long; points is 0; fewer than 8 * points
        samples in a batch that is not empty; a negative argument.
    ZeroDivisionError: n is 0.)doc",
};

// Distinct C++ types so that each parser is its own Python class.
struct AvgData : SampleData {
    using SampleData::SampleData;
};
struct RawData : SampleData {
    using SampleData::SampleData;
};
// Adds no state. The inherited constructor takes start, end and data, but the Python binding
// exposes only data and fixes the other two.
struct DemodulationData : BaseData {
    using BaseData::BaseData;
};


constexpr const char* k_module_doc = R"doc(Parsers of the ADC board's data packets.

A batch of received payloads (one bytes object per packet, already sorted out by length) becomes
one float64 numpy array: AvgData for averaged mode, RawData for raw mode, DemodulationData for
demodulation results. Every sample and every I or Q value in these packets is a signed 16-bit
big-endian integer; the arrays hold it unscaled as a float64 of the same value.

Packet types (payload lengths, in bytes):
    AVG_MODE_DATA_LEN: 1024, an averaged packet, 512 samples.
    AVG_MODE_DATA_LEN_V5: 1026, an averaged packet of a "v5" board: a 2-byte sequence number,
        then 512 samples.
    RAW_MODE_DATA_LEN_V5: 1282, a raw packet of a "v5" board: a 2-byte sequence number, then 80
        points of 8 channels (1280 bytes; other boards send these 1280 bytes alone).
    Demodulation_MODE_DATA_LEN: 88, a one-window demodulation result packet of a "v9" board.)doc";

void bind_base_data(nb::module_& m) {
    nb::class_<BaseData>(m, "BaseData", nb::dynamic_attr(),
                         R"doc(One received packet (or the batch of a parser) and readers of its fields.

Field indexes count from `start`; the readers read `data` as one byte string.)doc")
        .def(nb::init<nb::object, nb::object, nb::object>(), nb::arg("start").none(), nb::arg("end").none(),
             nb::arg("data").none(),
             nb::sig("def __init__(self, start: int, end: int, data: bytes | list[bytes] | None) -> None"),
             R"doc(Stores the three values as they are.

Args:
    start: index in `data` where the packet's content begins, bytes.
    end: index in `data` where the content ends (exclusive), bytes.
    data: one packet, or the list of payloads of a batch, or None.)doc")
        .def_rw("start", &BaseData::start, any_value(), nb::for_getter(nb::sig("def start(self, /) -> int")),
                "Index in `data` where the content begins, bytes.")
        .def_rw("end", &BaseData::end, any_value(), nb::for_getter(nb::sig("def end(self, /) -> int")),
                "Index in `data` where the content ends (exclusive), bytes.")
        .def_rw("data", &BaseData::data, any_value(),
                nb::for_getter(nb::sig("def data(self, /) -> bytes | list[bytes] | None")),
                "The content to parse: one packet (bytes) or the list of payloads of a batch.")
        .def("set_data", &BaseData::set_data, nb::arg("data").none(),
             nb::sig("def set_data(self, data: bytes | list[bytes] | None) -> None"),
             "Replaces `data`: the list of payloads of a batch (or one packet).")
        .def("get_content", &BaseData::get_content, nb::sig("def get_content(self) -> bytes"),
             R"doc(The content, data[start:end].

Returns:
    bytes: shortened to what is there when the range runs past the end of `data`.)doc")
        .def("get_filed", [](const BaseData& self, nb::handle index) { return self.field(index, 1); },
             nb::arg("index").none(), nb::sig("def get_filed(self, index: int) -> int"),
             R"doc(The byte at start + index, unsigned.

Args:
    index: position counted from `start`, bytes.
Returns:
    int: 0 to 255; 0 past the end of `data`.)doc")
        .def("get_double", [](const BaseData& self, nb::handle index) { return self.field(index, 2); },
             nb::arg("index").none(), nb::sig("def get_double(self, index: int) -> int"),
             R"doc(The two bytes at start + index, unsigned big-endian.

Args:
    index: position counted from `start`, bytes.
Returns:
    int: 0 to 65535; the one byte that is there when the second lies past the end, 0 when
    neither is there.)doc");
}

void bind_sample_parsers(nb::module_& m) {
    nb::class_<AvgData, BaseData> avg(m, "AvgData", nb::dynamic_attr(),
                                        R"doc(Parser of averaged-mode packets into one float64 series.

An averaged packet holds 512 samples, signed 16-bit big-endian, in time order: 1024 bytes, after
the 2-byte sequence number that a "v5" board puts in front (see parse_unordered_data).)doc");
    // The class, its conversion function and its documentation are tied together only here. Both
    // get_list functions have the same signature, so the compiler would not notice a mix-up.
    bind_sample_parser<AvgData, &avg_get_list>(avg, k_avg_docs);
    nb::class_<RawData, BaseData> raw(m, "RawData", nb::dynamic_attr(),
                                        R"doc(Parser of raw-mode packets into one float64 trace per channel.

A raw packet holds 80 points of 8 channels, signed 16-bit big-endian, channel fastest: 1280 bytes,
after the 2-byte sequence number that a "v5" board puts in front (see parse_unordered_data).)doc");
    bind_sample_parser<RawData, &raw_get_list>(raw, k_raw_docs);
}

void bind_demodulation_data(nb::module_& m) {
    nb::class_<DemodulationData, BaseData> demod(m, "DemodulationData", nb::dynamic_attr(),
                                                 R"doc(Parser of demodulation result packets, one packet per trigger.

From its offset on a packet holds one (I, Q) pair per window, frequency slot and channel, window
by window, slot by slot, channel by channel, I first; each value signed 16-bit big-endian. The
packets of the boards: "v5" 2 + W * F * 8 * 4 + 64 bytes, read with offset 2, F slots, 8
channels; "v9" W * 80 + 8 bytes and other boards W * 80 + 4 bytes, read with offset 0, 20 slots,
1 channel (W windows, F slots). The bytes around the pairs are not read. In a single-window packet
byte 81 (WINDOW) is the window index and bytes 82-83 (COUNTER) the packet counter.)doc");
    // These constants are for scripts. The constructor and the two index readers below repeat 80,
    // 81 and 82 as literals, so a change of layout has to be made in both places.
    add_constants(demod, {{"START", 0}, {"END", 80}, {"WINDOW", 81}, {"COUNTER", 82}});
    demod
        .def(
            "__init__",
            [](DemodulationData* self, nb::object data) {
                // With start 0 the indexes of the inherited field readers are positions in the
                // packet itself. Because the readers add start, a script that changes it also
                // moves the bytes that get_window_index and get_count_index read.
                new (self) DemodulationData(nb::int_(0), nb::int_(80), std::move(data));
            },
            nb::arg("data").none(), nb::sig("def __init__(self, data: list[bytes] | None) -> None"),
            R"doc(A parser with start 0 and end 80.

Args:
    data: the result payloads of one batch (bytes-like, one per trigger), or None to load them
        later with set_data.)doc")
        .def("get_list", &demodulation_get_list, nb::arg("M").none(), nb::arg("wid_count").none(),
             nb::arg("freq_cnt").none() = nb::int_(16), nb::arg("channel_cnt").none() = nb::int_(8),
             nb::arg("offset").none() = nb::int_(0),
             nb::sig("def get_list(self, M: int, wid_count: int, freq_cnt: int = 16, channel_cnt: int = 8, "
                     "offset: int = 0) -> numpy.ndarray"),
             R"doc(The I/Q results of the batch as one array.

Each payload holds, from byte `offset` on, wid_count * freq_cnt * channel_cnt (I, Q) pairs
(4 bytes each); bytes behind them are ignored. The parser is not changed.

Args:
    M: number of triggers, which must equal the number of payloads held.
    wid_count: windows per packet, 0 or more.
    freq_cnt: frequency slots per window, exactly an int, 0 or more.
    channel_cnt: channels per slot, exactly an int, 0 or more.
    offset: bytes to skip at the start of every payload, exactly an int, 0 or more.
Returns:
    numpy.ndarray: float64, shape (wid_count, freq_cnt, channel_cnt, 2, M): [w][f][c][0][m] is I
    and [w][f][c][1][m] is Q of window w, slot f, channel c in packet m, unscaled. A view of a
    buffer that holds the values trigger by trigger.
Raises:
    TypeError: freq_cnt, channel_cnt or offset not exactly an int (a bool included); no batch
        loaded (data is None); a payload that is not bytes-like.
    ValueError: a negative or too large count; a payload shorter than offset + 4 * wid_count *
        freq_cnt * channel_cnt bytes; a number of payloads other than M.)doc")
        .def("get_list_old", &demodulation_get_list_old, nb::arg("M").none(), nb::arg("wid_count").none(),
             nb::sig("def get_list_old(self, M: int, wid_count: int) -> numpy.ndarray"),
             R"doc(The I/Q results of legacy packets that carry one window each.

The first 80 bytes of each payload are 20 (I, Q) pairs of one window; payload m * wid_count + w
is window w of trigger m. Bytes behind byte 79 are ignored.

Args:
    M: number of triggers, 0 or more.
    wid_count: windows per trigger, 0 or more.
Returns:
    numpy.ndarray: float64, shape (wid_count, 20, 2, M), component 0 I and 1 Q, unscaled.
Raises:
    TypeError: no batch loaded (data is None) or a payload that is not bytes-like.
    ValueError: a payload shorter than 80 bytes; a number of payloads other than M * wid_count.)doc")
        .def("get_window_index", [](const BaseData& self) { return self.field(nb::int_(81), 1); },
             nb::sig("def get_window_index(self) -> int"),
             "The window index of a single packet held in `data`: byte 81 (WINDOW), unsigned; 0 past its end.")
        .def("get_count_index", [](const BaseData& self) { return self.field(nb::int_(82), 2); },
             nb::sig("def get_count_index(self) -> int"),
             "The packet counter of a single packet held in `data`: bytes 82-83 (COUNTER), unsigned big-endian.");
}

}  // namespace

SRC_MODULE(muskel, m) {
    m.doc() = k_module_doc;
    add_constants(m, {{"AVG_MODE_DATA_LEN", k_avg_mode_data_len},
                      {"AVG_MODE_DATA_LEN_V5", k_avg_mode_data_len_v5},
                      {"RAW_MODE_DATA_LEN_V5", k_raw_mode_data_len_v5},
                      {"Demodulation_MODE_DATA_LEN", k_demodulation_mode_data_len}});
    // Must come first: the parser classes name BaseData as their Python base, and nanobind needs a
    // base to be registered before a class that derives from it.
    bind_base_data(m);
    bind_sample_parsers(m);
    bind_demodulation_data(m);
}

}  // namespace src::bind::adc
