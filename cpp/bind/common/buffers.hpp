// Buffer exports held for as long as C++ reads them, so a raw pointer never outlives the memory it
// reads and a resizable exporter cannot move it meanwhile.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace src::bind {

namespace nb = nanobind;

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

// The storage of a bytearray (or a subclass), read without an export: for the command builders'
// field writes, which write at once, with no call into Python in between (that could resize it).
// `valid` is false for anything that is no bytearray.
struct ByteArrayView {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool valid = false;
};
inline ByteArrayView bytearray_view(nb::handle h) noexcept {
    if (!PyByteArray_Check(h.ptr())) return {};
    return {reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(h.ptr())),
            static_cast<std::size_t>(PyByteArray_GET_SIZE(h.ptr())), true};
}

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

// The bytes of a bytes object (a subclass too), read in place: valid while the object is held.
// Check nb::isinstance<nb::bytes> first.
inline std::string_view bytes_view(nb::handle bytes) noexcept {
    return std::string_view(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// The bytes of an argument that must be bytes-like, for the view's life: a bytes object is read in
// place (and held), anything else through a held buffer export; TypeError `argument "<name>" must be
// bytes, not <class>` for an object that exports none.
class SRC_BIND_API ByteView {
public:
    ByteView(nb::handle object, const char* name);
    std::string_view view() const noexcept { return view_; }
    const std::uint8_t* data() const noexcept { return reinterpret_cast<const std::uint8_t*>(view_.data()); }
    std::size_t size() const noexcept { return view_.size(); }

private:
    nb::object held_;
    BufferExport export_;
    std::string_view view_;
};

}  // namespace src::bind
