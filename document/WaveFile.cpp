#include "WaveFile.h"

#include "StringTable.h"
#include "WavHeader.h"
#include "WaveFormatExtension.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint64_t kLargestDescribableOffset = 0xFFFFFFFFull;
constexpr std::uint64_t kChunkHeaderSize = 8;

// Data sizes that programs writing to a pipe put in the header because they cannot go back and
// fill in the real one: arecord's, sox's and espeak-ng's, GStreamer's wavenc's. A writer may cut
// one to whole frames.
constexpr DWORD kPipePlaceholders[] = {0x80000000u, 0x7FFFF000u, 0x7FFF0000u};

DWORD ReadLittleEndian32(const BYTE* bytes)
{
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

void ReadExactly(WaveIo& file, void* buffer, UINT count)
{
    if (file.Read(buffer, count) != count)
        throw CFileException(CFileException::endOfFile, static_cast<LONG>(ERROR_HANDLE_EOF),
                             file.Name());
}

// Reads a "fmt " chunk of the given size: its first 18 bytes over the record (bytes it lacks
// keep their previous contents) and, for an extensible record, the extension. An extensible
// record of PCM samples becomes the plain PCM record it is equivalent to; any other sub-format,
// or a chunk without a usable extension, keeps the extensible tag and so is unsupported, as any
// other tag is. The file is left after the chunk's contents.
void ReadFormatChunk(WaveIo& file, DWORD size, FormatRecord& format)
{
    const UINT taken = static_cast<UINT>(std::min<DWORD>(size, kWaveFormatRecordSize));
    ReadExactly(file, &format, taken);
    DWORD consumed = taken;
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && size >= kExtensibleFormatChunkSize &&
        format.cbSize == kWaveFormatExtensionSize) {
        WaveFormatExtension extension;
        ReadExactly(file, &extension, sizeof extension);
        consumed += sizeof extension;
        if (std::memcmp(extension.SubFormat, kPcmSubFormat, sizeof kPcmSubFormat) == 0) {
            // Channels, rate, byte rate, alignment and container bits stay; the two bytes
            // past the record were never written and are zero.
            format.wFormatTag = WAVE_FORMAT_PCM;
            format.cbSize = 0;
        }
    }
    if (size > consumed)
        SkipBytes(file, size - consumed);
}

// Whether size is one of the pipe placeholders, or one cut to whole frames of the alignment.
bool IsPipePlaceholder(DWORD size, DWORD blockAlign)
{
    const DWORD frame = std::max<DWORD>(blockAlign, 1);
    for (DWORD placeholder : kPipePlaceholders) {
        if (size <= placeholder && placeholder - size < frame)
            return true;
    }
    return false;
}

// Whether a "data" chunk's size and the RIFF size are both what a writer to a pipe puts there:
// a placeholder data size, and a RIFF size that ends where that data chunk would end or is a
// placeholder itself.
bool PipeWriterSizes(DWORD riffSize, DWORD dataSize, std::uint64_t contentOffset, DWORD blockAlign)
{
    if (!IsPipePlaceholder(dataSize, blockAlign))
        return false;
    return std::uint64_t{riffSize} + 8 == contentOffset + dataSize || IsPipePlaceholder(riffSize, 1);
}

// Whether 8 bytes look like a chunk header with room bytes of the RIFF after it: an identifier
// of four printable characters and a size from 1 to room ("data" may state any size: the
// placeholder rules decide about it).
bool LooksLikeChunkHeader(const BYTE* header, std::uint64_t room)
{
    for (int i = 0; i < 4; ++i) {
        if (header[i] < 0x20 || header[i] > 0x7E)
            return false;
    }
    if (std::memcmp(header, "data", 4) == 0)
        return true;
    const DWORD size = ReadLittleEndian32(header + 4);
    return size != 0 && size <= room;
}

// Called right after an odd-sized chunk with remaining bytes left of the RIFF: whether the
// writer left out the pad byte, i.e. the byte after the pad holds no chunk header and the byte
// right after the chunk does. Leaves the file where it was.
bool PadByteMissing(WaveIo& file, std::uint64_t remaining)
{
    BYTE next[kChunkHeaderSize + 1];
    const UINT count = static_cast<UINT>(std::min<std::uint64_t>(remaining, sizeof next));
    ReadExactly(file, next, count);
    file.Seek(-static_cast<std::int64_t>(count));
    const bool padded = count > kChunkHeaderSize && LooksLikeChunkHeader(next + 1, remaining - count);
    const bool unpadded = count >= kChunkHeaderSize && LooksLikeChunkHeader(next, remaining - kChunkHeaderSize);
    return !padded && unpadded;
}

// The checks a format must pass when the "data" chunk is reached.
enum class FormatVerdict { valid, invalid, unsupported };

