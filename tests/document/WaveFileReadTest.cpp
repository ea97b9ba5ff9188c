/*
 * Tests for ReadWaveFile, SkipBytes and WriteWaveFile, built on helpers that assemble RIFF/WAVE
 * bytes in memory from little-endian fields and chunks. The main table feeds each byte string
 * through a MemoryWaveIo into ReadWaveFile and compares the resulting WaveFileDescription fields
 * (valid and unsupported flags, data offset and size, file size, and sometimes the first 20 bytes
 * of fileFormat) with an Expected record. Other tests subclass MemoryWaveIo to lie about the
 * length or to count bytes read, use a SparseWaveIo to place a data chunk gigabytes past the
 * header, and read real files. Those files are either stretched by truncate or generated by sox,
 * and the sox files are also saved again and compared byte for byte.
 */
#include "CFileWaveIo.h"
#include "MemoryWaveIo.h"
#include "SparseWaveIo.h"
#include "TestEnvironment.h"
#include "WaveFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Encodes the low byte first; each static_cast<char> keeps only the low 8 bits of the shifted
// value, so 0x12345678 gives 78 56 34 12.
std::string Le32(DWORD value)
{
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8),
                       static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

std::string Le16(WORD value)
{
    return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
}

// Prefixes the body with its id and 32-bit size but adds no pad byte for odd sizes, so cases that
// need one append it themselves.
std::string Chunk(const std::string& id, const std::string& contents)
{
    return id + Le32(static_cast<DWORD>(contents.size())) + contents;
}

// Defaults describe canonical 16-bit stereo PCM: align 4 is 2 channels times 2 bytes, and average
// 176400 is 44100 frames per second times 4 bytes.
struct Fmt {
    WORD tag = 1, channels = 2;
    DWORD rate = 44100, average = 176400;
    WORD align = 4, bits = 16;
};

// Produces the 16-byte base of a "fmt " chunk in file field order; cases break one field at a time
// through designated initializers.
std::string FmtContents(const Fmt& f)
{
    return Le16(f.tag) + Le16(f.channels) + Le32(f.rate) + Le32(f.average) + Le16(f.align) +
           Le16(f.bits);
}

// A chunk header alone, with any stated size.
std::string Header(const std::string& id, DWORD size)
{
    return id + Le32(size);
}

