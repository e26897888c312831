"""Helpers shared by test modules (the root conftest puts the repository on the path)."""
