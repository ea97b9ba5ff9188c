// Writes a file that replaces its target only when every byte is there: the bytes go to an
// unnamed file in the target's folder, which Commit flushes and renames over the target (keeping
// the target's permission bits, and its owner and group where the system lets it). Until then
// the target is untouched; a writer destroyed without Commit, or a process killed on the way,
// leaves nothing behind.
// A target that is a symbolic link is saved through: the file the link leads to is the one
// replaced, in its own folder, and the link stays (a link to a missing file makes that file).
// Where a new file cannot take the target's place, the target is written over instead:
// - a file with more than one name (hard links), or one the folder does not let this user
//   replace (sticky folder): the complete bytes are staged beside it as above, and Commit
//   copies them over the file, so that every name shows them;
// - a writable file in a folder where this user cannot make a file: the bytes go straight into
//   the file, which is cut to nothing at the first write; a failure then leaves it cut short.
#pragma once

#include "WaveIo.h"

#include <string>
#include <sys/stat.h>

class ReplacingFileWriter : public WaveIo {
public:
    // Throws CFileException when the target cannot be written.
    explicit ReplacingFileWriter(std::string target);
    ~ReplacingFileWriter() override;
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    void SeekTo(std::uint64_t position) override;
    std::uint64_t Seek(std::int64_t offset) override;
    std::uint64_t Length() const override;
    std::string Name() const override { return m_target; }

    // Whether path names the file this writer replaces (the same file, by any name or link).
    bool Replaces(const std::string& path) const;

    // Flushes the bytes to the disk and puts them in the target's place; throws CFileException
    // on failure, leaving the target as it was (a target written straight into excepted).
    void Commit();

private:
    [[noreturn]] void Fail(int errnoValue) const;
    // Opens the existing file for writing in place, held against other users of it.
    int OpenForWritingInPlace() const;
    // Copies the staged bytes over the existing file, which keeps its names and attributes.
    void CopyStagedOverFile();

    std::string m_target; // the name the user chose; error reports name it
    std::string m_file;   // the file replaced: the target with its symbolic links followed
    bool m_exists = false;
    struct stat m_existing {};
    std::string m_namedTemporary; // only when the folder cannot hold unnamed files
    int m_fd = -1;                // the staged file, or the file itself when written in place
    bool m_inPlace = false;       // m_fd is the file itself
    bool m_cut = false;           // in place: the file was cut to nothing before the first write
    bool m_copyOver = false;      // Commit copies the staged bytes over the file
};
