#pragma once
// The package player: plays a .qmpkg package in a window.

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"

namespace player {

// Plays the package at `path` until the window is closed. Must run on the
// process's main thread (the window's event loop lives there). `lookahead`
// and `lookback` are the frames kept rendered ahead of and behind the
// playback position. Fails with the package's error, the window's, or a
// frame's; with the module's error (`module_missing`) whenever it fails once
// frame 0 read a picture as none for want of its module.
common::Status play_package(const std::filesystem::path& path, std::uint32_t lookahead,
                            std::uint32_t lookback);

}  // namespace player
