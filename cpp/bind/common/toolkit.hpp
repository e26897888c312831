// The toolkit for Python objects: what nanobind's object API (`a + b`, `a < b`, `h[k]`, nb::len,
// nb::isinstance) has no answer for, offered once for every module.
//
//   host exceptions     raise(...) and friends set the Python error and throw nb::python_error, so
//                       the exception reaches the script with its own class and message
//   checked raw calls   checked(PyObject*) owns a new reference or throws the pending error
//   exact types         PyLong_CheckExact and friends (bool, numpy integers and subclasses refused)
//   numbers             int64 and float values of script numbers, with the host's errors
//   comparisons         compare(a, b, op): `a op b` as a bool
//   unpacking           `a, b, ... = value` with the host's messages
//   buffer exports      a held Py_buffer, so a raw pointer never outlives the memory it reads
//   paths, attributes   fs_path, module_attr, add_constants
//   loggers             the outside logger factory and the logger-from-options rule
#pragma once

#include "bind/common/api.hpp"
#include "bind/common/gc.hpp"
#include "bind/common/module.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace src::bind {

namespace nb = nanobind;

// ---------------------------------------------------------------- host exceptions

[[noreturn]] SRC_BIND_API void raise(PyObject* exception_type, const char* message);
[[noreturn]] SRC_BIND_API void raise(PyObject* exception_type, const std::string& message);
[[noreturn]] SRC_BIND_API void raise_assertion(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_type_error(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_value_error(const std::string& message);
[[noreturn]] SRC_BIND_API void raise_key_error(nb::handle key);
// An AssertionError whose one argument is a TypeError carrying the message, as a failing
// `assert isinstance(v, int), TypeError(message)` raises.
[[noreturn]] SRC_BIND_API void raise_type_assertion(const std::string& message);
// The host packing error (struct.error), fetched once.
[[noreturn]] SRC_BIND_API void raise_struct_error(const char* message);
SRC_BIND_API PyObject* struct_error_type();
// OSError subclass chosen from errno (FileNotFoundError for ENOENT), carrying the file name; a
// plain OSError naming the file for src::files::k_not_regular_file.
[[noreturn]] SRC_BIND_API void raise_from_errno(int error_number, nb::handle filename);
// OSError(error_number, message): the class the host picks for that errno, with our own text.
[[noreturn]] SRC_BIND_API void raise_os_error(int error_number, const std::string& message);

// Throws when a Python error is pending (after a raw C-API call that failed).
inline void throw_if_error_set() {
    if (PyErr_Occurred()) throw nb::python_error();
}

// Runs `step` where C++ may not throw (a type slot, a C callback): exceptions become the pending
// Python error and the result is null.
template <class F>
PyObject* translate_exceptions(F&& step) noexcept {
    try {
        return step().release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::cast_error& e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// ---------------------------------------------------------------- checked raw calls

// Owning the new reference a raw C-API call returned, or throwing the pending Python error.
inline nb::object checked(PyObject* result) {
    if (result == nullptr) throw nb::python_error();
    return nb::steal(result);
}

// The status of a raw call that answers -1 on failure (PyList_Append, PyObject_SetItem, …).
inline void checked_status(int status) {
    if (status < 0) throw nb::python_error();
}

// ---------------------------------------------------------------- texts

// str(x) as UTF-8.
SRC_BIND_API std::string text_of(nb::handle h);
// The name of the object's class, as the host's messages show it.
inline std::string class_name(nb::handle h) { return Py_TYPE(h.ptr())->tp_name; }
inline nb::handle type_of(nb::handle h) noexcept { return nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()))); }

// ---------------------------------------------------------------- exact types

inline bool is_exact_int(nb::handle h) noexcept { return PyLong_CheckExact(h.ptr()); }
inline bool is_exact_bytes(nb::handle h) noexcept { return PyBytes_CheckExact(h.ptr()); }
inline bool is_exact_str(nb::handle h) noexcept { return PyUnicode_CheckExact(h.ptr()); }

// TypeError `argument "name" must be int, not float`; for a subclass of the built-in type (a bool for an
// int) the text adds "(subclasses of int are refused)".
[[noreturn]] SRC_BIND_API void raise_argument_type(const char* name, const char* expected, nb::handle given);
inline void require_exact_int(nb::handle h, const char* name) {
    if (!PyLong_CheckExact(h.ptr())) raise_argument_type(name, "int", h);
}
inline void require_exact_str(nb::handle h, const char* name) {
    if (!PyUnicode_CheckExact(h.ptr())) raise_argument_type(name, "str", h);
}
inline void require_exact_dict(nb::handle h, const char* name) {
    if (!PyDict_CheckExact(h.ptr())) raise_argument_type(name, "dict", h);
}

// ---------------------------------------------------------------- numbers

// An int's value as int64: false when it does not fit (the caller's range test then fails).
inline bool exact_int64(nb::handle exact_int, std::int64_t& value) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(exact_int.ptr(), &overflow);
    if (overflow != 0) return false;
    if (v == -1) throw_if_error_set();
    value = static_cast<std::int64_t>(v);
    return true;
}
inline std::optional<std::int64_t> exact_int_value(nb::handle exact_int) {
    std::int64_t v = 0;
    if (!exact_int64(exact_int, v)) return std::nullopt;
    return v;
}

