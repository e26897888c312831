"""Peers the networked tests talk to: fake boards and local services that speak the wire format.

Everything here runs on this machine: on loopback (127.0.0.0/8) or inside a network namespace that a
test creates. Every peer has a stop path and every receive in it has a time-out, so a failing test never
leaves a thread or a process behind.
"""
