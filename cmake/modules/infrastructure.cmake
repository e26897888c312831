src_add_module(src.infrastructure.transcoding SOURCES cpp/bind/infrastructure/transcoding.cpp)
src_add_module(src.infrastructure.generator SOURCES cpp/bind/infrastructure/generator.cpp)
src_add_module(src.infrastructure.axidma SOURCES cpp/bind/infrastructure/axidma.cpp)
src_add_module(src.infrastructure.tolvar SOURCES cpp/bind/infrastructure/tolvar.cpp)
