/*
 * Checks read_wav_header against WAVE files built byte by byte. Little-endian helpers form chunks,
 * Format and fmt_body fill a fmt chunk with a derived block align and byte rate, and wave wraps
 * the chunks in a RIFF header. Each case is written to its own numbered file and read back. The
 * result is compared for rate, channels, sample count, sample format and file size, or for the
 * exact error text.
 */
#include "platform/wav_header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/system_error_texts.hpp"

namespace vantelo::platform {
namespace {

// Writes the low byte first: le16(0x1234) gives the bytes 0x34 then 0x12, and le32 puts the low
// half before the high half.
std::string le16(std::uint32_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)}; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

// The size field holds declared if given, else the body's length, so a chunk can claim more bytes
// than it carries. An odd body gets one pad byte that the size field does not count.
std::string chunk(const std::string& id, const std::string& body, std::optional<std::uint32_t> declared = {}) {
  std::string out = id + le32(declared.value_or(static_cast<std::uint32_t>(body.size()))) + body;
  if (body.size() % 2 == 1) {
    out += '\0';
  }
  return out;
}

// 16 kHz mono 16-bit PCM unless told otherwise.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  std::optional<std::uint16_t> block_align;  // channels * bits / 8 unless given
  std::optional<std::uint32_t> byte_rate;    // block_align * rate unless given

  Format& with_tag(std::uint16_t v) { tag = v; return *this; }
  Format& with_channels(std::uint16_t v) { channels = v; return *this; }
  Format& with_rate(std::uint32_t v) { rate = v; return *this; }
  Format& with_bits(std::uint16_t v) { bits = v; return *this; }
  Format& with_block_align(std::uint16_t v) { block_align = v; return *this; }
  Format& with_byte_rate(std::uint32_t v) { byte_rate = v; return *this; }
};

std::string fmt_body(const Format& f) {
  // By default, 1 channel × 16 bits / 8 gives 2-byte blocks and 2 × 16000 gives 32000 bytes a
  // second. A given block_align or byte_rate replaces the derived value, so a case can make the
  // header inconsistent.
  const std::uint16_t align = f.block_align.value_or(static_cast<std::uint16_t>(f.channels * f.bits / 8));
  return le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.byte_rate.value_or(align * f.rate)) + le16(align) +
         le16(f.bits);
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format whose first two GUID bytes are `sub_tag`.
std::string extensible_body(Format f, std::uint16_t sub_tag, std::uint16_t valid_bits,
                            const std::string& guid_tail = std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14)) {
  f.tag = 0xFFFE;
  // Forces the extensible tag and appends the extension after the plain fmt fields, so a full body
  // is 40 bytes. The sub-format tag and the GUID tail come last.
  return fmt_body(f) + le16(22) + le16(valid_bits) + le32(0x4) + le16(sub_tag) + guid_tail;
}

