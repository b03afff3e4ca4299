// The XM image: 336-byte header, packed patterns, instruments; saved in one piece.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/AppUtils.h"
#include "xm/xmfU.h"

namespace orvate {

namespace {

constexpr uint32_t kSizeFieldMax = 65535;
// With a sink, the bytes held before they are put: small enough to stay in cache for the copy
// into the file, large enough for few calls.
constexpr uint64_t kSinkPiece = kModulePieceBytes;

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Poke16(std::string& out, std::size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

// One cell at out: the raw 5 bytes for 4 or more parts, otherwise a flag byte and the parts present.
// Returns the end of what it wrote (at most 5 bytes).
char* WriteCell(char* out, const TXMCell& e) {
  // A struck note (note, instrument and volume column, no effect) is most cells of a song: its
  // five parts are tested and its four bytes written as words (a cell starts with its five parts,
  // in order: the form test XmWriter.CellForms covers every branch).
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t word;
    std::memcpy(&word, &e, sizeof word);
    const uint32_t three = static_cast<uint32_t>(word) & 0xFFFFFFu;  // note, instrument, volume column
    const bool noEffect = ((word >> 24) & 0xFFFFu) == 0;
    const bool noZeroPart = ((three - 0x010101u) & ~three & 0x808080u) == 0;
    if (noEffect && noZeroPart) {
      const uint32_t bytes = 0x87u | three << 8;
      std::memcpy(out, &bytes, 4);
      return out + 4;
    }
  } else if (e.Note != 0 && e.Inst != 0 && e.VCol != 0 && e.Event == 0 && e.Data == 0) {
    out[0] = static_cast<char>(0x87);
    out[1] = static_cast<char>(e.Note);
    out[2] = static_cast<char>(e.Inst);
    out[3] = static_cast<char>(e.VCol);
    return out + 4;
  }
  const unsigned mask = unsigned{e.Note != 0} | unsigned{e.Inst != 0} << 1 | unsigned{e.VCol != 0} << 2 |
                        unsigned{e.Event != 0} << 3 | unsigned{e.Data != 0} << 4;
  // Bit m of this constant is set when m has 4 or 5 bits set.
  constexpr uint32_t kFourOrMore = (1u << 0x0F) | (1u << 0x17) | (1u << 0x1B) | (1u << 0x1D) | (1u << 0x1E) | (1u << 0x1F);
  if ((kFourOrMore >> mask) & 1u) {
    const uint8_t raw[5] = {e.Note, e.Inst, e.VCol, e.Event, e.Data};
    std::memcpy(out, raw, 5);
    return out + 5;
  }
  // At most 3 parts follow the flag: each is stored and kept only when present, without a branch
  // (the stores past the kept ones stay within the 5 bytes).
  *out++ = static_cast<char>(0x80 | mask);
  *out = static_cast<char>(e.Note);
  out += e.Note != 0;
  *out = static_cast<char>(e.Inst);
  out += e.Inst != 0;
  *out = static_cast<char>(e.VCol);
  out += e.VCol != 0;
  *out = static_cast<char>(e.Event);
  out += e.Event != 0;
  *out = static_cast<char>(e.Data);
  out += e.Data != 0;
  return out;
}

// A pattern where every channel holds a cell on each row, each a struck note, is 4 bytes a cell:
// written to out channel by channel (each list read in one sweep, no row compared). False, with
// out partly written, at the first cell of another form.
bool WriteStruckPattern(std::vector<char>& out, const TXMPattern& p, std::size_t rows) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    const std::size_t channels = p.Channels.size();
    if (rows == 0 || channels == 0) return false;
    for (const TXMChannel& ch : p.Channels) {
      // Strictly ascending rows from 0: the cell at rows - 1 on that row means one on every row.
      const TCellRun& near = ch.Events.Near;
      if (near.size() < rows || near[rows - 1].Row != rows - 1) return false;
    }
    if (out.size() < 4 * rows * channels) out.resize(4 * rows * channels);
    const std::size_t stride = 4 * channels;
    // The lists were written long before, each somewhere else: each is fetched two lists ahead of
    // its writing, rather than missed line by line (every list holds rows cells, tested above).
    constexpr std::size_t kAhead = 2;
    const auto fetch = [&](std::size_t c) {
      if (c >= channels) return;
      const char* const first = reinterpret_cast<const char*>(p.Channels[c].Events.Near.data());
      for (std::size_t b = 0; b < rows * sizeof(TXMCell); b += 64) __builtin_prefetch(first + b);
    };
    for (std::size_t c = 0; c < kAhead; ++c) fetch(c);
    for (std::size_t c = 0; c < channels; ++c) {
      fetch(c + kAhead);
      const TXMCell* cell = p.Channels[c].Events.Near.data();
      char* at = out.data() + 4 * c;
      std::size_t r = 0;
#if defined(__SSE2__)
      // Two cells a step. A cell's zero bytes: none among note, instrument and volume column, both
      // of the effect's (the test of WriteCell). The column is tested once, at its end: on a cell of
      // another form the pattern is written again row by row anyway.
      const __m128i zero = _mm_setzero_si128();
      const __m128i flag = _mm_set1_epi64x(0x87);
      unsigned bad = 0;  // the bits of the five parts' bytes that differ from the form, OR-ed
      const auto two = [&](const TXMCell* pair, char* to) {
        const __m128i cells = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair));
        bad |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(cells, zero))) ^ 0x1818u;
        // Each cell's bytes one place on, the flag before them: its 4 bytes are the low ones.
        const __m128i bytes = _mm_or_si128(_mm_slli_epi64(cells, 8), flag);
        const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        const uint32_t second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(to, &first, 4);
        std::memcpy(to + stride, &second, 4);
      };
      for (; r + 4 <= rows; r += 4, cell += 4, at += 4 * stride) {
        two(cell, at);
        two(cell + 2, at + 2 * stride);
      }
      if (r + 2 <= rows) {
        two(cell, at);
        r += 2;
        cell += 2;
        at += 2 * stride;
      }
      if ((bad & 0x1F1Fu) != 0) return false;
