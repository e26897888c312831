/*
 * Takes exception texts from strerror for errno values and from gai_strerror for getaddrinfo
 * statuses.
 */
#include "core/net/error.hpp"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace src::net {

OsError::OsError(int code, const std::string& call)
    : std::runtime_error(call + ": " + std::strerror(code)), code_(code) {}

ResolveError::ResolveError(int code) : std::runtime_error(gai_strerror(code)), code_(code) {}

// Must directly follow the failed call, since later calls may overwrite errno.
void throw_errno(const char* call) { throw OsError(errno, call); }

}  // namespace src::net
