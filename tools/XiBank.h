#pragma once
// The bundled instruments, as XI bytes: the four the example scores use and the General MIDI
// families the MIDI importer picks from. xigen writes them to files; the importer builds them
// in memory, so both give the same bytes.
//
// Tuning: an XM sample plays at 8363 Hz on note C-4 (XM note 49) with relative note 0. A cycle of
// P frames at relative note r therefore sounds 8363 / P Hz, 2^((r - 12) / 12) higher on XM note 37,
// which is "o4 c" in a score. Each looped waveform below sets r so that "o4 c" is middle C.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/XiWriter.h"

namespace orvate::xibank {

using namespace orvate::testsupport;


constexpr double kRate = 8363.0;  // frames per second at relative note 12 on "o4 c"
constexpr double kTwoPi = 6.283185307179586;

inline void MapAll(XiInstrument& inst, uint8_t sample) { inst.keymap.fill(sample); }

// Square wave: a cycle of 32 frames, bright and clear; 8-bit is enough for it.
inline XiInstrument Lead() {
  XiInstrument inst;
  inst.name = "Square Lead";
  MapAll(inst, 0);
  // Quick decay to a held level; the release is the fadeout after the key-off.
  inst.volumeEnvelope = XiEnvelope::Of({{0, 64}, {4, 52}, {16, 44}}, kEnvSustain, 2);
  inst.fadeout = 0x0600;
  // A gentle vibrato that fades in, so long notes sing.
  inst.vibratoType = 0;
  inst.vibratoSweep = 48;
  inst.vibratoDepth = 3;
  inst.vibratoRate = 12;
  XiSample s = XiSample::Of("square", wave::Square(32 * 4, 32, 56), false, kForwardLoop, 0, 32 * 4);
  s.relativeNote = 12;
  s.volume = 48;
  inst.samples.push_back(s);
  return inst;
}

// Sine with a little of its octave, 16-bit; slow swell, long release, slowly moving panning.
inline XiInstrument Pad() {
  XiInstrument inst;
  inst.name = "Soft Pad";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 0}, {24, 48}, {48, 40}}, kEnvSustain, 2);
  inst.panningEnvelope = XiEnvelope::Of({{0, 32}, {64, 20}, {128, 44}, {192, 32}}, kEnvLoop);
  inst.panningEnvelope.loopStart = 0;
  inst.panningEnvelope.loopEnd = 3;
  inst.fadeout = 0x0180;
  const std::vector<int16_t> base = wave::Sine(128, 128, 22000);
  const std::vector<int16_t> octave = wave::Sine(128, 64, 6000);
  std::vector<int16_t> mix(base.size());
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<int16_t>(base[i] + octave[i]);
  XiSample s = XiSample::Of("sine", mix, true, kForwardLoop, 0, 128);
  s.relativeNote = 36;
  s.volume = 56;
  inst.samples.push_back(s);
  return inst;
}

// Sawtooth, 16-bit: a plucked attack that settles; meant for "o2" and "o3".
inline XiInstrument Bass() {
  XiInstrument inst;
  inst.name = "Saw Bass";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 64}, {10, 40}, {30, 32}}, kEnvSustain, 2);
  inst.fadeout = 0x0800;
  XiSample s = XiSample::Of("saw", wave::Saw(64, 64, 24000), true, kForwardLoop, 0, 64);
  s.relativeNote = 24;
  s.volume = 60;
  inst.samples.push_back(s);
  return inst;
}

