src_add_module(src.sram.cindral SOURCES cpp/bind/sram/cindral.cpp)
src_add_module(src.sram.sram SOURCES cpp/bind/sram/sram.cpp)
