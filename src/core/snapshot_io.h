// The one cursor of the machine's snapshot sections. A module describes its section once, as a walk over
// its state that names every field in section order (`io.field("name", state.name)`); the same walk then
// measures the section, writes it, reads it back or dumps it as text, so writer and reader cannot drift
// apart. Fields are little-endian and packed without gaps, each as wide as its type.
//
// Every operation is bounds-checked: a write past the buffer's end or a read past the data's end fails,
// and after the first failure the cursor does nothing more and ok() stays false. A reader reads into a
// staged copy of the module's state; the module validates the copy and only then assigns it (assign_fields
// copies exactly the fields a walk names, for states that hold more than their section).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "sections are stored in the host's byte order");

class SnapshotIo {
public:
    enum class Mode : uint8_t { Measure, Write, Read, Dump };

    static SnapshotIo measuring() { return SnapshotIo(Mode::Measure); }
    static SnapshotIo writing(uint8_t* out, size_t capacity) {
        SnapshotIo io(Mode::Write);
        io.out_ = out;
        io.end_ = capacity;
        io.failed_ = out == nullptr;
        return io;
    }
    static SnapshotIo reading(const uint8_t* in, size_t length) {
        SnapshotIo io(Mode::Read);
        io.in_ = in;
        io.end_ = length;
        io.failed_ = in == nullptr;
        return io;
    }
    // Text form: " name value" per field, values in lower-case hexadecimal; array elements as
    // " name<index> value" with the value zero-padded to the element's width. Stops when the text
    // (always NUL-terminated) is full; a formatting error leaves it empty.
    static SnapshotIo dumping(char* text, size_t capacity) {
        SnapshotIo io(Mode::Dump);
        io.text_ = text;
        io.end_ = capacity;
        io.failed_ = text == nullptr || capacity < 1;
        if (!io.failed_) text[0] = '\0';
        return io;
    }

    // One integer or enumeration field. dumped = false leaves it out of the text form only.
    template <class T>
    bool field(const char* name, T& v, bool dumped = true) {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "a section field is an integer");
        if (failed_) return false;
        if (mode_ == Mode::Dump) return !dumped || dump_scalar(name, to_u64(v));
        return raw(&v, sizeof v);
    }

    // An array of integers, element by element.
    template <class T, size_t N>
    bool field(const char* name, T (&a)[N], bool dumped = true) {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "a section field is an integer");
        if (failed_) return false;
        if (mode_ == Mode::Dump) {
            if (!dumped) return true;
            for (size_t i = 0; i < N; ++i)
                if (!dump_element(name, i, to_u64(a[i]), sizeof(T))) return false;
            return true;
        }
        return raw(a, sizeof a);
    }

    // A field stored as the integer type Wire (narrower or wider than the member it comes from).
    template <class Wire, class T>
    bool field_as(const char* name, T& v, bool dumped = true) {
        Wire w = static_cast<Wire>(v);
        if (!field(name, w, dumped)) return false;
        if (mode_ == Mode::Read) v = static_cast<T>(w);
        return true;
    }

    // n bytes that are written as zeros and skipped when read.
    bool reserved(size_t n) {
        if (failed_) return false;
        switch (mode_) {
            case Mode::Measure: pos_ += n; return true;
            case Mode::Write:
                if (end_ - pos_ < n) return refuse();
                std::memset(out_ + pos_, 0, n);
                pos_ += n;
                return true;
            case Mode::Read:
                if (end_ - pos_ < n) return refuse();
                pos_ += n;
                return true;
            case Mode::Dump: return true;
        }
        return false;
    }

    // A block of bytes stored as it is (RAM, VRAM, tag tables). Not part of the text form.
    bool bytes(void* p, size_t n) {
        if (failed_) return false;
        if (mode_ == Mode::Dump) return true;
        return raw(p, n);
    }

    bool ok() const { return !failed_; }
    Mode mode() const { return mode_; }
    // Bytes measured, written or read so far (text length while dumping).
    size_t count() const { return pos_; }
    // A reader that read exactly its data, no more and no less.
    bool consumed_all() const { return !failed_ && pos_ == end_; }
    // Marks the section as refused (a reader's validation failed).
    void fail() { failed_ = true; }

