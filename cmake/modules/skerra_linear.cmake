src_add_module(src.skerra.zandor SOURCES cpp/bind/skerra/zandor.cpp)
src_add_module(src.skerra.simulator SOURCES cpp/bind/skerra/simulator.cpp)
