#include "bind/common/plain_pickle.hpp"

#include "bind/common/compat.hpp"
#include "bind/common/plain_pickle_parts.hpp"
#include "bind/common/toolkit.hpp"
#include "core/encoding/pickle_scan.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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
    if (!caught.matches(PyExc_Exception) || caught.matches(PyExc_MemoryError) ||
        caught.matches(PyExc_RecursionError) || caught.matches(error))
        throw caught;
    nb::handle cause = error_value(caught);
    nb::object text = nb::steal(PyObject_Str(cause.ptr()));
    std::string said;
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
    nb::python_error pending;
    refuse_caught(pending, what);
}

std::string shown(std::string_view text, std::size_t most) {
    std::string out;
    for (const char c : text.substr(0, most)) {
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
    if (!PyLong_CheckExact(value.ptr())) return std::nullopt;
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    if (result == -1) throw_if_error_set();
    return result;
}

Reading::Reading(std::size_t reply_size)
    : reply_size_(reply_size),
      made_left_(2 * static_cast<std::uint64_t>(reply_size) + k_made_bytes_slack),
      checkpoint_(signal_checkpoint()) {}

void Reading::spend(std::uint64_t bytes) {
    if (bytes > made_left_) refuse_size("its arrays and byte strings would need more than twice the reply's own size");
    made_left_ -= bytes;
}

namespace {

// None, bool, int, float, complex, str, bytes, bytearray: plain values that hold nothing else.
bool is_plain_scalar(PyObject* p) {
    PyTypeObject* type = Py_TYPE(p);
    return p == Py_None || type == &PyBool_Type || type == &PyLong_Type || type == &PyFloat_Type ||
           type == &PyComplex_Type || type == &PyUnicode_Type || type == &PyBytes_Type || type == &PyByteArray_Type;
}

// Leaves the decoded value of plain data and puts each finished array in place of its placeholder.
// Lists and dicts are changed in place; a tuple that holds a placeholder is built anew. Scalars in
// containers are passed over where they stand; anything else is held while it is walked.
class PlainWalk {
public:
    explicit PlainWalk(Reading& reading) : reading_(reading) {}

    nb::object resolve(nb::handle value) {
        PyObject* p = value.ptr();
        PyTypeObject* type = Py_TYPE(p);
        if (is_plain_scalar(p)) return nb::borrow(value);
        if (type == &PyList_Type || type == &PyDict_Type || type == &PyTuple_Type) {
            // Nested containers are walked by recursion, so the depth is bounded as the host bounds it.
            if (Py_EnterRecursiveCall(" while checking a decoded reply")) throw nb::python_error();
            struct Leave {
                ~Leave() { Py_LeaveRecursiveCall(); }
            } leave;
            if (type == &PyList_Type) return walk_list(value);
            if (type == &PyDict_Type) return walk_dict(value);
            return walk_tuple(value);
        }
        nb::object done = finished(value);
        if (!done.is(value) || is_numeric_numpy(value)) return done;
        refuse(std::string("a value of type ") + type->tp_name);
    }

private:
    nb::object walk_list(nb::handle list) {
        if (!done_.emplace(list.ptr(), nb::borrow(list)).second) return nb::borrow(list);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
            reading_.step();
            if (is_plain_scalar(PyList_GET_ITEM(list.ptr(), i))) continue;
            nb::object item = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
            nb::object kept = resolve(item);
            if (!kept.is(item)) checked_status(PyList_SetItem(list.ptr(), i, kept.release().ptr()));
        }
        return nb::borrow(list);
    }

    nb::object walk_dict(nb::handle dict) {
        if (!done_.emplace(dict.ptr(), nb::borrow(dict)).second) return nb::borrow(dict);
        // Taken out first: a finished array is set in the dict, which must not change while it is read.
        std::vector<std::pair<nb::object, nb::object>> entries;
        PyObject *key = nullptr, *item = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(dict.ptr(), &position, &key, &item))
            if (!is_plain_scalar(key) || !is_plain_scalar(item)) entries.emplace_back(nb::borrow(key), nb::borrow(item));
        for (auto& [k, v] : entries) {
            reading_.step();
            if (!resolve(k).is(k)) refuse("a dict key that holds an array");
            nb::object kept = resolve(v);
            if (!kept.is(v)) checked_status(PyDict_SetItem(dict.ptr(), k.ptr(), kept.ptr()));
        }
        return nb::borrow(dict);
    }

    nb::object walk_tuple(nb::handle tuple) {
        const Py_ssize_t size = PyTuple_GET_SIZE(tuple.ptr());
        Py_ssize_t first = 0;  // the first item that is no scalar
        while (first < size && is_plain_scalar(PyTuple_GET_ITEM(tuple.ptr(), first))) ++first;
        if (first == size) return nb::borrow(tuple);
        if (const auto found = done_.find(tuple.ptr()); found != done_.end()) {
            if (open_tuples_.count(tuple.ptr())) cyclic_tuples_.insert(tuple.ptr());
            return found->second;
        }
        done_.emplace(tuple.ptr(), nb::borrow(tuple));
        open_tuples_.insert(tuple.ptr());
        std::vector<nb::object> kept;
        kept.reserve(static_cast<std::size_t>(size));
        bool changed = false;
        for (Py_ssize_t i = 0; i < size; ++i) {
            reading_.step();
            nb::handle item = PyTuple_GET_ITEM(tuple.ptr(), i);
            kept.push_back(i < first ? nb::borrow(item) : resolve(item));
            changed = changed || !kept.back().is(item);
        }
        open_tuples_.erase(tuple.ptr());
        if (!changed) return nb::borrow(tuple);
        // A container inside this tuple already holds the tuple itself, with the placeholder in it.
        if (cyclic_tuples_.count(tuple.ptr())) refuse("a tuple that holds an array and, through a container, itself");
        nb::object rebuilt = checked(PyTuple_New(size));
        for (Py_ssize_t i = 0; i < size; ++i) PyTuple_SET_ITEM(rebuilt.ptr(), i, kept[i].release().ptr());
        done_[tuple.ptr()] = rebuilt;
        return rebuilt;
    }

    Reading& reading_;
    // Containers already walked (and what stands for them), keyed by identity: shared and cyclic
    // references are walked once.
    std::unordered_map<PyObject*, nb::object> done_;
    std::unordered_set<PyObject*> open_tuples_;
    std::unordered_set<PyObject*> cyclic_tuples_;
};

}  // namespace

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
        return plain::PlainWalk(reading).resolve(value);
    } catch (const nb::python_error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {  // a conversion of ours that failed without a word of its own
        plain::refuse("a value the decoder could not convert");
    }
}

}  // namespace src::bind
