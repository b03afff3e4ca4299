#!/usr/bin/python3
"""Writes the MIDI files the importer's tests read, made by other programs than the importer:
python3-mido (this script) and abc2midi (from the ABC tunes in data/). Beside each NAME.mid it
writes NAME.notes, the file's notes as mido reads them: a line "ppq P", then "note START END
CHANNEL KEY" in ticks and "tempo TICK MICROSECONDS" lines.

usage: make_midi.py OUTDIR DATADIR"""
import os
import subprocess
import sys

import mido


def track_of(events):
    """(tick, message) pairs in any order -> a track with delta times (note-offs first on a tick)."""
    track = mido.MidiTrack()
    now = 0
    order = {'note_off': 0}
    for tick, msg in sorted(events, key=lambda e: (e[0], order.get(e[1].type, 1))):
        track.append(msg.copy(time=tick - now))
        now = tick
    return track


def note(events, start, length, key, velocity=100, channel=0):
    events.append((start, mido.Message('note_on', note=key, velocity=velocity, channel=channel)))
    events.append((start + length, mido.Message('note_off', note=key, velocity=0, channel=channel)))


def chords():
    """Chords, long notes over pattern boundaries, tempo changes, pedal, drums, out-of-range keys."""
    q = 96  # ticks a quarter: 24 a row at 4 rows a quarter
    mid = mido.MidiFile(type=1, ticks_per_beat=q)
    conductor = [(0, mido.MetaMessage('track_name', name='Chords')),
                 (0, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(96))),
                 (q * 8, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(140))),
                 (q * 20, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(300))),
                 (q * 30, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(110)))]
    mid.tracks.append(track_of(conductor))
    melody = [(0, mido.Message('program_change', program=0, channel=0))]
    for i, key in enumerate([60, 62, 64, 65, 67, 69, 71, 72]):
        note(melody, i * q // 2, q // 2, key, 60 + i * 8)
    note(melody, 4 * q, 12 * q, 76)           # rows 16 to 64: ends on the boundary
    note(melody, 18 * q, 50 * q, 79, 90)      # rows 72 to 272: over three boundaries
    note(melody, 70 * q, q, 12)               # below the module's range
    note(melody, 71 * q, q, 127)              # above it
    note(melody, 72 * q + 7, q - 7, 60)       # off the grid by 7 ticks
    melody.append((5 * q, mido.Message('pitchwheel', pitch=2000, channel=0)))
    melody.append((5 * q, mido.Message('control_change', control=1, value=40, channel=0)))
    mid.tracks.append(track_of(melody))
    pads = [(0, mido.Message('program_change', program=48, channel=1)),
            (0, mido.Message('control_change', control=7, value=100, channel=1)),
            (0, mido.Message('control_change', control=10, value=20, channel=1))]
    for bar in range(9):
        for key in ([48, 52, 55] if bar % 2 == 0 else [47, 50, 55, 62]):
            note(pads, bar * 4 * q + q, 4 * q, key, 70, 1)
    # The pedal holds a short note to its release.
    pads.append((40 * q, mido.Message('control_change', control=64, value=127, channel=1)))
    note(pads, 40 * q, q // 4, 45, 80, 1)
    pads.append((43 * q, mido.Message('control_change', control=64, value=0, channel=1)))
    mid.tracks.append(track_of(pads))
    drums = []
    for step in range(64):
        t = step * q // 2
        note(drums, t, 10, 42 if step % 8 != 7 else 46, 90, 9)
        if step % 4 == 0:
            note(drums, t, 10, 36, 110, 9)
        if step % 4 == 2:
            note(drums, t, 10, 38, 100, 9)
    for i, key in enumerate([41, 43, 45, 47, 48, 50, 49, 51, 57, 59]):
        note(drums, 32 * q + i * q // 2, 10, key, 100, 9)
    mid.tracks.append(track_of(drums))
    return mid


def song8():
    """Eight tracks, three minutes at 120: a bass line, chords, a melody, drums, counter lines."""
    q = 480
    mid = mido.MidiFile(type=1, ticks_per_beat=q)
    mid.tracks.append(track_of([(0, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(120)))]))
    bars = 90
    programs = [33, 0, 73, 48, 25, 81, 89, 61]
    progression = [[48, 52, 55], [45, 48, 52], [41, 45, 48], [43, 47, 50]]
    for t in range(7):
        ev = [(0, mido.Message('program_change', program=programs[t], channel=t))]
        for bar in range(bars):
            chord = progression[bar % 4]
            start = bar * 4 * q
            if t == 0:
                for b in range(4):
                    note(ev, start + b * q, q // 2, chord[0] - 12, 100, t)
            elif t == 1:
                for k in chord:
                    note(ev, start, 4 * q - 20, k, 70, t)
            elif t == 2:
                for b in range(8):
                    note(ev, start + b * q // 2, q // 2 - 30, chord[b % 3] + 24 + (bar // 8) % 3, 90, t)
            elif t == 3:
                for k in chord:
                    note(ev, start, 8 * q if bar % 2 == 0 else 0, k + 12, 50, t) if bar % 2 == 0 else None
            else:
                for b in range(4):
                    note(ev, start + b * q + (t - 4) * q // 4, q // 4, chord[(b + t) % 3] + 12 * (t - 3), 60, t)
        mid.tracks.append(track_of(ev))
    drums = []
    for bar in range(bars):
        for step in range(8):
            t = bar * 4 * q + step * q // 2
            note(drums, t, 30, 42, 80, 9)
            if step in (0, 4):
                note(drums, t, 30, 36, 110, 9)
            if step in (2, 6):
                note(drums, t, 30, 38, 100, 9)
    mid.tracks.append(track_of(drums))
    return mid


def format0():
    """One track, three channels, running status on every channel message."""
    q = 120
    mid = mido.MidiFile(type=0, ticks_per_beat=q)
    ev = [(0, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(132)))]
    for i in range(16):
        note(ev, i * q, q, 60 + (i * 5) % 12, 100, 0)
        note(ev, i * q, q * 2 if i % 2 == 0 else q, 36 + (i % 4), 90, 2)
        if i % 2 == 0:
            note(ev, i * q, 10, 38 if i % 4 else 36, 100, 9)
    mid.tracks.append(track_of(ev))
    return mid


def dump(path):
    """The notes of a file as mido reads it, paired the way a synthesizer plays them."""
    mid = mido.MidiFile(path)
    lines = ['ppq %d' % mid.ticks_per_beat]
    events = []
    ends = []
    for ti, track in enumerate(mid.tracks):
        now = 0
        for i, msg in enumerate(track):
            now += msg.time
            events.append((now, ti, i, msg))
        ends.append(now)
    events.sort(key=lambda e: (e[0], e[1], e[2]))
    sounding, pedal, notes = {}, set(), []
    for now, ti, _, msg in events:
        if msg.type == 'set_tempo':
            lines.append('tempo %d %d' % (now, msg.tempo))
        elif msg.type == 'note_on' and msg.velocity > 0:
            key = (ti, msg.channel, msg.note)
            if key in sounding:
                notes[sounding.pop(key)][1] = now
            sounding[key] = len(notes)
            notes.append([now, None, msg.channel, msg.note, False, ti])
        elif msg.type in ('note_on', 'note_off'):
            key = (ti, msg.channel, msg.note)
            if key in sounding:
                if msg.channel in pedal:
                    notes[sounding[key]][4] = True
                else:
                    notes[sounding.pop(key)][1] = now
        elif msg.type == 'control_change' and msg.control == 64:
            if msg.value >= 64:
                pedal.add(msg.channel)
            else:
                pedal.discard(msg.channel)
                for key in [k for k, i in sounding.items() if k[1] == msg.channel and notes[i][4]]:
                    notes[sounding.pop(key)][1] = now
    for key, i in sounding.items():
        notes[i][1] = max(notes[i][0], ends[notes[i][5]])
    lines += ['note %d %d %d %d' % (n[0], n[1], n[2], n[3]) for n in notes]
    with open(path[:-4] + '.notes', 'w') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    out, data = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    chords().save(os.path.join(out, 'chords.mid'))
    song8().save(os.path.join(out, 'song8.mid'))
    format0().save(os.path.join(out, 'format0.mid'))
    for name in sorted(os.listdir(data)):
        if name.endswith('.abc'):
            subprocess.run(['abc2midi', os.path.join(data, name), '-o', os.path.join(out, name[:-4] + '.mid')],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name in sorted(os.listdir(out)):
        if name.endswith('.mid'):
            dump(os.path.join(out, name))


main()
