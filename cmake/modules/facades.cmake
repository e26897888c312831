src_add_module(src.balmor SOURCES cpp/bind/facades/balmor.cpp)
src_add_module(src.ostrand SOURCES cpp/bind/facades/ostrand.cpp)
src_add_module(src.nestrum SOURCES cpp/bind/facades/nestrum.cpp)
src_add_module(src.corvell SOURCES cpp/bind/facades/corvell.cpp)
