#include "bind/common/plain_pickle.hpp"

#include "bind/common/toolkit.hpp"
#include "core/encoding/pickle_scan.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace src::bind {

namespace {

using namespace nb::literals;

// Stream values quoted in messages are cut short: a refusal must not echo a megabyte of text.
std::string shown(const std::string& text) { return text.size() <= 40 ? text : text.substr(0, 40) + "..."; }

[[noreturn]] void refuse(const std::string& why) {
    nb::object error = nb::module_::import_("pickle").attr("UnpicklingError");
    raise(error.ptr(), "reply refused, it holds plain data only: " + why);
}

// A reply that would make the client hold far more than it carries.
[[noreturn]] void refuse_size(const std::string& why) {
    nb::object error = nb::module_::import_("pickle").attr("UnpicklingError");
    raise(error.ptr(), "reply refused, it asks for more than it carries: " + why);
}

// Bytes the reconstructors below may still make while one reply is read. Each copies data the
// stream carries (once, or twice where protocol 2 writes a byte string as text to encode), but a
// stream can hand the same data to them again and again through its memo: without this bound a
// reply of kilobytes could make gigabytes of arrays.
constexpr std::uint64_t k_made_bytes_slack = 4096;
struct MadeBytes {
    std::uint64_t left;
};
thread_local MadeBytes* t_made_bytes = nullptr;  // the reply being read on this thread, if any

void spend(std::uint64_t bytes) {
    MadeBytes* budget = t_made_bytes;
    if (budget == nullptr) return;
    if (bytes > budget->left)
        refuse_size("its arrays and byte strings would need more than twice the reply's own size");
    budget->left -= bytes;
}

nb::object numpy() { return nb::module_::import_("numpy"); }

// A numpy dtype of booleans, integers, floats or complex numbers, without fields or subarrays.
bool is_numeric_dtype(nb::handle dtype) {
    const std::string kind = text_of(dtype.attr("kind"));
    return kind.size() == 1 && std::string("biufc").find(kind[0]) != std::string::npos &&
           dtype.attr("fields").is_none() && dtype.attr("subdtype").is_none() &&
           !nb::cast<bool>(dtype.attr("hasobject"));
}

// Type codes of numeric dtypes as numpy pickles them: a kind letter and the item size ("f8", "c16").
bool is_numeric_code(const std::string& code) {
    if (code.size() < 2 || code.size() > 3 || std::string("biufc").find(code[0]) == std::string::npos) return false;
    for (std::size_t i = 1; i < code.size(); ++i)
        if (code[i] < '0' || code[i] > '9') return false;
    return true;
}

// numpy.dtype(code, align, copy) as the stream calls it. The dtype itself is made when its state
// (the byte order) arrives, from the code checked here.
struct PlainDtype {
    std::string code;
    nb::object dtype;  // null until the state was applied
};

// numpy's array reconstructor called on numpy.ndarray; the array is made when its state arrives.
struct PlainArray {
    nb::object array;  // null until the state was applied
};

// What the stream gets for the global numpy.ndarray: a token that only the array reconstructor takes.
struct NdarrayToken {};

template <class T>
T& placeholder(nb::handle h, const char* what) {
    if (!nb::isinstance<T>(h) || !nb::inst_ready(h)) refuse(std::string("expected a ") + what);
    return *nb::inst_ptr<T>(h);
}

nb::object built_dtype(nb::handle h) {
    PlainDtype& plain = placeholder<PlainDtype>(h, "numpy dtype");
    if (!plain.dtype.is_valid()) refuse("a numpy dtype without its state");
    return plain.dtype;
}

void expect_arguments(const nb::args& args, std::size_t least, std::size_t most, const char* what) {
    if (args.size() < least || args.size() > most) refuse(std::string("unexpected arguments to ") + what);
}

// The array of `dtype` and `shape` whose items are the bytes of `raw`, in C or Fortran order, as an
// array of its own (writable, not tied to the stream's buffer).
nb::object make_array(nb::handle raw, nb::handle dtype, nb::handle shape, bool fortran) {
    Py_ssize_t length = 0;
    if (PyBytes_CheckExact(raw.ptr()))
        length = PyBytes_GET_SIZE(raw.ptr());
    else if (PyByteArray_CheckExact(raw.ptr()))
        length = PyByteArray_GET_SIZE(raw.ptr());
    else
        refuse(std::string("array data of type ") + Py_TYPE(raw.ptr())->tp_name + " (object arrays are refused)");
    if (!PyTuple_CheckExact(shape.ptr())) refuse("an array shape that is not a tuple");

    std::uint64_t items = 1;
    for (nb::handle extent : nb::borrow<nb::tuple>(shape)) {
        if (!PyLong_CheckExact(extent.ptr())) refuse("an array extent that is not an int");
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(extent.ptr(), &overflow);
        if (value == -1 && !overflow) throw_if_error_set();
        if (overflow || value < 0 || __builtin_mul_overflow(items, static_cast<std::uint64_t>(value), &items))
            refuse("an array extent out of range");
    }
    const auto itemsize = nb::cast<std::uint64_t>(dtype.attr("itemsize"));
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(items, itemsize, &bytes) || bytes != static_cast<std::uint64_t>(length))
        refuse("array data of " + std::to_string(length) + " bytes that does not fill its shape");
    spend(bytes);

