// src.sram.cindral: the MD5 digest of a whole file as lower-case hexadecimal text.
#include "bind/common/module.hpp"
#include "bind/common/errors.hpp"
#include "core/digest/md5.hpp"

#include <nanobind/nanobind.h>

#include <string>

namespace nb = nanobind;

namespace {

nb::str cindral(nb::handle filename) {
    // Whatever the host's open() accepts as a path: text, bytes or a path-like object.
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(filename.ptr(), &encoded)) throw nb::python_error();
    nb::object path_bytes = nb::steal(encoded);
    const std::string path(PyBytes_AS_STRING(encoded), PyBytes_GET_SIZE(encoded));

    std::string hex;
    int error_number = 0;
    bool ok = false;
    {
        nb::gil_scoped_release unlocked;
        ok = src::digest::md5_file_hex(path, hex, error_number);
    }
    if (!ok) src::bind::raise_from_errno(error_number, filename);
    return nb::str(hex.c_str(), hex.size());
}

}  // namespace

SRC_MODULE(cindral, m) {
    m.def("cindral", &cindral, nb::arg("filename").none(), "MD5 digest of a whole file, as 32 lower-case hex digits.");
}
