src_add_module(src.sardiq SOURCES cpp/bind/remote/sardiq.cpp)