private:
    explicit SnapshotIo(Mode m) : mode_(m) {}

    template <class T>
    static uint64_t to_u64(T v) {
        if constexpr (std::is_enum_v<T>) {
            return to_u64(static_cast<std::underlying_type_t<T>>(v));
        } else {
            using U = std::make_unsigned_t<T>;
            return static_cast<uint64_t>(static_cast<U>(v));
        }
    }

    bool raw(void* p, size_t n) {
        // An empty block moves nothing; its pointer may be null (a buffer not allocated yet).
        if (n == 0) return true;
        switch (mode_) {
            case Mode::Measure: pos_ += n; return true;
            case Mode::Write:
                if (end_ - pos_ < n) return refuse();
                std::memcpy(out_ + pos_, p, n);
                pos_ += n;
                return true;
            case Mode::Read:
                if (end_ - pos_ < n) return refuse();
                std::memcpy(p, in_ + pos_, n);
                pos_ += n;
                return true;
            case Mode::Dump: return true;
        }
        return false;
    }
    bool refuse() {
        failed_ = true;
        return false;
    }
    bool dump_scalar(const char* name, uint64_t v);
    bool dump_element(const char* name, size_t index, uint64_t v, size_t width);

    Mode mode_;
    bool failed_ = false;
    size_t pos_ = 0;
    size_t end_ = 0;
    uint8_t* out_ = nullptr;
    const uint8_t* in_ = nullptr;
    char* text_ = nullptr;
};

// Section helpers over a module's walk: walk(io, state) names the fields of state in section order.
template <class State, class Walk>
size_t snapshot_measure(Walk walk, const State& state) {
    SnapshotIo io = SnapshotIo::measuring();
    walk(io, const_cast<State&>(state));  // measuring touches no field
    return io.count();
}

// Writes state's section into out (capacity bytes); false when it does not fit.
template <class State, class Walk>
bool snapshot_write(Walk walk, const State& state, uint8_t* out, size_t capacity) {
    SnapshotIo io = SnapshotIo::writing(out, capacity);
    walk(io, const_cast<State&>(state));  // a writing walk only reads the fields
    return io.ok();
}

// Reads a section of exactly `length` bytes into staged; false (staged partly filled) when the length is
// not the walk's.
template <class State, class Walk>
bool snapshot_read(Walk walk, State& staged, const uint8_t* in, size_t length) {
    SnapshotIo io = SnapshotIo::reading(in, length);
    walk(io, staged);
    return io.consumed_all();
}

// Text form of state's section.
template <class State, class Walk>
void snapshot_dump(Walk walk, const State& state, char* text, size_t capacity) {
    SnapshotIo io = SnapshotIo::dumping(text, capacity);
    walk(io, const_cast<State&>(state));  // dumping only reads the fields
}

// Copies the bytes of every field a walk names from one object into another of the same type.
class SnapshotFieldCopier {
public:
    SnapshotFieldCopier(const void* from, void* to)
        : from_(static_cast<const uint8_t*>(from)), to_(static_cast<uint8_t*>(to)) {}
    template <class T>
    bool field(const char*, T& v, bool = true) {
        copy(&v, sizeof v);
        return true;
    }
    template <class T, size_t N>
    bool field(const char*, T (&a)[N], bool = true) {
        copy(a, sizeof a);
        return true;
    }
    template <class Wire, class T>
    bool field_as(const char*, T& v, bool = true) {
        copy(&v, sizeof v);
        return true;
    }
    bool bytes(void* p, size_t n) {
        copy(p, n);
        return true;
    }
    bool reserved(size_t) { return true; }

private:
    // field_in_from lies inside the source object; the same offset in the destination gets its bytes.
    void copy(const void* field_in_from, size_t n) {
        const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(field_in_from) - from_);
        std::memcpy(to_ + at, from_ + at, n);
    }
    const uint8_t* from_;
    uint8_t* to_;
};

// Copies exactly the fields the walk names from staged into live (both of one type), leaving every other
// member of live as it is.
template <class State, class Walk>
void snapshot_assign_fields(Walk walk, State& live, const State& staged) {
    SnapshotFieldCopier copier(&staged, &live);
    walk(copier, const_cast<State&>(staged));  // the walk runs over the source; nothing in it is written
}
