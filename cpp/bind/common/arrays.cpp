#include "bind/common/arrays.hpp"

namespace src::bind {

void require_own_memory(nb::handle array) {
    // Looked up on the classes themselves: nothing here runs script code.
    static const nb::handle ndarray = module_attr("numpy", "ndarray").release();  // numpy is never unloaded
    const bool own = PyObject_TypeCheck(array.ptr(), reinterpret_cast<PyTypeObject*>(ndarray.ptr())) &&
                     class_attribute(type_of(array), SRC_TEXT("__dlpack__")).is(class_attribute(ndarray, SRC_TEXT("__dlpack__"))) &&
                     class_attribute(type_of(array), SRC_TEXT("__buffer__")).is(class_attribute(ndarray, SRC_TEXT("__buffer__")));
    if (!own)
        raise_type_error("the result made by numpy must be a numpy array that exports its own memory, not " +
                         class_name(array));
}

}  // namespace src::bind
