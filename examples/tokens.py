"""Signed tokens and sessions.

A token carries a user, roles and permissions and is signed with a secret
(here random; a real service reads it from its configuration). A session
keeps per-user data on the server for a time.

    PYTHONPATH=build/lib /usr/bin/python3 examples/tokens.py
"""
import secrets
import sys

import zorv


def main() -> int:
    tokens = zorv.ZORVJWTManager(secrets.token_hex(32), 3600)
    token = tokens.py_generate_token("alice", ["editor"], ["articles:write"])
    tokens.py_validate_token(token)  # raises if the token is forged, altered or expired
    print(f"tokens: token for alice is valid for {tokens.py_get_token_expiry()} s")

    try:
        zorv.ZORVJWTManager(secrets.token_hex(32), 3600).py_validate_token(token)
    except Exception as e:  # another secret: the signature does not match
        print(f"tokens: a foreign token is refused: {type(e).__name__}")
    else:
        return 1

    sessions = zorv.ZORVSessionManager(1800)
    session_id = sessions.create_session("alice", "127.0.0.1", "example/1.0")
    sessions.update_session(session_id, {"cart": "p1"})
    session = sessions.get_session(session_id)
    if session is None:
        return 1
    print(f"tokens: session of {session.user_id} holds {session.data}")
    sessions.destroy_session(session_id)
    if sessions.get_session(session_id) is not None:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
