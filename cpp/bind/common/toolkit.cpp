/*
 * Shared helpers through which bound C++ code raises host exceptions, reads texts, numbers,
 * mappings, buffers and paths, matches call arguments and obtains loggers. Failures travel one
 * way: a host exception is set pending, then thrown as nb::python_error, so callers need no error
 * codes; the bool answers of the index and buffer helpers cover cases the caller may handle
 * itself. Fast methods pass their arguments through ArgumentPlacer, which fills a caller's array
 * with borrowed pointers. Logger helpers build keywords, call a factory found by module name and
 * then judge its (created, logger) answer. The code works on host objects throughout, so it needs
 * the GIL.
 */
#include "bind/common/toolkit.hpp"
#include "core/files/files.hpp"

#include <cerrno>
#include <unordered_map>

namespace src::bind {

// ---------------------------------------------------------------- host exceptions

void raise(PyObject* exception_type, const char* message) {
    // The exception has to be pending before python_error is constructed, because that object
    // takes it over from the host's error indicator.
    PyErr_SetString(exception_type, message);
    throw nb::python_error();
}

// Passing on c_str() means that a message ends at its first zero byte.
void raise(PyObject* exception_type, const std::string& message) { raise(exception_type, message.c_str()); }
void raise_assertion(const std::string& message) { raise(PyExc_AssertionError, message); }
void raise_type_error(const std::string& message) { raise(PyExc_TypeError, message); }
void raise_value_error(const std::string& message) { raise(PyExc_ValueError, message); }

void raise_key_error(nb::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

void raise_type_assertion(const std::string& message) {
    // The TypeError is made as an object but not raised: it becomes the argument of the
    // AssertionError, as in AssertionError(TypeError(message)).
    nb::object reason = checked(PyObject_CallOneArg(PyExc_TypeError, nb::str(message.c_str()).ptr()));
    PyErr_SetObject(PyExc_AssertionError, reason.ptr());
    throw nb::python_error();
}

PyObject* struct_error_type() {
    // Fetched once and kept for the life of the process (the struct module is never unloaded).
    static PyObject* type = module_attr("struct", "error").release().ptr();
    return type;
}

void raise_struct_error(const char* message) { raise(struct_error_type(), message); }

void raise_from_errno(int error_number, nb::handle filename) {
    // This code is the file layer's own and not a system error number, so it is answered before
    // errno and the host's error texts come into play.
    if (error_number == files::k_not_regular_file)
        raise(PyExc_OSError, "not a regular file: " + text_of(filename));
    // The host reads errno inside the next call, so it is set immediately before it. OSError then
    // picks its subclass by number: ENOENT arrives in the script as FileNotFoundError.
    errno = error_number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw nb::python_error();
}

void raise_os_error(int error_number, const std::string& message) {
    // Calling OSError with a number and a text may return a subclass, FileNotFoundError for ENOENT
    // for instance. The exception is therefore raised under the type of the object made, not under
    // OSError.
    nb::object error = checked(PyObject_CallFunction(PyExc_OSError, "is", error_number, message.c_str()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
}

// ---------------------------------------------------------------- texts and exact types

std::string text_of(nb::handle h) {
    nb::object s = checked(PyObject_Str(h.ptr()));
    Py_ssize_t size = 0;
    // The bytes belong to the string object, so they are copied out while `s` still holds it.
    // Using the size keeps embedded zero bytes; a text with lone surrogates has no UTF-8 form and
    // raises here.
    const char* data = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

void raise_argument_type(const char* name, const char* expected, nb::handle given) {
    std::string message = std::string("argument \"") + name + "\" must be " + expected + ", not " + class_name(given);
    // A subclass of the built-in type asked for (a bool for an int) is refused too: the text says so.
    PyObject* builtin = PyDict_GetItemString(PyEval_GetBuiltins(), expected);
    // `expected` may be a description and not the name of a built-in, in which case the lookup
    // gives null and the message stays short. For True where "int" is expected, bool passes the
    // subclass test and the note is added.
    if (builtin != nullptr && PyType_Check(builtin) &&
        PyObject_TypeCheck(given.ptr(), reinterpret_cast<PyTypeObject*>(builtin)))
        message += std::string(" (subclasses of ") + expected + " are refused)";
    raise(PyExc_TypeError, message);
}

nb::handle interned(const char* literal) {
    // Keyed by the address of the literal, not by its text, so a lookup hashes no characters. Pass
    // string literals or other storage that lives and stays unchanged for the whole process: a
    // reused buffer would return the string first made at that address. The map keeps one
    // reference per entry for good, which is why callers get a plain handle.
    static std::unordered_map<const char*, PyObject*> made;
    PyObject*& slot = made[literal];
    if (slot == nullptr) slot = checked(PyUnicode_InternFromString(literal)).release().ptr();
    return slot;
}

// ---------------------------------------------------------------- numbers

std::optional<std::int64_t> converted_index_value(nb::handle h) {
    // __index__ may run script code and raise; that exception passes through, apart from the empty
    // result that exact_int_value can give.
    return exact_int_value(checked(PyNumber_Index(h.ptr())));
}

std::int64_t saturated_index(nb::handle h) {
    // An int, or a subclass of it, is read directly; other values go through __index__ first.
    nb::object index = PyLong_Check(h.ptr()) ? nb::borrow(h) : checked(PyNumber_Index(h.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // Values beyond 64 bits are clamped to the nearer end: 2**70 gives INT64_MAX and -2**70 gives
    // INT64_MIN.
    if (overflow > 0) return INT64_MAX;
    if (overflow < 0) return INT64_MIN;
    // -1 is both a legitimate value and the host's failure mark, so the error indicator decides.
    if (v == -1) throw_if_error_set();
    return v;
}

bool index_magnitude(nb::handle h, bool& negative, std::uint64_t& magnitude, bool& fits) {
    // False means that the value has no __index__ at all, and the outputs are then left untouched.
    // An __index__ that raises throws instead, and a number out of range returns true with `fits`
    // false and `magnitude` 0.
    if (!PyIndex_Check(h.ptr())) return false;
    nb::object index = checked(PyNumber_Index(h.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && overflow == 0) throw_if_error_set();
    if (overflow == 0) {
        negative = v < 0;
        // Negating INT64_MIN directly would overflow. Adding one first avoids that: -2^63 becomes
        // -(2^63 - 1), is negated to 2^63 - 1, and the final unsigned + 1 gives 2^63.
        magnitude = negative ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
        fits = true;
        return true;
    }
    negative = overflow < 0;
    // Below -2^63 no magnitude is worked out; the caller learns the sign alone.
    if (negative) {
        fits = false;
        magnitude = 0;
        return true;
    }
    // Second attempt for positive values from 2^63 to 2^64 - 1, which overflow the signed read but
    // fit the unsigned one.
    const unsigned long long u = PyLong_AsUnsignedLongLong(index.ptr());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // Being too large is an answer here, not a failure, so the pending OverflowError is
        // dropped; left set, it would surface in some later host call.
        PyErr_Clear();
        fits = false;
        magnitude = 0;
    } else {
        fits = true;
        magnitude = u;
    }
    return true;
}

std::int64_t exact_int_argument(nb::handle value, const char* name) {
    // The type is settled first, so an empty value below can be reported as an int that is too
    // large.
    require_exact_int(value, name);
    const auto v = exact_int_value(value);
    if (!v) raise(PyExc_OverflowError, std::string(name) + " is too large");
    return *v;
}

void require_real_number(nb::handle value, const char* name) {
    if (!is_instance(value, module_attr("numbers", "Real")))
        raise(PyExc_TypeError, std::string(name) + " must be a real number, not " + class_name(value));
}

double float_value(nb::handle h) {
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0) throw_if_error_set();
    return v;
}

bool is_little_text(nb::handle byteorder) {
    if (!PyUnicode_Check(byteorder.ptr())) return false;
    // The comparison is exact and case-sensitive: "Little", "big" and values that are not text all
    // give false.
    return PyUnicode_CompareWithASCIIString(byteorder.ptr(), "little") == 0;
}

// ---------------------------------------------------------------- unpacking

nb::object unpack_iterator(nb::handle value, PyObject* not_iterable) {
    nb::object it = nb::steal(PyObject_GetIter(value.ptr()));
    if (!it.is_valid()) {
        // The host's own exception is replaced, since the caller chooses the type that a
        // non-iterable value raises.
        PyErr_Clear();
        raise(not_iterable, std::string("cannot unpack non-iterable ") + class_name(value) + " object");
    }
    return it;
}

void raise_unpack_count(std::size_t expected, std::size_t got) {
    // Too many values are reported without their number, as the host words it. The two counts must
    // differ: equal ones would fall through to the "not enough" text.
    if (got > expected) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(expected) + ")");
    raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(expected) + ", got " +
                                std::to_string(got) + ")");
}

nb::object item_pairs(nb::handle mapping) {
    // A private list is made so that entries can be replaced in place while the mapping itself
    // stays unchanged.
    nb::object pairs = checked(PySequence_List(mapping.attr("items")().ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.ptr()); ++i) {
        PyObject* pair = PyList_GET_ITEM(pairs.ptr(), i);
        if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2) continue;
        std::vector<nb::object> items = unpack(pair, 2);
        // An entry of another form, such as the list [k, v], becomes the tuple (k, v), so callers
        // can read exact pairs without checking again. PyList_SetItem takes over the new tuple's
        // reference and releases the old entry.
        PyList_SetItem(pairs.ptr(), i, nb::make_tuple(items[0], items[1]).release().ptr());
    }
    return pairs;
}

// ---------------------------------------------------------------- mappings

nb::object first_value(nb::handle mapping) {
    // Behaves as list(mapping.values())[0], including the IndexError text for an empty mapping.
    nb::object values = nb::list(mapping.attr("values")());
    if (nb::len(values) == 0) raise(PyExc_IndexError, "list index out of range");
    return values[0];
}

nb::object entry_or_first(nb::handle mapping, nb::handle key) {
    // The fallback is worked out before the lookup, so an empty mapping raises IndexError here and
    // `get` is not reached.
    nb::object fallback = first_value(mapping);
    return mapping.attr("get")(key, fallback);
}

// ---------------------------------------------------------------- buffer exports

BufferExport::~BufferExport() {
    if (held_) PyBuffer_Release(&view_);
}

bool BufferExport::acquire(nb::handle exporter) {
    // An export held from an earlier call is released first, since the new one overwrites `view_`.
    // Clearing `held_` at once keeps the destructor from releasing it again if the new request
    // fails.
    if (held_) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
    // PyBUF_SIMPLE asks for one contiguous run of bytes and accepts read-only exporters. Failure
    // clears the host's error, leaving the caller to choose its own message.
    if (PyObject_GetBuffer(exporter.ptr(), &view_, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return false;
    }
    held_ = true;
    return true;
}

void BufferExport::require(nb::handle exporter, const std::string& what) {
    if (!acquire(exporter)) raise_type_error(what + " must be bytes-like, not " + class_name(exporter));
}

void BufferExport::require_bytes_like(nb::handle exporter) {
    if (!acquire(exporter))
        raise_type_error(std::string("a bytes-like object is required, not '") + class_name(exporter) + "'");
}

bool BufferExports::acquire(nb::handle exporter) {
    // The element is added first so that the view is filled where it will stay; a refusal removes
    // it again and leaves the collection as it was.
    exports_.emplace_back();
    if (exports_.back().acquire(exporter)) return true;
    exports_.pop_back();
    return false;
}

// ---------------------------------------------------------------- paths and methods

std::string fs_path(nb::handle path) {
    PyObject* encoded = nullptr;
    // Accepts str, bytes and path objects, encodes text with the file system's encoding and
    // refuses embedded zero bytes. `encoded` is a new reference, which `held` releases after the
    // copy.
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw nb::python_error();
    nb::object held = nb::steal(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

std::string read_file(nb::handle path) {
    std::string content;
    file_operation(path, [&](const std::string& name, int& error) { return files::read_file(name, content, error); });
    return content;
}

void write_file(nb::handle path, const void* data, std::size_t size) {
    file_operation(path, [&](const std::string& name, int& error) { return files::write_file(name, data, size, error); });
}

nb::object bound_method(nb::handle function, nb::handle instance) {
    return checked(PyMethod_New(function.ptr(), instance.ptr()));
}

bool attribute_unchanged(nb::handle instance, const char* name, nb::handle original) {
    // An entry in the instance's own dictionary shadows a plain function of the class, so it
    // counts as a change. The class lookup after it follows inheritance and so notices an override
    // in a subclass. Instances without a dictionary give None and go straight to that lookup.
    nb::object own = nb::getattr(instance, "__dict__", nb::none());
    if (PyDict_Check(own.ptr()) && PyDict_GetItemString(own.ptr(), name) != nullptr) return false;
    return nb::getattr(type_of(instance), name, nb::none()).is(original);
}

// ---------------------------------------------------------------- fast methods

void add_fast_method(nb::handle cls, PyMethodDef* def) {
    // The descriptor keeps the pointer `def` and copies nothing, so the definition must outlive
    // the class; static storage does.
    nb::object descriptor = checked(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), def));
    nb::setattr(cls, def->ml_name, descriptor);
}

namespace {

// Places arguments into the slots of a fast method's parameters, with the host's TypeErrors.
class ArgumentPlacer {
public:
    // `out` needs room for `p_.count` pointers and receives borrowed ones. Slots that no argument
    // fills are left alone, so the caller sets its defaults in them beforehand. Both counts are
    // checked before the loop, which would otherwise write past `given_` or `out_`.
    ArgumentPlacer(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject** out)
        : p_(parameters), out_(out) {
        if (p_.count > k_most) raise_type_error(function() + " has more parameters than a fast method takes");
        if (static_cast<std::size_t>(nargs) > p_.count)
            raise_type_error(function() + " takes at most " + std::to_string(p_.count) + " arguments (" +
                             std::to_string(nargs) + " given)");
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            out_[i] = args[i];
            given_[i] = true;
        }
    }
    void keyword(PyObject* name, PyObject* value) {
        std::size_t slot = 0;
        while (slot < p_.count && PyUnicode_CompareWithASCIIString(name, p_.names[slot]) != 0) ++slot;
        // A search that ends at `count` matched no parameter name.
        if (slot == p_.count) raise_type_error(function() + " got an unexpected keyword argument '" + text_of(name) + "'");
        if (given_[slot]) raise_type_error(function() + " got multiple values for argument '" + text_of(name) + "'");
        out_[slot] = value;
        given_[slot] = true;
    }
    void finish() const {
        // Required parameters come first in `names`. With names a, b, c and two required, a call
        // f(1, c=3) fills slots 0 and 2 and is refused for 'b'.
        for (std::size_t slot = 0; slot < p_.required; ++slot)
            if (!given_[slot]) raise_type_error(function() + " missing required argument '" + p_.names[slot] + "'");
    }

private:
    static constexpr std::size_t k_most = 8;
    const Parameters& p_;
    PyObject** out_;
    bool given_[k_most] = {};
    std::string function() const { return std::string(p_.function) + "()"; }
};

}  // namespace

void match_keywords(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
    ArgumentPlacer placer(parameters, args, nargs, out);
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    // In the host's fast call layout the keyword values follow the positional ones in the same
    // array, and `nargs` counts the positional ones alone: f(1, b=2) arrives as args {1, 2}, nargs
    // 1, kwnames ("b",).
    for (Py_ssize_t k = 0; k < keywords; ++k) placer.keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + k]);
    placer.finish();
}

void match_keyword_dict(const Parameters& parameters, PyObject* const* args, Py_ssize_t nargs, nb::handle kwargs,
                        PyObject** out) {
    ArgumentPlacer placer(parameters, args, nargs, out);
    PyObject *name = nullptr, *value = nullptr;
    Py_ssize_t position = 0;
    // Null and None both stand for no keywords. The pointers stored are borrowed from the
    // dictionary, so it has to stay alive and unchanged while `out` is in use.
    if (kwargs.is_valid() && !kwargs.is_none())
        while (PyDict_Next(kwargs.ptr(), &position, &name, &value)) placer.keyword(name, value);
    placer.finish();
}

// ---------------------------------------------------------------- loggers

namespace {
constexpr const char* k_factory_module = "src.infrastructure.ZelkLogHandlers";
}

nb::object module_logger_factory(const char* module_name) { return module_attr(module_name, "getLogger"); }

// Gives the module the attribute that module_logger_factory reads when it is called with that
// module's name.
void bind_logger_factory(nb::module_& m) { m.attr("getLogger") = module_attr(k_factory_module, "getLogger"); }

LoggerPair call_logger_factory(nb::handle factory, nb::handle keywords) {
    nb::object no_args = checked(PyTuple_New(0));
    nb::object answer = checked(PyObject_Call(factory.ptr(), no_args.ptr(), keywords.ptr()));
    std::vector<nb::object> pair = unpack(answer, 2);
    // The factory answers with a pair: whether it set the logger up, then the logger itself.
    // check_created interprets the first.
    return LoggerPair{truth(pair[0]), pair[1]};
}

nb::object default_logger() { return module_attr(k_factory_module, "LOGGER"); }

nb::object logger_from_options(nb::handle options, const LoggerRule& rule) {
    PyObject* given = PyDict_GetItemString(options.ptr(), "logger");
    // An explicit None counts as a logger when the rule says so and is returned as it is;
    // otherwise it is treated like a missing entry.
    if (given != nullptr && (rule.none_is_given || given != Py_None)) return nb::borrow(given);
    if (rule.factory_module == nullptr) return default_logger();

    nb::dict keywords;
    keywords["name"] = rule.name;
    if (rule.level == LoggerRule::Level::info) keywords["log_level"] = "INFO";
    if (rule.level == LoggerRule::Level::from_options) {
        PyObject* level = PyDict_GetItemString(options.ptr(), "log_level");
        // A missing or false level, such as 0 or an empty text, becomes "INFO"; 10 is passed on as
        // 10.
        keywords["log_level"] = level != nullptr && truth(level) ? nb::borrow(level) : nb::object(nb::str("INFO"));
    }
    // The options travel as one dictionary under the key "kwargs", not spread out as separate
    // keywords.
    if (rule.pass_options) keywords["kwargs"] = options;
    LoggerPair pair = call_logger_factory(module_logger_factory(rule.factory_module), keywords);
    if (rule.owner != nullptr) check_created(pair, rule.owner);
    return pair.logger;
}

nb::dict facade_options(const char* module, nb::handle host, nb::handle kwargs, nb::handle default_level) {
    // The work is done on a copy, so the caller's dictionary does not gain the "logger" entry set
    // below.
    nb::dict options = nb::borrow<nb::dict>(checked(PyDict_Copy(kwargs.ptr())));
    PyObject* level = PyDict_GetItemString(options.ptr(), "log_level");
    nb::dict keywords;
    keywords["name"] = host;
    // Unlike in logger_from_options, a level that is present is passed on even when it is None or
    // 0; the default serves a missing key alone.
    keywords["log_level"] = level != nullptr ? nb::handle(level) : default_level;
    LoggerPair pair = call_logger_factory(module_logger_factory(module), keywords);
    check_created(pair, text_of(host));
    // Replaces a "logger" that the caller may have passed, once check_created has accepted the new
    // one.
    options["logger"] = pair.logger;
    return options;
}

bool readback_answers(nb::handle board, nb::handle attempts, nb::handle logger) {
    // The items of `attempts` merely set how many tries are made. The first readback that is not
    // None ends the loop, and an empty `attempts` gives false without asking the board.
    for (nb::handle attempt : attempts) {
        (void)attempt;
        if (!board.attr("readback")().is_none()) {
            logger.attr("info")("设备初始化成功，可以连接至设备");
            return true;
        }
    }
    return false;
}

void raise_unreachable() { raise(PyExc_ConnectionError, "无法连接至设备, 驱动程序关闭"); }

void check_created(const LoggerPair& pair, const std::string& owner) {
    if (pair.created) return;
    // A logger the factory did not create is acceptable if it has handlers, since it was set up
    // before: that earns a warning. Without handlers it counts as a failed creation and raises
    // ValueError.
    if (truth(pair.logger.attr("handlers")))
        pair.logger.attr("warning")(nb::str(("Logger for " + owner + " already exists").c_str()));
    else
        raise_value_error("Problem creating logger for " + owner);
}

}  // namespace src::bind
