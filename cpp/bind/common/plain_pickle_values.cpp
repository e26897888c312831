// The globals a reply may name and what calling them makes: `complex`, the byte-string makers of
// old protocols and the names numpy 1 and numpy 2 give to the reconstructors of numeric arrays,
// scalars and dtypes. None of them is called with the stream's values: small checkers stand in their
// place and build numbers, byte strings and arrays from validated type codes, shapes and bytes, with
// the same numpy calls the reconstructors make, so each value comes out as the host's unpickler
// makes it (its byte order, its flags, its dtype's metadata, the array it shares memory with).
#include "bind/common/plain_pickle_parts.hpp"

#include "bind/common/toolkit.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace src::bind::plain {

namespace {

using namespace nb::literals;

// numpy refuses arrays of more dimensions; a shape is looked at only up to this length.
constexpr std::size_t k_max_dimensions = 64;

// A numpy dtype of booleans, integers, floats or complex numbers, without fields or subarrays.
bool is_numeric_dtype(nb::handle dtype) {
    const std::string kind = text_of(dtype.attr("kind"));
    return kind.size() == 1 && std::string("biufc").find(kind[0]) != std::string::npos &&
           dtype.attr("fields").is_none() && dtype.attr("subdtype").is_none() &&
           !truth(dtype.attr("hasobject"));
}

// Type codes of numeric dtypes as numpy pickles them: a kind letter and the item size ("f8", "c16").
bool is_numeric_code(std::string_view code) {
    if (code.size() < 2 || code.size() > 3 || std::string_view("biufc").find(code[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < code.size(); ++i)
        if (code[i] < '0' || code[i] > '9') return false;
    return true;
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

constexpr std::size_t k_allowed_count = sizeof(k_allowed) / sizeof(k_allowed[0]);

// What the stream gets for a global of the list.
struct PlainGlobal {
    const AllowedGlobal* global;
};

std::string global_name(const AllowedGlobal& global) { return std::string(global.module) + "." + global.name; }

// numpy.dtype(code, align, copy=True) as the stream calls it. The dtype itself is made when its state
// (the byte order, the metadata) arrives, from the arguments checked here.
struct PlainDtype {
    // A reply can make one for every 5 of its bytes: kept small.
    std::array<char, 4> code;  // a kind letter and one or two digits, then zeros
    bool align;
    nb::object dtype;                                  // null until the state was applied
    std::shared_ptr<const StandIns::Census> census;  // counts this stand-in alive

    std::string_view code_text() const { return std::string_view(code.data()); }
};

template <class T>
T* placeholder(nb::handle h) {
    return nb::isinstance<T>(h) && nb::inst_ready(h) ? nb::inst_ptr<T>(h) : nullptr;
}

nb::object built_dtype(nb::handle h) {
    PlainDtype* plain = placeholder<PlainDtype>(h);
    if (plain == nullptr) refuse("a numpy array or scalar whose dtype is a value of type " + class_name(h));
    if (!plain->dtype.is_valid()) refuse("a numpy dtype without its state");
    return plain->dtype;
}

void expect_arguments(const nb::tuple& args, std::size_t least, std::size_t most, const char* what) {
    if (args.size() < least || args.size() > most)
        refuse(std::string("unexpected arguments to ") + what + " (" + std::to_string(args.size()) + ")");
}

// The number of items of `shape`, a tuple of at most k_max_dimensions exact ints from 0 up.
std::uint64_t items_of(nb::handle shape) {
    if (!PyTuple_CheckExact(shape.ptr())) refuse("an array shape of type " + class_name(shape) + ", not a tuple");
    const auto extents = nb::borrow<nb::tuple>(shape);
    if (extents.size() > k_max_dimensions)
        refuse("an array shape of " + std::to_string(extents.size()) + " dimensions (numpy takes at most " +
               std::to_string(k_max_dimensions) + ")");
    std::uint64_t items = 1;
    for (nb::handle extent : extents) {
        if (!PyLong_CheckExact(extent.ptr())) refuse("an array extent of type " + class_name(extent) + ", not an int");
        const std::optional<long long> value = small_int(extent);
        if (!value || *value < 0 || __builtin_mul_overflow(items, static_cast<std::uint64_t>(*value), &items))
            refuse("an array extent out of range");
    }
    return items;
}

// Checks that `raw`, exactly bytes (or a bytearray where `bytearray_too`), holds the items of
// `shape` of `dtype`, and counts them as made.
void check_array_data(nb::handle raw, nb::handle dtype, nb::handle shape, bool bytearray_too, Reading& reading) {
    Py_ssize_t length = 0;
    if (PyBytes_CheckExact(raw.ptr()))
        length = PyBytes_GET_SIZE(raw.ptr());
    else if (bytearray_too && PyByteArray_CheckExact(raw.ptr()))
        length = PyByteArray_GET_SIZE(raw.ptr());
    else
        refuse("array data of type " + class_name(raw) + " (object arrays are refused)");
    const std::uint64_t items = items_of(shape);
    const std::optional<long long> itemsize = small_int(dtype.attr("itemsize"));
    std::uint64_t bytes = 0;
    if (!itemsize || __builtin_mul_overflow(items, static_cast<std::uint64_t>(*itemsize), &bytes) ||
        bytes != static_cast<std::uint64_t>(length))
        refuse("array data of " + std::to_string(length) + " bytes that does not fill its shape");
    reading.spend(bytes);
}

nb::object plain_dtype(const nb::tuple& args, Reading& reading) {
    expect_arguments(args, 1, 3, "numpy.dtype");
    if (!PyUnicode_CheckExact(args[0].ptr())) refuse("a numpy dtype named by a value that is not text");
    const std::optional<std::string_view> code = utf8_of(args[0]);
    if (!code) refuse("a numpy dtype named by text with lone surrogates");
    if (!is_numeric_code(*code)) refuse("numpy dtype '" + shown(*code) + "' (numeric dtypes only)");
    for (std::size_t i = 1; i < args.size(); ++i)
        if (!PyBool_Check(args[i].ptr())) refuse("numpy.dtype flags that are not booleans");
    // Without copy=True numpy hands out its own dtype of the code, which the state would then change
    // for the whole process; numpy writes align=False, copy=True.
    if (args.size() < 3 || !args[2].is(nb::handle(Py_True)))
        refuse("numpy.dtype without copy=True (numpy's own dtype would take the state)");
    PlainDtype made{{}, args[1].is(nb::handle(Py_True)), nb::object(), reading.stand_ins().dtypes};
    code->copy(made.code.data(), code->size());
    return nb::cast(std::move(made));
}

// dtype state: (version, byte order, subarray, names, fields, item size, alignment, flags[, metadata]),
// applied as the host's unpickler applies it, by numpy's own __setstate__ on a new dtype of the code,
// once checked: the dtype keeps the metadata dict itself, and so shares it with every dtype of the
// same state and every array made of them.
void plain_dtype_setstate(PlainDtype& plain, nb::handle state, Reading& reading) {
    if (plain.dtype.is_valid()) refuse("a numpy dtype given its state twice");
    if (!PyTuple_CheckExact(state.ptr())) refuse("a numpy dtype state that is not a tuple");
    const auto items = nb::borrow<nb::tuple>(state);
    if (items.size() != 8 && items.size() != 9) refuse("a numpy dtype state of unknown form");
    const std::optional<long long> version = small_int(items[0]);
    if (!version || (*version != 3 && *version != 4)) refuse("a numpy dtype state of unknown version");
    const std::optional<std::string_view> order =
        PyUnicode_CheckExact(items[1].ptr()) ? utf8_of(items[1]) : std::nullopt;
    if (!order) refuse("a numpy dtype byte order that is not text");
    if (order->size() != 1 || std::string_view("<>|").find((*order)[0]) == std::string_view::npos)
        refuse("numpy dtype byte order '" + shown(*order) + "'");
    if (!items[2].is_none() || !items[3].is_none() || !items[4].is_none())
        refuse("a numpy dtype with subarrays or fields");
    // numpy writes these as -1, -1 and 0 for every numeric dtype, and would take other values on trust
    // (a flag that the items are references, say).
    if (small_int(items[5]) != -1 || small_int(items[6]) != -1 || small_int(items[7]) != 0)
        refuse("a numpy dtype state of an item size, alignment or flags that numpy does not write");
    const nb::handle metadata = items.size() == 9 ? items[8] : nb::none();
    if (!metadata.is_none()) {
        if (!PyDict_CheckExact(metadata.ptr()))
            refuse("numpy dtype metadata of type " + class_name(metadata) + ", not a dict");
        reading.fixed_metadata().fix(metadata, reading);
    }
    nb::object dtype = refusing("a numpy dtype numpy does not make", [&] {
        nb::object made = reading.numpy().attr("dtype")(nb::str(plain.code.data()),
                                                        nb::bool_(plain.align), true);
        made.attr("__setstate__")(state);
        return made;
    });
    if (!is_numeric_dtype(dtype)) refuse("numpy dtype '" + shown(plain.code_text()) + "' (numeric dtypes only)");
    // numpy writes '|' for items of one byte and '<' or '>' for the others, and would keep another
    // order a reply names where the dtype made here has numpy's own.
    if ((small_int(dtype.attr("itemsize")) == 1) != (*order == "|"))
        refuse("numpy dtype byte order '" + shown(*order) + "' for '" + std::string(plain.code_text()) + "', which numpy does not write");
    plain.dtype = std::move(dtype);
}

// numpy's array reconstructor called on numpy.ndarray: an empty array, as numpy makes it, whose shape,
// dtype and data its state sets in place. Its dtype until then is one of the reading's own, which
// marks the arrays still waiting for their state.
nb::object plain_reconstruct(const nb::tuple& args, Reading& reading) {
    expect_arguments(args, 1, 3, "the numpy array reconstructor");
    const PlainGlobal* cls = placeholder<PlainGlobal>(args[0]);
    if (cls == nullptr || cls->global->what != Allowed::ndarray) refuse("an array of a class other than numpy.ndarray");
    nb::object& awaiting = reading.stand_ins().awaiting_state;
    if (!awaiting.is_valid()) awaiting = reading.numpy().attr("dtype")("i1", false, true);  // a copy no array has
    return reading.numpy().attr("ndarray")(nb::make_tuple(0), awaiting);
}

bool awaits_state(nb::handle target, Reading& reading) {
    const nb::object& awaiting = reading.stand_ins().awaiting_state;
    if (!awaiting.is_valid()) return false;
    const nb::object ndarray = reading.numpy().attr("ndarray");
    return Py_TYPE(target.ptr()) == reinterpret_cast<PyTypeObject*>(ndarray.ptr()) && target.attr("dtype").is(awaiting);
}

// array state: ([version,] shape, dtype, is_fortran, raw data), set by numpy's own __setstate__ once
// checked, as the host's unpickler sets it: numpy copies the data into an array of the native byte
// order, or takes a large byte string as the array's memory.
void plain_array_setstate(nb::handle array, nb::handle state, Reading& reading) {
    if (!PyTuple_CheckExact(state.ptr())) refuse("a numpy array state that is not a tuple");
    const auto items = nb::borrow<nb::tuple>(state);
    std::size_t first = 0;
    if (items.size() == 5) {
        const std::optional<long long> version = small_int(items[0]);
        if (!version || *version != 1) refuse("a numpy array state of unknown version");
        first = 1;
    } else if (items.size() != 4) {
        refuse("a numpy array state of unknown form");
    }
    const nb::handle shape = items[first], fortran = items[first + 2], raw = items[first + 3];
    if (!PyBool_Check(fortran.ptr())) refuse("a numpy array order flag that is not a boolean");
    nb::object dtype = built_dtype(items[first + 1]);
    check_array_data(raw, dtype, shape, false, reading);
    refusing("an array numpy does not make",
             [&] { array.attr("__setstate__")(nb::make_tuple(1, shape, dtype, fortran, raw)); });
}

nb::object plain_scalar(const nb::tuple& args, Reading& reading) {
    expect_arguments(args, 2, 2, "the numpy scalar reconstructor");
    nb::object dtype = built_dtype(args[0]);
    const nb::handle data = args[1];
    const std::optional<long long> itemsize = small_int(dtype.attr("itemsize"));
    if (!PyBytes_CheckExact(data.ptr()) || !itemsize || PyBytes_GET_SIZE(data.ptr()) != *itemsize)
        refuse("numpy scalar data that does not fit its dtype");
    reading.spend(static_cast<std::uint64_t>(PyBytes_GET_SIZE(data.ptr())));
    return refusing("a numpy scalar numpy does not make",
                    [&] { return nb::object(reading.numpy().attr("frombuffer")(data, dtype)[0]); });
}

// An axis order: a tuple of ints, one for each dimension (numpy checks that they are a permutation).
void check_axis_order(nb::handle axes) {
    if (!PyTuple_CheckExact(axes.ptr())) refuse("a numpy axis order of type " + class_name(axes) + ", not a tuple");
    if (static_cast<std::size_t>(PyTuple_GET_SIZE(axes.ptr())) > k_max_dimensions)
        refuse("a numpy axis order of more than " + std::to_string(k_max_dimensions) + " axes");
    for (nb::handle axis : nb::borrow<nb::tuple>(axes))
        if (!small_int(axis)) refuse("a numpy axis of type " + class_name(axis) + ", not an int");
}

bool is_text(nb::handle value, const char* text) {
    return PyUnicode_CheckExact(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
}

// numpy's reconstructor of protocol-5 arrays: (buffer, dtype, shape, order[, axis order]). As numpy
// makes it: a view of the buffer (read-only over bytes, writable over a bytearray), reshaped in C or
// Fortran order, or, in order 'K', reshaped in C order and its axes put in the order given.
nb::object plain_frombuffer(const nb::tuple& args, Reading& reading) {
    expect_arguments(args, 4, 5, "the numpy buffer reconstructor");
    const nb::handle raw = args[0], shape = args[2], order = args[3];
    const nb::handle axis_order = args.size() == 5 ? args[4] : nb::none();
    const bool by_axes = is_text(order, "K") && !axis_order.is_none();
    if (!is_text(order, "C") && !is_text(order, "F") && !by_axes)
        refuse("a numpy array order other than 'C' or 'F', or 'K' with an axis order");
    if (by_axes) check_axis_order(axis_order);
    nb::object dtype = built_dtype(args[1]);
    check_array_data(raw, dtype, shape, true, reading);
    return refusing("an array numpy does not make", [&] {
        nb::object flat = reading.numpy().attr("frombuffer")(raw, dtype);
        if (by_axes) return nb::object(flat.attr("reshape")(shape, "order"_a = "C").attr("transpose")(axis_order));
        return nb::object(flat.attr("reshape")(shape, "order"_a = order));
    });
}

// complex(real[, imag]) of two numbers, as every protocol writes a complex number. Text is refused:
// complex() would parse it, again for every memo reference to it.
nb::object plain_complex(const nb::tuple& args) {
    expect_arguments(args, 0, 2, "complex");
    double parts[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const nb::handle part = args[i];
        if (PyFloat_CheckExact(part.ptr())) {
            parts[i] = PyFloat_AS_DOUBLE(part.ptr());
        } else if (PyLong_CheckExact(part.ptr())) {
            parts[i] = PyLong_AsDouble(part.ptr());
            if (parts[i] == -1.0 && PyErr_Occurred()) refuse_pending("a complex number of an int too large");
        } else {
            refuse("a complex number made of a value of type " + class_name(part));
        }
    }
    return made_or_refused(PyComplex_FromDoubles(parts[0], parts[1]), "a complex number");
}

// _codecs.encode(text, "latin1"): how protocols 0 to 2 write a byte string.
nb::object plain_encode(const nb::tuple& args, Reading& reading) {
    expect_arguments(args, 2, 2, "_codecs.encode");
    if (!PyUnicode_CheckExact(args[0].ptr()) || !PyUnicode_CheckExact(args[1].ptr()) ||
        PyUnicode_CompareWithASCIIString(args[1].ptr(), "latin1") != 0)
        refuse("_codecs.encode of anything but text to latin1");
    reading.spend(static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(args[0].ptr())));
    return made_or_refused(PyUnicode_AsLatin1String(args[0].ptr()), "a byte string written as text beyond latin1");
}

// bytes() and bytearray(bytes): how protocols below 5 write an empty byte string and a bytearray.
nb::object plain_bytearray(const nb::tuple& args, Reading& reading) {
    expect_arguments(args, 0, 1, "bytearray");
    if (args.size() == 0) return checked(PyByteArray_FromStringAndSize(nullptr, 0));
    if (!PyBytes_CheckExact(args[0].ptr())) refuse("a bytearray made of anything but bytes");
    reading.spend(static_cast<std::uint64_t>(PyBytes_GET_SIZE(args[0].ptr())));
    return checked(PyByteArray_FromObject(args[0].ptr()));
}

nb::object called(Allowed what, const nb::tuple& args, Reading& reading) {
    switch (what) {
        case Allowed::complex_number: return plain_complex(args);
        case Allowed::empty_bytes:
            expect_arguments(args, 0, 0, "bytes");
            return checked(PyBytes_FromStringAndSize(nullptr, 0));
        case Allowed::byte_array: return plain_bytearray(args, reading);
        case Allowed::latin1_bytes: return plain_encode(args, reading);
        case Allowed::ndarray: refuse("numpy.ndarray called on its own");
        case Allowed::dtype: return plain_dtype(args, reading);
        case Allowed::reconstruct: return plain_reconstruct(args, reading);
        case Allowed::scalar: return plain_scalar(args, reading);
        case Allowed::frombuffer: return plain_frombuffer(args, reading);
    }
    refuse("an unknown global");
}

}  // namespace

nb::object find_global(std::string_view module, std::string_view name, Reading& reading) {
    for (std::size_t i = 0; i < k_allowed_count; ++i) {
        const AllowedGlobal& allowed = k_allowed[i];
        if (module != allowed.module || name != allowed.name) continue;
        std::vector<nb::object>& globals = reading.stand_ins().globals;
        if (globals.empty()) globals.resize(k_allowed_count);
        if (!globals[i].is_valid()) globals[i] = nb::cast(PlainGlobal{&allowed});
        return globals[i];
    }
    refuse("global '" + shown(module) + "." + shown(name) + "'");
}

nb::object call_global(nb::handle callable, nb::handle args, Call call, Reading& reading) {
    const char* opcode = call == Call::reduce ? "REDUCE" : "NEWOBJ";
    const PlainGlobal* global = placeholder<PlainGlobal>(callable);
    if (global == nullptr) refuse(std::string(opcode) + " of a value of type " + class_name(callable));
    if (call == Call::construct && global->global->what != Allowed::complex_number)
        refuse(std::string(opcode) + " of '" + global_name(*global->global) + "', which is not a plain class");
    if (!PyTuple_CheckExact(args.ptr()))
        refuse(std::string(opcode) + " with arguments of type " + class_name(args) + ", not a tuple");
    return called(global->global->what, nb::borrow<nb::tuple>(args), reading);
}

void apply_state(nb::handle target, nb::handle state, Reading& reading) {
    if (PlainDtype* dtype = placeholder<PlainDtype>(target)) return plain_dtype_setstate(*dtype, state, reading);
    if (awaits_state(target, reading)) return plain_array_setstate(target, state, reading);
    refuse("BUILD on a value of type " + class_name(target) + " (only numpy dtypes and new arrays take a state)");
}

bool is_stand_in(nb::handle value, Reading& reading) {
    return placeholder<PlainDtype>(value) != nullptr || placeholder<PlainGlobal>(value) != nullptr ||
           awaits_state(value, reading);
}

// A stand-in held by the reading alone is no part of the decoded value; one alive or referenced from
// anywhere else is, since the machine that held the rest has let go of it. (An object the reply built
// and dropped in a cycle of its own counts too: no pickler writes one.)
void refuse_stand_ins_left(Reading& reading) {
    StandIns& stand_ins = reading.stand_ins();
    if (stand_ins.dtypes.use_count() > 1) refuse("a numpy dtype (arrays and scalars only)");
    for (const nb::object& global : stand_ins.globals)
        if (global.is_valid() && Py_REFCNT(global.ptr()) > 1)
            refuse("global '" + global_name(*nb::inst_ptr<PlainGlobal>(global)->global) + "' left uncalled");
    // Each array still waiting for its state holds a reference to the dtype that marks them.
    if (stand_ins.awaiting_state.is_valid() && Py_REFCNT(stand_ins.awaiting_state.ptr()) > 1)
        refuse("a numpy array without its data");
}

void bind_plain_values(nb::module_& m) {
    nb::class_<PlainDtype>(m, "_PlainDtype", "A numeric numpy dtype read from a reply, made once its state is read.");
    nb::class_<PlainGlobal>(m, "_PlainGlobal", "Stands for a global a reply names; only the reply's decoder calls it.");
}

}  // namespace src::bind::plain