std::string wave(const std::vector<std::string>& chunks) {
  std::string body = "WAVE";
  for (const auto& c : chunks) {
    body += c;
  }
  // The RIFF size counts everything after it, the WAVE tag included.
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Filler whose only use is its length.
std::string samples(std::size_t bytes) { return std::string(bytes, '\x01'); }

class WavHeaderTest : public ::testing::Test {
protected:
  // Numbers the files from 0 in each test, so every case reads a file of its own. A file left
  // under the same number by an earlier run is truncated and rewritten.
  std::filesystem::path write(const std::string& bytes) {
    const auto dir = std::filesystem::path(VANTELO_TEST_TMP) / "wav_header_test";
    std::filesystem::create_directories(dir);
    const auto path = dir / (std::to_string(m_count++) + ".wav");
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

private:
  int m_count = 0;
};

struct Good {
  std::string name;
  std::string bytes;
  std::uint32_t rate;
  std::uint16_t channels;
  std::uint32_t sample_count;
  WavSampleFormat format;
};

TEST_F(WavHeaderTest, ReadsTheCountsOfEveryUnderstoodLayout) {
  // The body is 4+4+4+5 = 17 bytes, so the chunk gets a pad byte, and reading must step over 18
  // bytes to reach fmt.
  const std::string list = chunk("LIST", "INFOISFT" + le32(5) + "odd!!");  // odd length, padded
  const std::vector<Good> cases{
      {"16-bit mono", wave({chunk("fmt ", fmt_body(Format())), chunk("data", samples(32000))}), 16000, 1, 16000,
       WavSampleFormat::integer},
      {"stereo counts every channel's samples",
       wave({chunk("fmt ", fmt_body(Format().with_channels(2))), chunk("data", samples(64000))}), 16000, 2, 32000,
       WavSampleFormat::integer},
      {"header without samples", wave({chunk("fmt ", fmt_body(Format())), chunk("data", "")}), 16000, 1, 0,
       WavSampleFormat::integer},
      {"fmt with cbSize", wave({chunk("fmt ", fmt_body(Format()) + le16(0)), chunk("data", samples(4))}), 16000, 1, 2,
       WavSampleFormat::integer},
      {"unknown chunks before and after fmt, odd sizes padded",
       wave({list, chunk("fmt ", fmt_body(Format())), chunk("fact", samples(3)), chunk("data", samples(8))}), 16000, 1, 4,
       WavSampleFormat::integer},
      {"8-bit", wave({chunk("fmt ", fmt_body(Format().with_rate(8000).with_bits(8))), chunk("data", samples(5))}), 8000, 1, 5,
       WavSampleFormat::integer},
      {"24 bits in 4-byte containers",
       wave({chunk("fmt ", fmt_body(Format().with_bits(24).with_block_align(4))), chunk("data", samples(12))}), 16000, 1, 3,
       WavSampleFormat::integer},
      {"IEEE float", wave({chunk("fmt ", fmt_body(Format().with_tag(3).with_rate(44100).with_bits(32))), chunk("data", samples(16))}),
       44100, 1, 4, WavSampleFormat::ieee_float},
      {"extensible PCM", wave({chunk("fmt ", extensible_body(Format().with_channels(2).with_rate(48000).with_bits(32), 1, 24)),
                               chunk("data", samples(32))}),
       48000, 2, 8, WavSampleFormat::integer},
      {"extensible float", wave({chunk("fmt ", extensible_body(Format().with_bits(32), 3, 32)), chunk("data", samples(8))}),
       16000, 1, 2, WavSampleFormat::ieee_float},
  };
  // sample_count counts samples across all channels: data length / block align × channels. Stereo
  // gives 64000 / 4 × 2 = 32000, and 24-bit in 4-byte blocks gives 12 / 4 = 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_wav_header(write(c.bytes));
    ASSERT_TRUE(header.has_value()) << header.error();
    EXPECT_EQ(header->sample_rate, c.rate);
    EXPECT_EQ(header->channels, c.channels);
    EXPECT_EQ(header->sample_count, c.sample_count);
    EXPECT_EQ(header->format, c.format);
    // file_size is the whole file, headers and padding included.
    EXPECT_EQ(header->file_size, c.bytes.size());
  }
}

TEST_F(WavHeaderTest, NamesWhatIsWrongWithAHeader) {
  const auto fmt = chunk("fmt ", fmt_body(Format()));
  // Each case breaks one thing in an otherwise valid file and expects the reader's exact message.
  // The third case shows that fmt must come before data.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"RIFX" + wave({fmt}).substr(4), "Ill-formed WAVE file: no RIFF tag found"},
      {"RIFF" + le32(4) + "AVI ", "Ill-formed WAVE file: no WAVE tag found"},
      {wave({chunk("data", samples(4)), fmt}), "Ill-formed WAVE file: missing fmt chunk"},
      {wave({chunk("fmt ", fmt_body(Format()).substr(0, 14)), chunk("data", "")}), "Ill-formed WAVE file: invalid fmt chunk size"},
      {wave({chunk("fmt ", fmt_body(Format().with_channels(0).with_block_align(2).with_byte_rate(0))), chunk("data", "")}),
       "Ill-formed WAVE file: file contains zero channels"},
      {wave({chunk("fmt ", fmt_body(Format().with_bits(0).with_block_align(2))), chunk("data", "")}),
       "Ill-formed WAVE file: bits per sample is 0"},
      {wave({chunk("fmt ", fmt_body(Format().with_bits(12).with_block_align(2))), chunk("data", "")}),
       "Ill-formed WAVE file: bits per sample is not a multiple of 8"},
      {wave({chunk("fmt ", fmt_body(Format().with_bits(24).with_block_align(2))), chunk("data", "")}),
       "Ill-formed WAVE file: sample bits exceeds size of sample"},
      {wave({chunk("fmt ", fmt_body(Format().with_byte_rate(16000))), chunk("data", "")}), "Ill-formed WAVE file: inconsistent fmt chunk"},
      {wave({fmt, chunk("data", samples(3))}), "Ill-formed WAVE file: data chunk length is not a multiple of sample size"},
      {wave({fmt, chunk("data", samples(4), 400)}), "Ill-formed WAVE file: invalid data chunk length"},
      {wave({chunk("fmt ", extensible_body(Format(), 1, 16).substr(0, 30)), chunk("data", "")}),
       "Ill-formed WAVE file: invalid fmt chunk size"},
      {wave({chunk("fmt ", fmt_body(Format().with_tag(2).with_bits(16))), chunk("data", "")}),
       "The wave format of the file is not supported."},
      {wave({chunk("fmt ", fmt_body(Format().with_tag(3).with_bits(16))), chunk("data", "")}),
       "The wave format of the file is not supported."},
      {wave({chunk("fmt ", extensible_body(Format(), 1, 16, std::string(14, '\x07'))), chunk("data", "")}),
       "The wave format of the file is not supported."},
      {wave({fmt}), "unexpected end of file"},
      {"RIFF", "unexpected end of file"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    // Among the cases are truncated fmt bodies, 14 of the 16 plain bytes or 30 of the 40
    // extensible ones. Others are a data chunk declaring 400 bytes where only 4 follow, and files
    // that end before any data chunk.
    const auto header = read_wav_header(write(bytes));
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error(), message);
  }
}

// The expected text is built from both the errno wording and a Windows file-not-found code.
TEST_F(WavHeaderTest, AMissingFileGivesTheSystemsDescription) {
  const auto header = read_wav_header(std::filesystem::path(VANTELO_TEST_TMP) / "no-such-capture.wav");
  ASSERT_FALSE(header.has_value());
  EXPECT_EQ(header.error(), testing::system_error_text("No such file or directory (os error 2)",
                                                       testing::win32::file_not_found));
}

} // namespace
} // namespace vantelo::platform