    nb::object flat = numpy().attr("frombuffer")(raw, "dtype"_a = dtype);
    nb::object shaped = flat.attr("reshape")(shape, "order"_a = fortran ? "F" : "C");
    return shaped.attr("copy")("order"_a = "K");
}

nb::object plain_dtype(nb::args args) {
    expect_arguments(args, 1, 3, "numpy.dtype");
    if (!PyUnicode_CheckExact(args[0].ptr())) refuse("a numpy dtype named by a value that is not text");
    const std::string code = text_of(args[0]);
    if (!is_numeric_code(code)) refuse("numpy dtype '" + shown(code) + "' (numeric dtypes only)");
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!PyBool_Check(args[i].ptr())) refuse("numpy.dtype flags that are not booleans");
    return nb::cast(PlainDtype{code, nb::object()});
}

// dtype state: (version, byte order, subarray, names, fields, item size, alignment, flags[, metadata]).
void plain_dtype_setstate(nb::handle self, nb::handle state) {
    PlainDtype& plain = placeholder<PlainDtype>(self, "numpy dtype");
    if (plain.dtype.is_valid()) refuse("a numpy dtype given its state twice");
    if (!PyTuple_CheckExact(state.ptr())) refuse("a numpy dtype state that is not a tuple");
    const auto items = nb::borrow<nb::tuple>(state);
    if (items.size() != 8 && items.size() != 9) refuse("a numpy dtype state of unknown form");
    const nb::handle version = items[0], order = items[1];
    if (!PyLong_CheckExact(version.ptr()) || (nb::cast<long>(version) != 3 && nb::cast<long>(version) != 4))
        refuse("a numpy dtype state of unknown version");
    if (!PyUnicode_CheckExact(order.ptr())) refuse("a numpy dtype byte order that is not text");
    const std::string byteorder = text_of(order);
    if (byteorder.size() != 1 || std::string("<>|=").find(byteorder[0]) == std::string::npos)
        refuse("numpy dtype byte order '" + shown(byteorder) + "'");
    if (!items[2].is_none() || !items[3].is_none() || !items[4].is_none())
        refuse("a numpy dtype with subarrays or fields");
    nb::object dtype = numpy().attr("dtype")(nb::str((byteorder + plain.code).c_str()));
    if (!is_numeric_dtype(dtype)) refuse("numpy dtype '" + plain.code + "' (numeric dtypes only)");
    plain.dtype = std::move(dtype);
}

nb::object plain_reconstruct(nb::args args) {
    expect_arguments(args, 1, 3, "the numpy array reconstructor");
    if (!nb::isinstance<NdarrayToken>(args[0])) refuse("an array of a class other than numpy.ndarray");
    return nb::cast(PlainArray{});
}

