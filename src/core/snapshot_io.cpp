#include "core/snapshot_io.h"

#include <cstdio>

namespace {

// Appends one formatted item to a text of `size` bytes holding `len` characters. Stops (false) when the
// text is full, cutting the item; a formatting error empties the text.
template <class... A>
bool append(char* text, size_t size, size_t& len, const char* format, A... args) {
    if (len + 1 >= size) return false;
    const int n = std::snprintf(text + len, size - len, format, args...);
    if (n < 0) {
        text[0] = '\0';
        len = size;
        return false;
    }
    if (static_cast<size_t>(n) >= size - len) {
        len = size - 1;
        return false;
    }
    len += static_cast<size_t>(n);
    return true;
}

}  // namespace

bool SnapshotIo::dump_scalar(const char* name, uint64_t v) {
    if (append(text_, end_, pos_, " %s %llx", name, static_cast<unsigned long long>(v))) return true;
    return refuse();
}

bool SnapshotIo::dump_element(const char* name, size_t index, uint64_t v, size_t width) {
    if (append(text_, end_, pos_, " %s%zu %0*llx", name, index, static_cast<int>(2 * width),
               static_cast<unsigned long long>(v)))
        return true;
    return refuse();
}