FormatVerdict JudgeFormat(const FormatRecord& format)
{
    if (format.wFormatTag == 0)
        return FormatVerdict::invalid; // no "fmt " chunk before "data"
    if (format.wFormatTag != WAVE_FORMAT_PCM)
        return FormatVerdict::unsupported;
    if (format.nChannels == 0 || format.nSamplesPerSec == 0 || format.nAvgBytesPerSec == 0 ||
        format.nBlockAlign == 0 || format.wBitsPerSample == 0)
        return FormatVerdict::invalid;
    if (format.cbSize != 0)
        return FormatVerdict::invalid;
    if (format.wBitsPerSample % 8 != 0)
        return FormatVerdict::invalid;
    if (format.nBlockAlign != static_cast<DWORD>(format.nChannels) * format.wBitsPerSample / 8)
        return FormatVerdict::invalid;
    if (format.nAvgBytesPerSec != static_cast<DWORD>(format.nBlockAlign * format.nSamplesPerSec))
        return FormatVerdict::invalid;
    return FormatVerdict::valid;
}

} // namespace

void SkipBytes(WaveIo& file, std::uint64_t count)
{
    // Moving the position costs the same for a gigabyte as for a byte.
    if (file.Seek(static_cast<std::int64_t>(count)) > file.Length())
        throw CFileException(CFileException::endOfFile, static_cast<LONG>(ERROR_HANDLE_EOF),
                             file.Name());
}

void ReadWaveFile(WaveIo& file, WaveFileDescription& description)
{
    FormatRecord format{};
    const std::uint64_t length = file.Length();
    if (length < 12)
        return;
    file.SeekTo(0);
    BYTE head[12];
    ReadExactly(file, head, sizeof head);
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return;

    // Bytes past the RIFF size are never looked at (the sum does not wrap).
    const DWORD riffSize = ReadLittleEndian32(head + 4);
    const std::uint64_t end = std::min<std::uint64_t>(length, std::uint64_t{riffSize} + 8);
    if (end < 20)
        return;
    std::uint64_t remaining = end - 12;
    while (remaining > 0) {
        if (remaining < kChunkHeaderSize)
            return;
        BYTE chunk[kChunkHeaderSize];
        ReadExactly(file, chunk, sizeof chunk);
        remaining -= kChunkHeaderSize;
        const DWORD size = ReadLittleEndian32(chunk + 4);
        const std::uint64_t contentOffset = end - remaining;

        if (std::memcmp(chunk, "data", 4) == 0) {
            // Sizes that a writer could not fill in (writing to a pipe, or stopped before it
            // finished the header) leave the samples running to the end of the file: a size
            // larger than the file holds, 0 where the RIFF size ends with this header, or a pipe
            // writer's placeholders in both sizes of a file that grew past them.
            const bool runsToFileEnd =
                (size > remaining && end == length) || (size == 0 && remaining == 0 && end < length) ||
                (PipeWriterSizes(riffSize, size, contentOffset, format.nBlockAlign) &&
                 length > contentOffset + size);
            if (!runsToFileEnd && (size == 0 || size > remaining))
                return;
            switch (JudgeFormat(format)) {
            case FormatVerdict::unsupported: description.formatUnsupported = TRUE; return;
            case FormatVerdict::invalid: return;
            case FormatVerdict::valid: break;
            }
            std::uint64_t dataSize = size;
            if (runsToFileEnd) {
                // Whole frames only: a cut-short writer may have stopped inside one. Samples
                // past what 32-bit offsets describe cannot be reached.
                if (contentOffset >= kLargestDescribableOffset)
                    return;
                dataSize = std::min(length, kLargestDescribableOffset) - contentOffset;
                dataSize -= dataSize % format.nBlockAlign;
                if (dataSize == 0)
                    return;
            }
            // The description holds 32-bit offsets: sound beyond them cannot be described.
            if (contentOffset + dataSize > kLargestDescribableOffset)
                return;
            description.fileFormat = format;
            description.dataOffset = static_cast<DWORD>(contentOffset);
            description.dataSize = static_cast<DWORD>(dataSize);
            description.fileSize = static_cast<DWORD>(std::min(length, kLargestDescribableOffset));
            description.formatValid = TRUE;
            return;
        }

        if (size == 0 || size > remaining)
            return;
        remaining -= size;
        if (std::memcmp(chunk, "fmt ", 4) == 0)
            ReadFormatChunk(file, size, format);
        else
            SkipBytes(file, size);
        // An odd-sized chunk is followed by a pad byte when the file holds one and the writer
        // did not leave it out.
        if ((size & 1) != 0 && remaining > 0 && !PadByteMissing(file, remaining)) {
            SkipBytes(file, 1);
            remaining -= 1;
        }
    }
}

std::string DocumentFileErrorText(const CFileException& exception, bool saving)
{
    UINT prompt = saving ? AFX_IDP_FAILED_TO_SAVE_DOC : AFX_IDP_FAILED_TO_OPEN_DOC;
    switch (exception.m_cause) {
    case CFileException::fileNotFound:
    case CFileException::badPath: prompt = AFX_IDP_FAILED_INVALID_PATH; break;
    case CFileException::diskFull: prompt = AFX_IDP_FAILED_DISK_FULL; break;
    case CFileException::accessDenied:
    case CFileException::sharingViolation:
    case CFileException::lockViolation:
        prompt = saving ? AFX_IDP_FAILED_ACCESS_WRITE : AFX_IDP_FAILED_ACCESS_READ;
        break;
    default: break;
    }
    std::string text = LoadResourceString(prompt);
    std::size_t insert = text.find("%1");
    if (insert != std::string::npos)
        text.replace(insert, 2, exception.m_strFileName);
    return text;
}