// array state: ([version,] shape, dtype, is_fortran, raw data).
void plain_array_setstate(nb::handle self, nb::handle state) {
    PlainArray& plain = placeholder<PlainArray>(self, "numpy array");
    if (plain.array.is_valid()) refuse("a numpy array given its state twice");
    if (!PyTuple_CheckExact(state.ptr())) refuse("a numpy array state that is not a tuple");
    const auto items = nb::borrow<nb::tuple>(state);
    std::size_t first = 0;
    if (items.size() == 5) {
        if (!PyLong_CheckExact(items[0].ptr()) || nb::cast<long>(items[0]) != 1)
            refuse("a numpy array state of unknown version");
        first = 1;
    } else if (items.size() != 4) {
        refuse("a numpy array state of unknown form");
    }
    const nb::handle fortran = items[first + 2];
    if (!PyBool_Check(fortran.ptr())) refuse("a numpy array order flag that is not a boolean");
    plain.array = make_array(items[first + 3], built_dtype(items[first + 1]), items[first], fortran.is(Py_True));
}

nb::object plain_scalar(nb::args args) {
    expect_arguments(args, 2, 2, "the numpy scalar reconstructor");
    nb::object dtype = built_dtype(args[0]);
    const nb::handle data = args[1];
    if (!PyBytes_CheckExact(data.ptr()) ||
        static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())) != nb::cast<std::uint64_t>(dtype.attr("itemsize")))
        refuse("numpy scalar data that does not fit its dtype");
    spend(static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())));
    nb::object flat = numpy().attr("frombuffer")(data, "dtype"_a = dtype);
    return flat[0];
}

// numpy's reconstructor of protocol-5 arrays: (buffer, dtype, shape, order).
nb::object plain_frombuffer(nb::args args) {
    expect_arguments(args, 4, 4, "the numpy buffer reconstructor");
    const nb::handle order = args[3];
    const bool c_order = PyUnicode_CheckExact(order.ptr()) && PyUnicode_CompareWithASCIIString(order.ptr(), "C") == 0;
    const bool f_order = PyUnicode_CheckExact(order.ptr()) && PyUnicode_CompareWithASCIIString(order.ptr(), "F") == 0;
    if (!c_order && !f_order) refuse("a numpy array order other than 'C' or 'F'");
    return make_array(args[0], built_dtype(args[1]), args[2], f_order);
}

// _codecs.encode(text, "latin1"): how protocols 0 to 2 write a byte string.
nb::object plain_encode(nb::args args) {
    expect_arguments(args, 2, 2, "_codecs.encode");
    if (!PyUnicode_CheckExact(args[0].ptr()) || !PyUnicode_CheckExact(args[1].ptr()) ||
        PyUnicode_CompareWithASCIIString(args[1].ptr(), "latin1") != 0)
        refuse("_codecs.encode of anything but text to latin1");
    spend(static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(args[0].ptr())));
    return checked(PyUnicode_AsLatin1String(args[0].ptr()));
}

// bytes() and bytearray(bytes): how protocols below 5 write an empty byte string and a bytearray.
nb::object plain_empty_bytes(nb::args args) {
    expect_arguments(args, 0, 0, "bytes");
    return checked(PyBytes_FromStringAndSize(nullptr, 0));
}

nb::object plain_bytearray(nb::args args) {
    expect_arguments(args, 0, 1, "bytearray");
    if (args.size() == 0) return checked(PyByteArray_FromStringAndSize(nullptr, 0));
    if (!PyBytes_CheckExact(args[0].ptr())) refuse("a bytearray made of anything but bytes");
    spend(static_cast<std::uint64_t>(PyBytes_GET_SIZE(args[0].ptr())));
    return checked(PyByteArray_FromObject(args[0].ptr()));
}

enum class Allowed {
    complex_number,
    empty_bytes,
    byte_array,
    latin1_bytes,
    ndarray,
    dtype,
    reconstruct,
    scalar,
    frombuffer,
};

struct AllowedGlobal {
    const char* module;
    const char* name;
    Allowed what;
};

