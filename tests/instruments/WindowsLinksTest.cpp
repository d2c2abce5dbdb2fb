// The Windows links: the raw socket through Winsock against a small loopback
// peer, and what Windows refuses or cannot open, each within its bound.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>

#include "instruments/Resource.h"
#include "instruments/Scpi.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono_literals;

// Answers "MEAS?" with a number, ignores "QUIET?", and hangs up on "BYE?".
class LoopbackPeer {
public:
    // Binding to port 0 lets the system choose a free port, and getsockname then reads the chosen
    // one back into port. The socket is already listening before the thread starts, so a client
    // that connects as soon as the constructor returns waits in the backlog even if accept has not
    // been called yet.
    LoopbackPeer() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        listen_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 1);
        int length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Closing the listening socket makes an accept still waiting fail, so the join returns even
    // when no client ever came. With a client connected, Serve ends once that side closes or sends
    // BYE?. In the test the link is declared after the peer and is therefore destroyed first.
    ~LoopbackPeer() {
        ::closesocket(listen_);
        thread_.join();
    }
    unsigned port = 0;

private:
    void Serve() {
        SOCKET client = ::accept(listen_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return;
        std::string buffer;
        char chunk[256];
        int n;
        // TCP keeps no message boundaries: one recv may bring half a line or several. Bytes gather
        // in buffer, the inner loop takes out complete lines, and an unfinished tail waits for the
        // next chunk.
        while ((n = ::recv(client, chunk, sizeof chunk, 0)) > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (line == "MEAS?") ::send(client, "+1.5E+00\n", 9, 0);
                // The answer breaks off after "+1." without a newline before the socket closes, so
                // the query loses the link in the middle of a reply.
                if (line == "BYE?") {
                    ::send(client, "+1.", 3, 0);
                    ::closesocket(client);
                    return;
                }
            }
        }
        ::closesocket(client);
    }
    SOCKET listen_;
    std::thread thread_;
};

TEST(WindowsLinksTest, TheRawSocketAnswersTimesOutAndLosesTheLinkWithinItsBounds) {
    LoopbackPeer peer;
    ResourceParse parse = ParseResource("TCPIP::127.0.0.1::" + std::to_string(peer.port) + "::SOCKET");
    ASSERT_TRUE(parse.ok) << parse.error;
    OpenResult link = OpenTransport(parse.resource, {}, 2s);
    ASSERT_TRUE(link.transport) << link.error;
    ScpiPort port(*link.transport);
    std::string reply;
    ASSERT_TRUE(std::holds_alternative<Value>(port.Query("MEAS?", 1s, reply)));
    EXPECT_EQ(reply, "+1.5E+00");
    auto start = Clock::now();
    // The peer stays connected but silent, so this must end as NoAnswer and leave the link usable
    // for BYE?, which has to come last because it closes the connection.
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(port.Query("QUIET?", 300ms, reply)));
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(std::holds_alternative<LinkLost>(port.Query("BYE?", 1s, reply)));
}

TEST(WindowsLinksTest, WhatWindowsCannotOpenIsRefusedNamingWhatWorks) {
    struct Case {
        const char* resource;
        const char* mentions;
    } cases[] = {
        {"TCPIP::127.0.0.1::INSTR", "::5025::SOCKET"},
        {"USB::0x0957::0x2A18::MY1::INSTR", "TCPIP::host::5025::SOCKET"},
        {"ASRL200::INSTR", "COM200"},
        {"GPIB::3::INSTR@ASRL201::INSTR", "COM201"},
        {"TCPIP::127.0.0.1::1::SOCKET", "127.0.0.1 port 1"},
    };
    for (const Case& c : cases) {
        ResourceParse parse = ParseResource(c.resource);
        // Each name is well formed, so the refusal has to come from OpenTransport and not from the
        // parser.
        ASSERT_TRUE(parse.ok) << c.resource << ": " << parse.error;
        auto start = Clock::now();
        OpenResult link = OpenTransport(parse.resource, {}, 2s);
        EXPECT_FALSE(link.transport) << c.resource;
        EXPECT_NE(link.error.find(c.mentions), std::string::npos) << c.resource << " -> " << link.error;
        // One second of slack over the 2 s given to OpenTransport.
        EXPECT_LT(Clock::now() - start, 3s) << c.resource;
    }
}

}  // namespace
}  // namespace trelvik::instruments
