/*
 * Maps channel error kinds to text, adding the lost-message count for broadcast lag.
 */
#include "zorv/rt/channel.h"

namespace zorv::rt {

std::string_view channel_error_text(ChannelError e) noexcept {
  switch (e) {
    case ChannelError::Closed:
      return "channel closed";
    case ChannelError::Full:
      return "no available capacity";
    case ChannelError::Timeout:
      return "timed out waiting on channel";
    case ChannelError::Empty:
      return "channel empty";
    case ChannelError::Lagged:
      return "channel lagged";
  }
  // Reached only by values outside the enumerators, such as a cast integer.
  return "channel closed";
}

}  // namespace zorv::rt

#include "zorv/rt/broadcast.h"

namespace zorv::rt {

std::string BroadcastRecvError::text() const {
  // Five messages unread at capacity 2 give "channel lagged by 3".
  if (kind == ChannelError::Lagged) return "channel lagged by " + std::to_string(lagged);
  return std::string(channel_error_text(kind));
}

}  // namespace zorv::rt
