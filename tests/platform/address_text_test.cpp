// The one reader of dotted quads and ports: it takes exactly what inet_pton takes, and ports only as plain
// decimal 1-65535.
#include "platform/address_text.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AddressText, DottedQuadsAreReadAsInetPtonReadsThem) {
    for (const std::string text :
         {"1.2.3.4", "0.0.0.0", "255.255.255.255", "203.0.113.7", "10.0.0.1", "256.1.1.1", "03.0.112.7", "1.2.3.04",
          "00.0.0.0", "1.2.3", "1.2.3.4.5", "", " 1.2.3.4", "1.2.3.4 ", "+1.2.3.4", "0x7f.0.0.1", "1..2.3", "1.2.3.",
          ".1.2.3", "1.2.3.400", "1.2.3.4\n", "1.2.3.4:80", "1234.1.1.1", "1.2.3.4a"}) {
        in_addr theirs{};
        const bool accepted = inet_pton(AF_INET, text.c_str(), &theirs) == 1;
        uint32_t ours = 0;
        EXPECT_EQ(platform_parse_ipv4(text, &ours), accepted) << '"' << text << '"';
        if (accepted) { EXPECT_EQ(ours, ntohl(theirs.s_addr)) << text; }
    }
    // The text's own end counts, not a NUL inside it.
    EXPECT_FALSE(platform_parse_ipv4(std::string("1.2.3.4\0", 8), nullptr));
}

TEST(AddressText, PortsArePlainDecimalOneTo65535) {
    const struct {
        const char* text;
        int port;  // 0: refused
    } cases[] = {{"1", 1},      {"7777", 7777}, {"65535", 65535}, {"65536", 0}, {"103635", 0}, {"0", 0},
                 {"00", 0},     {"07777", 0},   {"+80", 0},       {"-1", 0},    {" 80", 0},    {"80 ", 0},
                 {"", 0},       {"80a", 0},     {"0x50", 0},      {"99999999999", 0}};
    for (const auto& c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(platform_parse_port(c.text, &port), c.port != 0) << c.text;
        if (c.port) { EXPECT_EQ(port, c.port) << c.text; }
    }
}

}  // namespace
