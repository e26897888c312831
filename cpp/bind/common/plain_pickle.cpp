#include "bind/common/plain_pickle.hpp"

#include "bind/common/compat.hpp"
#include "bind/common/plain_pickle_parts.hpp"
#include "bind/common/toolkit.hpp"
#include "core/encoding/pickle_scan.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace src::bind {

namespace plain {

namespace {

nb::object unpickling_error() { return nb::module_::import_("pickle").attr("UnpicklingError"); }

[[noreturn]] void refuse_with(const char* preface, const std::string& why) {
    raise(unpickling_error().ptr(), std::string("reply refused, ") + preface + why);
}

// Bytes the reconstructors may make beyond twice the reply's size (small arrays of a tiny reply).
constexpr std::uint64_t k_made_bytes_slack = 4096;

}  // namespace

void refuse(const std::string& why) { refuse_with("it holds plain data only: ", why); }
void refuse_size(const std::string& why) { refuse_with("it asks for more than it carries: ", why); }
void refuse_stream(const std::string& why) { refuse_with("it is no valid pickle stream: ", why); }

void refuse_caught(nb::python_error& caught, const std::string& what) {
    const nb::object error = unpickling_error();
    // Ctrl-C and memory errors go on unchanged, and so does an UnpicklingError, which would
    // otherwise be wrapped in a second refusal.
    if (!caught.matches(PyExc_Exception) || caught.matches(PyExc_MemoryError) || caught.matches(error)) throw caught;
    nb::handle cause = error_value(caught);
    nb::object text = nb::steal(PyObject_Str(cause.ptr()));
    std::string said;
    // The error's own str() may raise; the message then carries the class name alone.
    if (text.is_valid()) {
        const std::optional<std::string_view> utf8 = utf8_of(text);
        said = ": " + shown(utf8.value_or(""), 120);
    } else {
        PyErr_Clear();
    }
    raise_from_held(error.ptr(),
                    "reply refused, it holds plain data only: " + what + " (" + class_name(cause) + said + ")", cause);
}

void refuse_pending(const std::string& what) {
    // Takes the pending Python error out of the interpreter, so one must be set on entry.
    nb::python_error pending;
    refuse_caught(pending, what);
}

std::string shown(std::string_view text, std::size_t most) {
    std::string out;
    for (const char c : text.substr(0, most)) {
        // The backslash is escaped too, so an escape can't be mistaken for literal text: a newline
        // gives \x0a, a backslash \x5c. The limit counts input bytes, so the result may be about
        // four times as long.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += c;
        } else {
            static const char digits[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            out += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
        }
    }
    return text.size() <= most ? out : out + "...";
}

// The view points into the str object's own UTF-8 buffer and is valid only while that object
// lives. Lone surrogates give nullopt; other errors are raised.
std::optional<std::string_view> utf8_of(nb::handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<long long> small_int(nb::handle value) {
    // The exact check keeps out bool, a subclass of int.
    if (!PyLong_CheckExact(value.ptr())) return std::nullopt;
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    // -1 is both a valid value and the error result, so only a set error tells them apart.
    if (result == -1) throw_if_error_set();
    return result;
}

Reading::Reading(std::size_t reply_size)
    : reply_size_(reply_size),
      made_left_(2 * static_cast<std::uint64_t>(reply_size) + k_made_bytes_slack),
      checkpoint_(signal_checkpoint()) {}

nb::handle Reading::numpy() {
    // Imported at the first request and held by this object; callers get a borrowed handle.
    if (!numpy_.is_valid()) numpy_ = nb::module_::import_("numpy");
    return numpy_;
}

void Reading::spend(std::uint64_t bytes) {
    // Compared before subtracting, since the unsigned budget would wrap to a huge value.
    if (bytes > made_left_) refuse_size("its arrays and byte strings would need more than twice the reply's own size");
    made_left_ -= bytes;
}

}  // namespace plain

void bind_plain_pickle(nb::module_& m) { plain::bind_plain_values(m); }

nb::object load_plain_pickle(nb::handle data) {
    if (!PyBytes_Check(data.ptr()))
        raise(PyExc_TypeError,
              std::string("a reply is one pickle stream as bytes, not ") + Py_TYPE(data.ptr())->tp_name);
    const nb::object reply = nb::borrow(data);  // its bytes are read in place: held until the end
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(reply.ptr()));
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(reply.ptr()));
    const std::string overreach = src::encoding::pickle_overreach(bytes, size);
    if (!overreach.empty()) {
        nb::object error = nb::module_::import_("pickle").attr("UnpicklingError");
        raise(error.ptr(), "reply refused before it was read: " + overreach);
    }
    try {
        plain::Reading reading(size);
        nb::object value = plain::read_opcodes(bytes, size, reading);
        plain::refuse_stand_ins_left(reading);
        return value;
    } catch (nb::python_error& error) {
        // The reply's nesting met the script's own depth (deep dict keys compared, a call made at the
        // recursion limit): a reply this client cannot read there, refused as any other.
        if (error.matches(PyExc_RecursionError)) plain::refuse_caught(error, "a value nested too deep to read here");
        throw;
    } catch (const std::bad_alloc&) {
        // bad_alloc is a std::exception too: without this earlier handler, running out of memory
        // would be reported as a refusal.
        throw;
    } catch (const std::exception&) {  // a conversion of ours that failed without a word of its own
        plain::refuse("a value the decoder could not convert");
    }
}

}  // namespace src::bind
