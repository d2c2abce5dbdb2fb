#pragma once
// The radio's end of a pseudo-terminal: the master side, with the slave side
// behind a stable symlink that stays valid across unplugging and plugging
// back. The radio keeps its own slave descriptor open, so the master never
// sees a hang-up between the tool's openings.

#include <memory>

#include "sim/RadioLine.h"

namespace trelvik::sim {

class PtyLine final : public RadioLine {
public:
    // Makes the directory that holds the link; nullptr when it cannot.
    static std::unique_ptr<PtyLine> Create();
    ~PtyLine() override;

    bool Connect() override;
    void Disconnect() override;
    bool Connected() const override { return master_ >= 0; }
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;
    long Write(const std::uint8_t* bytes, std::size_t count) override;
    void Wait(std::optional<Clock::time_point> deadline, bool wantWrite) override;
    void Wake() override;
    std::string Path() const override { return link_; }

private:
    PtyLine() = default;

    std::string dir_;
    std::string link_;
    int master_ = -1;
    int slave_ = -1;
    int wakeFd_ = -1;
};

}  // namespace trelvik::sim