// The value of an argument that must be exactly an int: TypeError naming it otherwise, OverflowError
// "<name> is too large" past int64.
SRC_BIND_API std::int64_t exact_int_argument(nb::handle value, const char* name);

// The value of any object the host accepts as an index (int, bool, numpy integer), as int64;
// nothing when it is an index that does not fit. Raises TypeError for anything else.
SRC_BIND_API std::optional<std::int64_t> converted_index_value(nb::handle h);
inline std::optional<std::int64_t> index_value(nb::handle h) {
    return PyLong_CheckExact(h.ptr()) ? exact_int_value(h) : converted_index_value(h);
}

// An index clamped to the int64 range (for values that are only compared or stored saturated).
SRC_BIND_API std::int64_t saturated_index(nb::handle h);

// Sign and magnitude of any int-like object (operator.index), for the full 64-bit unsigned range.
// Returns false when the object is no index; `fits` tells whether the magnitude fits 64 bits.
SRC_BIND_API bool index_magnitude(nb::handle h, bool& negative, std::uint64_t& magnitude, bool& fits);

// float(x) with the host's errors.
SRC_BIND_API double float_value(nb::handle h);

// TypeError "<name> must be a real number, not <type>" unless isinstance(value, numbers.Real): for
// a value that multiplies a length (a text would repeat itself into a string that long).
SRC_BIND_API void require_real_number(nb::handle value, const char* name);

