"""Offline design of the AWG's correction filters (src.filter.gaskor)."""
