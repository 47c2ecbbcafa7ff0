/*
 * Reads a WAV file's header without touching its samples. read_wav_header checks the RIFF and WAVE
 * tags, then walks the chunks: it parses fmt through read_fmt_chunk and skips the others, until
 * the data chunk gives the sample count. FileReader wraps the file with little-endian reads and
 * keeps its own position, so that a skip can seek to an absolute offset.
 */
#include "platform/wav_header.hpp"

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/read_only_file.hpp"

namespace vantelo::platform {
namespace {

constexpr std::uint16_t format_pcm = 0x0001;
constexpr std::uint16_t format_ieee_float = 0x0003;
constexpr std::uint16_t format_extensible = 0xFFFE;

// Every sub-format GUID of WAVE_FORMAT_EXTENSIBLE that stands for a classic
// format tag ends in these 14 bytes; the first two hold the tag.
constexpr std::array<unsigned char, 14> guid_tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::unexpected<std::string> ill_formed(std::string_view what) {
  return std::unexpected("Ill-formed WAVE file: " + std::string(what));
}

std::unexpected<std::string> unsupported() {
  return std::unexpected(std::string("The wave format of the file is not supported."));
}

class FileReader {
public:
  explicit FileReader(ReadOnlyFile file) : m_file(std::move(file)) {}

  // read_some may return fewer bytes than asked, so this loops; a zero read means the file ended
  // before the field did.
  [[nodiscard]] Result<void> read_exact(unsigned char* out, std::size_t count) {
    while (count > 0) {
      auto got = TRY(m_file.read_some(out, count));
      if (got == 0) {
        return std::unexpected("unexpected end of file");
      }
      out += got;
      count -= got;
      m_position += got;
    }
    return {};
  }

  [[nodiscard]] Result<std::uint16_t> read_u16() {
    std::array<unsigned char, 2> bytes{};
    TRY(read_exact(bytes.data(), bytes.size()));
    // Little-endian: the first byte is the low one.
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  }

  [[nodiscard]] Result<std::uint32_t> read_u32() {
    std::array<unsigned char, 4> bytes{};
    TRY(read_exact(bytes.data(), bytes.size()));
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  }

  [[nodiscard]] Result<std::array<unsigned char, 4>> read_tag() {
    std::array<unsigned char, 4> tag{};
    TRY(read_exact(tag.data(), tag.size()));
    return tag;
  }

  // Moves past `count` bytes without reading them.
  [[nodiscard]] Result<void> skip(std::uint64_t count) {
    if (count == 0) {
      return {};
    }
    // The seek is absolute, so it depends on m_position having counted every byte read through
    // read_exact.
    if (auto moved = m_file.seek(m_position + count); !moved) {
      return moved;
    }
    m_position += count;
    return {};
  }

