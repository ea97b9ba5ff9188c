// WaveIo over a long file held as two pieces of bytes, zeros between them: head at its start,
// tail at tailOffset (not before the end of head). Read-only; counts the bytes read. For tests and the fuzzer, to read
// gigabyte files without the gigabytes.
#pragma once

#include "WaveIo.h"

#include <algorithm>
#include <stdexcept>
#include <string>

class SparseWaveIo : public WaveIo {
public:
    SparseWaveIo(std::string head, std::uint64_t tailOffset, std::string tail = "")
        : m_head(std::move(head)), m_tailOffset(tailOffset), m_tail(std::move(tail))
    {
    }
    UINT Read(void* buffer, UINT count) override
    {
        UINT got = static_cast<UINT>(std::min<std::uint64_t>(count, Length() - std::min(m_position, Length())));
        auto* out = static_cast<char*>(buffer);
        for (UINT i = 0; i < got; ++i, ++m_position) {
            if (m_position < m_head.size())
                out[i] = m_head[m_position];
            else if (m_position >= m_tailOffset)
                out[i] = m_tail[m_position - m_tailOffset];
            else
                out[i] = 0;
        }
        bytesRead += got;
        return got;
    }
    void Write(const void*, UINT) override { throw std::logic_error("a sparse file is read-only"); }
    void SeekTo(std::uint64_t position) override { m_position = position; }
    std::uint64_t Seek(std::int64_t offset) override
    {
        m_position = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_position) + offset);
        return m_position;
    }
    std::uint64_t Length() const override { return m_tailOffset + m_tail.size(); }

    std::uint64_t bytesRead = 0;

private:
    std::string m_head;
    std::uint64_t m_tailOffset;
    std::string m_tail;
    std::uint64_t m_position = 0;
};
