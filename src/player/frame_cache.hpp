#pragma once
// The frames that the render-ahead thread keeps around the playback
// position, and the request that tells it where playback stands.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "player/request_channel.hpp"

namespace player {

// What the window sends after every presented redraw.
struct RenderRequest {
  std::uint32_t frame = 0;  // the global frame just presented
  std::uint32_t width = 0;  // the client area it was presented at, pixels
  std::uint32_t height = 0;
  bool forward = true;  // not `reverse`, also while paused

  friend bool operator==(const RenderRequest&, const RenderRequest&) = default;
};

using RequestSender = Sender<RenderRequest>;
using RequestReceiver = Receiver<RenderRequest>;

// width × height 0RGB pixels (red << 16 | green << 8 | blue), rows top to
// bottom. Never changed once made, so a reader may keep one after it has
// left the cache.
using FrameBuffer = std::shared_ptr<const std::vector<std::uint32_t>>;

// Only the render-ahead thread writes it, and only that thread changes the
// size, always together with emptying `frames`: every buffer holds exactly
// width × height pixels.
struct FrameCache {
  std::map<std::uint32_t, FrameBuffer> frames;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The cache as the player's two threads share it. The event loop takes only
// the read lock, for one lookup; nobody renders while holding it.
struct SharedFrameCache {
  mutable std::shared_mutex lock;
  FrameCache cache;

  // The frame when the cache holds it at exactly width × height.
  [[nodiscard]] FrameBuffer lookup(std::uint32_t frame, std::uint32_t width, std::uint32_t height) const {
    std::shared_lock read(lock);
    if (cache.width != width || cache.height != height) return nullptr;
    auto it = cache.frames.find(frame);
    return it == cache.frames.end() ? nullptr : it->second;
  }
};

}  // namespace player