  [[nodiscard]] Result<std::uint64_t> size() const { return m_file.size(); }
  [[nodiscard]] std::uint64_t position() const { return m_position; }

private:
  ReadOnlyFile m_file;
  std::uint64_t m_position = 0;
};

bool tag_is(const std::array<unsigned char, 4>& tag, const char (&name)[5]) {
  return std::memcmp(tag.data(), name, 4) == 0;
}

struct FormatChunk {
  WavHeader header;
  std::uint32_t sample_size = 0;  // bytes of one sample's container
};

// The fmt chunk's body; leaves the reader at the end of the chunk's declared length.
Result<FormatChunk> read_fmt_chunk(FileReader& reader, std::uint32_t length) {
  if (length < 16) {
    return ill_formed("invalid fmt chunk size");
  }
  const auto format_tag = TRY(reader.read_u16());
  const auto channels = TRY(reader.read_u16());
  const auto sample_rate = TRY(reader.read_u32());
  const auto byte_rate = TRY(reader.read_u32());
  const auto block_align = TRY(reader.read_u16());
  const auto bits = TRY(reader.read_u16());
  // These are the 16 bytes of basic fmt fields just read. consumed grows with the extension so
  // that the remainder of the chunk can be skipped.
  std::uint32_t consumed = 16;

  // This is checked first because the next step divides by channels.
  if (channels == 0) {
    return ill_formed("file contains zero channels");
  }
  // For example, block_align 6 over 2 channels gives 3 bytes, so 24 bits fit but 32 do not. A
  // block_align smaller than channels gives 0; then only bits 0 passes the next test, and the bits
  // == 0 check refuses it, so a returned sample_size is never 0.
  const std::uint32_t bytes_per_sample = block_align / channels;
  // A sample may sit in a larger container (24 bits in 4 bytes), never in a smaller one.
  if (bits > bytes_per_sample * 8) {
    return ill_formed("sample bits exceeds size of sample");
  }
  // Widened to 64 bits because block_align times sample_rate can exceed 32 bits.
  if (static_cast<std::uint64_t>(block_align) * sample_rate != byte_rate) {
    return ill_formed("inconsistent fmt chunk");
  }
  if (bits % 8 != 0) {
    return ill_formed("bits per sample is not a multiple of 8");
  }
  if (bits == 0) {
    return ill_formed("bits per sample is 0");
  }

  std::uint16_t effective_tag = format_tag;
  std::uint16_t valid_bits = bits;
  if (format_tag == format_extensible) {
    // 40 bytes cover the 16 basic ones and the 24 read below, so length - consumed cannot go below
    // zero.
    if (length < 40) {
      return ill_formed("invalid fmt chunk size");
    }
    const auto extension_size = TRY(reader.read_u16());
    if (extension_size < 22) {
      return ill_formed("invalid fmt chunk size");
    }
    const auto declared_valid_bits = TRY(reader.read_u16());
    TRY(reader.read_u32()); // the channel mask
    std::array<unsigned char, 16> guid{};
    TRY(reader.read_exact(guid.data(), guid.size()));
    consumed += 24;
    if (std::memcmp(guid.data() + 2, guid_tail.data(), guid_tail.size()) != 0) {
      return unsupported();
    }
    // The GUID's first two bytes, little-endian, give the classic tag that the rest of the GUID
    // was checked against.
    effective_tag = static_cast<std::uint16_t>(guid[0] | (guid[1] << 8));
    // Some writers leave the valid bits at 0, meaning the whole container.
    if (declared_valid_bits != 0) {
      if (declared_valid_bits > bits) {
        return ill_formed("sample bits exceeds size of sample");
      }
      valid_bits = declared_valid_bits;
    }
  }

  WavHeader header;
  header.sample_rate = sample_rate;
  header.channels = channels;
  header.bits_per_sample = bits;
  // By now bits is a nonzero multiple of 8. Integer PCM is taken up to 32-bit containers with at
  // least 8 valid bits; float is taken only when it fills its whole 32- or 64-bit container.
  if (effective_tag == format_pcm && valid_bits >= 8 && bits <= 32) {
    header.format = WavSampleFormat::integer;
  } else if (effective_tag == format_ieee_float && (bits == 32 || bits == 64) && valid_bits == bits) {
    header.format = WavSampleFormat::ieee_float;
  } else {
    return unsupported();
  }

  // cbSize and anything else the chunk carries beyond what is read here.
  const std::uint64_t rest = (length - consumed) + (length & 1U);
  // The skip also covers the pad byte of an odd-length chunk, so the reader ends at the next
  // chunk's id.
  TRY(reader.skip(rest));
  return FormatChunk{header, bytes_per_sample};
}

} // namespace

Result<WavHeader> read_wav_header(const std::filesystem::path& path) {
  auto file = TRY(ReadOnlyFile::open(path));
  FileReader reader(std::move(file));
  const auto file_size = TRY(reader.size());

  auto riff = TRY(reader.read_tag());
  if (!tag_is(riff, "RIFF")) {
    return ill_formed("no RIFF tag found");
  }
  // The RIFF size field is read and ignored; the file's real size bounds the data chunk instead.
  TRY(reader.read_u32());
  auto wave = TRY(reader.read_tag());
  if (!tag_is(wave, "WAVE")) {
    return ill_formed("no WAVE tag found");
  }

  std::optional<FormatChunk> format;
  // The loop leaves only by returning, and a later fmt chunk replaces an earlier one.
  for (;;) {
    auto id = TRY(reader.read_tag());
    auto length = TRY(reader.read_u32());
    if (tag_is(id, "fmt ")) {
      format = TRY(read_fmt_chunk(reader, length));
    } else if (tag_is(id, "data")) {
      if (!format) {
        return ill_formed("missing fmt chunk");
      }
      // A length the file cannot hold: an unfinished or truncated recording.
      if (length > file_size - reader.position()) {
        return ill_formed("invalid data chunk length");
      }
      if (length % format->sample_size != 0) {
        return ill_formed("data chunk length is not a multiple of sample size");
      }
      // For example, a 4800-byte data chunk of 2-byte samples gives 2400, counting every channel's
      // samples.
      format->header.sample_count = length / format->sample_size;
      format->header.file_size = file_size;
      return format->header;
    } else {
      // RIFF pads every chunk to an even length.
      TRY(reader.skip(static_cast<std::uint64_t>(length) + (length & 1U)));
    }
  }
}

} // namespace vantelo::platform
