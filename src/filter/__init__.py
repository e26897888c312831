"""Subpackage src.filter."""
