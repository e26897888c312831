// JSON text <-> Python objects, the same as the host's json module (dumps with indent=4 and
// ensure_ascii; loads with its defaults), for large documents of numbers.
#pragma once

#include "bind/common/api.hpp"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <string>

namespace src::bind {

namespace nb = nanobind;

// Appends the text of json.dumps(obj, indent=4) to `out`; TypeError / ValueError as json raises.
SRC_BIND_API void json_dump_indent4(nb::handle obj, std::string& out);

// The object json.loads gives for the UTF-8 text [data, data + size); json.JSONDecodeError for
// malformed text.
SRC_BIND_API nb::object json_load(const char* data, std::size_t size);

}  // namespace src::bind
