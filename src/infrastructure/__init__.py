"""Subpackage src.infrastructure."""