// Frames of a one-shot sound at kRate, value(t) for t in seconds.
inline std::vector<int16_t> Render(double seconds, const std::function<double(double)>& value) {
  std::vector<int16_t> v(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(std::lround(value(i / kRate)));
  return v;
}

// Two one-shot samples: a kick below "o5 c", a noise burst (snare at o5, hi-hat at o6 and up).
inline XiInstrument Drums() {
  XiInstrument inst;
  inst.name = "Drum Kit";
  for (std::size_t n = 0; n < 96; ++n) inst.keymap[n] = n < 48 ? 0 : 1;
  // A flat envelope: a key-off then fades the hit out instead of cutting it dead.
  inst.volumeEnvelope = XiEnvelope::Of({{0, 64}, {1, 64}});
  inst.fadeout = 0x0200;

  // Kick: a sine falling from 160 Hz to 50 Hz, 16-bit.
  double phase = 0;
  std::vector<int16_t> kick = Render(0.3, [&phase](double t) {
    phase += kTwoPi * (50.0 + 110.0 * std::exp(-t / 0.04)) / kRate;
    return 30000.0 * std::exp(-t / 0.12) * std::sin(phase);
  });
  XiSample k = XiSample::Of("kick", std::move(kick), true);
  k.relativeNote = 12;
  inst.samples.push_back(k);

  // Noise burst, 8-bit, decaying fast.
  std::vector<int16_t> noise = wave::Noise(2400, 110);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<int16_t>(std::lround(noise[i] * std::exp(-static_cast<double>(i) / 500.0)));
  XiSample n = XiSample::Of("noise", std::move(noise), false);
  n.relativeNote = 12;
  n.volume = 44;
  inst.samples.push_back(n);
  return inst;
}


// One cycle of `period` frames holding the given harmonics (amplitude of partial 1, 2, ...), peak amp.
inline std::vector<int16_t> Harmonics(std::size_t period, const std::vector<double>& partials, double amp) {
  std::vector<double> v(period, 0.0);
  double peak = 0;
  for (std::size_t i = 0; i < period; ++i) {
    for (std::size_t h = 0; h < partials.size(); ++h)
      v[i] += partials[h] * std::sin(kTwoPi * static_cast<double>((h + 1) * i) / static_cast<double>(period));
    peak = std::max(peak, std::fabs(v[i]));
  }
  std::vector<int16_t> out(period);
  for (std::size_t i = 0; i < period; ++i)
    out[i] = static_cast<int16_t>(std::lround(peak > 0 ? v[i] / peak * amp : 0.0));
  return out;
}

// A looped 128-frame cycle tuned so that "o4 c" is middle C.
inline XiSample Cycle(const char* name, std::vector<int16_t> cycle) {
  XiSample s = XiSample::Of(name, std::move(cycle), true, kForwardLoop, 0, 128);
  s.relativeNote = 36;
  return s;
}

// Struck, then dying away while held; the key-off releases quickly.
inline XiInstrument Piano() {
  XiInstrument inst;
  inst.name = "Piano";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 64}, {6, 48}, {40, 30}, {160, 12}, {320, 0}});
  inst.fadeout = 0x0400;
  inst.samples.push_back(Cycle("piano", Harmonics(128, {1.0, 0.5, 0.3, 0.15, 0.08}, 22000)));
  return inst;
}

inline XiInstrument Organ() {
  XiInstrument inst;
  inst.name = "Organ";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 52}, {2, 52}}, kEnvSustain, 1);
  inst.fadeout = 0x1000;
  inst.samples.push_back(Cycle("drawbars", Harmonics(128, {1.0, 0.8, 0.6, 0.5, 0.0, 0.3, 0.0, 0.4}, 20000)));
  return inst;
}

inline XiInstrument Guitar() {
  XiInstrument inst;
  inst.name = "Guitar";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 64}, {3, 44}, {30, 20}, {120, 0}});
  inst.fadeout = 0x0600;
  inst.samples.push_back(Cycle("pluck", Harmonics(128, {1.0, 0.7, 0.45, 0.35, 0.25, 0.15, 0.1}, 21000)));
  return inst;
}

inline XiInstrument Strings() {
  XiInstrument inst;
  inst.name = "Strings";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 8}, {12, 48}, {24, 44}}, kEnvSustain, 2);
  inst.fadeout = 0x0300;
  inst.vibratoSweep = 32;
  inst.vibratoDepth = 4;
  inst.vibratoRate = 10;
  std::vector<double> saw;
  for (int h = 1; h <= 12; ++h) saw.push_back(1.0 / h);
  inst.samples.push_back(Cycle("bowed", Harmonics(128, saw, 20000)));
  return inst;
}

inline XiInstrument Brass() {
  XiInstrument inst;
  inst.name = "Brass";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 20}, {4, 60}, {10, 48}}, kEnvSustain, 2);
  inst.fadeout = 0x0800;
  inst.samples.push_back(Cycle("brass", Harmonics(128, {1.0, 0.9, 0.75, 0.6, 0.45, 0.3, 0.2, 0.1}, 21000)));
  return inst;
}

// Odd partials, as a clarinet.
inline XiInstrument Reed() {
  XiInstrument inst;
  inst.name = "Reed";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 30}, {4, 50}, {8, 46}}, kEnvSustain, 2);
  inst.fadeout = 0x0800;
  inst.vibratoSweep = 64;
  inst.vibratoDepth = 2;
  inst.vibratoRate = 12;
  inst.samples.push_back(Cycle("reed", Harmonics(128, {1.0, 0.0, 0.5, 0.0, 0.3, 0.0, 0.15}, 21000)));
  return inst;
}

inline XiInstrument Pipe() {
  XiInstrument inst;
  inst.name = "Pipe";
  MapAll(inst, 0);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 16}, {6, 48}, {12, 44}}, kEnvSustain, 2);
  inst.fadeout = 0x0600;
  inst.vibratoSweep = 48;
  inst.vibratoDepth = 3;
  inst.vibratoRate = 14;
  inst.samples.push_back(Cycle("flute", Harmonics(128, {1.0, 0.15, 0.05}, 22000)));
  return inst;
}

