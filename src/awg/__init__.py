"""Subpackage src.awg."""
