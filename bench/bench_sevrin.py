"""Array waveform samples: Sevrin.getContent on 10^7 samples with a marker, against the same bytes
computed with numpy the way a script would (scale, offset, clip, int16, marker merge, tobytes)."""
import numpy as np

from common import best_time, report
from src.wave import Sevrin

N = 10_000_000


def main():
    rng = np.random.default_rng(1)
    wave = rng.uniform(-1.2, 1.2, N)
    marker = rng.integers(0, 2, N)
    amplitude, offset = 30000.0, 100.0
    w = Sevrin(wave, amplitude=amplitude, offset=offset, marker=marker)

    def with_numpy():
        samples = np.clip(wave * amplitude + offset, -32768, 32767).astype(np.int16)
        return ((samples & ~np.int16(1)) | marker).astype(np.int16).tobytes()

    assert w.getContent() == with_numpy()
    report("Sevrin.getContent (1e7 samples, marker)", best_time(w.getContent), best_time(with_numpy),
           "numpy", goal=3)


if __name__ == "__main__":
    main()
