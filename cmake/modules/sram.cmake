src_add_module(src.sram.cindral SOURCES cpp/bind/sram/cindral.cpp)
