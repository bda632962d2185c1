// A scripted SIO driver for the pad and card tests: it talks to the port the way the BIOS does (select,
// write a byte, wait for the shift and the acknowledge, read RX, acknowledge the interrupt) and moves the
// guest clock by hand.
#pragma once

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/sio.h"

namespace sio_test {

constexpr uint16_t kCtrlTxEnable = 0x0001;
constexpr uint16_t kCtrlSelect = 0x0002;
constexpr uint16_t kCtrlAck = 0x0010;
constexpr uint16_t kCtrlReset = 0x0040;
constexpr uint16_t kCtrlAckIrq = 0x1000;
constexpr uint16_t kCtrlPort2 = 0x2000;

inline void advance(uint32_t cycles) {
    psx_cycle_count += cycles;
    sio_advance(static_cast<int32_t>(cycles));
}

struct Exchange {
    uint8_t rx;
    bool ack;
};

class SioDriver {
public:
    explicit SioDriver(int port = 0) : ctrl_(kCtrlTxEnable | kCtrlSelect | kCtrlAckIrq | (port ? kCtrlPort2 : 0)) {}

    void select() { sio_write(kSioCtrlAddr, ctrl_); }
    void deselect() { sio_write(kSioCtrlAddr, 0); }

    // One byte with the port's own timing: 1088 cycles of shift, then 170 until the acknowledge.
    Exchange xfer(uint8_t byte) {
        sio_write(kSioTxRxAddr, byte);
        advance(1088);
        Exchange e{static_cast<uint8_t>(sio_read(kSioTxRxAddr)), false};
        advance(170);
        e.ack = (sio_read(kSioStatAddr) & 0x80) != 0;
        if (e.ack) {
            // The guest's handler: acknowledge at the port and at the interrupt controller.
            sio_write(kSioCtrlAddr, ctrl_ | kCtrlAck);
            i_stat &= ~(1u << 7);
        }
        return e;
    }

    // A whole select period; returns what the device answered and which bytes it acknowledged.
    std::vector<Exchange> transfer(const std::vector<uint8_t>& bytes) {
        select();
        std::vector<Exchange> out;
        for (uint8_t b : bytes) out.push_back(xfer(b));
        deselect();
        return out;
    }

    static std::vector<uint8_t> rx_of(const std::vector<Exchange>& ex) {
        std::vector<uint8_t> v;
        for (const Exchange& e : ex) v.push_back(e.rx);
        return v;
    }
    static std::vector<bool> acks_of(const std::vector<Exchange>& ex) {
        std::vector<bool> v;
        for (const Exchange& e : ex) v.push_back(e.ack);
        return v;
    }

private:
    uint16_t ctrl_;
};

}  // namespace sio_test