// Sub-format identifiers of the extensible record, as they lie in the file.
const std::string kPcmSubFormat("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
// These differ from kPcmSubFormat only in their first byte, so each case exercises the sub-format
// comparison and nothing else.
const std::string kFloatSubFormat("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
const std::string kAdpcmSubFormat("\x02\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);

// The 40 bytes of an extensible "fmt " chunk around the given format (its tag is replaced).
std::string ExtensibleContents(Fmt f, const std::string& subFormat = kPcmSubFormat,
                               DWORD channelMask = 0, WORD extraSize = 22)
{
    // The tag is forced, so callers pass only the real format fields; the result is 16 base bytes,
    // 2 extra-size bytes, the bit depth again, a 4-byte mask and the 16-byte sub-format, 40 bytes
    // in all. The default extraSize of 22 is 40 minus 18.
    f.tag = 0xFFFE;
    return FmtContents(f) + Le16(extraSize) + Le16(f.bits) + Le32(channelMask) + subFormat;
}

// The 20-byte record a reader leaves for a plain PCM format: the 16 bytes, extra size 0, zeros.
std::string PlainRecord(const Fmt& f)
{
    return FmtContents(f) + Le16(0) + Le16(0);
}

// A RIFF file around the given chunks; riffSize overrides the size field when given.
std::string Riff(const std::string& chunks, long long riffSize = -1)
{
    // A negative riffSize means none was given; the computed size counts "WAVE" plus the chunks,
    // so canonical gets 4 + 24 + 24 = 52. Values such as 0xFFFFFFFF fit the long long and are cast
    // back unchanged.
    DWORD size = riffSize >= 0 ? static_cast<DWORD>(riffSize) : static_cast<DWORD>(4 + chunks.size());
    return "RIFF" + Le32(size) + "WAVE" + chunks;
}

// 16 bytes make exactly four frames of the default 4-byte alignment, which lets the truncation
// cases show whole-frame rounding.
const std::string kSamples(16, '\x11');

// A default Expected means an invalid, supported file; {FALSE, TRUE} marks an unsupported one.
// Both leave the other fields at their defaults.
struct Expected {
    BOOL valid = FALSE;
    BOOL unsupported = FALSE;
    DWORD dataOffset = 44; // these three stay at the new-document values when not valid
    DWORD dataSize = 0;
    DWORD fileSize = 44;
    std::string format = ""; // the 20 bytes of fileFormat, when the case checks them
};

// Shorthand for a valid, supported file; an empty format skips the byte comparison of fileFormat.
Expected Valid(DWORD offset, DWORD size, DWORD fileSize, std::string format = "")
{
    return {TRUE, FALSE, offset, size, fileSize, std::move(format)};
}

} // namespace

TEST(WaveFileRead, Rules)
{
    // 12 bytes of RIFF header, 24 bytes of fmt chunk and an 8-byte data header put the samples at
    // 44, and 16 samples make the file 60 bytes long.
    const std::string canonical = Riff(Chunk("fmt ", FmtContents({})) + Chunk("data", kSamples));
    // An 18-byte fmt body whose extra size is 0; with it the samples move to 46.
    const std::string fmt18 = Chunk("fmt ", FmtContents({}) + Le16(0));
    struct Case {
        const char* name;
        std::string bytes;
        Expected expected;
    };
    // Offsets in the valid cases are plain sums of header and chunk sizes. For the odd LIST chunk
    // without a pad byte this is 12 + 24 + (8 + 5) + 8 = 57, and for the cut at 55 bytes the 11
    // sample bytes hold two whole 4-byte frames, so 8. A placeholder data size with 15 bytes left
    // gives 12, and the 2-byte second fmt chunk gives 12 + 24 + 10 + 8 = 54.
    const Case cases[] = {
        {"empty file", "", {}},
        {"shorter than 12 bytes", "RIFF" + Le32(4) + "WAV", {}},
        {"12 bytes, no room for a chunk", "RIFF" + Le32(4) + "WAVE", {}},
        {"canonical 16-bit stereo", canonical, Valid(44, 16, 60)},
        {"wrong RIFF identifier", "RIFX" + canonical.substr(4), {}},
        {"lower-case riff", "riff" + canonical.substr(4), {}},
        {"wrong WAVE identifier", canonical.substr(0, 8) + "WAVF" + canonical.substr(12), {}},
        {"RIFF size all ones: the end is the file length",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("data", kSamples), 0xFFFFFFFF), Valid(44, 16, 60)},
        {"RIFF size smaller than the file: the rest is ignored",
         canonical + "trailing garbage", Valid(44, 16, 76)},
        {"RIFF size cuts through the data chunk",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("data", kSamples), 40), {}},
        {"RIFF size below 12: no room", Riff(Chunk("fmt ", FmtContents({})), 11), {}},
        {"chunk of size 0", Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "") + Chunk("data", kSamples)), {}},
        {"canonical file cut short inside its samples: whole frames up to the end",
         canonical.substr(0, 55), Valid(44, 8, 55, PlainRecord({}))},
        {"canonical file cut short inside its fmt chunk", canonical.substr(0, 30), {}},
        {"cut short inside a chunk before data",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", std::string(100, 'x')) +
              Chunk("data", kSamples)).substr(0, 100),
         {}},
        {"leftover bytes too few for a chunk header",
         Riff(Chunk("fmt ", FmtContents({})) + "abc"), {}},
        {"no data chunk", Riff(Chunk("fmt ", FmtContents({}))), {}},
        {"data before fmt", Riff(Chunk("data", kSamples) + Chunk("fmt ", FmtContents({}))), {}},
        {"format tag 0", Riff(Chunk("fmt ", FmtContents({.tag = 0})) + Chunk("data", kSamples)), {}},
        {"format tag 3 (float) is unsupported",
         Riff(Chunk("fmt ", FmtContents({.tag = 3, .average = 352800, .align = 8, .bits = 32})) +
              Chunk("data", kSamples)),
         {FALSE, TRUE}},
        {"format tag 2 is unsupported",
         Riff(Chunk("fmt ", FmtContents({.tag = 2})) + Chunk("data", kSamples)), {FALSE, TRUE}},
        {"channels 0", Riff(Chunk("fmt ", FmtContents({.channels = 0})) + Chunk("data", kSamples)), {}},
        {"rate 0", Riff(Chunk("fmt ", FmtContents({.rate = 0})) + Chunk("data", kSamples)), {}},
        {"average 0", Riff(Chunk("fmt ", FmtContents({.average = 0})) + Chunk("data", kSamples)), {}},
        {"alignment 0", Riff(Chunk("fmt ", FmtContents({.align = 0})) + Chunk("data", kSamples)), {}},
        {"bits 0", Riff(Chunk("fmt ", FmtContents({.bits = 0})) + Chunk("data", kSamples)), {}},
        {"18-byte fmt with extra size 0", Riff(fmt18 + Chunk("data", kSamples)), Valid(46, 16, 62)},
        {"18-byte fmt with extra size 2",
         Riff(Chunk("fmt ", FmtContents({}) + Le16(2)) + Chunk("data", kSamples)), {}},
        {"12-bit samples",
         Riff(Chunk("fmt ", FmtContents({.channels = 1, .average = 88200, .align = 2, .bits = 12})) +
              Chunk("data", kSamples)),
         {}},
        {"alignment mismatch",
         Riff(Chunk("fmt ", FmtContents({.average = 352800, .align = 8})) + Chunk("data", kSamples)), {}},
        {"byte-rate mismatch",
         Riff(Chunk("fmt ", FmtContents({.average = 176401})) + Chunk("data", kSamples)), {}},
        {"8-bit mono", Riff(Chunk("fmt ", FmtContents({.channels = 1, .rate = 22050, .average = 22050,
                                                        .align = 1, .bits = 8})) +
                            Chunk("data", "abc")),
         Valid(44, 3, 47)},
        {"even LIST chunk before data",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOab") + Chunk("data", kSamples)),
         Valid(58, 16, 74)},
        {"odd LIST chunk with its pad byte",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOa") + std::string(1, '\0') +
              Chunk("data", kSamples)),
         Valid(58, 16, 74)},
        {"odd LIST chunk without a pad byte before data",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOa") + Chunk("data", kSamples)),
         Valid(57, 16, 73)},
        {"odd chunks without pad bytes before fmt and before data",
         Riff(Chunk("junk", "abc") + Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOa") +
              Chunk("data", kSamples)),
         Valid(68, 16, 84, PlainRecord({}))},
        {"odd chunk without a pad byte, followed by a header that does not fit",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOa") + Header("junk", 100) + "abcd"), {}},
        {"odd LIST chunk without a pad byte, last 8 bytes a data header", // a writer cut short
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOa") + Header("data", 0xFFFFFFFF), 0xFFFFFFFF),
         {}},
        {"odd chunk last in the file has no pad", Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "abc")), {}},
        {"fmt chunk longer than 18 bytes is skipped past",
         Riff(Chunk("fmt ", FmtContents({}) + Le16(0) + "xyzw") + Chunk("data", kSamples)),
         Valid(50, 16, 66)},
        {"data of a size that is no multiple of the alignment",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("data", "abcde")), Valid(44, 5, 49)},
        {"a second fmt chunk overwrites only what it holds",
         Riff(Chunk("fmt ", FmtContents({.tag = 3})) + Chunk("fmt ", Le16(1)) + Chunk("data", kSamples)),
         Valid(54, 16, 70)},

        // Sizes that a writer to a pipe, or one stopped early, could not fill in.
        {"placeholder data size all ones, odd byte count left: whole frames",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0xFFFFFFFF) + std::string(15, '\x11'),
              0xFFFFFFFF),
         Valid(44, 12, 59, PlainRecord({}))},
        {"sox and espeak-ng placeholders 0x7FFFF000/0x7FFFF024",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0x7FFFF000) + kSamples, 0x7FFFF024),
         Valid(44, 16, 60)},
        {"arecord placeholders 0x80000000/0x80000024",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0x80000000) + kSamples, 0x80000024),
         Valid(44, 16, 60)},
        {"wavenc placeholders 0x7FFF0000/0x7FFF0024",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0x7FFF0000) + kSamples, 0x7FFF0024),
         Valid(44, 16, 60)},
        {"placeholder 0x7FFF0000 in both sizes",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0x7FFF0000) + kSamples, 0x7FFF0000),
         Valid(44, 16, 60)},
        {"placeholder data size behind a LIST chunk",
         Riff(Chunk("fmt ", FmtContents({})) + Chunk("LIST", "INFOab") + Header("data", 0xFFFFFFFF) +
              kSamples, 0xFFFFFFFF),
         Valid(58, 16, 74)},
        {"placeholder data size with less than a frame left",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0xFFFFFFFF) + "abc", 0xFFFFFFFF), {}},
        {"placeholder data size with nothing after it",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0xFFFFFFFF), 0xFFFFFFFF), {}},
        {"placeholder data size does not mend a broken format",
         Riff(Chunk("fmt ", FmtContents({.channels = 1, .average = 88200, .align = 2, .bits = 12})) +
              Header("data", 0xFFFFFFFF) + kSamples, 0xFFFFFFFF),
         {}},
        {"placeholder data size of a floating-point file is unsupported",
         Riff(Chunk("fmt ", FmtContents({.tag = 3, .average = 352800, .align = 8, .bits = 32})) +
              Header("data", 0xFFFFFFFF) + kSamples, 0xFFFFFFFF),
         {FALSE, TRUE}},
        {"placeholder data size past a RIFF size smaller than the file",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0xFFFFFFFF) + kSamples, 40), {}},
        {"data size 0 followed by samples, RIFF size ending at the data header",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0) + std::string(17, '\x11'), 36),
         Valid(44, 16, 61, PlainRecord({}))},
        {"data size 0 while the RIFF size counts the bytes after it",
         Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0) + kSamples), {}},
        {"data size 0 with nothing after it", Riff(Chunk("fmt ", FmtContents({})) + Header("data", 0), 36), {}},

        // The extensible format record.
        {"extensible PCM 16-bit stereo",
         Riff(Chunk("fmt ", ExtensibleContents({}, kPcmSubFormat, 0x3)) + Chunk("data", kSamples)),
         Valid(68, 16, 84, PlainRecord({}))},
        {"extensible PCM 24-bit 6 channels",
         Riff(Chunk("fmt ", ExtensibleContents({.channels = 6, .rate = 48000, .average = 864000,
                                                .align = 18, .bits = 24},
                                               kPcmSubFormat, 0x3F)) +
              Chunk("data", std::string(36, '\x22'))),
         Valid(68, 36, 104,
               PlainRecord({.channels = 6, .rate = 48000, .average = 864000, .align = 18, .bits = 24}))},
        {"extensible PCM in a longer fmt chunk, then a fact chunk",
         Riff(Chunk("fmt ", ExtensibleContents({}) + "xy") + Chunk("fact", Le32(4)) + Chunk("data", kSamples)),
         Valid(82, 16, 98, PlainRecord({}))},
        {"extensible PCM with a placeholder data size",
         Riff(Chunk("fmt ", ExtensibleContents({})) + Header("data", 0x7FFFF000) + std::string(19, '\x11'),
              0x7FFFF03C),
         Valid(68, 16, 87, PlainRecord({}))},
        {"extensible floating point is unsupported",
         Riff(Chunk("fmt ", ExtensibleContents({.average = 352800, .align = 8, .bits = 32}, kFloatSubFormat)) +
              Chunk("data", kSamples)),
         {FALSE, TRUE}},
        {"extensible compressed sub-format is unsupported",
         Riff(Chunk("fmt ", ExtensibleContents({.bits = 4}, kAdpcmSubFormat)) + Chunk("data", kSamples)),
         {FALSE, TRUE}},
        {"extensible PCM still gets the format checks",
         Riff(Chunk("fmt ", ExtensibleContents({.average = 352800, .align = 8})) + Chunk("data", kSamples)),
         {}},
        // Without a usable extension the tag stays 0xFFFE: unsupported, as any tag but PCM.
        {"0xFFFE chunk of 18 bytes, too short for a sub-format",
         Riff(Chunk("fmt ", FmtContents({.tag = 0xFFFE}) + Le16(22)) + Chunk("data", kSamples)), {FALSE, TRUE}},
        {"0xFFFE chunk of 24 bytes, the extension cut after its channel mask",
         Riff(Chunk("fmt ", ExtensibleContents({}).substr(0, 24)) + Chunk("data", kSamples)), {FALSE, TRUE}},
        {"0xFFFE chunk of 16 bytes",
         Riff(Chunk("fmt ", FmtContents({.tag = 0xFFFE})) + Chunk("data", kSamples)), {FALSE, TRUE}},
        {"0xFFFE chunk one byte short of a sub-format",
         Riff(Chunk("fmt ", ExtensibleContents({}).substr(0, 39)) + std::string(1, '\0') +
              Chunk("data", kSamples)),
         {FALSE, TRUE}},
        {"0xFFFE chunk of 40 bytes with extra size 0",
         Riff(Chunk("fmt ", ExtensibleContents({}, kPcmSubFormat, 0, 0)) + Chunk("data", kSamples)),
         {FALSE, TRUE}},
        {"0xFFFE chunk without its extension still needs a fmt chunk before data",
         Riff(Chunk("data", kSamples) + Chunk("fmt ", FmtContents({.tag = 0xFFFE}) + Le16(22))), {}},
    };
    // Each case gets a fresh source and description, so the defaults in Expected can stand for a
    // description that the reader left alone.
    for (const Case& c : cases) {
        MemoryWaveIo file(c.bytes);
        WaveFileDescription description;
        ReadWaveFile(file, description);
        // The case name is streamed after every check so that a failure names the case in the
        // table.
        EXPECT_EQ(description.formatValid, c.expected.valid) << c.name;
        EXPECT_EQ(description.formatUnsupported, c.expected.unsupported) << c.name;
        EXPECT_EQ(description.dataOffset, c.expected.dataOffset) << c.name;
        EXPECT_EQ(description.dataSize, c.expected.dataSize) << c.name;
        EXPECT_EQ(description.fileSize, c.expected.fileSize) << c.name;
        if (!c.expected.format.empty()) {
            // fileFormat is read as raw bytes; 20 is the length of the record that PlainRecord
            // builds, and fields past it are not compared.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&description.fileFormat), 20),
                      c.expected.format)
                << c.name;
        }
    }
}

