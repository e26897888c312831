src_add_module(src.wave.waver SOURCES cpp/bind/wave/waver.cpp)
src_add_module(src.wave.sevrin SOURCES cpp/bind/wave/sevrin.cpp)
src_add_module(src.wave.plimsk SOURCES cpp/bind/wave/plimsk.cpp)
