"""Opcode constants of the linear compiler (stand-in for the platform's module).

Only their identity matters: they are distinct and compared for equality.
"""
OP_IDLE = 0
OP_TRIG = 2
OP_FIBER = 3
OP_NOP = 5
OP_JUMP = 13
OP_END = 15
