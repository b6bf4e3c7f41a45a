#!/usr/bin/env python3
"""Synthesises the alarm sounds of dados/sons/ (standard library only).

Every sound is additive synthesis: sums of sine partials, each with a short attack and an
exponential decay. The output is 16-bit PCM mono at 44100 Hz, with every file at the same RMS
level (the loudest level at which no peak passes PEAK_LIMIT) and ending in 250 ms of digital
silence, because Qt's sound effect drops about the last tenth of a second of a clip.

Nothing here is random, so running it again gives the same files:
    scripts/make-sounds.py [output folder]      (default: dados/sons beside this script's repo)
"""

import math
import os
import struct
import sys
import wave

RATE = 44100
TAIL_SILENCE = 0.25  # seconds of zeros at the end of every file
FADE_OUT = 0.06  # seconds of cosine fade before the silence, so the cut never clicks
PEAK_LIMIT = 0.89  # of full scale, for the loudest file after normalisation


def note(name):
    """Frequency of a note such as 'C5' or 'F#4' (A4 = 440 Hz)."""
    names = {"C": -9, "D": -7, "E": -5, "F": -4, "G": -2, "A": 0, "B": 2}
    semis = names[name[0]]
    rest = name[1:]
    if rest.startswith("#"):
        semis += 1
        rest = rest[1:]
    elif rest.startswith("b"):
        semis -= 1
        rest = rest[1:]
    semis += (int(rest) - 4) * 12
    return 440.0 * 2.0 ** (semis / 12.0)


class Track:
    """A mono buffer of floats of a fixed length in seconds."""

    def __init__(self, seconds):
        self.n = int(round(seconds * RATE))
        self.buf = [0.0] * self.n

    def partial(self, start, freq, amp, tau, attack=0.004, phase=0.0):
        """Adds amp*sin(2*pi*freq*t) from `start` on, rising over `attack` seconds (raised
        cosine) and decaying by e every `tau` seconds; stops once it is below -90 dB."""
        if freq >= RATE / 2 * 0.9:
            return  # would alias
        first = int(round(start * RATE))
        life = min(self.n - first, int(tau * math.log(amp / 3e-5) * RATE) + 1 if amp > 3e-5 else 0)
        w = 2.0 * math.pi * freq / RATE
        decay = math.exp(-1.0 / (tau * RATE))
        att = max(1, int(attack * RATE))
        env = amp
        buf = self.buf
        for i in range(max(0, life)):
            a = env
            if i < att:
                a *= 0.5 - 0.5 * math.cos(math.pi * i / att)
            buf[first + i] += a * math.sin(w * i + phase)
            env *= decay

    def tone(self, start, length, freq, harmonics, ramp=0.008):
        """A steady tone with harmonic amplitudes `harmonics` (1st, 2nd, ...), raised-cosine
        ramps of `ramp` seconds at both ends."""
        first = int(round(start * RATE))
        count = min(self.n - first, int(round(length * RATE)))
        r = max(1, int(ramp * RATE))
        ws = [2.0 * math.pi * freq * (k + 1) / RATE for k in range(len(harmonics))]
        for i in range(count):
            g = 1.0
            if i < r:
                g = 0.5 - 0.5 * math.cos(math.pi * i / r)
            elif i >= count - r:
                g = 0.5 - 0.5 * math.cos(math.pi * (count - 1 - i) / r)
            s = 0.0
            for h, w in zip(harmonics, ws):
                s += h * math.sin(w * i)
            self.buf[first + i] += g * s


def gongo():
    """A gong struck with a soft mallet: inharmonic partials, each with a slightly detuned twin
    so that it shimmers, the high ones dying first."""
    t = Track(2.5)
    f0 = note("A3")
    partials = [  # ratio, amplitude, decay
        (1.000, 1.00, 1.30),
        (1.505, 0.55, 1.00),
        (1.994, 0.50, 0.90),
        (2.440, 0.40, 0.70),
        (2.980, 0.32, 0.60),
        (3.530, 0.22, 0.45),
        (4.110, 0.16, 0.38),
        (4.870, 0.11, 0.30),
        (5.620, 0.08, 0.25),
        (6.430, 0.05, 0.20),
    ]
    for k, (ratio, amp, tau) in enumerate(partials):
        t.partial(0.0, f0 * ratio, amp, tau, attack=0.012, phase=0.3 * k)
        t.partial(0.0, f0 * ratio + 0.6 + 0.15 * k, amp * 0.35, tau * 1.1, attack=0.015)
    return t