// Checks that the reader copies exactly the bytes the fmt chunk holds and zeroes the rest of the
// 20, and that a failed read leaves the record alone.
TEST(WaveFileRead, FileFormatHoldsTheFmtBytesFollowedByZeros)
{
    // An 18-byte "fmt " chunk: all 18 bytes, then two zero bytes.
    std::string bytes = Riff(Chunk("fmt ", FmtContents({}) + Le16(0)) + Chunk("data", kSamples));
    MemoryWaveIo file(bytes);
    WaveFileDescription description;
    // Filling the record with 0xEE first means the zero tail bytes can only come from
    // ReadWaveFile, not from how a new description is initialised.
    std::memset(&description.fileFormat, 0xEE, sizeof description.fileFormat);
    ReadWaveFile(file, description);
    ASSERT_TRUE(description.formatValid);
    const FormatRecord& format = description.fileFormat;
    // The first 18 bytes must equal the chunk body exactly, extra size included.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&format), 18), FmtContents({}) + Le16(0));
    EXPECT_EQ(format.tail[0], 0);
    EXPECT_EQ(format.tail[1], 0);

    // Invalid files leave the description as it was.
    MemoryWaveIo broken(Riff(Chunk("fmt ", FmtContents({.bits = 12})) + Chunk("data", kSamples)));
    // kept starts as a copy of a valid result, so an unchanged fileFormat shows that the 12-bit
    // file wrote nothing into it.
    WaveFileDescription kept = description;
    kept.formatValid = FALSE; // the caller clears both flags before reading
    ReadWaveFile(broken, kept);
    EXPECT_FALSE(kept.formatValid);
    // The comparison is made against description, which the second read never touches.
    EXPECT_EQ(std::memcmp(&kept.fileFormat, &description.fileFormat, 20), 0);
}

