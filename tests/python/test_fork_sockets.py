"""A child that lives on after fork() and never touches the server must not
keep the parent's sessions open: when the parent ends one, its peer sees the
end of the connection while the child still runs."""
from forking import run_forked
from test_fork_threads import COMMON, ROWS

# A server with a live session, and the pipe the child waits on.
SETUP = ROWS["ws_server"]["setup"] + '''
import threading
release_r, release_w = os.pipe()
'''

CHILD = '''
    os.close(release_w)
    os.read(release_r, 1)
'''

MEANWHILE = '''
os.close(release_r)
stopper = threading.Thread(target=obj.stop)
stopper.start()
report("close frame", ws_next_binary(peer))
peer.settimeout(20)  # bounds the wait for a FIN that would never come
try:
    report("end", "ended" if peer.recv(1) == b"" else "data")
except ConnectionResetError:
    report("end", "ended")
except socket.timeout:
    report("end", "open")
stopper.join()
os.close(release_w)
'''


def test_a_child_that_lives_on_keeps_no_session_of_the_parent_open():
    result = run_forked(COMMON + SETUP, CHILD, "", meanwhile=MEANWHILE)
    assert result["child_exit"] == 0
    assert result["parent"] == {"close frame": "closed", "end": "ended"}
