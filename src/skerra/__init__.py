"""Jump-table tools: the entry list, the jump table, the compilers and the simulator."""
