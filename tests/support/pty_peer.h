#pragma once

#include <termios.h>

#include <cstddef>
#include <filesystem>

#include "tests/support/scripted_channel.h"

namespace testsupport {

// A pseudo-terminal whose slave side stands for a serial port. The test holds the
// master side: the device at the other end of the line.
class PtyPeer {
  public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::filesystem::path& SlavePath() const { return slave_; }
    // Makes the slave reachable under another name, the way users map adapters.
    void LinkAs(const std::filesystem::path& link) const;

    // The slave's settings: termios calls on a master act on its slave.
    termios LineSettings() const;

    // Puts the bytes on the line; false when the master refused them.
    bool Send(const Bytes& bytes);
    // What the other side wrote: up to count bytes, waiting at most timeoutMs.
    Bytes Receive(std::size_t count, int timeoutMs);
    // Closes the master: the port disappears under whoever holds the slave.
    void CloseMaster();

  private:
    int master_ = -1;
    std::filesystem::path slave_;
};

}  // namespace testsupport
