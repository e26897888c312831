// Export marker for the shared glue library (libsrc_bind).
//
// nanobind declares its namespace with hidden visibility, which would hide every function of ours
// whose signature names a nanobind type; symbols other modules link against say so explicitly.
#pragma once

#define SRC_BIND_API __attribute__((visibility("default")))
