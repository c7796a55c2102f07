#pragma once

// The bounds of the page bridge: what one page may send, hold and be sent. A page that keeps within them
// never notices them; the page script's own use stays far below each.

#include <cstddef>

namespace moldura {

// One message as UTF-8 bytes, and one reply as the page receives it.
inline constexpr std::size_t MAX_PAGE_MESSAGE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_PAGE_REPLY_BYTES = 1024 * 1024;
// Arrays and objects inside one another in one message, the message itself counted.
inline constexpr std::size_t MAX_PAGE_MESSAGE_DEPTH = 128;
// Deliveries (callbacks, channel messages, events) waiting for a page's receive call; past either bound
// further deliveries to that page are dropped until it receives again.
inline constexpr std::size_t MAX_PENDING_DELIVERIES = 1000;
inline constexpr std::size_t MAX_PENDING_DELIVERY_BYTES = 8 * 1024 * 1024;
// Event listeners one page may hold.
inline constexpr std::size_t MAX_LISTENERS_PER_PAGE = 1000;

} // namespace moldura
