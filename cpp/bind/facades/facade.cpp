/*
 * Prepares a facade's logger and options before it builds its board, then runs the readback
 * handshake; the error for a silent board is a separate call, so the facade can close the board
 * before raising it.
 */
#include "bind/facades/facade.hpp"
#include "bind/common/errors.hpp"
#include "bind/common/loggers.hpp"
#include "bind/common/objects.hpp"

namespace src::bind {

nb::dict facade_options(const char* module, nb::handle host, nb::handle kwargs, nb::handle default_level) {
    // Setting the logger below must not change the caller's own keywords.
    nb::dict options = dict_copy(kwargs);
    nb::dict keywords;
    keywords["name"] = host;
    keywords["log_level"] =
        options.contains("log_level") ? nb::object(options["log_level"]) : nb::borrow(default_level);
    LoggerPair pair = call_logger_factory(module_logger_factory(module), keywords);
    check_created(pair, text_of(host));
    options["logger"] = pair.logger;
    return options;
}

bool readback_answers(nb::object board, nb::handle attempts, nb::object logger) {
    // Items only count the tries; an empty range answers false without a readback.
    for (nb::handle attempt : attempts) {
        (void)attempt;
        if (!board.attr("readback")().is_none()) {
            logger.attr("info")("设备初始化成功，可以连接至设备");
            return true;
        }
    }
    return false;
}

void raise_unreachable() { raise(PyExc_ConnectionError, "无法连接至设备, 驱动程序关闭"); }

}  // namespace src::bind
