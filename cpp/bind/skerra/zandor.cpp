#include "bind/common/module.hpp"
SRC_MODULE(zandor, m) {}
