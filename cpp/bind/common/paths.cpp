/*
 * Turns a host path into file-system bytes and runs whole-file reads and writes through
 * file_operation, so both raise the host's OSError on failure.
 */
#include "bind/common/paths.hpp"
#include "core/files/files.hpp"

namespace src::bind {

std::string fs_path(nb::handle path) {
    const nb::object held_path = nb::borrow(path);
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path.ptr(), &encoded)) throw nb::python_error();
    // Takes over the new reference the converter made, so the bytes object is released once the
    // copy below exists.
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

}  // namespace src::bind