// numpy 2 moved its reconstructors from numpy.core to numpy._core; replies pickled by either load.
constexpr AllowedGlobal k_allowed[] = {
    {"builtins", "complex", Allowed::complex_number},
    {"__builtin__", "complex", Allowed::complex_number},
    {"builtins", "bytes", Allowed::empty_bytes},
    {"__builtin__", "bytes", Allowed::empty_bytes},
    {"builtins", "bytearray", Allowed::byte_array},
    {"__builtin__", "bytearray", Allowed::byte_array},
    {"_codecs", "encode", Allowed::latin1_bytes},
    {"numpy", "ndarray", Allowed::ndarray},
    {"numpy", "dtype", Allowed::dtype},
    {"numpy.core.multiarray", "_reconstruct", Allowed::reconstruct},
    {"numpy._core.multiarray", "_reconstruct", Allowed::reconstruct},
    {"numpy.core.multiarray", "scalar", Allowed::scalar},
    {"numpy._core.multiarray", "scalar", Allowed::scalar},
    {"numpy.core.numeric", "_frombuffer", Allowed::frombuffer},
    {"numpy._core.numeric", "_frombuffer", Allowed::frombuffer},
};

nb::object allowed_global(Allowed what) {
    switch (what) {
        case Allowed::complex_number: return nb::borrow(reinterpret_cast<PyObject*>(&PyComplex_Type));
        case Allowed::empty_bytes: return nb::cpp_function(&plain_empty_bytes, nb::name("bytes"));
        case Allowed::byte_array: return nb::cpp_function(&plain_bytearray, nb::name("bytearray"));
        case Allowed::latin1_bytes: return nb::cpp_function(&plain_encode, nb::name("encode"));
        case Allowed::ndarray: return nb::cast(NdarrayToken{});
        case Allowed::dtype: return nb::cpp_function(&plain_dtype, nb::name("dtype"));
        case Allowed::reconstruct: return nb::cpp_function(&plain_reconstruct, nb::name("_reconstruct"));
        case Allowed::scalar: return nb::cpp_function(&plain_scalar, nb::name("scalar"));
        case Allowed::frombuffer: return nb::cpp_function(&plain_frombuffer, nb::name("_frombuffer"));
    }
    refuse("an unknown global");
}

// The unpickler's only way to a class or a function.
nb::object find_class(nb::handle module, nb::handle name) {
    if (!PyUnicode_CheckExact(module.ptr()) || !PyUnicode_CheckExact(name.ptr())) refuse("a global named by non-text");
    const std::string module_name = text_of(module), global_name = text_of(name);
    for (const AllowedGlobal& allowed : k_allowed)
        if (module_name == allowed.module && global_name == allowed.name) return allowed_global(allowed.what);
    refuse("global '" + shown(module_name) + "." + shown(global_name) + "'");
}

