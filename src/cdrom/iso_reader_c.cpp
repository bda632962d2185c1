/*
 * Wraps PS1::ISOReader in plain C calls. iso_open hands out a heap-allocated reader as an opaque
 * handle, the other calls cast it back, and iso_close destroys it, so a handle must not be used
 * after that. A sector that was read passes through the host's patch hook before the caller gets
 * it; a failed read may print one line to stderr instead. The reason for a failed open is kept at
 * file level, because the reader that knew it is deleted.
 */
#include "cdrom/iso_reader_c.h"

#include <cstdio>
#include <new>
#include <string>

#include "cdrom/iso_reader.h"
#include "core/host_hooks.h"

namespace {

// Tells the patch hook which layout the buffer has: user data alone or the whole frame.
enum : int { kPatchUserData = 0, kPatchRawFrame = 1 };

struct IsoFacadeState {
    std::string last_open_error;  // why the last iso_open failed
};
IsoFacadeState s_iso;

PS1::ISOReader* reader_of(void* handle) { return static_cast<PS1::ISOReader*>(handle); }

// The drive would otherwise get zeros for a damaged sector without anyone hearing of it.
void tell_read_problem(PS1::ISOReader& reader, int lba) {
    std::string text;
    if (reader.TakeReadProblem(uint32_t(lba), &text)) std::fprintf(stderr, "tessaly: %s\n", text.c_str());
}

}  // namespace

extern "C" {

void* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* reader = new (std::nothrow) PS1::ISOReader();
    if (!reader) return nullptr;
    bool ok = false;
    s_iso.last_open_error.clear();
    // No exception may leave through the C interface, and the reader must still be deleted after
    // one, so everything ends in ok = false here.
    try {
        ok = reader->Open(path);
        // Copied now, since the reader and its text are gone a few lines down.
        if (!ok) s_iso.last_open_error = reader->GetLastError();
    } catch (...) {
        // Out of memory while laying out a huge image: the drive sees no disc.
        ok = false;
        s_iso.last_open_error = "The disc image is too large to lay out in memory.";
    }
    if (!ok) {
        delete reader;
        return nullptr;
    }
    return reader;
}

// Points into the stored string, so the next iso_open can invalidate it.
const char* iso_last_open_error() { return s_iso.last_open_error.c_str(); }

void iso_close(void* handle) {
    PS1::ISOReader* reader = reader_of(handle);
    if (!reader) return;
    reader->Close();
    delete reader;
}

int iso_read_sector(void* handle, int lba, uint8_t* buffer) {
    PS1::ISOReader* reader = reader_of(handle);
    // Negative addresses must stop here: cast to unsigned, -1 would become sector 4,294,967,295.
    if (!reader || lba < 0) return 0;
    if (!reader->ReadSector(uint32_t(lba), buffer)) {
        tell_read_problem(*reader, lba);
        return 0;
    }
    g_host.mod_runtime_patch_disc_sector(uint32_t(lba), kPatchUserData, buffer, int(PS1::kUserDataBytes));
    return 1;
}

int iso_read_raw_sector(void* handle, int lba, uint8_t* buffer, int buffer_len) {
    PS1::ISOReader* reader = reader_of(handle);
    if (!reader || lba < 0 || buffer_len < int(PS1::kRawSectorBytes)) return 0;
    if (!reader->ReadRawSector(uint32_t(lba), buffer)) {
        tell_read_problem(*reader, lba);
        return 0;
    }
    g_host.mod_runtime_patch_disc_sector(uint32_t(lba), kPatchRawFrame, buffer, int(PS1::kRawSectorBytes));
    return 1;
}

// Q data does not go through the patch hook. *valid is written only when 1 is returned.
int iso_read_subq(void* handle, int lba, uint8_t* q, int q_len, int* valid) {
    PS1::ISOReader* reader = reader_of(handle);
    if (!reader || !q || !valid || lba < 0 || q_len < int(PS1::kQRecordBytes)) return 0;
    bool v = false;
    if (!reader->ReadSubChannelQ(uint32_t(lba), q, &v)) return 0;
    *valid = v ? 1 : 0;
    return 1;
}

int iso_sector_count(void* handle) {
    PS1::ISOReader* reader = reader_of(handle);
    return reader ? int(reader->GetSectorCount()) : 0;
}

int iso_track_count(void* handle) {
    PS1::ISOReader* reader = reader_of(handle);
    return reader ? int(reader->TrackCount()) : 1;
}

int iso_track_start_lba(void* handle, int track) {
    PS1::ISOReader* reader = reader_of(handle);
    return reader ? int(reader->TrackStartLBA(track)) : 0;
}

int iso_track_pregap_lba(void* handle, int track) {
    PS1::ISOReader* reader = reader_of(handle);
    return reader ? int(reader->TrackPregapLBA(track)) : 0;
}

int iso_track_is_audio(void* handle, int track) {
    PS1::ISOReader* reader = reader_of(handle);
    return (reader && reader->TrackIsAudio(track)) ? 1 : 0;
}
}
