package com.plaxen.zorv.auth;

import com.plaxen.zorv.NativeLibrary;
import com.plaxen.zorv.NativeObject;

/**
 * Authentication settings with the defaults: the signing secret from ZORV_JWT_SECRET, else a
 * random one; tokens 3600 s, sessions 86400 s.
 */
public final class ZORVAuthConfig extends NativeObject {
  static {
    NativeLibrary.load();
  }

  /** Settings with the defaults. */
  public ZORVAuthConfig() {
    super(new0(), ZORVAuthConfig::free0);
  }

  private static native long new0();

  private static native void free0(long config);
}
