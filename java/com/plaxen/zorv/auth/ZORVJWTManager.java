package com.plaxen.zorv.auth;

import com.plaxen.zorv.NativeLibrary;

/** The token manager. Java cannot create one; the class only names it. */
public final class ZORVJWTManager {
  static {
    NativeLibrary.load();
  }

  private ZORVJWTManager() {}

  private static native String generateToken(long manager, String userId, String[] roles, String[] permissions);

  private static native boolean validateToken(long manager, String token);
}
