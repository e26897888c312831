#include "bind/shared/infrastructure/generator.hpp"

#include "bind/common/interpreter_exit.hpp"
#include "bind/common/toolkit.hpp"
#include "core/encoding/bytes.hpp"

#include <algorithm>
#include <cstring>

namespace src::bind::infrastructure {

namespace {

constexpr const char* k_field_error = "字段超出范围";
constexpr const char* k_kind_error = "值类型异常，仅支持int或者bytes";
constexpr const char* k_range_error = "值超出范围";

nb::object new_zero_payload(nb::handle pkt_len) {
    if (is_exact_int(pkt_len)) {
        const auto n = exact_int_value(pkt_len);
        if (n && *n >= 0) {
            nb::bytearray fresh(nullptr, static_cast<std::size_t>(*n));
            std::memset(fresh.data(), 0, static_cast<std::size_t>(*n));
            return std::move(fresh);
        }
    }
    // bytearray(pkt_len): the host's own errors for a negative or non-integer length.
    return nb::bytearray(pkt_len);
}

// Generator's own clear, held for the life of the process (keep_native_clear).
nb::handle g_native_clear;

// True when `clear` on this object is Generator's own: neither its class (a Python subclass, a
// script that replaced the method, also before the first call) nor the instance puts another in
// its place.
bool clears_natively(nb::handle self) {
    static const nb::handle name = SRC_TEXT("clear");
    return g_native_clear.is_valid() && class_attribute(type_of(self), name).is(g_native_clear) &&
           !instance_dict_holds(self, name);
}

// The rules that set one setter apart from another.
struct SetterRule {
    int width;
    std::int64_t unsigned_max;   // 0 … unsigned_max written unsigned
    std::int64_t negative_min;   // negative_min … -1 written signed (0: no negative values)
    PyObject* range_exception;   // class raised for any other integer
    const char* range_message;
    const char* length_message;  // AssertionError text for a byte string of the wrong length
};

const SetterRule& rule_for(int width) {
    static const SetterRule field{1, 255, 0, PyExc_AssertionError, "值超出范围(0~255)", "值长度异常，仅限一个字节"};
    static const SetterRule two{2, 65535, -32768, PyExc_ValueError, "值超出范围(0~65535)", "值长度异常，仅限两个字节"};
    static const SetterRule three{3, 16777215, -16777215, PyExc_ValueError, k_range_error, "值长度异常，仅限三个字节"};
    static const SetterRule four{4, 4294967295LL, -4294967295LL, PyExc_ValueError, k_range_error, "值长度异常，仅限四个字节"};
    static const SetterRule eight{8, std::int64_t(1) << 48, 0, PyExc_ValueError, k_range_error, "值长度异常，仅限8个字节"};
    switch (width) {
        case 1: return field;
        case 2: return two;
        case 3: return three;
        case 4: return four;
        default: return eight;
    }
}

// Bytes of an integer value, least significant first, as the conversions make them.
// `fits` false: an integer beyond int64, out of every range.
void integer_field(const SetterRule& rule, bool fits, std::int64_t v, std::uint8_t* out) {
    if (!fits || v > rule.unsigned_max || (v < 0 && (rule.negative_min == 0 || v < rule.negative_min)))
        raise(rule.range_exception, rule.range_message);
    if (rule.width == 4 && v < INT32_MIN) raise_struct_error("argument out of range");  // ito4bLE refuses
    encoding::put_le(out, static_cast<std::uint64_t>(v), rule.width);
}

// Bytes of a value of any of the three kinds (int, bytes, hex text), in the order given.
void value_field(const SetterRule& rule, nb::handle value, std::uint8_t* out) {
    if (is_exact_int(value)) {
        std::int64_t v = 0;
        const bool fits = exact_int64(value, v);
        integer_field(rule, fits, v, out);
        return;
    }
    nb::bytes decoded;
    if (is_exact_bytes(value)) {
        decoded = nb::borrow<nb::bytes>(value);
    } else if (is_exact_str(value)) {
        decoded = nb::borrow<nb::bytes>(builtin_attr("bytes").attr("fromhex")(value));
    } else {
        raise_type_error(k_kind_error);
    }
    if (decoded.size() != static_cast<std::size_t>(rule.width)) raise_assertion(rule.length_message);
    std::memcpy(out, decoded.data(), static_cast<std::size_t>(rule.width));
}

void check_offset(std::int64_t key, int width, std::int64_t pkt_len) {
    // pkt_len - width cannot overflow once pkt_len >= width.
    if (key < 0 || pkt_len < width || key > pkt_len - width) raise_assertion(k_field_error);
}

// An index's value as int64: false when it does not fit (TypeError for what is no index). Exact ints,
// what every caller passes, are read in place.
bool index_int64(nb::handle index, std::int64_t& value) {
    if (is_exact_int(index)) return exact_int64(index, value);
    const auto converted = converted_index_value(index);
    if (converted) value = *converted;
    return converted.has_value();
}

std::int64_t offset_of(nb::handle key) {
    std::int64_t k = 0;
    if (!index_int64(key, k)) raise_assertion(k_field_error);
    return k;
}

}  // namespace

Generator::Generator(nb::handle pkt_len_in, nb::handle options) {
    pkt_len = nb::borrow(pkt_len_in);
    payload = new_zero_payload(pkt_len_in);
    LoggerRule rule;
    rule.factory_module = "src.infrastructure.generator";
    rule.name = "Registry_Generator";
    rule.none_is_given = true;
    rule.pass_options = true;
    rule.owner = "registry";
    logger = logger_from_options(options, rule);
}

void Generator::clear() {
    payload = new_zero_payload(pkt_len.get());
}

nb::bytes Generator::getPayload() { return take_payload(nb::find(this)); }

void keep_native_clear(nb::handle cls) {
    if (!g_native_clear.is_valid()) g_native_clear = nb::getattr(cls, "clear").release();
}

nb::bytes Generator::take_payload(nb::handle self) {
    const nb::object content = payload.get();
    const ByteArrayView view = bytearray_view(content);
    nb::bytes copy = view.valid ? nb::bytes(view.data, view.size) : nb::bytes(content);
    if (self.is_valid() && !clears_natively(self)) {
        self.attr("clear")();
    } else {
        clear();
    }
    return copy;
}

std::int64_t Generator::length() const {
    std::int64_t n = 0;
    if (!index_int64(pkt_len.get(), n)) raise(PyExc_OverflowError, "pkt_len too large");
    return n;
}

void Generator::write_field(std::int64_t key, const std::uint8_t* field, int width, bool little) {
    std::uint8_t ordered[8];
    for (int i = 0; i < width; ++i) ordered[i] = little ? field[i] : field[width - 1 - i];
    const nb::object content = payload.get();
    const ByteArrayView target = bytearray_view(content);
    if (target.valid) {
        // Compared without sums, which could overflow at the ends of the 64-bit range.
        if (key < 0 || static_cast<std::size_t>(width) > target.size ||
            static_cast<std::size_t>(key) > target.size - static_cast<std::size_t>(width))
            raise(PyExc_IndexError, "bytearray index out of range");
        std::memcpy(target.data + key, ordered, static_cast<std::size_t>(width));
        return;
    }
    // Some other mutable sequence put in place of the payload: write item by item.
    for (int i = 0; i < width; ++i) content[nb::int_(key + i)] = nb::int_(ordered[i]);
}

void Generator::write_bytes(std::int64_t key, const std::uint8_t* data, std::size_t n) {
    const std::int64_t len = length();
    // Compared without sums, which could overflow at the ends of the 64-bit range.
    if (key < 0 || len < 0 || n > static_cast<std::uint64_t>(len) || static_cast<std::uint64_t>(key) > len - n)
        raise_assertion(k_field_error);
    // The size and the bytes from one reading of the payload, held while they are written (pkt_len's
    // __index__ above may have rebound it).
    const nb::object content = payload.get();
    const ByteArrayView target = bytearray_view(content);
    if (!target.valid) raise_type_error("payload must be a bytearray");
    if (n > target.size || static_cast<std::uint64_t>(key) > target.size - n)
        raise(PyExc_IndexError, "bytearray index out of range");
    std::memcpy(target.data + key, data, n);
}

void Generator::put(std::int64_t key, Width width, nb::handle value, bool little) {
    const int w = static_cast<int>(width);
    check_offset(key, w, length());
    std::uint8_t field[8];
    value_field(rule_for(w), value, field);
    write_field(key, field, w, little);
}

void Generator::put(std::int64_t key, Width width, std::int64_t value, bool little) {
    const int w = static_cast<int>(width);
    check_offset(key, w, length());
    std::uint8_t field[8];
    integer_field(rule_for(w), true, value, field);
    write_field(key, field, w, little);
}

void Generator::setField(nb::handle key, nb::handle value) { put(offset_of(key), Width::field, value); }
void Generator::setDoubleBytes(nb::handle key, nb::handle value, nb::handle byteorder) {
    put(offset_of(key), Width::double_bytes, value, is_little(byteorder));
}
void Generator::setThreeBytes(nb::handle key, nb::handle value, nb::handle byteorder) {
    put(offset_of(key), Width::three_bytes, value, is_little(byteorder));
}
void Generator::setWord(nb::handle key, nb::handle value, nb::handle byteorder) {
    put(offset_of(key), Width::word, value, is_little(byteorder));
}
void Generator::setLongLong(nb::handle key, nb::handle value, nb::handle byteorder) {
    put(offset_of(key), Width::long_long, value, is_little(byteorder));
}

PayloadGuard::PayloadGuard(Generator& builder) : builder_(builder), original_(builder.payload.get()) {
    const ByteArrayView view = bytearray_view(original_);
    if (view.valid) snapshot_.assign(reinterpret_cast<const char*>(view.data), view.size);
}

PayloadGuard::~PayloadGuard() {
    // Without the GIL (the unwind of a thread that the interpreter ends) nothing is touched.
    if (committed_ || !holds_gil()) return;
    // Unwinding with a C++ exception: no Python error is pending, so touching objects is safe.
    const ByteArrayView view = bytearray_view(original_);
    if (view.valid && view.size == snapshot_.size()) std::memcpy(view.data, snapshot_.data(), snapshot_.size());
    builder_.payload = original_;
}

}  // namespace src::bind::infrastructure