#endif
      for (; r < rows; ++r, ++cell, at += stride) {
        uint64_t word;
        std::memcpy(&word, cell, sizeof word);
        // Note, instrument and volume column present, no effect: the test of WriteCell.
        const uint32_t three = static_cast<uint32_t>(word) & 0xFFFFFFu;
        if (((word >> 24) & 0xFFFFu) != 0 || ((three - 0x010101u) & ~three & 0x808080u) != 0) return false;
        const uint32_t bytes = 0x87u | three << 8;
        std::memcpy(at, &bytes, 4);
      }
    }
    return true;
  }
}

// Writes a pattern's packed cells row by row from out, which has room for 5 bytes a cell; returns
// the end of what it wrote. Through a pointer, not appended a row at a time: in the WebAssembly
// build every append is a call into the C++ library.
char* WriteRows(char* out, const TXMPattern& p) {
  const std::size_t channels = p.Channels.size();
  constexpr std::size_t kMaxChannels = TXMPattern::kMaxChannels;
  // Each channel's next cell and the end of its list.
  // (Rows past 65535 cannot be in a pattern that fits, so only the near cells are read.)
  const TXMCell* next[kMaxChannels];
  const TXMCell* end[kMaxChannels];
  for (std::size_t c = 0; c < channels; ++c) {
    next[c] = p.Channels[c].Events.Near.data();
    end[c] = next[c] + p.Channels[c].Events.Near.size();
  }
  // After a row without a cell, the rows before the soonest next cell are empty too.
  int32_t emptyUntil = 0;
  for (int32_t r = 0; r < p.RowCount; ++r) {
    if (r < emptyUntil) {
      std::memset(out, 0x80, channels);
      out += channels;
      continue;
    }
    bool any = false;
    for (std::size_t c = 0; c < channels; ++c) {
      const TXMCell* cell = next[c];
      if (cell != end[c] && cell->Row == r) {
        out = WriteCell(out, *cell);
        next[c] = cell + 1;
        any = true;
      } else {
        *out++ = static_cast<char>(0x80);
      }
    }
    if (!any) {
      emptyUntil = INT32_MAX;
      for (std::size_t c = 0; c < channels; ++c) {
        if (next[c] != end[c]) emptyUntil = std::min(emptyUntil, int32_t{next[c]->Row});
      }
    }
  }
  return out;
}

}  // namespace

void TXMSong::PrepareHeader() {
  InstrumentCount = static_cast<uint16_t>(InstFiles.size());
  std::size_t m = 0;
  for (const TXMPattern& p : Patterns) m = p.Channels.size() > m ? p.Channels.size() : m;
  if (m % 2 == 1) ++m;
  if (m > 0) {
    for (TXMPattern& p : Patterns) p.GetChannel(static_cast<int32_t>(m - 1));
  }
  PatternCount = static_cast<uint16_t>(Patterns.size());
  ChannelCount = static_cast<uint16_t>(m);
}