// Leaves the decoded value of plain data and puts each finished array in place of its placeholder.
// Lists and dicts are changed in place; a tuple that holds a placeholder is built anew.
class PlainWalk {
public:
    nb::object resolve(nb::handle value) {
        PyObject* p = value.ptr();
        PyTypeObject* type = Py_TYPE(p);
        if (p == Py_None || type == &PyBool_Type || type == &PyLong_Type || type == &PyFloat_Type ||
            type == &PyComplex_Type || type == &PyUnicode_Type || type == &PyBytes_Type || type == &PyByteArray_Type)
            return nb::borrow(value);
        if (nb::isinstance<PlainArray>(value)) {
            const PlainArray& plain = *nb::inst_ptr<PlainArray>(value);
            if (!plain.array.is_valid()) refuse("a numpy array without its data");
            return plain.array;
        }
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
        if (is_numeric_numpy(value)) return nb::borrow(value);
        refuse(std::string("a value of type ") + type->tp_name);
    }

private:
    nb::object walk_list(nb::handle list) {
        if (!done_.emplace(list.ptr(), nb::borrow(list)).second) return nb::borrow(list);
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
            nb::object item = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
            nb::object kept = resolve(item);
            if (!kept.is(item)) PyList_SetItem(list.ptr(), i, kept.release().ptr());
        }
        return nb::borrow(list);
    }

    nb::object walk_dict(nb::handle dict) {
        if (!done_.emplace(dict.ptr(), nb::borrow(dict)).second) return nb::borrow(dict);
        std::vector<std::pair<nb::object, nb::object>> entries;
        PyObject *key = nullptr, *item = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(dict.ptr(), &position, &key, &item)) entries.emplace_back(nb::borrow(key), nb::borrow(item));
        for (auto& [k, v] : entries) {
            if (!resolve(k).is(k)) refuse("a dict key that holds an array");
            nb::object kept = resolve(v);
            if (!kept.is(v) && PyDict_SetItem(dict.ptr(), k.ptr(), kept.ptr()) != 0) throw nb::python_error();
        }
        return nb::borrow(dict);
    }

    nb::object walk_tuple(nb::handle tuple) {
        if (const auto found = done_.find(tuple.ptr()); found != done_.end()) {
            if (open_tuples_.count(tuple.ptr())) cyclic_tuples_.insert(tuple.ptr());
            return found->second;
        }
        done_.emplace(tuple.ptr(), nb::borrow(tuple));
        open_tuples_.insert(tuple.ptr());
        const Py_ssize_t size = PyTuple_GET_SIZE(tuple.ptr());
        std::vector<nb::object> kept;
        kept.reserve(static_cast<std::size_t>(size));
        bool changed = false;
        for (Py_ssize_t i = 0; i < size; ++i) {
            nb::handle item = PyTuple_GET_ITEM(tuple.ptr(), i);
            kept.push_back(resolve(item));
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

    // Arrays and scalars that the reconstructors above made (numpy is loaded by then).
    static bool is_numeric_numpy(nb::handle value) {
        nb::object np = nb::steal(PyImport_GetModule(nb::str("numpy").ptr()));
        if (!np.is_valid()) {
            throw_if_error_set();
            return false;
        }
        if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr()) ||
            nb::isinstance(value, np.attr("generic")))
            return is_numeric_dtype(value.attr("dtype"));
        return false;
    }

    // Containers already walked (and what stands for them), keyed by identity: shared and cyclic
    // references are walked once.
    std::unordered_map<PyObject*, nb::object> done_;
    std::unordered_set<PyObject*> open_tuples_;
    std::unordered_set<PyObject*> cyclic_tuples_;
};

}  // namespace

void bind_plain_pickle(nb::module_& m) {
    nb::class_<PlainDtype>(m, "_PlainDtype", "A numeric numpy dtype read from a reply, made once its state is read.")
        .def("__setstate__", &plain_dtype_setstate);
    nb::class_<PlainArray>(m, "_PlainArray", "A numeric numpy array read from a reply, made once its state is read.")
        .def("__setstate__", &plain_array_setstate);
    nb::class_<NdarrayToken>(m, "_PlainNdarray", "Stands for numpy.ndarray in a reply being read.");

    nb::object base = nb::module_::import_("pickle").attr("Unpickler");
    nb::dict body;
    body["__module__"] = m.attr("__name__");
    body["__doc__"] = "Unpickler of replies: plain data and numeric numpy arrays only.";
    body["find_class"] = nb::borrow(reinterpret_cast<PyObject*>(&PyStaticMethod_Type))(
        nb::cpp_function(&find_class, nb::name("find_class"), "module"_a, "name"_a));
    m.attr("_PlainUnpickler") =
        nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type))("_PlainUnpickler", nb::make_tuple(base), body);
}

nb::object load_plain_pickle(nb::handle module, nb::handle data) {
    if (!PyBytes_Check(data.ptr()))
        raise(PyExc_TypeError,
              std::string("a reply is one pickle stream as bytes, not ") + Py_TYPE(data.ptr())->tp_name);
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()));
    const std::string overreach =
        src::encoding::pickle_overreach(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.ptr())), size);
    if (!overreach.empty()) {
        nb::object error = nb::module_::import_("pickle").attr("UnpicklingError");
        raise(error.ptr(), "reply refused before it was read: " + overreach);
    }

    MadeBytes budget{2 * static_cast<std::uint64_t>(size) + k_made_bytes_slack};
    struct Reading {
        MadeBytes* outer;
        ~Reading() { t_made_bytes = outer; }
    } reading{t_made_bytes};
    t_made_bytes = &budget;
    nb::object stream = nb::module_::import_("io").attr("BytesIO")(data);
    nb::object value = module.attr("_PlainUnpickler")(stream).attr("load")();
    PlainWalk walk;
    return walk.resolve(value);
}

}  // namespace src::bind