// The RIFF size 4992 puts the RIFF end at 5000, matching the claimed Length, but only 12 + 8 +
// 2000 = 2020 bytes exist. Stepping past the LIST chunk therefore reaches bytes that cannot be
// read, and the test expects a CFileException rather than a quiet failure.
TEST(WaveFileRead, FileShorterThanItsLengthThrows)
{
    // A source whose length promises more than it delivers.
    class Shrunk : public MemoryWaveIo {
    public:
        using MemoryWaveIo::MemoryWaveIo;
        // Only the reported length is overridden; Read still serves the 2020 real bytes.
        std::uint64_t Length() const override { return 5000; }
    };
    Shrunk file(Riff(Chunk("LIST", std::string(2000, 'x')), 4992));
    WaveFileDescription description;
    EXPECT_THROW(ReadWaveFile(file, description), CFileException);
}

// Counts the bytes read through it.
class CountingWaveIo : public MemoryWaveIo {
public:
    using MemoryWaveIo::MemoryWaveIo;
    // Counts what the base Read returned, not what was asked for, so short reads at the end of the
    // buffer are counted exactly.
    UINT Read(void* buffer, UINT count) override
    {
        UINT got = MemoryWaveIo::Read(buffer, count);
        bytesRead += got;
        return got;
    }
    std::uint64_t bytesRead = 0;
};