def sino():
    """A church bell, struck twice: the partials of a tuned bell (hum, prime, minor-third tierce,
    quint, nominal and the upper ones) over a hum of G3."""
    t = Track(2.6)
    hum = note("G3")
    partials = [  # ratio to the hum, amplitude, decay
        (1.000, 0.45, 1.60),
        (2.000, 0.55, 1.10),
        (2.400, 0.45, 0.95),
        (3.000, 0.25, 0.70),
        (4.000, 1.00, 0.65),
        (5.040, 0.35, 0.40),
        (5.330, 0.25, 0.35),
        (6.000, 0.18, 0.30),
        (8.000, 0.12, 0.20),
        (10.100, 0.07, 0.12),
    ]
    for start, level in ((0.0, 1.0), (1.15, 0.8)):
        for k, (ratio, amp, tau) in enumerate(partials):
            t.partial(start, hum * ratio, level * amp, tau, attack=0.002, phase=0.5 * k)
            t.partial(start, hum * ratio * 1.0025, level * amp * 0.3, tau, attack=0.002)
    return t


def carrilhao():
    """A little chime tune on tuned bars (the free-bar partials 1, 2.76, 5.40, 8.93)."""
    t = Track(2.4)
    bar = [(1.0, 1.0, 0.90), (2.756, 0.35, 0.40), (5.404, 0.15, 0.20), (8.933, 0.06, 0.12)]
    melody = [("E5", 0.00), ("G5", 0.26), ("C6", 0.52), ("G5", 0.78), ("C6", 1.04)]
    for name, start in melody:
        last = start == melody[-1][1]
        for ratio, amp, tau in bar:
            t.partial(start, note(name) * ratio, amp, tau * (1.4 if last else 1.0), attack=0.002)
    return t


def despertador():
    """A gentle alarm clock: four pairs of soft two-tone beeps."""
    t = Track(1.95)
    harmonics = [1.0, 0.22, 0.08]
    for group in range(4):
        start = group * 0.5
        t.tone(start, 0.11, note("C6"), harmonics)
        t.tone(start + 0.16, 0.11, note("E6"), harmonics)
    return t


def harpa():
    """A harp arpeggio: plucked strings, harmonics shaped by the pluck point, the high ones
    dying first."""
    t = Track(2.6)
    notes = ["C4", "E4", "G4", "C5", "E5", "G5", "C6"]
    for k, name in enumerate(notes):
        start = k * 0.11
        f = note(name)
        for n in range(1, 11):
            shape = abs(math.sin(n * math.pi * 0.22)) / n**1.2
            tau = 1.5 / (1.0 + 0.55 * (n - 1))
            stretch = 1.0 + 0.0004 * n * n  # a little inharmonicity, as in a real string
            t.partial(start, f * n * stretch, 0.8 * shape, tau, attack=0.003)
    return t


SOUNDS = [
    ("gongo.wav", gongo),
    ("sino.wav", sino),
    ("carrilhão.wav", carrilhao),
    ("despertador.wav", despertador),
    ("harpa.wav", harpa),
]


def finish(track):
    """Fades the end of the sound out and appends the silence."""
    buf = track.buf
    fade = int(FADE_OUT * RATE)
    for i in range(fade):
        buf[track.n - fade + i] *= 0.5 + 0.5 * math.cos(math.pi * (i + 1) / fade)
    return buf + [0.0] * int(round(TAIL_SILENCE * RATE))


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def write_wave(path, samples):
    frames = struct.pack("<%dh" % len(samples), *(int(round(s * 32767.0)) for s in samples))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "dados", "sons")
    os.makedirs(out, exist_ok=True)

    made = [(name, finish(make())) for name, make in SOUNDS]
    # One common RMS for all: the highest that keeps every file's peak under the limit.
    level = min(PEAK_LIMIT * rms(s) / max(abs(x) for x in s) for _, s in made)
    for name, samples in made:
        gain = level / rms(samples)
        scaled = [x * gain for x in samples]
        write_wave(os.path.join(out, name), scaled)
        peak = max(abs(x) for x in scaled)
        print(
            "%-16s %.3f s  peak %.3f  rms %.4f (%.1f dBFS)"
            % (name, len(scaled) / RATE, peak, level, 20 * math.log10(level))
        )


if __name__ == "__main__":
    main()
