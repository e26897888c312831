src_add_module(src.infrastructure.transcoding SOURCES cpp/bind/infrastructure/transcoding.cpp)
src_add_module(src.infrastructure.generator SOURCES cpp/bind/infrastructure/generator.cpp)
src_add_module(src.infrastructure.netif SOURCES cpp/bind/infrastructure/netif.cpp)
src_add_module(src.infrastructure.lunder SOURCES cpp/bind/infrastructure/lunder.cpp)