bool TXMSong::WriteSong(std::string& image) {
  LastError = TSaveError::None;
  TooLargePattern = -1;
  PrepareHeader();
  // The header's 16-bit count could not name every instrument block that follows.
  if (InstFiles.size() > kSizeFieldMax) {
    LastError = TSaveError::Write;
    return false;
  }
  image.clear();
  // One allocation for the header and the largest pattern data that can be written; with a sink,
  // for what is held before it is put and the largest pattern.
  uint64_t bound = 336, largest = 0;
  for (const TXMPattern& p : Patterns) {
    const uint64_t cells = p.RowCount > 0 ? uint64_t(p.RowCount) * p.Channels.size() : 0;
    const uint64_t most = 9 + 5 * (cells < kSizeFieldMax ? cells : kSizeFieldMax);
    bound += most;
    largest = most > largest ? most : largest;
  }
  TModuleSink* const sink = ModuleSink;
  if (sink != nullptr) bound = std::min<uint64_t>(bound, kSinkPiece + largest);
  image.reserve(static_cast<std::size_t>(bound));
  image.append(IDText.data(), IDText.size());
  image.append(ModuleName.data(), ModuleName.size());
  image += static_cast<char>(EofMarker);
  image.append(TrackerName.data(), TrackerName.size());
  Put16(image, Version);
  Put32(image, HeaderSize);
  Put16(image, SongLength);
  Put16(image, RestartPos);
  Put16(image, ChannelCount);
  Put16(image, PatternCount);
  Put16(image, InstrumentCount);
  Put16(image, Flags);
  Put16(image, DefaultTempo);
  Put16(image, DefaultBPM);
  image.append(reinterpret_cast<const char*>(OrderTable.data()), OrderTable.size());
  // A pattern's packed cells before they are appended; sized to the largest pattern so far.
  std::vector<char> cells;

  for (std::size_t pi = 0; pi < Patterns.size(); ++pi) {
    TXMPattern& p = Patterns[pi];
    const uint64_t channels = p.Channels.size();
    // Every cell takes at least one byte: refuse before building anything that cannot fit.
    if (p.RowCount < 0 || static_cast<uint64_t>(p.RowCount) > kSizeFieldMax ||
        static_cast<uint64_t>(p.RowCount) * channels > kSizeFieldMax) {
      LastError = TSaveError::TooLarge;
      TooLargePattern = static_cast<int32_t>(pi);
      return false;
    }
    const std::size_t head = image.size();
    Put32(image, p.HeaderLength);
    image += static_cast<char>(p.PackingType);
    Put16(image, p.NumRows);
    Put16(image, p.PackedSize);
    const std::size_t dataStart = image.size();
    const std::size_t rows = static_cast<std::size_t>(p.RowCount);
    if (WriteStruckPattern(cells, p, rows)) {
      image.append(cells.data(), 4 * rows * channels);
    } else if (rows * channels != 0) {  // a pattern with no row or no channel has no bytes
      // Into the same buffer, room for the largest packing (checked to fit above), appended at once.
      if (cells.size() < 5 * rows * channels) cells.resize(5 * rows * channels);
      image.append(cells.data(), static_cast<std::size_t>(WriteRows(cells.data(), p) - cells.data()));
    }
    const std::size_t packed = image.size() - dataStart;
    if (packed > kSizeFieldMax) {
      LastError = TSaveError::TooLarge;
      TooLargePattern = static_cast<int32_t>(pi);
      return false;
    }
    p.NumRows = static_cast<uint16_t>(p.RowCount);
    p.PackedSize = static_cast<uint16_t>(packed);
    Poke16(image, head + 5, p.NumRows);
    Poke16(image, head + 7, p.PackedSize);
    // Whole pieces at whole pieces' places in the file, the rest kept: the file's pages are then
    // taken in large blocks, as from one write of the whole image.
    if (sink != nullptr && image.size() >= kSinkPiece) {
      std::size_t put = 0;
      for (; image.size() - put >= kSinkPiece; put += kSinkPiece) sink->Put(std::string_view(image).substr(put, kSinkPiece));
      image.erase(0, put);
    }
  }
  if (!WriteInstruments(image)) {
    LastError = TSaveError::Write;
    return false;
  }
  if (sink != nullptr) {
    sink->Put(image);
    image.clear();
  }
  return true;
}

int32_t TXMSong::SaveToFile(const std::string& path) {
  std::string image;
  if (!WriteSong(image)) return -1;
  if (image.size() > INT32_MAX || !WriteFileAtomically(path, image)) {
    LastError = TSaveError::Write;
    return -1;
  }
  return static_cast<int32_t>(image.size());
}

}  // namespace orvate
