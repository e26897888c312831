"""Host-side drivers for FPGA instrument boards: AWG, ADC and DC-bias boards."""
