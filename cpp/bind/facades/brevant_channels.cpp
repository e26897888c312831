// src.brevant: the channel check of the facade's methods. channel_check judges one channel number or
// a list or array of them against 1..total_count; channel_check_wrapper(arg_index) wraps a method so
// that it runs only for a valid channel and logs the refusal otherwise.
#include "bind/facades/brevant.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

namespace src::bind::brevant {

// Judges channel arguments and puts that judgement in front of facade methods.
// channel_check_wrapper keeps the argument position and returns a decorator; the decorator builds
// a ChannelChecked, whose `__get__` binds it so that call_checked finds the instance at position 0
// and the channel at the kept position. Both call_checked and the script-facing channel_check go
// through check_channel, which reads g_numpy, so g_numpy has to be filled before the first check.
NumpyTypes g_numpy;

namespace {

using namespace nb::literals;

// template.format(*values), as the messages fill their placeholders
template <class... Values>
std::string formatted(const char* text, const Values&... values) {
    return text_of(nb::str(text).attr("format")(values...));
}

// Compares through Python's own operators, so numpy scalars work like ints and a value that cannot
// be ordered against an int raises. With a total of 4, both 0 (below 1) and 5 (above 4) are
// outside.
bool outside(nb::handle channel, nb::handle total_count) { return channel < nb::int_(1) || channel > total_count; }

}  // namespace

Verdict check_channel(nb::handle func_name, nb::handle total_count, nb::handle ch) {
    // The out-of-range text is made before anything is judged, so it also accompanies a valid
    // verdict; callers go by `valid`, not by an empty message.
    Verdict verdict{true, formatted("[{}]: 通道值参数值[{}]超出范围[1,{}]，跳过过本次设置", func_name, ch, total_count)};
    // A bool passes as an int: True counts as channel 1 and False as 0, which is refused.
    if (nb::isinstance<nb::int_>(ch) || src::bind::is_instance(ch, g_numpy.int32) ||
        src::bind::is_instance(ch, g_numpy.uint32)) {
        // For a collection the verdict starts as true and can only turn false: with a total of 4,
        // [1, 4] passes, [1, 5] is refused whole, and an empty list stays valid.
        verdict.valid = !outside(ch, total_count);
    } else if (nb::isinstance<nb::list>(ch) || src::bind::is_instance(ch, g_numpy.ndarray)) {
        // Every element is looked at; one outside the range refuses the whole collection.
        for (nb::handle element : nb::iter(ch))
            if (outside(element, total_count)) verdict.valid = false;
    } else {
        // A float, a string, a tuple or None ends here without being compared, and the message
        // names the type in place of the range.
        verdict.valid = false;
        verdict.message = formatted("[{}]: 通道参数类型[{}]异常，跳过本次设置", func_name, src::bind::type_of(ch));
    }
    return verdict;
}

namespace {

nb::tuple channel_check(nb::handle func_name, nb::handle total_count, nb::handle ch) {
    const Verdict verdict = check_channel(func_name, total_count, ch);
    return nb::make_tuple(nb::bool_(verdict.valid), nb::str(verdict.message.c_str()));
}

// The facade's logger, or the factory's default logger for an instance that has none.
nb::object logger_of(nb::handle instance) {
    // Only ordinary exceptions lead to the fallback; KeyboardInterrupt and SystemExit do not
    // derive from Exception and go on to the caller.
    try {
        return instance.attr("logger");
    } catch (nb::python_error& failure) {
        if (!failure.matches(PyExc_Exception)) throw;
    }
    nb::object fallback = module_attr(k_module, "LOGGER");
    fallback.attr("warning")("This awg driver has never been connected.");
    return fallback;
}

void call_checked(ChannelChecked& w, nb::args args, nb::kwargs kwargs) {
    // The call owns both references while it runs script code, whatever happens to the slots
    // meanwhile.
    const nb::object method = w.method.get(), arg_index = w.arg_index.get();
    // The channel is read by position only: given by keyword, or left out, it is refused by name.
    const auto position = src::bind::index_value(arg_index);
    // The sign is tested before the cast, since -1 as size_t would be huge. With position 1 and
    // only the instance given, size is 1 and the named IndexError is raised; negative positions go
    // on to Python's indexing, which counts from the end.
    if (position && *position >= 0 && static_cast<std::size_t>(*position) >= args.size()) {
        const std::string name = text_of(nb::getattr(method, "__name__", nb::str("the method")));
        src::bind::raise(PyExc_IndexError, name + ": the channel must be given by position (argument " +
                                               std::to_string(*position) + " counting the facade as 0); none was");
    }
    nb::object channel = nb::handle(args)[arg_index];
    nb::object instance = nb::handle(args)[0];
    // Fetched before the verdict, so an instance without a logger gets the warning even when its
    // channel is valid.
    nb::object logger = logger_of(instance);
    const Verdict verdict = check_channel(method.attr("__name__"), instance.attr("TOTAL_CHANNEL"), channel);
    if (verdict.valid)
        method(*args, **kwargs);
    else
        logger.attr("info")(verdict.message);
}

// update_wrapper writes the name, the documentation and `__wrapped__` onto the wrapper, which
// works because the class is bound with dynamic_attr.
nb::object checked_method(nb::handle method, nb::handle arg_index) {
    nb::object wrapper = nb::cast(ChannelChecked{nb::borrow(method), nb::borrow(arg_index)});
    src::bind::module_attr("functools", "update_wrapper")(wrapper, method);
    return wrapper;
}


}  // namespace

constexpr const char* k_channel_check_doc = R"(Judges a channel argument against the channels 1 to total_count.

Args:
    func_name: the method's name, put first in the message.
    total_count: the highest valid channel number.
    ch: one channel number (int, bool, numpy int32 or uint32), or a list or numpy array of them.

Returns:
    (valid, invalid_msg): whether every channel lies in 1 to total_count, and the message that
    refuses the argument (for an out-of-range value, or for an argument of another type).

Raises:
    TypeError: for list elements that do not compare with numbers.)";

