#pragma once
// Limits shared by the clients of the online services.

#include <cstdint>

namespace plexo::online {

// Every JSON request waits at most this long for a stalled connection.
inline constexpr int kRequestTimeoutSeconds = 30;

// JSON answers larger than this are refused as a transport failure: real answers are a few
// kilobytes, and the whole answer is held in memory and parsed.
inline constexpr std::uint64_t kMaxAnswerBytes = 4u << 20;

}  // namespace plexo::online
