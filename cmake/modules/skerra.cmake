src_add_module(src.skerra.list SOURCES cpp/bind/skerra/list.cpp)