// SkipBytes must move the position without going through Read. The last byte is marked so that the
// read after the skip proves the position landed at 2499.
TEST(WaveFileRead, SkipBytesMovesWithoutReading)
{
    std::string bytes(2500, 'x');
    bytes.back() = 'z';
    CountingWaveIo file(bytes);
    SkipBytes(file, 2499);
    EXPECT_EQ(file.bytesRead, 0u);
    char last = 0;
    ASSERT_EQ(file.Read(&last, 1), 1u);
    EXPECT_EQ(last, 'z');
    // A zero-length skip at the very end must succeed, while one more byte must throw.
    SkipBytes(file, 0);
    EXPECT_THROW(SkipBytes(file, 1), CFileException);
}

// kPadding is larger than any buffer the test could hold, so the reader has to seek past the junk
// chunk; SparseWaveIo serves the head bytes and then the data chunk at dataHeader.
TEST(WaveFileRead, ChunksAreSteppedOverWithoutReadingThem)
{
    // A 3 GB chunk before "data", and an odd-sized one with its pad byte: only headers are read.
    constexpr DWORD kPadding = 3000000000u;
    // The fmt chunk carries 1000 bytes beyond the 18-byte record, and the byte count below shows
    // that they are skipped rather than read.
    const std::string fmt = Chunk("fmt ", FmtContents({}) + Le16(0) + std::string(1000, 'f'));
    const std::string head = "RIFF" + Le32(0xFFFFFFFF) + "WAVE" + fmt + Chunk("odd ", "abc") +
                             std::string(1, '\0') + Header("junk", kPadding);
    // About 3.0e9, still below 2^32, so the expected offsets fit the description's 32-bit fields.
    const std::uint64_t dataHeader = head.size() + std::uint64_t{kPadding};
    SparseWaveIo file(head, dataHeader, Chunk("data", kSamples));
    WaveFileDescription description;
    ReadWaveFile(file, description);
    ASSERT_TRUE(description.formatValid);
    // The samples follow the 8-byte data header, and the file ends 16 bytes after them, hence +
    // 24.
    EXPECT_EQ(description.dataOffset, dataHeader + 8);
    EXPECT_EQ(description.dataSize, 16u);
    EXPECT_EQ(description.fileSize, dataHeader + 24);
    // 12 bytes of RIFF header, four chunk headers, 18 bytes of format, and the 9 bytes after
    // the odd chunk that show whether its pad byte is there.
    EXPECT_EQ(file.bytesRead, 12u + 4 * 8 + 18 + 9);
}

