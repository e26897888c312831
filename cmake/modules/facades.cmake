src_add_module(src.balmor SOURCES cpp/bind/facades/balmor.cpp)
src_add_module(src.brevant SOURCES cpp/bind/facades/brevant.cpp)
src_add_module(src.ostrand SOURCES cpp/bind/facades/ostrand.cpp)
src_add_module(src.nestrum SOURCES cpp/bind/facades/nestrum.cpp)
