src_add_module(src.infrastructure.transcoding SOURCES cpp/bind/infrastructure/transcoding.cpp)
src_add_module(src.infrastructure.generator SOURCES cpp/bind/infrastructure/generator.cpp)
src_add_module(src.infrastructure.orrund SOURCES cpp/bind/infrastructure/orrund.cpp)