// Each case writes only the header, then extends the file to the case's length with truncate, so
// the reader sees a file far longer than the sizes in its header.
TEST(WaveFileRead, PipeRecordingsLongerThanTheirPlaceholders)
{
    // Headers as programs writing to a pipe leave them, on files made long by ftruncate (sparse:
    // the gigabytes take no disk).
    TestEnvironment environment;
    constexpr std::uint64_t kGiB = 1ull << 30;
    // 12 + 24 + 8 = 44 bytes of header before the samples.
    const std::string stereo16 = Chunk("fmt ", FmtContents({})); // samples at 44, frames of 4
    // sox's 24-bit 6-channel header: extensible record and a fact chunk, samples at 80, frames
    // of 18, the placeholder cut to whole frames.
    const std::string six24 =
        Chunk("fmt ", ExtensibleContents({.channels = 6, .rate = 48000, .average = 864000, .align = 18,
                                          .bits = 24},
                                         kPcmSubFormat, 0x3F)) +
        Chunk("fact", Le32(0));
    // expectedDataSize is what the reader reports. For the placeholder rows it is the file length,
    // capped at 0xFFFFFFFF, minus the header, rounded down to whole frames: 3 GiB gives 3221225472
    // − 44 = 3221225428 for stereo16 and (3221225472 − 80) rounded down to a multiple of 18 =
    // 3221225388 for six24. For 5 GiB it is 0xFFFFFFFF − 44 = 4294967251, rounded down to
    // 4294967248.
    struct Case {
        const char* name;
        std::string chunks; // the chunks before the "data" header
        DWORD riffSize;
        DWORD dataSize;
        std::uint64_t length;
        DWORD expectedDataSize;
    };
    // The last three rows keep their header's data size. In them the RIFF size matches the chunks
    // or the data size is not a placeholder value, so the length of the file does not replace it.
    const Case cases[] = {
        {"arecord, 3 GiB", stereo16, 0x80000024, 0x80000000, 3 * kGiB, 3221225428u},
        {"arecord, 5 GiB: as far as 32-bit offsets reach, whole frames", stereo16, 0x80000024, 0x80000000,
         5 * kGiB, 4294967248u},
        {"arecord, 1 GiB and 3 bytes", stereo16, 0x80000024, 0x80000000, kGiB + 3, 1073741780u},
        {"arecord, exactly as long as its header says", stereo16, 0x80000024, 0x80000000, 44 + 0x80000000ull,
         0x80000000u},
        {"sox and espeak-ng, 3 GiB", stereo16, 0x7FFFF024, 0x7FFFF000, 3 * kGiB, 3221225428u},
        {"sox and espeak-ng, 5 GiB", stereo16, 0x7FFFF024, 0x7FFFF000, 5 * kGiB, 4294967248u},
        {"sox and espeak-ng, 1 GiB and 3 bytes", stereo16, 0x7FFFF024, 0x7FFFF000, kGiB + 3, 1073741780u},
        {"sox 24-bit 6 channels, 3 GiB", six24, 0x7FFFF03E, 0x7FFFEFF6, 3 * kGiB, 3221225388u},
        {"sox 24-bit 6 channels, 5 GiB", six24, 0x7FFFF03E, 0x7FFFEFF6, 5 * kGiB, 4294967202u},
        {"sox 24-bit 6 channels, 1 GiB and 5 bytes", six24, 0x7FFFF03E, 0x7FFFEFF6, kGiB + 5, 1073741742u},
        {"wavenc, 3 GiB", stereo16, 0x7FFF0024, 0x7FFF0000, 3 * kGiB, 3221225428u},
        {"wavenc, 5 GiB", stereo16, 0x7FFF0024, 0x7FFF0000, 5 * kGiB, 4294967248u},
        {"wavenc, 1 GiB and 3 bytes", stereo16, 0x7FFF0024, 0x7FFF0000, kGiB + 3, 1073741780u},
        {"placeholder itself as the RIFF size, 3 GiB", stereo16, 0x7FFF0000, 0x7FFF0000, 3 * kGiB, 3221225428u},
        // Real sizes keep their word.
        {"2 GiB of samples and a chunk after them, counted in the RIFF size", stereo16,
         36 + 0x80000000u + 12, 0x80000000, 44 + 0x80000000ull + 12, 0x80000000u},
        {"a real size above the placeholders, bytes past the RIFF end", stereo16, 36 + 0x90000000u,
         0x90000000, 5 * kGiB, 0x90000000u},
        {"a placeholder data size whose RIFF size is a real one", stereo16, 36 + 0x7FFF0000u + 100,
         0x7FFF0000, 3 * kGiB, 0x7FFF0000u},
    };
    const std::string path = environment.Path("long.wav");
    for (const Case& c : cases) {
        // The data header is last, so its samples start at head.size(): 44 for stereo16 and 12 +
        // 48 + 12 + 8 = 80 for six24.
        const std::string head = "RIFF" + Le32(c.riffSize) + "WAVE" + c.chunks + Header("data", c.dataSize);
        WriteWholeFile(path, head);
        // truncate extends the file with a hole, so the gigabytes are not written; a failure here
        // stops the test instead of reading a short file.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.length)), 0) << c.name;
        WaveFileDescription description;
        {
            // The CFile is closed at the end of the block before the next case rewrites the same
            // path.
            CFile file(path, CFile::modeRead | CFile::shareDenyWrite);
            CFileWaveIo io(file);
            ReadWaveFile(io, description);
        }
        EXPECT_TRUE(description.formatValid) << c.name;
        EXPECT_EQ(description.dataOffset, head.size()) << c.name;
        EXPECT_EQ(description.dataSize, c.expectedDataSize) << c.name;
        // fileSize is a DWORD, so 5 GiB files report 0xFFFFFFFF.
        EXPECT_EQ(description.fileSize, std::min<std::uint64_t>(c.length, 0xFFFFFFFF)) << c.name;
    }
    ::unlink(path.c_str());
}

