#include "bind/common/buffers.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/objects.hpp"

namespace src::bind {

BufferExport::~BufferExport() {
    if (held_) PyBuffer_Release(&view_);
}

bool BufferExport::acquire(nb::handle exporter) {
    if (held_) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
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

}  // namespace src::bind
