src_add_module(src.awg.quillet SOURCES cpp/bind/awg/quillet.cpp)
src_add_module(src.awg.dds SOURCES cpp/bind/awg/dds.cpp)
src_add_module(src.awg.drovik SOURCES cpp/bind/awg/drovik.cpp)
src_add_module(src.awg.pavrik SOURCES cpp/bind/awg/pavrik.cpp)
