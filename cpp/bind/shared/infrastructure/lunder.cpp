#include "bind/shared/infrastructure/lunder.hpp"

#include "bind/common/errors.hpp"
#include "bind/common/logging.hpp"

namespace src::bind {

namespace {

constexpr const char* k_module = "src.infrastructure.lunder";

std::string bytes_of(const nb::object& value, const char* name) {
    if (!PyBytes_Check(value.ptr())) raise_type_error((std::string(name) + " must be bytes").c_str());
    return std::string(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
}

}  // namespace

Lunder::Lunder(nb::handle self, nb::handle dst_in, nb::handle netif_in, nb::dict options) {
    dst = nb::borrow(dst_in);
    netif = nb::borrow(netif_in);

    // Looked up on the module at call time, as the module imported them, so they can be replaced.
    nb::module_ module = nb::module_::import_(k_module);
    nb::object mac_text = module.attr("QueryMAC")(netif);
    if (mac_text.is_none()) raise_value_error("网络设备状态异常");
    src = module.attr("Mac2Byte")(mac_text);

    transparency = nb::bool_(false);
    timeout = options.contains("timeout") ? nb::object(options["timeout"]) : nb::object(nb::int_(3));
    logger = options.contains("logger") ? nb::object(options["logger"]) : nb::none();
    if (logger.is_none()) {
        nb::dict keywords;
        keywords["name"] = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("__name__");
        keywords["log_level"] = options.contains("log_level") ? nb::object(options["log_level"]) : nb::str("INFO");
        logger = call_logger_factory(module_logger_factory(k_module), keywords).logger;
    }
}

std::string Lunder::board_mac() const { return bytes_of(dst, "dst"); }

std::string Lunder::own_mac() const { return bytes_of(src, "src"); }

bool Lunder::relay_mode() const {
    const int truth = PyObject_IsTrue(transparency.ptr());
    if (truth < 0) throw nb::python_error();
    return truth == 1;
}

nb::handle lunder_type() { return nb::type<Lunder>(); }

}  // namespace src::bind
