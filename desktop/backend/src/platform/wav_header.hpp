#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace vantelo::platform {

enum class WavSampleFormat { integer, ieee_float };

// What the RIFF/WAVE header says about the samples that follow it.
struct WavHeader {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;        // never 0: such a header is refused
  std::uint16_t bits_per_sample = 0;  // of the sample's container
  WavSampleFormat format = WavSampleFormat::integer;
  // Samples of all channels together: the data chunk's length divided by the
  // size of one sample.
  std::uint32_t sample_count = 0;
  // The length of the whole file as it was read.
  std::uint64_t file_size = 0;
};

// Reads the header of the WAV file at `path` up to the start of its sample data,
// without reading any sample. Integer PCM, IEEE float and their
// WAVE_FORMAT_EXTENSIBLE forms are understood; chunks other than fmt and data
// are skipped. Fails with "Ill-formed WAVE file: <what is wrong>", with "The wave
// format of the file is not supported.", or with the system's description of a
// file that cannot be opened or read.
[[nodiscard]] Result<WavHeader> read_wav_header(const std::filesystem::path& path);

} // namespace vantelo::platform
