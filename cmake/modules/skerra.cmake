src_add_module(src.skerra.list SOURCES cpp/bind/skerra/list.cpp)
src_add_module(src.skerra.skerra SOURCES cpp/bind/skerra/skerra.cpp)
src_add_module(src.skerra.compiler SOURCES cpp/bind/skerra/compiler.cpp)
