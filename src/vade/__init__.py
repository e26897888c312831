"""Subpackage src.vade."""