constexpr const char* k_channel_check_wrapper_doc =
    R"(A decorator: the method runs only when its channel argument holds valid channels.

The channel is the positional argument at `arg_index` (the instance counts as 0); a refused
channel is logged at info level on the instance's logger and the method is not called. The
replacement returns None and carries the method's name and documentation.

Args:
    arg_index: the position of the channel argument.

Returns:
    the decorator, which turns a method into its checked replacement (a ChannelChecked).

Raises:
    IndexError: (from the replacement) when the channel is not given by position.)";

constexpr const char* k_channel_checked_doc =
    "A method that runs only for valid channel numbers (see channel_check_wrapper); it binds to an\n"
    "instance like a function.";

nb::object channel_check_wrapper(nb::handle arg_index) {
    // The closure owns the position, as the decorator outlives this call.
    nb::object index = nb::borrow(arg_index);
    return nb::cpp_function([index](nb::handle func) { return checked_method(func, index); },
                            nb::name("outter_wrapper"), "func"_a.none());
}

void bind_channel_check(nb::module_& m) {
    // The GC slots let Python's collector follow the wrapped method, which may be part of a
    // reference cycle.
    nb::class_<ChannelChecked>(m, "ChannelChecked", nb::dynamic_attr(),
                               nb::type_slots(src::bind::gc_slots<ChannelChecked>()),
                               k_channel_checked_doc)
        .def("__call__", &call_checked, "args"_a, "kwargs"_a)
        .def(
            "__get__",
            [](ChannelChecked& w, nb::handle instance, nb::handle) -> nb::object {
                // Finds the Python object that already stands for this C++ instance, so class
                // access returns the same wrapper and instance access binds it.
                nb::object wrapper = nb::find(&w);
                if (instance.is_none()) return wrapper;
                return src::bind::bound_method(wrapper, instance);
            },
            "instance"_a.none(), "owner"_a.none() = nb::none());

    m.def("channel_check", &channel_check, "func_name"_a.none(), "total_count"_a.none(), "ch"_a.none(),
          nb::sig("def channel_check(func_name: str, total_count: int, ch: int | list[int] | numpy.ndarray) "
                  "-> tuple[bool, str]"),
          k_channel_check_doc);
    m.def("channel_check_wrapper", &channel_check_wrapper, "arg_index"_a.none() = 1,
          nb::sig("def channel_check_wrapper(arg_index: int = 1) "
                  "-> typing.Callable[[typing.Callable], ChannelChecked]"),
          k_channel_check_wrapper_doc);
}

}  // namespace src::bind::brevant
