/*
 * Grows a reply in one string and hands it to the server as a line. The first failed allocation
 * clears ok_, after which add and add_raw do nothing; nothing sets it again, and send does not
 * look at it, so callers test ok() first.
 */
#include "debug/debug_text.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "debug/debug_server.h"

namespace {
constexpr size_t kReserveCap = 1u << 20;
}  // namespace

DebugText::DebugText(size_t room) {
    try {
        text_.reserve(room < kReserveCap ? room : kReserveCap);
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
}

void DebugText::add(const char* format, ...) {
    if (!ok_) return;
    char local[512];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf uses up ap, so the second pass for long pieces needs this copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(local, sizeof local, format, ap);
    va_end(ap);
    try {
        if (n >= 0 && static_cast<size_t>(n) < sizeof local) {
            text_.append(local, static_cast<size_t>(n));
        } else if (n >= 0) {
            // A piece of 512 characters or more is formatted again in place: with 100 characters
            // held and n = 600 the string grows to 701 for the terminator, then is cut to 700.
            const size_t at = text_.size();
            text_.resize(at + static_cast<size_t>(n) + 1);
            std::vsnprintf(&text_[at], static_cast<size_t>(n) + 1, format, again);
            text_.resize(at + static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
    va_end(again);
}

void DebugText::add_raw(const char* piece) {
    if (!ok_ || !piece) return;
    try {
        text_.append(piece);
    } catch (const std::bad_alloc&) {
        ok_ = false;
    }
}

void DebugText::add_words(const u32* words, int count) {
    add_raw("[");
    for (int i = 0; i < count; ++i) add(i ? ",\"0x%08X\"" : "\"0x%08X\"", words[i]);
    add_raw("]");
}

void DebugText::send() {
    debug_server_send_line(text_.c_str());
    text_.clear();
}

void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }
