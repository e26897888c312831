// What every facade does when it opens its board: its logger and options, and the readback
// handshake that tells whether the board answers.
#pragma once

#include <nanobind/nanobind.h>

namespace src::bind {

namespace nb = nanobind;

// What a facade does before it builds its board: it asks the factory of `module` for a logger named
// after the board, getLogger(name=host, log_level=options.get("log_level", default_level)), checks
// the pair (check_created, the board name as owner), and returns a copy of the options that holds
// that logger under "logger", in place of any logger the script passed.
nb::dict facade_options(const char* module, nb::handle host, nb::handle kwargs, nb::handle default_level);

// The readback handshake of a facade's open: one readback of `board` per item of `attempts` (a
// range); at the first reply it logs "设备初始化成功，可以连接至设备" on `logger` and answers true.
// With no reply the caller closes what it opened and raises raise_unreachable(). The board and the
// logger come held: they are the facade's attributes, which a script may rebind while a readback
// waits for its reply.
bool readback_answers(nb::object board, nb::handle attempts, nb::object logger);
// ConnectionError "无法连接至设备, 驱动程序关闭"
[[noreturn]] void raise_unreachable();

}  // namespace src::bind
