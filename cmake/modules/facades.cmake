src_add_module(src.balmor SOURCES cpp/bind/facades/balmor.cpp)
src_add_module(src.brevant SOURCES cpp/bind/facades/brevant.cpp)
