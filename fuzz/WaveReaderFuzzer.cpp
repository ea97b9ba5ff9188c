// Fuzz target for the wave file reader: any bytes must give a verdict without a crash, a hang,
// a leak or a read outside the input. Each input is read twice: as a file of its own length, and
// as the start of a 5 GiB file (zeros after it), where placeholder sizes and samples past what
// 32-bit offsets reach come into play.
#include "MemoryWaveIo.h"
#include "SparseWaveIo.h"
#include "WaveFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::uint64_t kLongFileLength = 5ull << 30;

// A valid verdict must describe bytes that lie inside the file, in a plain PCM record
// (extensible PCM is described as plain PCM); the file's own size is cut to 32 bits.
void CheckVerdict(WaveIo& file, std::uint64_t length)
{
    WaveFileDescription description;
    try {
        ReadWaveFile(file, description);
    } catch (const CFileException&) {
        __builtin_trap(); // these files never end early; a throw here would be a fault
    }
    if (!description.formatValid)
        return;
    const FormatRecord& format = description.fileFormat;
    const std::uint64_t describable = std::min<std::uint64_t>(length, 0xFFFFFFFF);
    if (std::uint64_t{description.dataOffset} + description.dataSize > describable ||
        description.fileSize != describable || description.dataSize == 0 ||
        format.wFormatTag != WAVE_FORMAT_PCM || format.cbSize != 0 || format.nBlockAlign == 0 ||
        format.tail[0] != 0 || format.tail[1] != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    MemoryWaveIo file(bytes);
    CheckVerdict(file, size);
    SparseWaveIo longFile(bytes, kLongFileLength);
    CheckVerdict(longFile, kLongFileLength);
    return 0;
}
