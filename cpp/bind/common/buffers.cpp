#include "bind/common/buffers.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/interpreter_exit.hpp"
#include "bind/common/numbers.hpp"
#include "bind/common/objects.hpp"

namespace src::bind {

BufferExport::~BufferExport() {
    // Without the GIL (the unwind of a thread that the interpreter ends) the export is left to the
    // process's end: its release may run the exporter's code.
    if (held_ && holds_gil()) PyBuffer_Release(&view_);
}

bool BufferExport::acquire(nb::handle exporter) {
    if (held_) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
    const nb::object held = nb::borrow(exporter);  // a class's own __buffer__ is script code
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
    exports_.emplace_back();
    if (exports_.back().acquire(exporter)) return true;
    exports_.pop_back();
    return false;
}

ByteView::ByteView(nb::handle object, const char* name) : held_(nb::borrow(object)) {
    if (PyBytes_Check(object.ptr())) {
        view_ = bytes_view(object);
        return;
    }
    if (!export_.acquire(object)) raise_argument_type(name, "bytes", object);
    view_ = std::string_view(reinterpret_cast<const char*>(export_.data()), export_.size());
}

}  // namespace src::bind
