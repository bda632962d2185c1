// A reply a command builds in pieces (a header, one piece per record, a closing piece) before it hands
// each piece to the server as one line. A piece that cannot grow marks the text failed: the command then
// answers "oom" instead of a cut reply.
#pragma once

#include <cstddef>
#include <string>

#include "core/cpu_state.h"

class DebugText {
public:
    // Reserves up to room bytes (capped, the text grows past it as needed).
    explicit DebugText(size_t room = 0);
    bool ok() const { return ok_; }
    size_t size() const { return text_.size(); }
    const char* c_str() const { return text_.c_str(); }

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void add_raw(const char* piece);
    // ["0x%08X",...]
    void add_words(const u32* words, int count);
    // Sends the text as one line and starts an empty one.
    void send();

private:
    std::string text_;
    bool ok_ = true;
};

// true or false as JSON writes them.
inline const char* json_bool(bool b) { return b ? "true" : "false"; }

// {"id":id,"ok":true}
void debug_reply_ok(int id);
