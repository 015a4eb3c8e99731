// The ScreenCast portal's D-Bus handshake: CreateSession, SelectSources,
// Start, OpenPipeWireRemote. The session stays open (and the stream with
// it) as long as this object lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "recorder/portal_capture.hpp"

namespace lumivex::recorder {

struct PortalGrant {
    int fd = -1;  // the PipeWire remote; owned by the receiver
    uint32_t node = 0;
    bool has_position = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string restore_token;
};

class PortalSession {
  public:
    PortalSession();
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Runs the handshake; false with error() (and cancelled()) set.
    bool start(const PortalRequest& request, PortalGrant* grant);
    std::string error() const { return error_; }
    bool cancelled() const { return cancelled_; }
    // Whether the portal closed the session since (the source went away).
    bool closed();

  private:
    struct State;
    std::unique_ptr<State> s_;
    std::string error_;
    bool cancelled_ = false;
};

}  // namespace lumivex::recorder
