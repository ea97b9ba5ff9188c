/*
 * Implements the reader side of the shared capture area: claiming the recording, reading its list
 * of captured blocks oldest first, and unlinking each block once it has been consumed. Each public
 * list method takes m_lock with WaitForSingleObject, calls the matching *Locked helper, and gives
 * the lock back with ReleaseSemaphore. UnlinkAndPeekNext runs both helpers under a single hold.
 * Drain calls PeekNextBlock once and then UnlinkAndPeekNext until the list head comes back.
 * StopRecording clears recordingEnabled first and then drains, dropping what is left.
 */
#include "CaptureReader.h"

#include "CaptureArea.h"
#include "Semaphore.h"
#include "WindowMessages.h"

#include <cstring>

// `capturing` is written only when the claim succeeds, so the caller must set it beforehand; when
// a live owner already holds the area, it comes back unchanged.
bool CaptureReader::StartRecording(HWND ownerWindow, bool& capturing)
{
    CaptureAreaHeader* header = CaptureArea::Header(m_area);
    WaitForSingleObject(m_lock, INFINITE);
    if (header->recordingEnabled == 0 || !IsWindow(header->ownerWindow)) {
        // The owner and lostSeconds are stored before recordingEnabled is released, so a reader
        // that acquires recordingEnabled as 1 also sees the new owner and the zeroed loss.
        __atomic_store_n(&header->ownerWindow, ownerWindow, __ATOMIC_RELEASE);
        header->lostSeconds = 0.0f;
        capturing = true;
        __atomic_store_n(&header->recordingEnabled, 1, __ATOMIC_RELEASE);
    }
    ReleaseSemaphore(m_lock, 1, nullptr);
    return capturing;
}

DWORD CaptureReader::PeekLocked(std::int32_t& peakAreaUse, CapturedBlock* block)
{
    DWORD offset = CaptureArea::First(m_area);
    if (offset != kListHead) {
        // Everything used below was read from the area once and checked.
        CheckedBlock checked{};
        // When the check fails, the whole list is reset and reported as empty, so no block of a
        // damaged area ever reaches a consumer.
        if (CaptureArea::ReadFirstBlock(m_area, offset, checked)) {
            // peakAreaUse is only ever raised, so across calls it holds the largest nextFree seen.
            if (checked.nextFree > static_cast<DWORD>(peakAreaUse))
                peakAreaUse = static_cast<std::int32_t>(checked.nextFree);
            // The block stays linked, so no writer touches it while it is read; its bounds are
            // the checked ones, whatever the area holds meanwhile.
            *block = CapturedBlock{m_area + offset + offsetof(CaptureBlock, format), checked.streamId,
                                   checked.length, m_area + offset + kBlockHeadSize};
        } else {
            CaptureArea::Reset(m_area);
            offset = kListHead;
        }
    }
    return offset;
}

void CaptureReader::UnlinkLocked(DWORD offset)
{
    // A writer that found the reader gone may have emptied the list meanwhile.
    if (CaptureArea::First(m_area) == offset)
        CaptureArea::Unlink(m_area, offset);
}

DWORD CaptureReader::PeekNextBlock(std::int32_t& peakAreaUse, CapturedBlock* block)
{
    WaitForSingleObject(m_lock, INFINITE);
    const DWORD offset = PeekLocked(peakAreaUse, block);
    ReleaseSemaphore(m_lock, 1, nullptr);
    return offset;
}

void CaptureReader::Unlink(DWORD offset)
{
    WaitForSingleObject(m_lock, INFINITE);
    UnlinkLocked(offset);
    ReleaseSemaphore(m_lock, 1, nullptr);
}

DWORD CaptureReader::UnlinkAndPeekNext(DWORD offset, std::int32_t& peakAreaUse, CapturedBlock* block)
{
    WaitForSingleObject(m_lock, INFINITE);
    UnlinkLocked(offset);
    const DWORD next = PeekLocked(peakAreaUse, block);
    ReleaseSemaphore(m_lock, 1, nullptr);
    return next;
}

unsigned CaptureReader::Drain(std::int32_t& peakAreaUse, const BlockConsumer& consume)
{
    unsigned taken = 0;
    CapturedBlock block{};
    // Each pass unlinks the block just handed over and peeks at the next one. The loop ends when a
    // peek returns kListHead, including after a damaged list has been reset.
    for (DWORD offset = PeekNextBlock(peakAreaUse, &block); offset != kListHead;
         offset = UnlinkAndPeekNext(offset, peakAreaUse, &block)) {
        if (consume)
            consume(block);
        ++taken;
    }
    return taken;
}

void CaptureReader::DisableRecording()
{
    __atomic_store_n(&CaptureArea::Header(m_area)->recordingEnabled, 0, __ATOMIC_RELEASE);
}

void CaptureReader::StopRecording(std::int32_t& peakAreaUse)
{
    DisableRecording();
    // With no consumer, each block is only counted and unlinked, so whatever is left is thrown
    // away.
    Drain(peakAreaUse, nullptr);
}

float CaptureReader::LostSeconds() const
{
    float seconds;
    std::memcpy(&seconds, m_area + offsetof(CaptureAreaHeader, lostSeconds), sizeof seconds);
    return seconds;
}
