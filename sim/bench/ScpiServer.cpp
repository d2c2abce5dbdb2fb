/*
 * Cuts the bytes a client sends into lines, has the SimInstrument answer each one and sends the
 * answers back, in the same way for all three kinds of link. Received finds the lines, HandleLine
 * passes them to the instrument or carries them out as adapter commands, and Deliver applies the
 * delay or cut that a reply asks for. A false from Deliver travels back through both to Run. In
 * adapter mode the address, the auto flag and the unread reply last from one line to the next.
 */
#include "sim/bench/ScpiServer.h"

#include <cstdlib>

namespace trelvik::simbench {

std::unique_ptr<ScpiServer> ScpiServer::ServeTcp(SimInstrument& instrument) {
    std::unique_ptr<ScpiServer> server(new ScpiServer(instrument, Mode::Tcp));
    return server->Start() ? std::move(server) : nullptr;
}

std::unique_ptr<ScpiServer> ScpiServer::ServeSerial(SimInstrument& instrument) {
    if (!OffersSerialLines()) return nullptr;
    std::unique_ptr<ScpiServer> server(new ScpiServer(instrument, Mode::Serial));
    return server->Start() ? std::move(server) : nullptr;
}

std::unique_ptr<ScpiServer> ScpiServer::ServeGpibAdapter(SimInstrument& instrument, int address) {
    if (!OffersSerialLines()) return nullptr;
    std::unique_ptr<ScpiServer> server(new ScpiServer(instrument, Mode::GpibAdapter));
    // Set before Start, which writes the address into the resource name and starts the thread that
    // compares against it.
    server->address_ = address;
    return server->Start() ? std::move(server) : nullptr;
}

bool ScpiServer::Dropped() const { return dropped_; }

bool ScpiServer::Deliver(const SimReply& reply) {
    if (!reply.text) return true;
    if (reply.delay.count() > 0 && WaitStop(reply.delay)) return false;
    // Half is rounded down, so of 13 characters 6 are sent, without the newline. dropped_ lets Run
    // tell this from a failed write.
    if (reply.cutMidway) {
        WriteAll(reply.text->substr(0, reply.text->size() / 2));
        dropped_ = true;
        return false;
    }
    return WriteAll(*reply.text + "\n");
}

bool ScpiServer::Received(const char* bytes, std::size_t count) {
    buffer_.append(bytes, count);
    std::size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!HandleLine(line)) {
            buffer_.clear();
            return false;
        }
    }
    return true;
}

bool ScpiServer::HandleLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (mode_ != Mode::GpibAdapter) return Deliver(instrument_.Handle(line));
    if (line.rfind("++", 0) == 0) {
        std::string command = line.substr(2);
        if (command.rfind("addr ", 0) == 0) adapterAddress_ = std::atoi(command.c_str() + 5);
        else if (command.rfind("auto ", 0) == 0) autoRead_ = command[5] == '1';
        else if (command == "ver") return WriteAll("Simulated GPIB-USB controller 1.0\n");
        else if (command.rfind("read", 0) == 0) {
            SimReply reply = pending_;
            // Emptied before delivery, so a second read with no query in between sends nothing.
            pending_ = SimReply{};
            return Deliver(reply);
        }
        return true;
    }
    // The adapter strips its escapes before passing the bytes on.
    std::string data;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size()) ++i;
        data += line[i];
    }
    // Only the addressed instrument listens.
    if (adapterAddress_ != address_) return true;
    SimReply reply = instrument_.Handle(data);
    if (autoRead_) return Deliver(reply);
    // Even an empty reply is stored, so a command sent after a query discards the unread answer.
    pending_ = reply;
    return true;
}

}  // namespace trelvik::simbench
