/*
 * Checks cooperative switching between the test's thread and fibers that record their progress in
 * a shared PingPong. The thread has to be converted before a fiber can be created, and each switch
 * names the fiber that runs next. The entry functions end in an endless switch back to main, so
 * they never return.
 */
#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct PingPong {
    PlatformFiber* main = nullptr;
    PlatformFiber* self = nullptr;
    std::vector<int> log;
};

void ping_entry(void* p) {
    auto* s = static_cast<PingPong*>(p);
    for (int i = 0; i < 3; ++i) {
        s->log.push_back(100 + i);
        EXPECT_EQ(platform_fiber_current(), s->self);
        platform_fiber_switch(s->main);
    }
    for (;;) platform_fiber_switch(s->main);
}

TEST(Fiber, SwitchesBackAndForthWithOwnStacks) {
    EXPECT_EQ(platform_fiber_current(), nullptr);
    EXPECT_EQ(platform_fiber_create(65536, ping_entry, nullptr), nullptr);  // thread not converted yet
    PingPong s;
    s.main = platform_fiber_convert_thread();
    ASSERT_NE(s.main, nullptr);
    // Converting twice is harmless and gives the same fiber.
    EXPECT_EQ(platform_fiber_convert_thread(), s.main);
    s.self = platform_fiber_create(256 * 1024, ping_entry, &s);
    ASSERT_NE(s.self, nullptr);
    for (int i = 0; i < 3; ++i) {
        s.log.push_back(i);
        platform_fiber_switch(s.self);
        EXPECT_EQ(platform_fiber_current(), s.main);
    }
    // The strict alternation shows that the loop counter in ping_entry survived each switch on its
    // own stack.
    EXPECT_EQ(s.log, (std::vector<int>{0, 100, 1, 101, 2, 102}));
    platform_fiber_destroy(s.self);
    platform_fiber_destroy(nullptr);
    platform_fiber_destroy(s.main);  // the running fiber is not destroyed
    EXPECT_EQ(platform_fiber_current(), s.main);
}

void deep_entry(void* p) {
    auto* s = static_cast<PingPong*>(p);
    // Volatile keeps the writes from being dropped. The stride of 4096 touches the 200 KiB buffer
    // throughout, within a 256 KiB stack.
    volatile char buffer[200 * 1024];  // uses most of the stack it was given
    for (std::size_t i = 0; i < sizeof buffer; i += 4096) buffer[i] = static_cast<char>(i);
    s->log.push_back(buffer[4096]);
    for (;;) platform_fiber_switch(s->main);
}

TEST(Fiber, StackOfTheRequestedSizeIsUsable) {
    PingPong s;
    s.main = platform_fiber_convert_thread();
    s.self = platform_fiber_create(256 * 1024, deep_entry, &s);
    ASSERT_NE(s.self, nullptr);
    platform_fiber_switch(s.self);
    ASSERT_EQ(s.log.size(), 1u);
    platform_fiber_destroy(s.self);
}

}  // namespace
