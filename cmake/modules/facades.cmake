src_add_module(src.balmor SOURCES cpp/bind/facades/balmor.cpp)
