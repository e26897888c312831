"""Waveform objects."""
