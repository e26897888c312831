"""DC-bias (VADE) boards: the board classes, their editors, the operation table and the packet builders."""
