src_add_module(src.filter.gaskor SOURCES cpp/bind/filter/gaskor.cpp)