// A drum kit laid out by sound, one sample per region (notes are module notes, "o4 c" = 37):
// kick 1-24 (natural at 13, "o2 c"), snare 25-36 (25), closed hi-hat 37-40 (37), open hi-hat
// 41-48 (41), tom 49-60 (54: lower notes are lower toms), crash 61-66 (61), ride 67-96 (67).
// A sample sounds at its recorded pitch on its natural note: relative note 12 + 37 - natural.
inline XiInstrument Kit() {
  XiInstrument inst;
  inst.name = "GM Kit";
  struct Region {
    int first, last, natural;
  };
  const Region regions[] = {{1, 24, 13}, {25, 36, 25}, {37, 40, 37}, {41, 48, 41},
                            {49, 60, 54}, {61, 66, 61}, {67, 96, 67}};
  for (std::size_t s = 0; s < std::size(regions); ++s)
    for (int n = regions[s].first; n <= regions[s].last; ++n)
      inst.keymap[static_cast<std::size_t>(n - 1)] = static_cast<uint8_t>(s);
  inst.volumeEnvelope = XiEnvelope::Of({{0, 64}, {1, 64}});
  inst.fadeout = 0x0100;
  auto add = [&inst, &regions](std::size_t index, const char* name, std::vector<int16_t> frames) {
    XiSample s = XiSample::Of(name, std::move(frames), true);
    s.relativeNote = static_cast<int8_t>(12 + 37 - regions[index].natural);
    inst.samples.push_back(s);
  };
  // Noise with a decay of `tau` seconds, optionally thinned to its highs by a first difference.
  auto noise = [](double seconds, double tau, double amp, bool bright, uint32_t seed) {
    std::vector<int16_t> raw = wave::Noise(static_cast<std::size_t>(seconds * kRate), 20000, seed);
    std::vector<int16_t> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const double x = bright ? (raw[i] - (i ? raw[i - 1] : 0)) / 2.0 : raw[i];
      out[i] = static_cast<int16_t>(std::lround(x * amp * std::exp(-static_cast<double>(i) / kRate / tau)));
    }
    return out;
  };
  double kickPhase = 0;
  add(0, "kick", Render(0.3, [&kickPhase](double t) {
        kickPhase += kTwoPi * (50.0 + 110.0 * std::exp(-t / 0.04)) / kRate;
        return 30000.0 * std::exp(-t / 0.12) * std::sin(kickPhase);
      }));
  std::vector<int16_t> snare = noise(0.25, 0.06, 1.0, false, 0x1234567u);
  for (std::size_t i = 0; i < snare.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    snare[i] = static_cast<int16_t>(std::lround(0.6 * snare[i] + 9000.0 * std::exp(-t / 0.05) * std::sin(kTwoPi * 190.0 * t)));
  }
  add(1, "snare", std::move(snare));
  add(2, "closed hat", noise(0.08, 0.015, 1.2, true, 0x2468ACEu));
  add(3, "open hat", noise(0.5, 0.18, 1.1, true, 0x13579BDu));
  double tomPhase = 0;
  add(4, "tom", Render(0.45, [&tomPhase](double t) {
        tomPhase += kTwoPi * (140.0 + 40.0 * std::exp(-t / 0.05)) / kRate;
        return 26000.0 * std::exp(-t / 0.18) * std::sin(tomPhase);
      }));
  add(5, "crash", noise(1.2, 0.45, 1.3, true, 0x0F0F0F1u));
  std::vector<int16_t> ride = noise(0.9, 0.35, 0.7, true, 0x7654321u);
  for (std::size_t i = 0; i < ride.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    ride[i] = static_cast<int16_t>(std::lround(ride[i] + 6000.0 * std::exp(-t / 0.4) * std::sin(kTwoPi * 820.0 * t)));
  }
  add(6, "ride", std::move(ride));
  return inst;
}

struct BankEntry {
  const char* file;
  XiInstrument (*make)();
};

// Every bundled instrument by file name; the importer's families are the names without ".xi".
inline const std::vector<BankEntry>& Bank() {
  static const std::vector<BankEntry> bank = {
      {"lead.xi", Lead},       {"pad.xi", Pad},       {"bass.xi", Bass},     {"drums.xi", Drums},
      {"piano.xi", Piano},     {"organ.xi", Organ},   {"guitar.xi", Guitar}, {"strings.xi", Strings},
      {"brass.xi", Brass},     {"reed.xi", Reed},     {"pipe.xi", Pipe},     {"kit.xi", Kit}};
  return bank;
}

}  // namespace orvate::xibank
