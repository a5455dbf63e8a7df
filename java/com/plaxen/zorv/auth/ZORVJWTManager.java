package com.plaxen.zorv.auth;

import com.plaxen.zorv.NativeLibrary;

/** The token manager's natives; Java cannot create a manager, so they only check the handle. */
public final class ZORVJWTManager {
  static {
    NativeLibrary.load();
  }

  private ZORVJWTManager() {}

  /** Returns null; NullPointerException for a zero handle. */
  public static native String generateToken(long manager, String userId, String[] roles, String[] permissions);

  /** Returns false; NullPointerException for a zero handle. */
  public static native boolean validateToken(long manager, String token);
}
