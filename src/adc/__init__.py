"""ADC board: payload builders, data parsers and the board driver."""