namespace {

// An opened document that has not been modified: saving copies its file.
class OpenedDocument : public WaveDocumentSource {
public:
    // Only the path matters for this test; the Segment stays default-constructed.
    explicit OpenedDocument(std::string path) : m_path(std::move(path)) {}
    // Reporting no modification is what makes WriteWaveFile copy the file named by GetPathName,
    // which the sox test checks byte for byte.
    BOOL IsModified() const override { return FALSE; }
    const Segment& FirstSegment() const override { return m_segment; }
    // Throwing makes any attempt by the writer to use a capture source fail the test loudly
    // instead of writing from an empty source.
    WaveIo& CaptureFile() const override { throw std::logic_error("an opened file has no capture"); }
    std::string GetPathName() const override { return m_path; }

private:
    std::string m_path;
    Segment m_segment;
};

} // namespace

TEST(WaveFileRead, FilesWrittenBySox)
{
    // `command -v` returns non-zero when sox is not on the PATH, and the test is skipped then
    // rather than failed.
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    TestEnvironment environment;
    // Each Fmt matches what the command writes, so PlainRecord of it is the expected fileFormat.
    const Fmt stereo16{.channels = 2, .rate = 44100, .average = 176400, .align = 4, .bits = 16};
    const Fmt mono8{.channels = 1, .rate = 8000, .average = 8000, .align = 1, .bits = 8};
    const Fmt six24{.channels = 6, .rate = 48000, .average = 864000, .align = 18, .bits = 24};
    const Fmt stereo24{.channels = 2, .rate = 48000, .average = 288000, .align = 6, .bits = 24};
    const Fmt mono32{.channels = 1, .rate = 48000, .average = 192000, .align = 4, .bits = 32};
    struct Case {
        const char* name;
        std::string command; // writes the file OUT
        // The 0 given as fileSize in each Valid call is not checked; the file's real length is
        // compared instead.
        Expected expected;   // fileSize is the file's length on disk
    };
    const std::string synth = " synth 0.1 sine 440 2>/dev/null";
    // Data sizes are 0.1 s of frames times the alignment: 4410 × 4 = 17640, 800 × 1 = 800, 4800 ×
    // 18 = 86400, 4800 × 4 = 19200 and 4800 × 6 = 28800. For the cut file, 10001 − 44 = 9957 bytes
    // round down to 9956.
    const Case cases[] = {
        {"16-bit stereo written to a pipe",
         "sox -n -r 44100 -c 2 -b 16 -t wav -" + synth + " | cat > OUT",
         Valid(44, 17640, 0, PlainRecord(stereo16))},
        {"8-bit mono written to a pipe", "sox -n -r 8000 -c 1 -b 8 -t wav -" + synth + " | cat > OUT",
         Valid(44, 800, 0, PlainRecord(mono8))},
        {"24-bit 6 channels written to a pipe (extensible, with a fact chunk)",
         "sox -n -r 48000 -c 6 -b 24 -t wav -" + synth + " | cat > OUT",
         Valid(80, 86400, 0, PlainRecord(six24))},
        {"32-bit mono written to a pipe (extensible)",
         "sox -n -r 48000 -c 1 -b 32 -t wav -" + synth + " | cat > OUT",
         Valid(80, 19200, 0, PlainRecord(mono32))},
        {"24-bit stereo written to a file (sizes filled in)",
         "sox -n -r 48000 -c 2 -b 24 OUT" + synth, Valid(80, 28800, 0, PlainRecord(stereo24))},
        {"16-bit stereo cut short inside a frame",
         "sox -n -r 44100 -c 2 -b 16 -t wav - synth 1 sine 440 2>/dev/null | head -c 10001 > OUT",
         Valid(44, 9956, 0, PlainRecord(stereo16))},
        {"32-bit floating point written to a pipe",
         "sox -n -r 48000 -c 1 -e floating-point -b 32 -t wav -" + synth + " | cat > OUT",
         {FALSE, TRUE}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = environment.Path("sox" + std::to_string(++index) + ".wav");
        std::string command = c.command;
        // Only the first "OUT" is replaced, and the path is single-quoted so the shell takes it as
        // one word.
        command.replace(command.find("OUT"), 3, "'" + path + "'");
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name << ": " << command;
        const std::string bytes = ReadWholeFile(path);
        // Anything not longer than a bare 44-byte header means sox wrote no samples, and the
        // checks below would be meaningless.
        ASSERT_GT(bytes.size(), 44u) << c.name;

        WaveFileDescription description;
        {
            CFile file(path, CFile::modeRead | CFile::shareDenyWrite);
            CFileWaveIo io(file);
            ReadWaveFile(io, description);
        }
        EXPECT_EQ(description.formatValid, c.expected.valid) << c.name;
        EXPECT_EQ(description.formatUnsupported, c.expected.unsupported) << c.name;
        // Unsupported files are only checked for their flags; their offsets and format are not
        // compared, and they are not saved again.
        if (!c.expected.valid)
            continue;
        EXPECT_EQ(description.dataOffset, c.expected.dataOffset) << c.name;
        EXPECT_EQ(description.dataSize, c.expected.dataSize) << c.name;
        // For pipe output the header sizes are placeholders, so the real length on disk is what
        // the reader must report.
        EXPECT_EQ(description.fileSize, bytes.size()) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&description.fileFormat), 20), c.expected.format)
            << c.name;

        // Save As of the opened file keeps its header as it was, placeholders included.
        const std::string copy = path + ".copy";
        {
            CFile target(copy, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive);
            CFileWaveIo io(target);
            // The OpenedDocument is a temporary that lives until the end of the full expression,
            // which covers the whole call.
            WriteWaveFile(io, OpenedDocument(path));
        }
        // The copy must match the original exactly, placeholder sizes included, so the reader's
        // corrected sizes must not leak into the saved header.
        EXPECT_EQ(ReadWholeFile(copy), bytes) << c.name;
    }
}
