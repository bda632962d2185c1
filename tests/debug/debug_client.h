// A debug-server client for the tests: the server started in the test's process on a free loopback port,
// and one request per connection as a script sends it. The test's own thread plays the emulation thread:
// while a request waits for its reply, it polls the server, so commands run where the test made the
// machine's state.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/tcp_client.h"
#include "debug/debug_server.h"

namespace debug_test {

using tessaly_test::free_tcp_port;
using tessaly_test::send_raw;

inline int start_server() {
    const int port = free_tcp_port();
    debug_server_init(port);
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 1);
    return port;
}

// One request line, answered while this thread polls as the emulation thread does; "" after 60 s.
inline std::string ask(int port, const std::string& line) {
    auto reply = std::async(std::launch::async, [port, line] { return send_raw(port, line + "\n"); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        debug_server_poll();
        if (std::chrono::steady_clock::now() > limit) return "";
    }
    return reply.get();
}

// The reply as JSON: it must be exactly one line, a JSON object.
inline nlohmann::json ask_json(int port, const std::string& line) {
    const std::string text = ask(port, line);
    EXPECT_FALSE(text.empty()) << line;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text.substr(0, 300);
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text.substr(0, 300);
    return j;
}

// A reply sent in several pieces (a header, one line per record, a closing piece): the lines joined must
// be one JSON object.
inline nlohmann::json ask_value(int port, const std::string& line) {
    std::string text = ask(port, line);
    EXPECT_FALSE(text.empty()) << line;
    std::string joined;
    for (char c : text)
        if (c != '\n') joined += c;
    nlohmann::json j = nlohmann::json::parse(joined, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << joined.substr(0, 300);
    return j;
}

}  // namespace debug_test
