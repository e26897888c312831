// src.wave.waver: Waver, the abstract base of every waveform, and the lookup of waveform classes
// by name.
#include "bind/common/toolkit.hpp"
#include "bind/shared/wave/sevrin.hpp"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <exception>
#include <string>
#include <vector>

namespace src::bind::wave {

namespace {

constexpr const char* k_abstract_methods[] = {"getArray", "getContent", "getTicks"};

// Construction of a class that still has one of the three abstract operations is refused, as
// for any abstract base class. The test runs when the instance is created, so a subclass whose own
// constructor skips the base one is refused as well.
void refuse_abstract(nb::handle type) {
    std::vector<std::string> missing;
    for (const char* method : k_abstract_methods) {
        bool provided = false;
        if (!type.is(waver_type())) {
            provided = !nb::getattr(type, method).is(nb::getattr(waver_type(), method));
        }
        if (!provided) missing.emplace_back(method);
    }
    if (missing.empty()) return;
    std::string message = "Can't instantiate abstract class " + nb::cast<std::string>(type.attr("__name__")) +
                          " with abstract method" + (missing.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < missing.size(); ++i) message += (i ? ", " : "") + missing[i];
    raise_type_error(message);
}

// Instance creation of Waver and its subclasses: the abstract test, then the binding's own creation.
newfunc g_create_instance = nullptr;

PyObject* create_waver(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return translate_exceptions([&] {
        refuse_abstract(nb::handle(reinterpret_cast<PyObject*>(type)));
        return checked(g_create_instance(type, args, kwargs));
    });
}

// Depth-first, pre-order walk of the classes below `cls`, in the order they were defined; the
// class list is taken from __subclasses__() at call time so classes defined later are found.
nb::object find_class(nb::handle cls, nb::handle name) {
    nb::object subclasses = cls.attr("__subclasses__")();
    for (nb::handle sub : subclasses) {
        nb::object sub_name = sub.attr("__name__");
        if (contains(sub_name, name)) return nb::borrow(sub);
        nb::object deeper = find_class(sub, name);
        if (!deeper.is_none()) return deeper;
    }
    return nb::none();
}

nb::object none_result(nb::handle, nb::handle) { return nb::none(); }

constexpr const char* k_module_doc = R"doc(Waver, the abstract base of every waveform, and the lookup of waveform classes by name.

A waveform gives its samples for a number of periods in three forms: the SRAM bytes
(getContent), the array of 16-bit DAC codes (getArray) and the sample count (getTicks).)doc";

constexpr const char* k_class_doc = R"doc(Abstract base of every waveform.

A concrete waveform class provides getContent, getArray and getTicks; a class that leaves one
out cannot be instantiated (TypeError), nor can Waver itself.

Attributes:
    name: the waveform's name; the waveforms of one SRAM image need names of their own.
    cls: the name of the instance's own (most derived) class, set by the constructor.

波形基类)doc";

constexpr const char* k_init_doc = R"doc(Sets `cls` to the instance's class name, then `name`.

Args:
    name: the waveform's name (text).
Raises:
    TypeError: for Waver itself or a class that lacks one of the three sample operations; for
        a Sevrin (or subclass), which only Sevrin's own constructor sets up.)doc";

constexpr const char* k_get_content_doc = R"doc(The samples of `cycle` periods as SRAM bytes (abstract; the base returns None).

Args:
    cycle: number of periods, an int or a float (a fraction cuts the last period short).
Returns:
    bytes: 16-bit little-endian two's-complement DAC codes, two bytes a sample.)doc";

constexpr const char* k_get_array_doc = R"doc(The samples of `cycle` periods (abstract; the base returns None).

Args:
    cycle: number of periods, an int or a float.
Returns:
    numpy.ndarray: int16 DAC codes, one per sample.)doc";

constexpr const char* k_get_ticks_doc = R"doc(The number of samples that `cycle` periods hold (abstract; the base returns None).

Args:
    cycle: number of periods, an int or a float.
Returns:
    int: the sample count.)doc";

constexpr const char* k_lookup_doc = R"doc(The first class below this class whose name contains `name`, or None.

Walks the subclasses depth first, in the order they were defined, each class before its own
subclasses; the class it is called on is not tested itself. A class method.

Args:
    name: part of a class name (a containment test: "" gives the first subclass).
Returns:
    type | None: the waveform class found.
Raises:
    TypeError: a name that is not text (at the first class tested).)doc";

}  // namespace

SRC_MODULE(waver, m) {
    m.doc() = k_module_doc;
    nb::class_<Waver>(m, "Waver", nb::dynamic_attr(), nb::type_slots(gc_slots<Waver>()), k_class_doc)
        .def(
            "__init__",
            [](nb::pointer_and_handle<Waver> v, nb::handle name) {
                // An array waveform carries more than the base: only its own constructor sets it up.
                nb::handle array_type = sevrin_type();
                if (array_type.is_valid() && is_instance(v.h, array_type))
                    raise_type_error("Sevrin及其子类须由Sevrin的构造函数初始化");
                // Waver itself is created without the creation hook; its construction stops here.
                refuse_abstract(type_of(v.h));
                new (v.p) Waver();
                finish_construction(v.p, [&] { v.p->init_waver(v.h, name); });
            },
            nb::arg("name").none(), nb::sig("def __init__(self, name: str) -> None"), k_init_doc)
        .def_rw("name", &Waver::name, nb::for_getter(nb::sig("def name(self, /) -> str")), any_value(),
                "The waveform's name (text).")
        .def_rw("cls", &Waver::cls, nb::for_getter(nb::sig("def cls(self, /) -> str")), any_value(),
                "The name of the instance's own class (text).")
        .def("getContent", &none_result, nb::arg("cycle").none() = 1,
             nb::sig("def getContent(self, cycle: float = 1) -> bytes"), k_get_content_doc)
        .def("getArray", &none_result, nb::arg("cycle").none() = 1,
             nb::sig("def getArray(self, cycle: float = 1) -> numpy.ndarray"), k_get_array_doc)
        .def("getTicks", &none_result, nb::arg("cycle").none(), nb::sig("def getTicks(self, cycle: float) -> int"),
             k_get_ticks_doc);

    // A class-level operation: bound as a classmethod so it receives the class it is called on.
    nb::object lookup = nb::cpp_function([](nb::handle cls, nb::handle name) { return find_class(cls, name); },
                                         nb::arg("cls"), nb::arg("name").none(),
                                         nb::sig("def getWaverClassbyName(cls, name: str) -> type | None"),
                                         k_lookup_doc);
    m.attr("Waver").attr("getWaverClassbyName") = builtin_attr("classmethod")(lookup);

    // Waver counts as an abstract base class for issubclass / isinstance tests against abc.ABC.
    nb::module_::import_("abc").attr("ABC").attr("register")(m.attr("Waver"));

    // Subclasses defined later inherit this creation hook, as they would inherit __new__.
    g_create_instance = replace_instance_creation(waver_type(), &create_waver);
}

}  // namespace src::bind::wave