// The value of an exact float, or of an exact int the host turns into a float without rounding
// (|v| <= 2^53): where the host's arithmetic on such a value is a double's, so C++ may compute it.
// Nothing for anything else (subclasses, numpy scalars, larger ints).
inline std::optional<double> exact_real(nb::handle h) noexcept {
    if (PyFloat_CheckExact(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    if (PyLong_CheckExact(h.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        constexpr long long exact = 1LL << 53;
        if (overflow == 0 && v >= -exact && v <= exact) return static_cast<double>(v);
    }
    return std::nullopt;
}

// True when `h` equals the text "little" (anything else, non-text included, means big-endian).
SRC_BIND_API bool is_little_text(nb::handle byteorder);
inline bool is_little(nb::handle byteorder) {
    // Most calls pass the literal (or the default), which the host interns: one pointer test.
    static PyObject* const little = PyUnicode_InternFromString("little");
    static PyObject* const big = PyUnicode_InternFromString("big");
    if (byteorder.ptr() == little) return true;
    if (byteorder.ptr() == big) return false;
    return is_little_text(byteorder);
}

// ---------------------------------------------------------------- comparisons

// Python comparison `a op b` as a bool (the host's TypeError for values that do not compare).
inline bool compare(nb::handle a, nb::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}
inline bool compare(nb::handle a, long b, int op) { return compare(a, nb::int_(b), op); }

// An interned text, made once per literal and kept for the life of the process: for the keys that
// code reads and writes on every record of a large mapping. SRC_TEXT("key") looks it up once per
// place in the code.
SRC_BIND_API nb::handle interned(const char* literal);
#define SRC_TEXT(literal)                                                  \
    ([]() -> ::nanobind::handle {                                          \
        static const ::nanobind::handle text = ::src::bind::interned(literal); \
        return text;                                                        \
    }())

// `v == text`: exact for the host's text, the host's == for anything else.
inline bool text_equals(nb::handle v, const char* text) {
    if (PyUnicode_CheckExact(v.ptr())) return PyUnicode_CompareWithASCIIString(v.ptr(), text) == 0;
    return compare(v, nb::str(text), Py_EQ);
}

// `item in container` with the host's errors.
inline bool contains(nb::handle container, nb::handle item) {
    const int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// isinstance(value, cls) with the host's errors.
inline bool is_instance(nb::handle value, nb::handle cls) {
    const int r = PyObject_IsInstance(value.ptr(), cls.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// bool(x) with the host's errors.
inline bool truth(nb::handle h) {
    const int r = PyObject_IsTrue(h.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// ---------------------------------------------------------------- unpacking

// The iterator of a value being unpacked; a value that does not iterate raises `not_iterable`
// with the host's message.
SRC_BIND_API nb::object unpack_iterator(nb::handle value, PyObject* not_iterable);
// ValueError for unpacking `got` items into `expected` names (got > expected: too many).
[[noreturn]] SRC_BIND_API void raise_unpack_count(std::size_t expected, std::size_t got);

// `a, b, ... = value` with exactly n items, with the host's messages: a value that does not
// iterate raises `not_iterable` (TypeError, as the host does, unless the caller says otherwise),
// a wrong count ValueError. `each(position, item)` sees every item as it is taken, the one too
// many included, before the count is judged.
template <class Each>
std::vector<nb::object> unpack_each(nb::handle value, std::size_t n, Each&& each,
                                    PyObject* not_iterable = PyExc_TypeError) {
    nb::object it = unpack_iterator(value, not_iterable);
    std::vector<nb::object> out;
    out.reserve(n);
    while (PyObject* item = PyIter_Next(it.ptr())) {
        nb::object held = nb::steal(item);
        each(out.size(), nb::handle(held));
        if (out.size() == n) raise_unpack_count(n, n + 1);
        out.push_back(std::move(held));
    }
    throw_if_error_set();
    if (out.size() != n) raise_unpack_count(n, out.size());
    return out;
}

inline std::vector<nb::object> unpack(nb::handle value, std::size_t n, PyObject* not_iterable = PyExc_TypeError) {
    return unpack_each(value, n, [](std::size_t, nb::handle) {}, not_iterable);
}

// The pairs of mapping.items() as a list of exact 2-tuples, unpacked as `for k, v in m.items()`
// would: a caller that indexes the pairs may take PyTuple_GET_ITEM from them.
SRC_BIND_API nb::object item_pairs(nb::handle mapping);

// ---------------------------------------------------------------- mappings

// mapping.get(key) and mapping.get(key, fallback): a plain look-up for an exact dict (whose get
// cannot be replaced), the object's own get, called with the same arguments, for anything else.
inline nb::object mapping_get(nb::handle mapping, nb::handle key, nb::handle fallback = nb::handle()) {
    if (PyDict_CheckExact(mapping.ptr())) {
        PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (value == nullptr) throw_if_error_set();
        if (value != nullptr) return nb::borrow(value);
        return fallback.is_valid() ? nb::borrow(fallback) : nb::none();
    }
    return fallback.is_valid() ? mapping.attr("get")(key, fallback) : mapping.attr("get")(key);
}

// [value] * count, with the host's errors for a count that is no index.
inline nb::object repeated(nb::handle value, nb::handle count) {
    nb::list single;
    single.append(value);
    return single * count;
}

// dict(mapping) for a dict: a new shallow copy.
inline nb::dict dict_copy(nb::handle dict) { return nb::steal<nb::dict>(checked(PyDict_Copy(dict.ptr())).release()); }

// The first value of a mapping in insertion order; IndexError for an empty one, as indexing the
// list of its values would raise.
SRC_BIND_API nb::object first_value(nb::handle mapping);
// mapping.get(key, first value), the first value taken before the look-up (so an empty mapping
// fails even for a key it would not need).
SRC_BIND_API nb::object entry_or_first(nb::handle mapping, nb::handle key);

// ---------------------------------------------------------------- buffer exports

// The bytes of an object that exports a buffer, held until destruction: while it lives the memory
// stays valid and a resizable exporter (a bytearray) refuses to resize.
class SRC_BIND_API BufferExport {
public:
    BufferExport() = default;
    ~BufferExport();
    BufferExport(const BufferExport&) = delete;
    BufferExport& operator=(const BufferExport&) = delete;

    // Takes the export; false (with no error pending) when the object exports no buffer.
    bool acquire(nb::handle exporter);
    // Takes the export, or raises TypeError "<what> must be bytes-like, not <class>".
    void require(nb::handle exporter, const std::string& what);
    // Takes the export, or raises the host's TypeError "a bytes-like object is required, not '<class>'".
    void require_bytes_like(nb::handle exporter);

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// Exports of many objects (a batch): the addresses of the Py_buffer records never change, since
// an exporter may keep a pointer to its record.
class SRC_BIND_API BufferExports {
public:
    // Takes the export of one more object; false (with no error pending) when it exports none.
    bool acquire(nb::handle exporter);
    const BufferExport& back() const { return exports_.back(); }
    std::size_t size() const { return exports_.size(); }

private:
    std::deque<BufferExport> exports_;
};

// ---------------------------------------------------------------- construction

// The steps of an __init__ that follow the placement new of `object`: when one raises, the object
// is destroyed again before the error goes on, so the references it took are released (nanobind
// runs no destructor for an instance whose __init__ failed).
template <class T, class Steps>
void finish_construction(T* object, Steps&& steps) {
    try {
        steps();
    } catch (...) {
        object->~T();
        throw;
    }
}

// ---------------------------------------------------------------- paths and modules

// A path as the host's open() takes it (text, bytes or a path-like object), file-system encoded.
SRC_BIND_API std::string fs_path(nb::handle path);

// Runs a file operation of the core, op(file-system name, int& error_number) -> bool, on a path as
// the host's open() takes it, with the interpreter unlocked; OSError from errno (with the path)
// when it fails.
template <class Operation>
void file_operation(nb::handle path, Operation&& op) {
    const std::string name = fs_path(path);
    int error_number = 0;
    bool ok = false;
    {
        nb::gil_scoped_release unlocked;
        ok = op(name, error_number);
    }
    if (!ok) raise_from_errno(error_number, path);
}

// The whole content of a regular file / a file written with `size` bytes (created or truncated).
SRC_BIND_API std::string read_file(nb::handle path);
SRC_BIND_API void write_file(nb::handle path, const void* data, std::size_t size);

// `module.name`, importing the module (a cached import after the first).
inline nb::object module_attr(const char* module, const char* name) { return nb::module_::import_(module).attr(name); }

// A built-in of the host (`range`, `dict`, `list`, ...).
inline nb::object builtin_attr(const char* name) { return module_attr("builtins", name); }

// callable(*positional, **keywords): a tuple and a dict (or null for no keywords).
inline nb::object call_with(nb::handle callable, nb::handle positional, nb::handle keywords) {
    return checked(PyObject_Call(callable.ptr(), positional.ptr(), keywords.ptr()));
}

// Sets each (name, value) as an attribute of a module or class.
inline void add_constants(nb::handle scope, std::initializer_list<std::pair<const char*, std::int64_t>> constants) {
    for (const auto& [name, value] : constants) nb::setattr(scope, name, nb::int_(value));
}

// Binds a function object as a method: `function.__get__(instance)`.
SRC_BIND_API nb::object bound_method(nb::handle function, nb::handle instance);

// True when the attribute `name` of `instance` is `original`, as its class held it when bound: not
// set on the instance (its __dict__) and not replaced on its class.
SRC_BIND_API bool attribute_unchanged(nb::handle instance, const char* name, nb::handle original);

// ---------------------------------------------------------------- fast methods

// A method bound as the host's own method descriptor (METH_FASTCALL | METH_KEYWORDS), for the few
// setters scripts call in hot loops: a call then costs what a call of a built-in method costs.
// The descriptor admits only instances of the class; the function takes its arguments with
// match_arguments and runs its body through translate_exceptions.
//
//     static PyMethodDef def = {"setWord", (PyCFunction)(void (*)())set_word, METH_FASTCALL | METH_KEYWORDS, doc};
//     add_fast_method(cls, &def);   // `def` must outlive the class
SRC_BIND_API void add_fast_method(nb::handle cls, PyMethodDef* def);

// The parameters of a fast method after self: their names, of which the first `required` have no
// default; a parameter not given keeps what `out` held (its default).
struct Parameters {
    const char* function;
    const char* const* names;
    std::size_t count;     // at most 8
    std::size_t required;  // the first `required` names have no default
};
// Places the call's positional and keyword arguments into `out` (one slot per name), with the
// host's TypeError for too many, missing, repeated or unknown arguments.
SRC_BIND_API void match_keywords(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames, PyObject** out);
inline void match_arguments(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject** out) {
    const auto n = static_cast<std::size_t>(nargs);
    if (kwnames == nullptr && n >= parameters.required && n <= parameters.count) {
        for (std::size_t i = 0; i < n; ++i) out[i] = args[i];  // positional only: the common call
        return;
    }
    match_keywords(parameters, args, nargs, kwnames, out);
}
// The same for keywords given as a mapping (a call that arrives with an argument tuple and dict).
SRC_BIND_API void match_keyword_dict(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs,
                                     nb::handle kwargs, PyObject** out);

// ---------------------------------------------------------------- loggers

struct SRC_BIND_API LoggerPair {
    bool created = false;
    nb::object logger;
};

// The attribute `getLogger` of module `module_name`. Each module binds the factory as its own
// attribute when it loads and looks it up there at call time, so a script (or a test) can replace
// it on that module.
SRC_BIND_API nb::object module_logger_factory(const char* module_name);

// Binds the factory as attribute `getLogger` of module `m` (call from the module's init).
SRC_BIND_API void bind_logger_factory(nb::module_& m);

// factory(**keywords), unpacked like `created, logger = ...`.
SRC_BIND_API LoggerPair call_logger_factory(nb::handle factory, nb::handle keywords);

// What a pair whose created flag is false means: with handlers present it logs "Logger for <owner>
// already exists" as a warning; without handlers it raises ValueError "Problem creating logger for
// <owner>". A created pair passes.
SRC_BIND_API void check_created(const LoggerPair& pair, const std::string& owner);

// What a facade does before it builds its board: it asks the factory of `module` for a logger named
// after the board, getLogger(name=host, log_level=options.get("log_level", default_level)), checks
// the pair (check_created, the board name as owner), and returns a copy of the options that holds
// that logger under "logger", in place of any logger the script passed.
SRC_BIND_API nb::dict facade_options(const char* module, nb::handle host, nb::handle kwargs,
                                     nb::handle default_level);

// The readback handshake of a facade's open: one readback of `board` per item of `attempts` (a
// range); at the first reply it logs "设备初始化成功，可以连接至设备" on `logger` and answers true.
// With no reply the caller closes what it opened and raises raise_unreachable().
SRC_BIND_API bool readback_answers(nb::handle board, nb::handle attempts, nb::handle logger);
// ConnectionError "无法连接至设备, 驱动程序关闭"
[[noreturn]] SRC_BIND_API void raise_unreachable();

// The factory's default logger, src.infrastructure.ZelkLogHandlers.LOGGER.
SRC_BIND_API nb::object default_logger();

// How a class takes its logger from its keyword options: options["logger"] when given, else a new
// one from the factory of `factory_module` (or the factory's default logger when that is null).
struct LoggerRule {
    enum class Level { none, info, from_options };  // the log_level= keyword of the factory call
    const char* factory_module = nullptr;
    const char* name = nullptr;      // name= of the factory call
    bool none_is_given = false;      // logger=None counts as a logger given
    Level level = Level::none;       // from_options: options["log_level"] when true, else "INFO"
    bool pass_options = false;       // kwargs=options in the factory call
    // Set: a pair whose created flag is false logs "Logger for <owner> already exists" as a warning
    // when the logger has handlers, and raises ValueError "Problem creating logger for <owner>"
    // when it has none.
    const char* owner = nullptr;
};
SRC_BIND_API nb::object logger_from_options(nb::handle options, const LoggerRule& rule);

}  // namespace src::bind
