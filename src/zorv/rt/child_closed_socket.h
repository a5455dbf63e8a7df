// rt::ChildClosedSocket — a server's connection socket that a child made by
// fork() closes its copy of at once.
//
// A child that lives on would otherwise keep every connection the parent had
// open at the fork: the parent ends one, the peer gets no FIN until the child
// exits. The child's fork handler close()s its copies (never shutdown(),
// which would end the parent's connection too, and never through the
// inherited event loop, which the child never runs). The socket is named by
// its inode as well as its number, so a number that was closed and reused
// before the fork is left alone.
//
// Keep it beside the socket, made once the socket is open and declared after
// it, so it is withdrawn before the socket's destructor closes it.
#pragma once

namespace zorv::rt {

class ChildClosedSocket {
 public:
  explicit ChildClosedSocket(int fd);
  ~ChildClosedSocket();
  ChildClosedSocket(const ChildClosedSocket&) = delete;
  ChildClosedSocket& operator=(const ChildClosedSocket&) = delete;
};

}  // namespace zorv::rt
